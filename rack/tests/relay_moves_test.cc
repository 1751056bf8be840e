// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack's relays and their moves against fake cards on two units (no
// session, unit or simulator): the state read back a sub-unit word at a
// time, a connect written and read back a sub-unit word at a time as the
// switcher orders it (a multiplexer's channel closed by its bit), a move
// that fails part-way undone and named, a unit that cannot be read back or
// goes away forgotten, the safe state.

#include "rack/src/relay_moves.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "paths/rack_file.h"
#include "paths/tests/fake_unit_cards.h"
#include "sarna.h"

namespace sarna {
namespace {

namespace paths = orvalis::paths;
using paths::RelayId;
using paths::SubKind;
using paths::testing::CallLog;
using paths::testing::FakeUnitCards;
using Lines = std::vector<std::string>;

// DMM on unit a's matrix, wired to a switch on unit b, wired on to the
// common of b's multiplexer, whose channels are SCOPE and METER.
constexpr const char* kTwoUnits = R"(
wires = [["XA", "SW_A"], ["SW_B", "MUX_COM"]]
[units]
a = { address = "10.77.1.1" }
b = { address = "10.77.1.2" }
[cards]
mx = { unit = "a", bus = 1, slot = 1 }
sw = { unit = "b", bus = 1, slot = 2 }
[channels]
DMM = { card = "mx", sub = 1, row = 1, source = true }
XA = { card = "mx", sub = 1, column = 2, configuration = true }
SW_A = { card = "sw", sub = 1, switch = 1, pole = "a", configuration = true }
SW_B = { card = "sw", sub = 1, switch = 1, pole = "b", configuration = true }
MUX_COM = { card = "sw", sub = 2, common = true, configuration = true }
SCOPE = { card = "sw", sub = 2, channel = 1 }
METER = { card = "sw", sub = 2, channel = 2 }
)";

// Cards by the order of their names: mx is 0, sw is 1.
const RelayId kCross{.card = 0, .sub = 1, .row = 1, .column = 2};
const RelayId kSwitch{.card = 1, .sub = 1, .row = 0, .column = 1};
const RelayId kScope{.card = 1, .sub = 2, .row = 0, .column = 1};
const RelayId kStray{.card = 0, .sub = 1, .row = 4, .column = 8};

class RelayMovesTest : public ::testing::Test {
 protected:
  RelayMovesTest()
      : topology_(paths::ParseRack(kTwoUnits, "t.toml")),
        subunits_({{.use = topology_.Subs()[0], .rows = 4, .columns = 8, .settle_us = 100},
                   {.use = topology_.Subs()[1], .rows = 1, .columns = 8, .settle_us = 200},
                   {.use = topology_.Subs()[2], .rows = 1, .columns = 8, .settle_us = 300}}),
        a_(topology_, log_a_, 100),
        b_(topology_, log_b_, 300),
        moves_(
            topology_, subunits_, {&a_, &b_},
            {"unit a (10.77.1.1:9900)", "unit b (10.77.1.2:9900)"},
            [](uint32_t code) { return "code " + std::to_string(code); },
            [this](std::chrono::microseconds us) { sleeps_.push_back(us.count()); }) {
    for (FakeUnitCards* unit : {&a_, &b_}) {
      unit->sizes = {{{0, 1}, {4, 8}}, {{1, 1}, {1, 8}}, {{1, 2}, {1, 8}}};
    }
  }

  void Load() {
    moves_.Load();
    (void)log_a_.Take();
    (void)log_b_.Take();
    sleeps_.clear();
  }
  std::string Paths() const {
    std::string text;
    for (const auto& path : moves_.analysis().paths) {
      text += (text.empty() ? "" : "; ") + paths::RouteText(topology_, path.route);
    }
    return text;
  }

  const paths::Topology topology_;
  const std::vector<SubunitShape> subunits_;
  CallLog log_a_;
  CallLog log_b_;
  FakeUnitCards a_;
  FakeUnitCards b_;
  std::vector<int64_t> sleeps_;
  RelayMoves moves_;
};

TEST_F(RelayMovesTest, TheStateIsReadOneWordPerSubunit) {
  a_.state[kCross] = true;
  a_.state[kStray] = true;
  b_.state[kSwitch] = true;
  b_.state[kScope] = true;
  moves_.Load();
  EXPECT_EQ(log_a_.Take(), (Lines{"view mx/1"}));
  EXPECT_EQ(log_b_.Take(), (Lines{"view sw/1", "view sw/2"}));
  EXPECT_EQ(moves_.closed(), (std::set<RelayId>{kCross, kStray, kSwitch, kScope}));
  EXPECT_EQ(Paths(), "DMM->XA->SW_A->SW_B->MUX_COM->SCOPE");
  EXPECT_EQ(moves_.analysis().stray, std::vector<RelayId>{kStray});
  EXPECT_TRUE(moves_.known(0));
  EXPECT_TRUE(moves_.known(1));
}

TEST_F(RelayMovesTest, AConnectWritesEachSubunitOnceAndReadsItBack) {
  Load();
  a_.state[kStray] = true;  // closed by another path's move: the word keeps it
  std::string unread;
  ASSERT_EQ(moves_.ReadBack({0}, &unread), SARNA_OK);
  (void)log_a_.Take();
  const paths::Plan plan = moves_.PlanConnect("DMM", "SCOPE");
  ASSERT_EQ(plan.status, paths::Status::kAvailable);
  std::string failure;
  ASSERT_EQ(moves_.Move(plan, &failure), SARNA_OK) << failure;
  // Crosspoint 1,2 is bit 2, crosspoint 4,8 bit 32 (the word 0x80000002).
  EXPECT_EQ(log_a_.Take(), (Lines{"write mx/1 = 2147483650", "view mx/1"}));
  EXPECT_EQ(log_b_.Take(), (Lines{"write sw/1 = 1", "close sw/2 bit 1", "view sw/1", "view sw/2"}));
  a_.state[kStray] = false;
  ASSERT_EQ(moves_.ReadBack({0}, &unread), SARNA_OK);
  // Nothing opened first; one settle for the closes, the longest.
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{300}));
  EXPECT_EQ(moves_.closed(), (std::set<RelayId>{kCross, kSwitch, kScope}));
  EXPECT_EQ(Paths(), "DMM->XA->SW_A->SW_B->MUX_COM->SCOPE");

  // The rules see the relays as moved: the path exists, and the hops it
  // takes are in use.
  EXPECT_EQ(moves_.PlanConnect("DMM", "SCOPE").status, paths::Status::kExists);
  EXPECT_EQ(moves_.PlanConnect("METER", "SCOPE").status, paths::Status::kInUse);
  const paths::Plan undo = moves_.PlanDisconnect("DMM", "SCOPE");
  ASSERT_EQ(undo.status, paths::Status::kAvailable);
  ASSERT_EQ(moves_.Move(undo, &failure), SARNA_OK) << failure;
  EXPECT_TRUE(moves_.closed().empty());
  EXPECT_FALSE(a_.Closed(kCross));
  EXPECT_FALSE(b_.Closed(kScope));
}

TEST_F(RelayMovesTest, AFailurePartWayOpensWhatItClosedAndSaysWhatIsLeft) {
  Load();
  b_.fail_set = kScope;
  const paths::Plan plan = moves_.PlanConnect("DMM", "SCOPE");
  std::string failure;
  EXPECT_EQ(moves_.Move(plan, &failure), SARNA_CARD_CALL_FAILED);
  EXPECT_EQ(failure,
            "sw/2 bit 1: the card library answered code 14; no relay of the path is left "
            "closed");
  // Each sub-unit written once and read back, the failing one too; what was
  // closed is opened again the same way (the multiplexer's word all open),
  // then each unit is read back whole.
  EXPECT_EQ(log_a_.Take(), (Lines{"write mx/1 = 2", "view mx/1", "write mx/1 = 0", "view mx/1",
                                  "view mx/1"}));
  EXPECT_EQ(log_b_.Take(),
            (Lines{"write sw/1 = 1", "close sw/2 bit 1", "view sw/1", "view sw/2", "write sw/1 = 0",
                   "write sw/2 = 0", "view sw/1", "view sw/2", "view sw/1", "view sw/2"}));
  EXPECT_TRUE(moves_.closed().empty());
  EXPECT_FALSE(a_.Closed(kCross));
}

TEST_F(RelayMovesTest, ARelayThatDoesNotOpenAgainIsLeftClosedAndNamed) {
  Load();
  // The switch closes, then sticks; the multiplexer's bit fails.
  b_.fail_set = kScope;
  b_.set_code = 30;
  b_.rendezvous = [&] {
    if (b_.Closed(kSwitch)) b_.stuck = kSwitch;
  };
  const paths::Plan plan = moves_.PlanConnect("DMM", "SCOPE");
  std::string failure;
  EXPECT_EQ(moves_.Move(plan, &failure), SARNA_CARD_CALL_FAILED);
  EXPECT_EQ(failure, "sw/2 bit 1: the card library answered code 30; left closed: sw/1 bit 1");
  EXPECT_EQ(moves_.closed(), (std::set<RelayId>{kSwitch}));
  EXPECT_EQ(moves_.analysis().stray, std::vector<RelayId>{kSwitch});
  EXPECT_TRUE(moves_.analysis().paths.empty());
}

TEST_F(RelayMovesTest, AUnitThatCannotBeReadBackIsNamedWithWhatMayBeClosedOnIt) {
  Load();
  b_.fail_set = kScope;
  b_.view_sub_code = 0x1030;
  const paths::Plan plan = moves_.PlanConnect("DMM", "SCOPE");
  std::string failure;
  EXPECT_EQ(moves_.Move(plan, &failure), SARNA_CARD_CALL_FAILED);
  EXPECT_EQ(failure,
            "sw/2 bit 1: the card library answered code 14; unit b (10.77.1.2:9900) cannot be "
            "read back (card sw sub 1: reading its "
            "relays: code 4144); on unit b (10.77.1.2:9900) these may be closed: sw/1 bit 1, "
            "sw/2 bit 1");
  EXPECT_TRUE(moves_.known(0));
  EXPECT_FALSE(moves_.known(1));
  EXPECT_TRUE(moves_.closed().empty());
  // Read again once it answers.
  b_.view_sub_code = 0;
  b_.state[kSwitch] = true;
  std::string unread;
  EXPECT_EQ(moves_.ReadBack({1}, &unread), SARNA_OK);
  EXPECT_TRUE(unread.empty());
  EXPECT_TRUE(moves_.known(1));
  EXPECT_EQ(moves_.closed(), std::set<RelayId>{kSwitch});
}

TEST_F(RelayMovesTest, AUnitGoneIsForgottenWithThePathsItBroke) {
  a_.state[kCross] = true;
  b_.state[kSwitch] = true;
  b_.state[kScope] = true;
  moves_.Load();
  EXPECT_EQ(moves_.Forget(1),
            "; the paths through it are broken, left closed on the other units: mx/1 "
            "crosspoint 1,2");
  EXPECT_FALSE(moves_.known(1));
  EXPECT_EQ(moves_.closed(), std::set<RelayId>{kCross});
  EXPECT_TRUE(moves_.analysis().paths.empty());
  // Nothing of unit a's own is broken by a's going.
  EXPECT_EQ(moves_.Forget(0), "");
}

TEST_F(RelayMovesTest, TheSafeStateClearsEveryCardWaitsOnceAndReadsBack) {
  a_.state[kCross] = true;
  b_.state[kScope] = true;
  Load();
  std::string failure;
  EXPECT_EQ(moves_.ClearAll(&failure), SARNA_OK) << failure;
  EXPECT_EQ(log_a_.Take(), (Lines{"clear mx", "view mx/1"}));
  EXPECT_EQ(log_b_.Take(), (Lines{"clear sw", "view sw/1", "view sw/2"}));
  EXPECT_EQ(sleeps_, (std::vector<int64_t>{300}));
  EXPECT_TRUE(moves_.closed().empty());

  // A card that does not clear: named, and what it left closed too.
  b_.state[kScope] = true;
  b_.clear_code = 7;
  EXPECT_EQ(moves_.ClearAll(&failure), SARNA_CARD_CALL_FAILED);
  EXPECT_EQ(failure,
            "card sw (unit b (10.77.1.2:9900)): clearing: code 7; left closed: sw/2 bit 1");
  EXPECT_EQ(moves_.closed(), std::set<RelayId>{kScope});
}

}  // namespace
}  // namespace sarna
