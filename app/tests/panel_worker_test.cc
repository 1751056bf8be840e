// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A front panel's calls on a thread of their own, against a scripted unit
// whose calls can be held at a gate (a unit slow to answer) or let go
// without an answer (its time-out passed): the order of the calls, what
// waits for the card, a second change of a waiting bit, a unit that stops
// answering or goes away and comes back, and closing while a call waits.
// The test's thread plays the window's: replies come to it through a queue
// it runs itself.
#include "app/panel_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/gated_fake_unit.h"
#include "app/tests/post_queue.h"
#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {
namespace {

using namespace std::chrono_literals;
using Kind = client::SubunitKind;
constexpr uint32_t Type(Kind kind) { return client::TypeNumber(kind); }

// The window's side: what the controller told it, and the queue through
// which the replies come to the test's thread.
class Window final : public PanelView, public PostQueue {
 public:
  std::optional<bool> opened;
  std::string open_message;
  std::vector<std::string> statuses;
  std::optional<std::string> closed;
  int sections_shown = 0;

  std::string Status() const { return statuses.empty() ? std::string() : statuses.back(); }

  void Opened(bool ok, const std::string& message) override {
    opened = ok;
    open_message = message;
  }
  void ShowSection(size_t) override { ++sections_shown; }
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void Closed(const std::string& message) override { closed = message; }
};

FakeSub Sub(uint32_t type, uint32_t rows, uint32_t columns, std::string text) {
  return {.type = type, .rows = rows, .columns = columns, .type_text = std::move(text)};
}

class PanelWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit.cards.resize(1);
    unit.cards[0].bus = 1;
    unit.cards[0].slot = 3;
    unit.cards[0].id = "40-110-021,SW1601,1.00";
    unit.cards[0].outputs = {
        Sub(Type(Kind::kSwitch), 1, 8, "SWITCH(8)"), Sub(Type(Kind::kMux), 1, 8, "MUX(8)"),
        Sub(Type(Kind::kMatrix), 4, 8, "MATRIX(4X8)"), Sub(Type(Kind::kPsu), 1, 1, "PSU(30V,1A)")};
    unit.messages[TAVREN_RECEIVE_FAILED] = "Client: Can't receive data.";
    unit.messages[TAVREN_CONNECTION_CLOSED] = "Client: The unit closed the connection.";
    controller = std::make_unique<PanelController>(unit, window.Post(), window);
    controller->Open({.address = "10.77.1.1", .port = 9900, .bus = 1, .slot = 3});
    ASSERT_TRUE(window.RunUntil([&] { return window.opened.has_value(); }));
    ASSERT_TRUE(*window.opened) << window.open_message;
  }
  // Until nothing waits for the card.
  bool Settle() {
    return window.RunUntil([&] { return !controller->ChangePending(); });
  }
  bool Bit(size_t section, uint32_t bit) const { return controller->sections()[section].Bit(bit); }

  GatedUnit unit;
  Window window;
  std::unique_ptr<PanelController> controller;
};

TEST_F(PanelWorkerTest, EveryCardCallRunsOffTheWindowsThreadInTheOrderAsked) {
  ASSERT_TRUE(controller->ToggleBit(0, 3));
  ASSERT_TRUE(controller->ToggleBit(1, 5));
  ASSERT_TRUE(controller->ToggleBit(2, 8 + 3));  // row 2, column 3
  ASSERT_TRUE(controller->ToggleEnabled(3));
  // Asked, not yet answered: each waits, as asked.
  EXPECT_EQ(controller->PendingBit(0, 3), true);
  EXPECT_EQ(controller->PendingBit(2, 11), true);
  EXPECT_EQ(controller->PendingEnabled(3), true);
  EXPECT_FALSE(Bit(0, 3));
  EXPECT_EQ(window.Status(), "Sub-unit 4: waiting for the card");
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Bit(0, 3));
  EXPECT_TRUE(Bit(1, 5));
  EXPECT_TRUE(Bit(2, 11));
  EXPECT_TRUE(controller->sections()[3].enabled);
  EXPECT_EQ(controller->PendingBit(0, 3), std::nullopt);
  EXPECT_EQ(window.Status(), "Sub-unit 4: confirmed by the card");
  // In the order asked, each change followed by its read-back.
  std::vector<std::string> changes;
  for (const std::string& call : unit.log) {
    if (call.rfind("OpBit", 0) == 0 || call.rfind("OpCrosspoint", 0) == 0 ||
        call.rfind("PsuEnable", 0) == 0 || call.rfind("ViewSub", 0) == 0) {
      changes.push_back(call);
    }
  }
  ASSERT_GE(changes.size(), 3u);  // the opening's read-backs first
  EXPECT_EQ(
      std::vector<std::string>(changes.begin() + 3, changes.end()),
      (std::vector<std::string>{"OpBit 1 1 3 1", "ViewSub 1 1", "OpBit 1 2 5 1", "ViewSub 2 1",
                                "OpCrosspoint 3 2 3 1", "ViewSub 3 1", "PsuEnable 4 1"}))
      << ::testing::PrintToString(changes);
  EXPECT_EQ(unit.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 3}, {1, 2, 5}, {1, 3, 11}}));
  EXPECT_EQ(unit.Threads().count(std::this_thread::get_id()), 0u);
}

TEST_F(PanelWorkerTest, ASecondClickOnAWaitingBitIsQueuedAsTheOtherState) {
  unit.gate.Shut();
  ASSERT_TRUE(controller->ToggleBit(0, 2));
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  ASSERT_TRUE(controller->ToggleBit(0, 2));
  // The state asked last: open again, and the bit still waits.
  EXPECT_EQ(controller->PendingBit(0, 2), false);
  EXPECT_EQ(controller->PendingBits(0), (std::map<uint32_t, bool>{{2, false}}));
  unit.gate.Release(true);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(unit.Calls("OpBit 1 1 2 1"), 1u);
  EXPECT_EQ(unit.Calls("OpBit 1 1 2 0"), 1u);
  EXPECT_FALSE(Bit(0, 2));
  EXPECT_TRUE(unit.bits_on.empty());
}

TEST_F(PanelWorkerTest, AClearMakesEveryBitThatIsOnWait) {
  ASSERT_TRUE(controller->ToggleBit(0, 1));
  ASSERT_TRUE(controller->ToggleBit(0, 4));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(controller->ClearCard());
  EXPECT_EQ(controller->PendingBits(0), (std::map<uint32_t, bool>{{1, false}, {4, false}}));
  EXPECT_TRUE(controller->SectionPending(3));
  // A bit asked after the clear is asked on, whatever it was.
  ASSERT_TRUE(controller->ToggleBit(0, 4));
  EXPECT_EQ(controller->PendingBit(0, 4), true);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(unit.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 4}}));
  EXPECT_TRUE(Bit(0, 4));
  EXPECT_FALSE(Bit(0, 1));
}

TEST_F(PanelWorkerTest, AUnitThatStopsAnsweringIsAskedAgainAndChangesWaitForIt) {
  unit.gate.Shut();
  ASSERT_TRUE(controller->ToggleBit(0, 5));
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  ASSERT_TRUE(controller->ToggleBit(0, 6));  // queued behind it
  // The first gets no answer: the second is not sent, and the card is
  // asked for its identity (which waits at the gate too).
  unit.gate.Release(false);
  ASSERT_TRUE(window.RunUntil([&] { return !controller->unit_answers(); }));
  EXPECT_EQ(window.Status(),
            "10.77.1.1 does not answer (Client: Can't receive data.); asking it again, and no "
            "change is sent meanwhile");
  ASSERT_TRUE(window.RunUntil([&] { return !controller->PendingBit(0, 6).has_value(); }));
  // What the card did with the first is not known: it still waits.
  EXPECT_EQ(controller->PendingBit(0, 5), true);
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  EXPECT_FALSE(controller->ToggleBit(0, 7));
  EXPECT_EQ(window.Status(), "10.77.1.1 does not answer: the change was not sent");
  EXPECT_FALSE(controller->Refresh());
  EXPECT_EQ(window.Status(), "10.77.1.1 does not answer: it is read again once it answers");
  EXPECT_FALSE(controller->PendingBit(0, 7).has_value());
  // The unit answers again; it had done the change after all.
  unit.bits_on.insert({1, 1, 5});
  unit.gate.Release(true);
  ASSERT_TRUE(window.RunUntil([&] { return controller->unit_answers(); }));
  EXPECT_EQ(window.Status(), "10.77.1.1 answers again: every section read back from the card");
  EXPECT_FALSE(controller->ChangePending());
  EXPECT_TRUE(Bit(0, 5));
  EXPECT_FALSE(Bit(0, 6));
  EXPECT_EQ(unit.Calls("OpBit 1 1 6"), 0u);
  EXPECT_EQ(unit.Calls("OpBit 1 1 7"), 0u);
  // And the panel carries on.
  ASSERT_TRUE(controller->ToggleBit(0, 6));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Bit(0, 6));
}

TEST_F(PanelWorkerTest, AUnitThatWentAwayIsConnectedAgainAndItsCardOpenedAgain) {
  unit.GoAway(TAVREN_CONNECTION_CLOSED);
  unit.reconnect_results = {TAVREN_CONNECT_FAILED};  // the unit not back at the first try
  ASSERT_TRUE(controller->ToggleBit(0, 1));
  ASSERT_TRUE(window.RunUntil([&] { return !controller->unit_answers(); }));
  EXPECT_EQ(window.Status(),
            "10.77.1.1 went away (Client: The unit closed the connection.); connecting again "
            "every second, and no change is sent meanwhile");
  ASSERT_TRUE(window.RunUntil([&] { return controller->unit_answers(); }));
  EXPECT_EQ(unit.Calls("Reconnect"), 2u);
  EXPECT_EQ(unit.Calls("OpenSpecifiedCard 1.3"), 2u);
  EXPECT_EQ(unit.open_cards.size(), 1u);
  EXPECT_FALSE(controller->ChangePending());
  EXPECT_FALSE(Bit(0, 1));  // the restart turned every output off
  ASSERT_TRUE(controller->ToggleBit(0, 1));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Bit(0, 1));
}

TEST_F(PanelWorkerTest, ClosingWhileACallWaitsCarriesOutTheChoiceAfterIt) {
  unit.gate.Shut();
  ASSERT_TRUE(controller->ToggleBit(0, 3));
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  ASSERT_TRUE(controller->ToggleBit(0, 4));
  controller->Close(true);
  EXPECT_TRUE(controller->closing());
  EXPECT_FALSE(controller->ToggleBit(0, 5));
  // The queued change is not sent; the waiting one ends, then the clear.
  unit.gate.Release(true);
  ASSERT_TRUE(window.RunUntil([&] { return window.closed.has_value(); }));
  EXPECT_EQ(*window.closed, "");
  EXPECT_EQ(unit.Calls("OpBit 1 1 3 1"), 1u);
  EXPECT_EQ(unit.Calls("OpBit 1 1 4"), 0u);
  EXPECT_TRUE(unit.bits_on.empty());
  EXPECT_TRUE(unit.open_cards.empty());
  EXPECT_TRUE(unit.open_sessions.empty());
  const std::vector<std::string>& log = unit.log;
  EXPECT_LT(std::find(log.begin(), log.end(), "OpBit 1 1 3 1") - log.begin(),
            std::find(log.begin(), log.end(), "ClearCard 1") - log.begin());
}

TEST_F(PanelWorkerTest, AClearThatFailsOnClosingIsSaid) {
  ASSERT_TRUE(controller->ToggleBit(0, 3));
  ASSERT_TRUE(Settle());
  unit.cards[0].clear_result = 7;
  unit.messages[7] = "Clear refused.";
  controller->Close(true);
  ASSERT_TRUE(window.RunUntil([&] { return window.closed.has_value(); }));
  EXPECT_EQ(*window.closed, "Clear refused.");
  EXPECT_TRUE(unit.open_cards.empty());
  EXPECT_TRUE(unit.open_sessions.empty());
}

TEST_F(PanelWorkerTest, GoingWithACallWaitingLeavesTheCardAsSetAndClosesItOnThePanelsThread) {
  unit.gate.Shut();
  ASSERT_TRUE(controller->ToggleBit(0, 2));
  ASSERT_TRUE(unit.gate.AwaitWaiting(1));
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    unit.gate.Release(true);
  });
  controller.reset();
  release.join();
  EXPECT_EQ(unit.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 2}}));
  EXPECT_TRUE(unit.open_cards.empty());
  EXPECT_TRUE(unit.open_sessions.empty());
  EXPECT_EQ(unit.Threads().count(std::this_thread::get_id()), 0u);
}

TEST(PanelWorkerOpening, ACardThatDoesNotOpenSaysWhyAndLeavesNothingOpen) {
  GatedUnit unit;
  unit.cards.resize(1);
  unit.cards[0].open_fails_from = 1;
  unit.messages[12] = "Unable to open card.";
  Window window;
  PanelController controller(unit, window.Post(), window);
  controller.Open({.address = "10.77.1.1", .port = 9900, .bus = 1, .slot = 1});
  ASSERT_TRUE(window.RunUntil([&] { return window.opened.has_value(); }));
  EXPECT_FALSE(*window.opened);
  EXPECT_EQ(window.open_message, "Unable to open card.");
  EXPECT_FALSE(controller.opened());
  EXPECT_FALSE(controller.ToggleBit(0, 1));
  EXPECT_TRUE(unit.open_sessions.empty());
}

// A shared rack's card: opened for reading on the panel's thread, and read
// again with the status line's words the window gave.
TEST_F(PanelWorkerTest, ACardOpenedForReadingIsReadAgainWithTheWordsAsked) {
  controller.reset();
  ASSERT_TRUE(unit.open_cards.empty());
  window.opened.reset();
  controller = std::make_unique<PanelController>(unit, window.Post(), window);
  controller->Open({.address = "10.77.1.1", .port = 9900, .bus = 1, .slot = 3},
                   client::Access::kRead);
  ASSERT_TRUE(window.RunUntil([&] { return window.opened.has_value(); }));
  ASSERT_TRUE(*window.opened) << window.open_message;
  ASSERT_EQ(unit.open_cards.size(), 1u);
  EXPECT_EQ(unit.read_only_cards, unit.open_cards);
  const size_t reads = unit.Calls("ViewSub");
  const size_t said = window.statuses.size();
  ASSERT_TRUE(controller->Refresh("Changed through the station service: connected A->B"));
  ASSERT_TRUE(window.RunUntil([&] { return window.statuses.size() > said; }));
  EXPECT_GT(unit.Calls("ViewSub"), reads);
  EXPECT_EQ(window.Status(), "Changed through the station service: connected A->B");
  EXPECT_EQ(unit.Threads().count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace orvalis::testing
