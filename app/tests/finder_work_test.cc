// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder dialog's work off its window's thread, against a scripted
// unit whose calls can be held at a gate (a unit slow to answer): a search
// held and a second one refused, a report superseded by the next one, one
// diagnostics report at a time, the switch test's steps skipped while one
// runs, and the work going away while a call is held, leaving the unit
// with no relay closed and no session open. The test's thread plays the
// window's: what the work posts runs there when the test says so.
#include "app/finder_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/gated_fake_unit.h"
#include "app/tests/post_queue.h"

namespace orvalis::testing {
namespace {

using namespace std::chrono_literals;

// The output list.
class List final : public OutputLines {
 public:
  std::vector<std::string> lines;
  void Clear() override { lines.clear(); }
  void Add(const std::string& line) override { lines.push_back(line); }
  size_t Count() const override { return lines.size(); }
  void RemoveFirst() override { lines.erase(lines.begin()); }
};

// The window: what the work told it, and the queue of what it posts.
class Window final : public FinderWorkView, public PostQueue {
 public:
  std::vector<SearchResult> searched;
  std::vector<int32_t> timer_starts;
  int timer_stops = 0;
  std::vector<WalkControls> controls;

  void Searched(SearchResult result) override { searched.push_back(std::move(result)); }
  void StartWalkTimer(int32_t period_ms) override { timer_starts.push_back(period_ms); }
  void StopWalkTimer() override { ++timer_stops; }
  void ShowWalkControls(WalkControls shown) override { controls.push_back(shown); }
  void WorkChanged() override {}
};

AvailableLXIEntry Entry(const std::string& address) {
  AvailableLXIEntry entry{};
  entry.Value0 = 9900;
  std::strncpy(entry.IpAddress, address.c_str(), sizeof entry.IpAddress - 1);
  std::strncpy(entry.Identity, "<M1>,<SN1>,<host1>,<1.0>", sizeof entry.Identity - 1);
  return entry;
}

class FinderWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit.units = {Entry("10.77.1.1")};
    unit.cards.resize(2);
    for (uint32_t i = 0; i < 2; ++i) {
      unit.cards[i].bus = 1;
      unit.cards[i].slot = 3 + i;
      unit.cards[i].id = "40-110-02" + std::to_string(i) + ",SW,1.00";
      unit.cards[i].outputs = {{.type = 1, .rows = 1, .columns = 2, .type_text = "SWITCH(2)"}};
    }
    work = std::make_unique<FinderWork>(unit, window.Post(), list, window);
  }
  void TearDown() override {
    unit.gate.Release(true);
    work.reset();
  }
  // Until nothing asked waits.
  bool Settle() {
    return window.RunUntil([&] { return !work->busy(); });
  }

  GatedUnit unit;
  Window window;
  List list;
  std::unique_ptr<FinderWork> work;
};

TEST_F(FinderWorkTest, ASearchRunsOffTheWindowsThreadAndASecondWaitsForIt) {
  unit.held = {"EchoBroadcast"};
  unit.gate.Shut();
  ASSERT_TRUE(work->Search());
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  // The window's thread is free; the press again starts nothing.
  EXPECT_TRUE(work->searching());
  EXPECT_TRUE(work->busy());
  EXPECT_FALSE(work->Search());
  window.RunFor(50ms);
  EXPECT_TRUE(window.searched.empty());
  EXPECT_EQ(unit.gate.Waiting(), 1);
  unit.gate.Release(true);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(window.searched.size(), 1u);
  EXPECT_EQ(window.searched[0].units.size(), 1u);
  EXPECT_FALSE(work->searching());
  EXPECT_EQ(unit.Threads().count(std::this_thread::get_id()), 0u);
  // Once it ended, the next one runs.
  ASSERT_TRUE(work->Search());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(window.searched.size(), 2u);
}

TEST_F(FinderWorkTest, AReportSupersededShowsNothingMoreAndTheNextOneShowsWhole) {
  unit.held = {"CountFreeCards"};
  unit.gate.Shut();
  list.lines = {"Listing the free cards of 10.77.1.1..."};
  work->Shown(list.lines.size());
  work->ListCards(unit.units[0]);
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  window.RunFor(20ms);
  // The window's own line stays until the report's first line.
  EXPECT_EQ(list.lines, std::vector<std::string>{"Listing the free cards of 10.77.1.1..."});
  ASSERT_TRUE(work->Diagnose(unit.units[0]));
  EXPECT_FALSE(work->Diagnose(unit.units[0]));  // one at a time
  EXPECT_TRUE(work->diagnosing());
  // In order on the unit's thread: the report waits behind the listing,
  // not beside it at the gate.
  window.RunFor(20ms);
  EXPECT_EQ(unit.gate.Waiting(), 1);
  unit.gate.Release(true);
  ASSERT_TRUE(Settle());
  // The listing was superseded: the diagnostics report alone shows, once.
  ASSERT_FALSE(list.lines.empty());
  EXPECT_EQ(list.lines[0], "Bus 1, Slot: 3");
  for (const std::string& line : list.lines) {
    EXPECT_NE(line.rfind("TCPIP::", 0), 0u) << "a listing line: " << line;
  }
  const std::vector<std::string> report = list.lines;
  ASSERT_TRUE(work->Diagnose(unit.units[0]));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(list.lines, report);
  EXPECT_TRUE(unit.open_sessions.empty());
}

TEST_F(FinderWorkTest, TheSwitchTestsStepsWaitForTheOneRunningAndAStopLeavesTheCardClear) {
  work->StartWalk(unit.units[0], false, 1000);
  EXPECT_TRUE(work->walking());
  EXPECT_TRUE(work->walk_changing());
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(work->walk_running());
  EXPECT_EQ(work->walk_address(), "10.77.1.1");
  EXPECT_EQ(window.timer_starts, std::vector<int32_t>{1000});
  EXPECT_EQ(window.controls, std::vector<WalkControls>{WalkControls::kStarted});
  work->TickWalk();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(unit.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 1}}));
  // A step held at the gate: the steps asked meanwhile are skipped.
  unit.held = {"ClearCard"};
  unit.gate.Shut();
  work->TickWalk();
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  const size_t before = list.lines.size();
  for (int i = 0; i < 3; ++i) work->TickWalk();
  window.RunFor(20ms);
  EXPECT_EQ(list.lines.size(), before);
  unit.gate.Release(true);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(list.lines.back(), "Setting sub-unit: 1, Bit: 2");
  EXPECT_EQ(unit.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 2}}));
  work->StopWalk();
  EXPECT_TRUE(work->walk_changing());
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(work->walking());
  EXPECT_EQ(window.controls.back(), WalkControls::kEnded);
  EXPECT_TRUE(unit.bits_on.empty());
  EXPECT_TRUE(unit.open_cards.empty());
  EXPECT_TRUE(unit.open_sessions.empty());
}

// The work goes (the window closes) while a step is held: it waits for the
// step, then leaves the card clear and closes it and the session.
TEST_F(FinderWorkTest, GoingAwayWhileAStepIsHeldLeavesTheUnitAlone) {
  work->StartWalk(unit.units[0], false, 1000);
  ASSERT_TRUE(Settle());
  work->TickWalk();
  ASSERT_TRUE(Settle());
  unit.held = {"ClearCard"};
  unit.gate.Shut();
  work->TickWalk();
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  work->ListCards(unit.units[0]);  // queued behind the step: dropped
  std::thread opener([&] {
    std::this_thread::sleep_for(100ms);
    unit.gate.Release(true);
  });
  const auto start = std::chrono::steady_clock::now();
  work.reset();
  opener.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // What was posted meanwhile finds the work gone, and does nothing.
  window.RunPosted();
  EXPECT_TRUE(unit.bits_on.empty());
  EXPECT_TRUE(unit.open_cards.empty());
  EXPECT_TRUE(unit.open_sessions.empty());
  for (const std::string& line : list.lines) {
    EXPECT_NE(line.rfind("TCPIP::", 0), 0u) << "the dropped listing ran: " << line;
  }
}

// A long test keeps the list bounded through the work's count of it.
TEST_F(FinderWorkTest, ALongSwitchTestKeepsTheListBounded) {
  work->StartWalk(unit.units[0], false, 0);
  ASSERT_TRUE(Settle());
  for (int i = 0; i < 200; ++i) {
    work->TickWalk();
    ASSERT_TRUE(Settle());
    ASSERT_LE(list.lines.size(), kMaxOutputLines + 2);
  }
  EXPECT_GE(list.lines.size(), kMaxOutputLines);
  work->StopWalk();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(unit.bits_on.empty());
}

}  // namespace
}  // namespace orvalis::testing
