// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The switcher against fake units that log every call: break before make,
// read-back, settling, and the units worked side by side.

#include "paths/switcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "paths/rack_file.h"

namespace orvalis::paths {
namespace {

// The rack gives one relay per unit an edge: crosspoint 1,1 of ma/1 between R and C, and bit 1 of
// mb/2 between S and T. The tests also move crosspoint 2,2 and bit 5, which no channel names.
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

// One log for every fake unit, in the order calls happened.
struct Log {
  // Fakes of both units add lines from the thread that works them, so Add locks. The tests read
  // lines directly, once Switch has returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
  }
};

// Cards are numbered in the order of their names: ma is 0, mb is 1. The
// matrix reports 2 x 2, the multiplexer 8 channels.
const SubShape kMatrix{.card = 0, .sub = 1, .kind = SubKind::kMatrix, .rows = 2, .columns = 2};
const SubShape kMux{.card = 1, .sub = 2, .kind = SubKind::kMux, .rows = 1, .columns = 8};
const std::vector<SubShape> kShapes = {kMatrix, kMux};

// A unit whose sub-units hold words, as a card does: a multiplexer closes
// one channel at a time and takes no whole word but all open.
class FakeUnit : public UnitCards {
 public:
  FakeUnit(const Topology& topology, Log& log, uint32_t settle_us)
      : topology_(topology), log_(log), settle_us_(settle_us) {}
  uint32_t SetRelay(const RelayId& relay, bool closed) override {
    if (rendezvous_ != nullptr) rendezvous_();
    log_.Add((closed ? "close " : "open ") + topology_.RelayText(relay));
    if (relay == fail_set) return 14;
    if (relay == stuck) return 0;
    const SubShape& shape = ShapeOf(relay);
    std::vector<uint32_t>& words = Words(shape);
    if (closed && shape.kind == SubKind::kMux) std::fill(words.begin(), words.end(), 0);
    client::SetBit(words, BitOfRelay(shape, relay), closed);
    return 0;
  }
  uint32_t ViewRelay(const RelayId& relay, bool* closed) override {
    *closed = IsClosed(relay);
    return 0;
  }
  uint32_t ClearCard(size_t) override { return 0; }
  uint32_t WriteSub(size_t card, uint32_t sub, std::span<const uint32_t> words) override {
    if (rendezvous_ != nullptr) rendezvous_();
    const SubShape& shape = card == kMatrix.card ? kMatrix : kMux;
    (void)sub;
    std::string text = "write ";
    text += topology_.layout().cards[shape.card].name;
    text += '/';
    text += std::to_string(shape.sub);
    for (const uint32_t w : words) {
      text += ' ';
      text += std::to_string(w);
    }
    log_.Add(text);
    if (shape.kind == SubKind::kMux &&
        std::any_of(words.begin(), words.end(), [](uint32_t w) { return w != 0; })) {
      return 8;
    }
    std::vector<uint32_t> next(words.begin(), words.end());
    if (fail_set.card != 99 && shape.Holds(fail_set) &&
        client::BitIsSet(next, BitOfRelay(shape, fail_set)) !=
            client::BitIsSet(Words(shape), BitOfRelay(shape, fail_set))) {
      return 14;
    }
    if (stuck.card != 99 && shape.Holds(stuck)) {
      client::SetBit(next, BitOfRelay(shape, stuck),
                     client::BitIsSet(Words(shape), BitOfRelay(shape, stuck)));
    }
    Words(shape) = next;
    return 0;
  }
  uint32_t ViewSub(size_t card, uint32_t sub, std::vector<uint32_t>* words) override {
    log_.Add("read " + topology_.layout().cards[card].name + "/" + std::to_string(sub));
    if (fail_view) return 15;
    *words = Words(card == kMatrix.card ? kMatrix : kMux);
    return 0;
  }
  uint32_t SettleUs(const RelayId&) override { return settle_us_; }

  void Close(const RelayId& relay) {
    client::SetBit(Words(ShapeOf(relay)), BitOfRelay(ShapeOf(relay), relay), true);
  }
  bool IsClosed(const RelayId& relay) {
    return client::BitIsSet(Words(ShapeOf(relay)), BitOfRelay(ShapeOf(relay), relay));
  }

  RelayId stuck{.card = 99};
  RelayId fail_set{.card = 99};
  bool fail_view = false;
  std::function<void()> rendezvous_;

 private:
  static const SubShape& ShapeOf(const RelayId& relay) {
    return relay.card == kMatrix.card ? kMatrix : kMux;
  }
  std::vector<uint32_t>& Words(const SubShape& shape) {
    auto& words = words_[{shape.card, shape.sub}];
    words.resize(shape.Words(), 0);
    return words;
  }
  const Topology& topology_;
  Log& log_;
  uint32_t settle_us_;
  std::map<std::pair<size_t, uint32_t>, std::vector<uint32_t>> words_;
};

const RelayId kCross{.card = 0, .sub = 1, .row = 1, .column = 1};
const RelayId kCross22{.card = 0, .sub = 1, .row = 2, .column = 2};
const RelayId kCross12{.card = 0, .sub = 1, .row = 1, .column = 2};
const RelayId kMuxBit{.card = 1, .sub = 2, .row = 0, .column = 1};
const RelayId kOldMuxBit{.card = 1, .sub = 2, .row = 0, .column = 5};

void NoSleep(std::chrono::microseconds, const std::vector<RelayId>&) {}

TEST(Switcher, OpensAndReadsBackEverywhereBeforeAnyClose) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  Log log;
  FakeUnit a(topology, log, 300);
  FakeUnit b(topology, log, 700);
  a.Close(kCross22);
  b.Close(kOldMuxBit);
  std::vector<std::chrono::microseconds> sleeps;
  std::vector<size_t> settled;  // the relays each step moved, as the settle is told
  const SwitchResult result =
      Switch(topology, {&a, &b}, kShapes, {kCross22, kOldMuxBit},
             Moves{.open = {kCross22, kOldMuxBit}, .close = {kCross, kMuxBit}, .implied = {}},
             [&](std::chrono::microseconds us, const std::vector<RelayId>& moved) {
               sleeps.push_back(us);
               settled.push_back(moved.size());
               log.Add("settle");
             });
  ASSERT_TRUE(result.ok()) << SwitchFailureText(topology, result, {});
  // Each sub-unit: one write (a multiplexer opening every channel takes a
  // whole word; closing one, its bit) and one read, each step; both units'
  // opens and read-backs, then settling, before any close.
  std::vector<std::string> opening(log.lines.begin(), log.lines.begin() + 5);
  std::sort(opening.begin(), opening.end() - 1);
  EXPECT_EQ(opening, (std::vector<std::string>{"read ma/1", "read mb/2", "write ma/1 0",
                                               "write mb/2 0", "settle"}));
  std::vector<std::string> closing(log.lines.begin() + 5, log.lines.end());
  std::sort(closing.begin(), closing.end() - 1);
  EXPECT_EQ(closing, (std::vector<std::string>{"close mb/2 bit 1", "read ma/1", "read mb/2",
                                               "write ma/1 1", "settle"}));
  // The longest settling time of the units that moved, once per step.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::microseconds>{std::chrono::microseconds(700),
                                                            std::chrono::microseconds(700)}));
  EXPECT_EQ(settled, (std::vector<size_t>{2, 2}));
  EXPECT_TRUE(a.IsClosed(kCross));
  EXPECT_TRUE(b.IsClosed(kMuxBit));
  EXPECT_FALSE(a.IsClosed(kCross22));
  EXPECT_EQ(result.closed, (std::set<RelayId>{kCross, kMuxBit}));
  EXPECT_EQ(result.toggled.size(), 4U);
}

// Two relays of one sub-unit close in one write, and a relay of another
// path on it stays closed in the word written.
TEST(Switcher, OneWriteAndOneReadPerSubUnit) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  Log log;
  FakeUnit a(topology, log, 0);
  a.Close(kCross22);
  const SwitchResult result =
      Switch(topology, {&a, nullptr}, kShapes, {kCross22},
             Moves{.open = {}, .close = {kCross, kCross12}, .implied = {}}, NoSleep);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"write ma/1 11", "read ma/1"}));
  EXPECT_EQ(result.closed, (std::set<RelayId>{kCross, kCross12, kCross22}));
  EXPECT_EQ(result.toggled, (std::vector<RelayId>{kCross, kCross12}));
}

// A multiplexer moving from one channel to the next: the close opens the
// old channel itself, and the read-back finds it open.
TEST(Switcher, AMultiplexerBreakImpliedByItsCloseTakesNoCall) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  Log log;
  FakeUnit b(topology, log, 0);
  b.Close(kOldMuxBit);
  const SwitchResult result =
      Switch(topology, {nullptr, &b}, kShapes, {kOldMuxBit},
             Moves{.open = {}, .close = {kMuxBit}, .implied = {kOldMuxBit}}, NoSleep);
  ASSERT_TRUE(result.ok()) << SwitchFailureText(topology, result, {});
  EXPECT_EQ(log.lines, (std::vector<std::string>{"close mb/2 bit 1", "read mb/2"}));
  EXPECT_EQ(result.closed, (std::set<RelayId>{kMuxBit}));
  EXPECT_EQ(result.toggled, (std::vector<RelayId>{kMuxBit, kOldMuxBit}));
}

TEST(Switcher, RelayThatDoesNotMoveIsNamedAndNothingClosesAfterIt) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  Log log;
  FakeUnit a(topology, log, 0);
  FakeUnit b(topology, log, 0);
  b.Close(kOldMuxBit);
  b.stuck = kOldMuxBit;
  const SwitchResult result =
      Switch(topology, {&a, &b}, kShapes, {kOldMuxBit},
             Moves{.open = {kOldMuxBit}, .close = {kCross, kMuxBit}, .implied = {}}, NoSleep);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(result.mismatch);
  ASSERT_TRUE(result.relay.has_value());
  EXPECT_EQ(*result.relay, kOldMuxBit);
  EXPECT_EQ(SwitchFailureText(topology, result, [](uint32_t) { return std::string("unused"); }),
            "mb/2 bit 5: read back in the wrong state");
  for (const std::string& line : log.lines) EXPECT_EQ(line.rfind("close", 0), std::string::npos);
  EXPECT_EQ(log.lines.size(), 2U);
  // The state carried on is what was read back.
  EXPECT_EQ(result.closed, (std::set<RelayId>{kOldMuxBit}));
}

TEST(Switcher, CardLibraryFailureCarriesItsCode) {
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  Log log;
  FakeUnit a(topology, log, 0);
  a.fail_set = kCross;
  const auto text = [](uint32_t code) { return "0x" + std::to_string(code) + " Text."; };
  const SwitchResult result = Switch(topology, {&a, nullptr}, kShapes, {},
                                     Moves{.open = {}, .close = {kCross}, .implied = {}}, NoSleep);
  EXPECT_EQ(result.code, 14U);
  EXPECT_EQ(SwitchFailureText(topology, result, text),
            "ma/1 crosspoint 1,1: the card library answered 0x14 Text.");
  // A write of several relays that fails names each; the sub-unit is read
  // back all the same.
  log.lines.clear();
  const SwitchResult both =
      Switch(topology, {&a, nullptr}, kShapes, {},
             Moves{.open = {}, .close = {kCross, kCross12}, .implied = {}}, NoSleep);
  EXPECT_EQ(SwitchFailureText(topology, both, text),
            "ma/1 crosspoint 1,1, ma/1 crosspoint 1,2: the card library answered 0x14 Text.");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"write ma/1 3", "read ma/1"}));
  EXPECT_TRUE(both.toggled.empty());
  // A read-back that fails: the relays set count as moved, and the state
  // keeps the sub-unit as it was believed.
  FakeUnit c(topology, log, 0);
  c.fail_view = true;
  const SwitchResult unread = Switch(topology, {&c, nullptr}, kShapes, {},
                                     Moves{.open = {}, .close = {kCross}, .implied = {}}, NoSleep);
  EXPECT_EQ(unread.code, 15U);
  EXPECT_EQ(unread.toggled, (std::vector<RelayId>{kCross}));
  EXPECT_TRUE(unread.closed.empty());
}

TEST(Switcher, UnitsAreWorkedSideBySide) {
  // Each unit's first write waits until the other unit is inside its own:
  // done one unit after the other, the first would wait alone and give up.
  const Topology topology(ParseRack(kTwoUnits, "t.toml"));
  Log log;
  FakeUnit a(topology, log, 0);
  FakeUnit b(topology, log, 0);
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
  a.rendezvous_ = rendezvous;
  b.rendezvous_ = rendezvous;
  const SwitchResult result =
      Switch(topology, {&a, &b}, kShapes, {},
             Moves{.open = {}, .close = {kCross, kMuxBit}, .implied = {}}, NoSleep);
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(met);
}

}  // namespace
}  // namespace orvalis::paths
