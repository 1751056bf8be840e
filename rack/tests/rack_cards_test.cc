// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack's cards against the client layer's scripted unit: each card
// opened (for reading when asked) and checked against the rack file, every
// mistake named with its card or channel and place, and a unit's relays
// read and moved through its UnitCards.

#include "rack/src/rack_cards.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/tests/fake_unit_api.h"
#include "paths/rack_file.h"
#include "sarna.h"

namespace sarna {
namespace {

namespace paths = orvalis::paths;
using orvalis::testing::FakeCard;
using orvalis::testing::FakeSub;
using orvalis::testing::FakeUnitApi;
using paths::RelayId;
using Lines = std::vector<std::string>;

// Line 6 names the matrix card, line 8 its first channel.
constexpr const char* kRack = R"([units]
a = { address = "10.77.1.1:9900" }
[cards]
mux = { unit = "a", bus = 1, slot = 5, id = "MUX-8" }
# the matrix
mx = { unit = "a", bus = 1, slot = 4, id = "MX-48" }
[channels]
DMM = { card = "mx", sub = 1, row = 1 }
DUT = { card = "mx", sub = 1, column = 8 }
COM = { card = "mux", sub = 2, common = true }
SCOPE = { card = "mux", sub = 2, channel = 3 }
)";

// Cards by the order of their names: mux is 0, mx is 1.
const RelayId kCross{.card = 1, .sub = 1, .row = 1, .column = 8};
// A multiplexer channel has no row: `row` stays 0 and `column` carries the channel number.
const RelayId kScope{.card = 0, .sub = 2, .row = 0, .column = 3};

// Holds a scripted unit, the session to it and the parsed rack file. A test makes its own
// RackCards and passes it to OpenAll; being a local, it goes, and closes its cards, while the
// session and the unit still live.
class RackCardsTest : public ::testing::Test {
 protected:
  RackCardsTest() : topology_(paths::ParseRack(kRack, "t.toml")) { Fresh(); }

  // A unit with the rack's two cards, nothing open.
  void Fresh() {
    // The session was connected through the old unit, so it has to end before that unit is
    // replaced.
    session_.reset();
    api_ = std::make_unique<FakeUnitApi>();
    FakeCard mx;
    mx.bus = 1;
    mx.slot = 4;
    mx.id = "MX-48,1234";
    mx.outputs = {FakeSub{.type = 4, .rows = 4, .columns = 8}};
    FakeCard mux;
    mux.bus = 1;
    mux.slot = 5;
    mux.id = "MUX-8,99";
    // The first sub-unit is a filler that no channel names; it puts the multiplexer at sub 2,
    // where COM and SCOPE expect it.
    mux.outputs = {FakeSub{}, FakeSub{.type = 3, .rows = 1, .columns = 8}};
    // The order here is not the topology's: api_->cards[0] is mx, while card 0 of the topology is
    // mux. The scripts below index this list.
    api_->cards = {mx, mux};
    api_->settle_us = 250;
    api_->messages[0x1020] = "Server: The card is already used by another client.";
  }

  // Opens every card and checks the sub-units; the failure's text if one.
  std::string OpenAll(RackCards& cards) {
    auto session = orvalis::client::Session::Connect(*api_, "10.77.1.1", 9900, 1000);
    if (!session.ok()) return "no session";
    // Kept in the fixture, not in this function, because the opened cards go on using the session
    // after OpenAll returns.
    session_.emplace(std::move(session).value());
    try {
      for (size_t c = 0; c < topology_.layout().cards.size(); ++c) {
        cards.Open(c, *session_, "unit a (10.77.1.1:9900)");
      }
      // Runs after every card is open, so a card that cannot be opened is reported before any
      // sub-unit mistake. The first failure ends the run, with its code left in code_.
      cards.CheckSubunits();
    } catch (const Failure& failure) {
      code_ = failure.code;
      return failure.text;
    }
    return "";
  }

  // Declared before session_ so that it is destroyed after it.
  std::unique_ptr<FakeUnitApi> api_;
  std::optional<orvalis::client::Session> session_;
  const paths::Topology topology_;
  uint32_t code_ = SARNA_OK;
};

TEST_F(RackCardsTest, EachCardIsOpenedCheckedAndItsSubunitsMeasured) {
  RackCards cards(topology_, false);
  ASSERT_EQ(OpenAll(cards), "");
  // The card opens show bus.slot: mux at 1.5 comes first by name. SubInfo then asks for sub 2 of
  // mux and sub 1 of mx; the filler sub-unit of mux is not asked about, since no channel uses it.
  EXPECT_EQ(api_->log, (Lines{"Connect 10.77.1.1:9900 1000", "OpenSpecifiedCard 1.5", "CardId 256",
                              "OpenSpecifiedCard 1.4", "CardId 256", "SubInfo 2 1", "SettleTime 2",
                              "SubInfo 1 1", "SettleTime 1"}));
  // Entries follow the card order: [0] is sub 2 of mux with 8 columns, [1] is sub 1 of mx with 4
  // rows. The 250 is the settle time set in Fresh.
  ASSERT_EQ(cards.subunits().size(), 2u);
  EXPECT_EQ(cards.subunits()[0].use.card, 0u);
  EXPECT_EQ(cards.subunits()[0].columns, 8u);
  EXPECT_EQ(cards.subunits()[1].rows, 4u);
  EXPECT_EQ(cards.subunits()[1].settle_us, 250u);
  EXPECT_TRUE(cards.UnitOpen(0));
  // Closed when asked, or when the object goes.
  cards.CloseUnit(0);
  EXPECT_FALSE(cards.IsOpen(0));
  EXPECT_TRUE(api_->open_cards.empty());
}

TEST_F(RackCardsTest, ARackOpenedForReadingOpensItsCardsForReading) {
  {
    // The inner block ends the object without a call to CloseUnit, so the check after it shows
    // that the destructor closes the cards.
    RackCards cards(topology_, true);
    ASSERT_EQ(OpenAll(cards), "");
    EXPECT_EQ(api_->read_only_cards.size(), 2u);
    EXPECT_EQ(api_->Calls("OpenSpecifiedCardForRead"), 2u);
    EXPECT_EQ(cards.UnitCards(0).SetRelay(kScope, true), TAVREN_SERVER_ACCESS_DENIED);
  }
  EXPECT_TRUE(api_->open_cards.empty());
}

TEST_F(RackCardsTest, WhatIsWrongWithACardIsNamedWithItsPlace) {
  // Each case changes one thing on a fresh unit and expects the whole message. A wrong ID points
  // at the card's line, 6. A wrong kind or unread size points at the sub-unit's first channel (DMM
  // on 8, COM on 10), a size too small at the channel that does not fit (DUT on 9, SCOPE on 11).
  // When every open is refused, mux is named, as it is opened first.
  const struct {
    const char* name;
    void (*script)(FakeUnitApi&);
    uint32_t code;
    const char* text;
  } cases[] = {
      {"another ID", [](FakeUnitApi& api) { api.cards[0].id = "MX-40,1234"; }, SARNA_CARD_MISMATCH,
       "t.toml:6:1: card mx (unit a (10.77.1.1:9900), bus 1, slot 4): its ID is \"MX-40,1234\", "
       "the rack file wants one starting \"MX-48\""},
      {"no ID", [](FakeUnitApi& api) { api.cards[0].id_fails = true; }, SARNA_CARD_CALL_FAILED,
       "card mx (unit a (10.77.1.1:9900), bus 1, slot 4): reading its ID: 0x0001 code 1"},
      {"held by another client", [](FakeUnitApi& api) { api.refuse["OpenSpecifiedCard"] = 0x1020; },
       SARNA_CARD_OPEN_FAILED,
       "card mux (unit a (10.77.1.1:9900), bus 1, slot 5) is held by another client, another "
       "program or another rack or session of this one (0x1020 Server: The card is already used "
       "by another client.): switching waits until that client closes the card or ends; opening "
       "the rack for reading (SARNA_OPEN_READ_ONLY; orvalis-cli path check, can and show; "
       "orvalis.Rack(path, read_only=True)) works meanwhile"},
      {"not there", [](FakeUnitApi& api) { api.cards[1].slot = 7; }, SARNA_CARD_OPEN_FAILED,
       "card mux (unit a (10.77.1.1:9900), bus 1, slot 5): 0x000C code 12"},
      {"another kind", [](FakeUnitApi& api) { api.cards[0].outputs[0].type = 3; },
       SARNA_CARD_MISMATCH,
       "t.toml:8:1: channel DMM: card mx sub 1: the card reports a multiplexer, the channels "
       "need a matrix"},
      {"an unknown kind", [](FakeUnitApi& api) { api.cards[1].outputs[1].type = 9; },
       SARNA_CARD_MISMATCH,
       "t.toml:10:1: channel COM: card mux sub 2: the card reports a sub-unit of type 9, the "
       "channels need a multiplexer"},
      {"too few columns", [](FakeUnitApi& api) { api.cards[0].outputs[0].columns = 7; },
       SARNA_CARD_MISMATCH,
       "t.toml:9:1: channel DUT: card mx sub 1: the card reports 4 rows and 7 columns, the "
       "channel names column 8"},
      {"too few channels", [](FakeUnitApi& api) { api.cards[1].outputs[1].columns = 2; },
       SARNA_CARD_MISMATCH,
       "t.toml:11:1: channel SCOPE: card mux sub 2: the card reports 2 channels, the channel "
       "names channel 3"},
      {"no size", [](FakeUnitApi& api) { api.cards[1].outputs[1].info_fails = true; },
       SARNA_CARD_MISMATCH,
       "t.toml:10:1: channel COM: card mux sub 2: reading its kind and size: 0x0004 code 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the script: it replaces api_, which would throw the script's change away,
    // and it clears what the case before changed.
    Fresh();
    c.script(*api_);
    // Without this, a case that wrongly succeeded would still show the code of the case before.
    code_ = SARNA_OK;
    {
      // The block ends before open_cards is checked. With another ID on mx, mux is already open
      // when the failure comes, and it too must be closed by then.
      RackCards cards(topology_, false);
      EXPECT_EQ(OpenAll(cards), c.text);
      EXPECT_EQ(code_, c.code);
    }
    // A card that failed its check is not left open, nor any other.
    EXPECT_TRUE(api_->open_cards.empty());
  }
}

TEST_F(RackCardsTest, AUnitsRelaysOneByOneOrAsWords) {
  RackCards cards(topology_, false);
  ASSERT_EQ(OpenAll(cards), "");
  // Drops the calls made while opening, so that the lines expected below are the relay calls
  // alone.
  api_->log.clear();
  orvalis::paths::UnitCards& unit = cards.UnitCards(0);
  EXPECT_EQ(unit.SetRelay(kCross, true), 0u);
  EXPECT_EQ(unit.SetRelay(kScope, true), 0u);
  bool closed = false;
  EXPECT_EQ(unit.ViewRelay(kCross, &closed), 0u);
  EXPECT_TRUE(closed);
  EXPECT_EQ(unit.ViewRelay(kScope, &closed), 0u);
  EXPECT_TRUE(closed);
  // The matrix relay goes by crosspoint calls, the multiplexer's by bit calls. "OpBit 2 2 3 1" is
  // the unit's card 2, sub 2, bit 3, switched on.
  EXPECT_EQ(api_->log, (Lines{"OpCrosspoint 1 1 8 1", "OpBit 2 2 3 1", "ViewCrosspoint 1 1 8",
                              "ViewBit 2 3"}));
  // Row 1 column 8 of 8 columns is bit 8; multiplexer channel 3 is bit 3.
  std::vector<uint32_t> words;
  // Bit n of a sub-unit is held at 1u << (n - 1), so bit 8 is 1u << 7 and bit 3 is 1u << 2. The
  // first argument is the topology's card number: 1 is mx.
  EXPECT_EQ(unit.ViewSub(1, 1, &words), 0u);
  EXPECT_EQ(words, std::vector<uint32_t>{1u << 7});
  EXPECT_EQ(unit.ViewSub(0, 2, &words), 0u);
  EXPECT_EQ(words, std::vector<uint32_t>{1u << 2});
  // Channel 5 alone. The word replaces the sub-unit's whole state, so channel 3, closed above, has
  // to open.
  const std::vector<uint32_t> word = {1u << 4};
  EXPECT_EQ(unit.WriteSub(0, 2, word), 0u);
  // bits_on goes by the unit's own card numbers, {card, sub, bit}: mux is 2 here though it is card
  // 0 in the calls on `unit`.
  EXPECT_EQ(api_->bits_on.count({2, 2, 5}), 1u);
  EXPECT_EQ(api_->bits_on.count({2, 2, 3}), 0u);
  EXPECT_EQ(unit.SettleUs(kScope), 250u);
  // Card 1 is mx, so the crosspoint closed at the start, bit 8, must be gone.
  EXPECT_EQ(unit.ClearCard(1), 0u);
  EXPECT_EQ(api_->bits_on.count({1, 1, 8}), 0u);
  // A card not open answers as the library does for one.
  cards.CloseUnit(0);
  // The reference to the unit's cards is still used after CloseUnit: moves and reads on it return
  // a code and do not throw.
  EXPECT_EQ(unit.SetRelay(kScope, false), orvalis::client::kNoCardCode);
  EXPECT_EQ(unit.ViewSub(0, 2, &words), orvalis::client::kNoCardCode);
}

}  // namespace
}  // namespace sarna
