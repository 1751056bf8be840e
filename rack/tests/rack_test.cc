// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The whole rack over the client layer's scripted unit (no simulator): it
// opens and reads the relays back, connects and disconnects with the card
// calls the engine orders, keeps the path it moved, refuses changes when
// opened for reading, and after its unit restarts believes nothing closed
// that the restart opened. Relays are read back through the fake's own
// state, never through the rack.

#include "rack/src/rack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/tests/fake_unit_api.h"
#include "paths/rack_file.h"
#include "sarna.h"

namespace sarna {
namespace {

using orvalis::testing::FakeCard;
using orvalis::testing::FakeSub;
using orvalis::testing::FakeUnitApi;
using Lines = std::vector<std::string>;
using Status = Rack::Status;

constexpr const char* kRack = R"(
wires = [["BUS", "COM"]]
[units]
a = { address = "10.77.1.1:9900" }
[cards]
mx = { unit = "a", bus = 1, slot = 4, id = "MX-48" }
mux = { unit = "a", bus = 1, slot = 5 }
[channels]
DMM = { card = "mx", sub = 1, row = 1, source = true }
BUS = { card = "mx", sub = 1, column = 4, configuration = true }
COM = { card = "mux", sub = 1, common = true, configuration = true }
SCOPE = { card = "mux", sub = 1, channel = 2 }
)";

class RackTest : public ::testing::Test {
 protected:
  RackTest() {
    FakeCard mx;
    mx.bus = 1;
    mx.slot = 4;
    mx.id = "MX-48,1001";
    mx.outputs = {FakeSub{.type = 4, .rows = 4, .columns = 8}};
    FakeCard mux;
    mux.bus = 1;
    mux.slot = 5;
    mux.outputs = {FakeSub{.type = 3, .rows = 1, .columns = 8}};
    api_.cards = {mx, mux};
    api_.settle_us = 40;
    api_.messages[0x1030] = "Client: The unit closed the connection.";
    api_.messages[0x100D] = "Client: Can't connect to remote host.";
  }

  std::unique_ptr<Rack> Open(bool read_only = false, bool exclusive = false) {
    return std::make_unique<Rack>(orvalis::paths::ParseRack(kRack, "t.toml"), read_only, exclusive,
                                  RackContext{.api = &api_,
                                              .cache_file = {},
                                              .wear_folder = {},
                                              .sleep = [this](std::chrono::microseconds us) {
                                                sleeps_.push_back(us.count());
                                              }});
  }
  // The relays on, as the fake unit holds them: {card, sub, bit}.
  std::set<std::vector<uint32_t>> On() const { return api_.bits_on; }

  FakeUnitApi api_;
  std::vector<int64_t> sleeps_;
};

TEST_F(RackTest, ItOpensReadsBackConnectsAndDisconnects) {
  auto rack = Open();
  // Cards in the order of their names: mux (slot 5), then mx (slot 4).
  EXPECT_EQ(api_.log, (Lines{"Connect 10.77.1.1:9900 2000", "OpenSpecifiedCard 1.5", "CardId 256",
                             "OpenSpecifiedCard 1.4", "CardId 256", "SubInfo 1 1", "SettleTime 1",
                             "SubInfo 1 1", "SettleTime 1", "ViewSub 1 1", "ViewSub 1 1"}));
  api_.log.clear();
  Status status = Status::kNoPath;
  ASSERT_EQ(rack->Connect("DMM", "SCOPE", &status), SARNA_OK) << rack->LastError();
  EXPECT_EQ(status, Status::kAvailable);
  // Each sub-unit once: the multiplexer's channel by its bit, the matrix's
  // word whole; then each read back whole.
  EXPECT_EQ(api_.log, (Lines{"CheckConnection", "OpBit 2 1 2 1", "WriteSub 1 1", "ViewSub 1 1",
                             "ViewSub 1 1"}));
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{40}));
  // Row 1 column 4 is bit 4 of the matrix; the multiplexer's channel 2.
  EXPECT_EQ(On(), (std::set<std::vector<uint32_t>>{{1, 1, 4}, {2, 1, 2}}));
  std::string path;
  std::vector<std::string> relays;
  std::vector<std::string> channels;
  ASSERT_EQ(rack->LastPath(&path, &relays, &channels), SARNA_OK);
  EXPECT_EQ(path, "DMM->BUS->COM->SCOPE");
  EXPECT_EQ(channels, (Lines{"DMM", "BUS", "COM", "SCOPE"}));
  EXPECT_EQ(relays, (Lines{"mx/1 crosspoint 1,4", "mux/1 bit 2"}));
  EXPECT_EQ(rack->Paths(), Lines{"DMM->BUS->COM->SCOPE"});
  ASSERT_EQ(rack->PathChannels(0, &channels), SARNA_OK);
  EXPECT_EQ(channels, (Lines{"DMM", "BUS", "COM", "SCOPE"}));
  EXPECT_EQ(rack->PathChannels(1, &channels), SARNA_NO_SUCH_ENTRY);

  EXPECT_EQ(rack->Connect("DMM", "SCOPE", &status), SARNA_REFUSED);
  EXPECT_EQ(status, Status::kExists);
  EXPECT_EQ(rack->LastPath(&path, &relays), SARNA_NO_SUCH_ENTRY);
  ASSERT_EQ(rack->Disconnect("SCOPE", "DMM", &status), SARNA_OK) << rack->LastError();
  EXPECT_TRUE(On().empty());
  ASSERT_EQ(rack->LastPath(&path, &relays, &channels), SARNA_OK);
  EXPECT_EQ(channels, (Lines{"SCOPE", "COM", "BUS", "DMM"}));
  EXPECT_TRUE(rack->Paths().empty());
}

TEST_F(RackTest, WhatTheCardsHoldWhenItOpensIsWhatItReports) {
  api_.bits_on = {{1, 1, 4}, {2, 1, 2}, {1, 1, 32}};
  auto rack = Open(true);
  EXPECT_EQ(rack->Paths(), Lines{"DMM->BUS->COM->SCOPE"});
  EXPECT_EQ(rack->Stray(), Lines{"mx/1 crosspoint 4,8"});
  // Opened for reading: it plans, and moves nothing.
  Status status = Status::kNoPath;
  EXPECT_EQ(rack->Disconnect("DMM", "SCOPE", &status), SARNA_READ_ONLY);
  EXPECT_EQ(rack->LastError(), "the rack was opened for reading only");
  EXPECT_EQ(rack->DisconnectAll(), SARNA_READ_ONLY);
  EXPECT_EQ(api_.bits_on.size(), 3u);
  EXPECT_EQ(api_.Calls("OpenSpecifiedCardForRead"), 2u);
}

TEST_F(RackTest, AfterItsUnitRestartsNothingIsBelievedClosedThatTheRestartOpened) {
  auto rack = Open();
  Status status = Status::kNoPath;
  ASSERT_EQ(rack->Connect("DMM", "SCOPE", &status), SARNA_OK);
  api_.GoAway(0x1030);
  api_.log.clear();
  EXPECT_TRUE(rack->Paths().empty());
  EXPECT_EQ(rack->LastError(), "");
  // Its cards are closed on the old connection, opened on the new one.
  EXPECT_EQ(api_.log, (Lines{"CheckConnection", "CloseSpecifiedCard 2", "CloseSpecifiedCard 1",
                             "Reconnect 2000", "OpenSpecifiedCard 1.5", "CardId 256",
                             "OpenSpecifiedCard 1.4", "CardId 256", "ViewSub 1 1", "ViewSub 1 1"}));
  ASSERT_EQ(rack->Connect("DMM", "SCOPE", &status), SARNA_OK) << rack->LastError();
}

TEST_F(RackTest, AUnitThatStaysAwayIsNamedAndItsRelaysLeftOut) {
  auto rack = Open();
  Status status = Status::kNoPath;
  ASSERT_EQ(rack->Connect("DMM", "SCOPE", &status), SARNA_OK);
  api_.GoAway(0x1030);
  api_.reconnect_results = {0x100D, 0x100D};
  EXPECT_TRUE(rack->Paths().empty());
  const std::string away =
      "unit a (10.77.1.1:9900): the connection was gone (0x1030 Client: The unit closed the "
      "connection.); connecting again: 0x100D Client: Can't connect to remote host.";
  EXPECT_EQ(rack->LastError(), away);
  EXPECT_EQ(rack->CanConnect("DMM", "SCOPE", &status), SARNA_UNIT_CONNECT_FAILED);
  EXPECT_EQ(rack->LastError(), away);
  // Back: its cards opened again and read.
  EXPECT_EQ(rack->Refresh(), SARNA_OK) << rack->LastError();
  ASSERT_EQ(rack->CanConnect("DMM", "SCOPE", &status), SARNA_OK);
  EXPECT_EQ(status, Status::kAvailable);
}

// A unit that comes back with another card where the rack's was: the card
// fails its check, is not kept open, and fails it again on the next call,
// so that no relay of it is read or moved.
TEST_F(RackTest, ACardThatIsNotTheFilesAfterARestartStaysClosed) {
  auto rack = Open();
  api_.GoAway(0x1030);
  api_.cards[0].id = "SW-16,77";
  Status status = Status::kNoPath;
  const std::string wrong =
      "t.toml:6:1: card mx (unit a (10.77.1.1:9900), bus 1, slot 4): its ID is \"SW-16,77\", "
      "the rack file wants one starting \"MX-48\"";
  EXPECT_EQ(rack->CanConnect("DMM", "SCOPE", &status), SARNA_CARD_MISMATCH);
  EXPECT_EQ(rack->LastError(), wrong);
  EXPECT_EQ(api_.open_cards, std::set<uint32_t>{2});
  api_.log.clear();
  EXPECT_EQ(rack->Connect("DMM", "SCOPE", &status), SARNA_CARD_MISMATCH);
  EXPECT_EQ(rack->LastError(), wrong);
  EXPECT_EQ(api_.Calls("OpBit") + api_.Calls("OpCrosspoint"), 0u);
  EXPECT_EQ(api_.Calls("ViewSub"), 0u);
}

// An exclusive rack holds its unit's device lock while it is open, takes
// it again after the unit restarts, and names the unit when it cannot.
TEST_F(RackTest, AnExclusiveRackHoldsItsUnitsDeviceLock) {
  {
    auto rack = Open(false, true);
    EXPECT_TRUE(api_.device_locked);
    EXPECT_EQ(api_.Calls("DeviceLock"), 1u);
    api_.GoAway(0x1030);
    api_.device_locked = false;
    EXPECT_TRUE(rack->Paths().empty());
    EXPECT_EQ(rack->LastError(), "");
    EXPECT_TRUE(api_.device_locked);
    EXPECT_EQ(api_.Calls("DeviceLock"), 2u);
  }
  EXPECT_FALSE(api_.device_locked);
  EXPECT_TRUE(api_.open_sessions.empty());
  api_.lock_result = 0x1040;
  api_.messages[0x1040] = "Server: The unit is locked by another client.";
  try {
    Open(false, true);
    FAIL() << "opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, SARNA_UNIT_CONNECT_FAILED);
    EXPECT_EQ(failure.text,
              "unit a (10.77.1.1:9900): taking its device lock: 0x1040 Server: The unit is "
              "locked by another client.");
  }
  EXPECT_TRUE(api_.open_sessions.empty());
  EXPECT_TRUE(api_.open_cards.empty());
}

TEST_F(RackTest, TheSafeStateClearsEveryCard) {
  api_.bits_on = {{1, 1, 4}, {2, 1, 2}, {1, 1, 32}};
  auto rack = Open();
  api_.log.clear();
  ASSERT_EQ(rack->DisconnectAll(), SARNA_OK) << rack->LastError();
  EXPECT_EQ(api_.log,
            (Lines{"CheckConnection", "ClearCard 2", "ClearCard 1", "ViewSub 1 1", "ViewSub 1 1"}));
  EXPECT_TRUE(On().empty());
  EXPECT_TRUE(rack->Stray().empty());
}

TEST_F(RackTest, AFailedOpenLeavesNothingOpen) {
  api_.cards[1].outputs[0].type = 2;
  try {
    Open();
    FAIL() << "opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, SARNA_CARD_MISMATCH);
    EXPECT_EQ(failure.text,
              "t.toml:11:1: channel COM: card mux sub 1: the card reports a switch, the channels "
              "need a multiplexer");
  }
  EXPECT_TRUE(api_.open_cards.empty());
  EXPECT_TRUE(api_.open_sessions.empty());
  // The cards close before their session.
  EXPECT_EQ(api_.log.back(), "Disconnect");
  EXPECT_EQ(api_.Calls("CloseSpecifiedCard"), 2u);
}

}  // namespace
}  // namespace sarna
