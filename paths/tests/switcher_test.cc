// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The switcher against fake units that log every call: break before make,
// read-back, settling, and the units worked side by side.

#include "paths/switcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "paths/rack_file.h"
#include "paths/tests/fake_unit_cards.h"

namespace orvalis::paths {
namespace {

constexpr const char* kTwoUnits = R"(
[units]
a = { address = "127.0.0.2" }
b = { address = "127.0.0.3" }
[cards]
ma = { unit = "a", bus = 1, slot = 1 }
mb = { unit = "b", bus = 1, slot = 1 }
[channels]
R = { card = "ma", sub = 1, row = 1 }
C = { card = "ma", sub = 1, column = 1 }
S = { card = "mb", sub = 2, common = true }
T = { card = "mb", sub = 2, channel = 1 }
)";

using testing::CallLog;
using testing::FakeUnitCards;

// Cards are numbered in the order of their names: ma is 0, mb is 1.
const RelayId kCross{.card = 0, .sub = 1, .row = 1, .column = 1};
const RelayId kMuxBit{.card = 1, .sub = 2, .row = 0, .column = 1};
const RelayId kOldMuxBit{.card = 1, .sub = 2, .row = 0, .column = 5};
const RelayId kOldCross{.card = 0, .sub = 1, .row = 2, .column = 2};

TEST(Switcher, OpensAndReadsBackEverywhereBeforeAnyClose) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  CallLog log;
  FakeUnitCards a(topology, log, 300);
  FakeUnitCards b(topology, log, 700);
  a.state[kOldCross] = true;
  b.state[kOldMuxBit] = true;
  std::vector<std::chrono::microseconds> sleeps;
  const SwitchResult result =
      Switch(topology, {&a, &b}, Moves{.open = {kOldCross, kOldMuxBit}, .close = {kCross, kMuxBit}},
             [&](std::chrono::microseconds us) {
               sleeps.push_back(us);
               log.Add("settle");
             });
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.moved.size(), 4U);
  // Both units' opens and read-backs, then settling, come before any close.
  ASSERT_EQ(log.lines.size(), 10U);
  size_t first_close = log.lines.size();
  size_t last_open_or_read = 0;
  for (size_t i = 0; i < log.lines.size(); ++i) {
    if (log.lines[i].rfind("close", 0) == 0) first_close = std::min(first_close, i);
  }
  for (size_t i = 0; i < first_close; ++i) last_open_or_read = i;
  EXPECT_EQ(first_close, 5U);
  EXPECT_EQ(log.lines[last_open_or_read], "settle");
  EXPECT_EQ(log.lines.back(), "settle");
  for (const auto& line : {"open ma/1 crosspoint 2,2", "read ma/1 crosspoint 2,2",
                           "open mb/2 bit 5", "read mb/2 bit 5"}) {
    EXPECT_NE(std::find(log.lines.begin(), log.lines.begin() + 5, line), log.lines.begin() + 5)
        << line;
  }
  // The longest settling time of the units that moved, once per step.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::microseconds>{std::chrono::microseconds(700),
                                                            std::chrono::microseconds(700)}));
  EXPECT_TRUE(a.state[kCross]);
  EXPECT_TRUE(b.state[kMuxBit]);
  EXPECT_FALSE(a.state[kOldCross]);
}

TEST(Switcher, RelayThatDoesNotMoveIsNamedAndNothingClosesAfterIt) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  CallLog log;
  FakeUnitCards a(topology, log, 0);
  FakeUnitCards b(topology, log, 0);
  b.state[kOldMuxBit] = true;
  b.stuck = kOldMuxBit;
  const SwitchResult result =
      Switch(topology, {&a, &b}, Moves{.open = {kOldMuxBit}, .close = {kCross, kMuxBit}},
             [](std::chrono::microseconds) {});
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.mismatch);
  ASSERT_TRUE(result.relay.has_value());
  EXPECT_EQ(*result.relay, kOldMuxBit);
  EXPECT_EQ(SwitchFailureText(topology, result, [](uint32_t) { return std::string("unused"); }),
            "mb/2 bit 5: read back in the wrong state");
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("close", 0), std::string::npos);
}

TEST(Switcher, CardLibraryFailureCarriesItsCode) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  CallLog log;
  FakeUnitCards a(topology, log, 0);
  a.fail_set = kCross;
  const SwitchResult result = Switch(topology, {&a, nullptr}, Moves{.open = {}, .close = {kCross}},
                                     [](std::chrono::microseconds) {});
  EXPECT_EQ(result.code, 14U);
  EXPECT_EQ(SwitchFailureText(topology, result,
                              [](uint32_t code) { return "0x" + std::to_string(code) + " Text."; }),
            "ma/1 crosspoint 1,1: the card library answered 0x14 Text.");
}

TEST(Switcher, UnitsAreWorkedSideBySide) {
  // Each unit's first SetRelay waits until the other unit is inside its own SetRelay:
  // done one unit after the other, the first would wait alone and give up.
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  CallLog log;
  FakeUnitCards a(topology, log, 0);
  FakeUnitCards b(topology, log, 0);
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  bool met = true;
  const auto rendezvous = [&] {
    std::unique_lock lock(mutex);
    ++inside;
    arrived.notify_all();
    if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= 2; })) met = false;
  };
  a.rendezvous = rendezvous;
  b.rendezvous = rendezvous;
  const SwitchResult result =
      Switch(topology, {&a, &b}, Moves{.open = {}, .close = {kCross, kMuxBit}},
             [](std::chrono::microseconds) {});
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(met);
}

}  // namespace
}  // namespace orvalis::paths
