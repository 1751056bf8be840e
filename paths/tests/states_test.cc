// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Named states as tables: good states and the relays they close, impossible
// ones with the place and rule they are refused with; the moves between
// configurations; the steps of a scan.

#include "paths/states.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "paths/rack_file.h"

namespace orvalis::paths {
namespace {

// A matrix whose rows are two sources and whose columns are devices, a
// configuration column cabled to a multiplexer's common, and a switch.
// Its first eleven lines come before any [states] a case appends.
constexpr const char* kBench = R"(wires = [["BUS_A", "MUX_COM"]]
exclusions = [["DUT2", "PROBE"]]
[units]
u = { address = "127.0.0.2" }
[cards]
mx = { unit = "u", bus = 1, slot = 4 }
mux = { unit = "u", bus = 2, slot = 2 }
sw = { unit = "u", bus = 1, slot = 3 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
GEN = { card = "mx", sub = 1, row = 2, source = true }
DUT1 = { card = "mx", sub = 1, column = 1 }
DUT2 = { card = "mx", sub = 1, column = 2 }
BUS_A = { card = "mx", sub = 1, column = 4, configuration = true }
MUX_COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE = { card = "mux", sub = 2, channel = 1 }
PROBE = { card = "mux", sub = 2, channel = 2 }
METER = { card = "mux", sub = 2, channel = 3 }
LOAD_A = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
)";
constexpr uint32_t kBenchLines = 20;

constexpr size_t kMux = 0, kMx = 1, kSw = 2;  // card indexes: the cards by name
RelayId Crosspoint(uint32_t row, uint32_t column) {
  return RelayId{.card = kMx, .sub = 1, .row = row, .column = column};
}
RelayId MuxBit(uint32_t bit) { return RelayId{.card = kMux, .sub = 2, .row = 0, .column = bit}; }
RelayId Switch(uint32_t bit) { return RelayId{.card = kSw, .sub = 1, .row = 0, .column = bit}; }

Topology Bench(const std::string& states) {
  return Topology(ParseRack(std::string(kBench) + states, "rack.toml"));
}

TEST(States, GoodStatesCloseTheirPathsPairByPair) {
  const Topology topology = Bench(R"([states]
idle = []
dut1_dc = [["DMM_HI", "DUT1"], ["LOAD_A", "LOAD_B"]]
scope = [["SCOPE", "GEN"]]
both = [["DMM_HI", "DUT1"], ["GEN", "DUT2"]]
)");
  const std::vector<StatePlan> states = PlanStates(topology);
  ASSERT_EQ(states.size(), 4U);
  // By name.
  EXPECT_EQ(states[0].name, "both");
  EXPECT_EQ(states[0].relays, (std::set<RelayId>{Crosspoint(1, 1), Crosspoint(2, 2)}));
  EXPECT_EQ(states[1].name, "dut1_dc");
  EXPECT_EQ(states[1].relays, (std::set<RelayId>{Crosspoint(1, 1), Switch(3)}));
  EXPECT_EQ(states[1].pairs, (std::vector<ChannelPair>{{"DMM_HI", "DUT1"}, {"LOAD_A", "LOAD_B"}}));
  EXPECT_EQ(states[2].name, "idle");
  EXPECT_TRUE(states[2].relays.empty());
  EXPECT_EQ(states[3].name, "scope");
  EXPECT_EQ(states[3].relays, (std::set<RelayId>{Crosspoint(2, 4), MuxBit(1)}));

  // The hardware is in the state whose relays are exactly those closed.
  EXPECT_EQ(MatchState(states, {}), &states[2]);
  EXPECT_EQ(MatchState(states, {Crosspoint(1, 1), Switch(3)}), &states[1]);
  EXPECT_EQ(MatchState(states, {Crosspoint(1, 1)}), nullptr);
  EXPECT_EQ(MatchState(states, {Crosspoint(1, 1), Switch(3), Crosspoint(3, 3)}), nullptr);
}

struct Impossible {
  const char* name;
  std::string states;  // after kBench's lines
  uint32_t line, column;
  std::string says;
};

// A case reads as its name and the place it expects (after kBench's lines),
// in the test's listing and its failures.
void PrintTo(const Impossible& c, std::ostream* os) {
  *os << c.name << " at " << c.line << ":" << c.column;
}

class ImpossibleStates : public testing::TestWithParam<Impossible> {};

TEST_P(ImpossibleStates, AreRefusedAtThePairWithTheRule) {
  const Impossible& c = GetParam();
  try {
    const Topology topology = Bench(c.states);
    PlanStates(topology);
    FAIL() << "accepted";
  } catch (const RackFileError& e) {
    const std::string text = e.what();
    EXPECT_EQ(e.line(), kBenchLines + c.line) << text;
    EXPECT_EQ(e.column(), c.column) << text;
    EXPECT_EQ(text.rfind("rack.toml:" + std::to_string(kBenchLines + c.line) + ":" +
                             std::to_string(c.column) + ": " + c.says,
                         0),
              0U)
        << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImpossibleStates,
    testing::Values(
        // Two sources in one net, by the second pair.
        Impossible{"two_sources", "[states]\ns = [[\"DMM_HI\", \"DUT1\"], [\"GEN\", \"DUT1\"]]\n",
                   2, 26,
                   "state s: GEN to DUT1: source-conflict: joining GEN and DUT1 would put sources "
                   "DMM_HI and GEN in one net"},
        // DUT2 and PROBE exclude each other.
        Impossible{
            "excluded", "[states]\nx = [[\"GEN\", \"DUT2\"], [\"DMM_HI\", \"PROBE\"]]\n", 2, 23,
            "state x: DMM_HI to PROBE: excluded: PROBE and DUT2 are in one exclusion, and DUT2 "
            "is in a closed path"},
        // The configuration channels are the first pair's.
        Impossible{"in_use", "[states]\nu = [[\"DMM_HI\", \"SCOPE\"], [\"GEN\", \"METER\"]]\n", 2,
                   27,
                   "state u: GEN to METER: in-use: every path from GEN to METER needs BUS_A, which "
                   "DMM_HI->BUS_A->MUX_COM->SCOPE uses"},
        Impossible{"configuration_end", "[states]\nc = [[\"BUS_A\", \"DUT1\"]]\n", 2, 6,
                   "state c: BUS_A to DUT1: not-an-endpoint: BUS_A is a configuration channel"},
        Impossible{"twice", "[states]\nt = [[\"DMM_HI\", \"DUT1\"], [\"DUT1\", \"DMM_HI\"]]\n", 2,
                   26, "state t: DUT1 to DMM_HI: exists: an earlier pair of the state joins them"},
        Impossible{"no_path", "[states]\nn = [[\"DUT1\", \"LOAD_A\"]]\n", 2, 6,
                   "state n: DUT1 to LOAD_A: no-path: no relays and wires join DUT1 and LOAD_A"},
        // Mistakes of the file itself, found as it is read.
        Impossible{"unknown_channel", "[states]\nk = [[\"DMM_HI\", \"DUT9\"]]\n", 2, 17,
                   "state k: a pair: channel \"DUT9\" is not in [channels]"},
        Impossible{"three_channels", "[states]\nk = [[\"DMM_HI\", \"DUT1\", \"DUT2\"]]\n", 2, 6,
                   "state k: a pair joins two channels"},
        Impossible{"same_channel", "[states]\nk = [[\"DUT1\", \"DUT1\"]]\n", 2, 15,
                   "state k: a pair: channel \"DUT1\" twice"},
        Impossible{"not_a_list", "[states]\nk = \"DUT1\"\n", 2, 5,
                   "state k must be a list of pairs"},
        Impossible{"bad_name", "[states]\n\"a b\" = []\n", 2, 1, "state \"a b\": a name is"}),
    [](const testing::TestParamInfo<Impossible>& tested) { return tested.param.name; });

TEST(States, ChangesMoveOnlyTheRelaysThatDiffer) {
  const std::set<RelayId> now = {Crosspoint(1, 1), Switch(3), MuxBit(2)};
  const std::set<RelayId> next = {Crosspoint(1, 1), Crosspoint(2, 4), MuxBit(1)};
  const Moves change = PlanChange(now, next);
  EXPECT_EQ(change.open, (std::vector<RelayId>{MuxBit(2), Switch(3)}));
  EXPECT_EQ(change.close, (std::vector<RelayId>{MuxBit(1), Crosspoint(2, 4)}));
  EXPECT_TRUE(change.implied.empty());
  EXPECT_TRUE(PlanChange(now, now).empty());

  // Folded: the multiplexer's own close opens its other bit; the switch
  // still opens first.
  const Topology topology = Bench("");
  const Moves folded = FoldMultiplexerBreaks(topology, change);
  EXPECT_EQ(folded.open, (std::vector<RelayId>{Switch(3)}));
  EXPECT_EQ(folded.implied, (std::vector<RelayId>{MuxBit(2)}));
  EXPECT_EQ(folded.close, change.close);
  // A multiplexer bit that opens with no other bit of its multiplexer
  // closing is opened by a call of its own.
  const Moves alone = FoldMultiplexerBreaks(topology, PlanChange({MuxBit(2)}, {Crosspoint(1, 1)}));
  EXPECT_EQ(alone.open, (std::vector<RelayId>{MuxBit(2)}));
  EXPECT_TRUE(alone.implied.empty());
}

TEST(Scans, EachStepIsTheBaseAndItsOwnPath) {
  const Topology topology = Bench("");
  // The base: a load switched in, left as it is by the scan.
  const std::set<RelayId> base = {Switch(3)};
  const ScanPlan plan =
      PlanScan(topology, base, {{"DMM_HI", "DUT1"}, {"DMM_HI", "SCOPE"}, {"DMM_HI", "PROBE"}});
  ASSERT_EQ(plan.status, Status::kAvailable);
  ASSERT_EQ(plan.steps.size(), 3U);
  EXPECT_EQ(plan.steps[0].relays, (std::set<RelayId>{Crosspoint(1, 1), Switch(3)}));
  EXPECT_EQ(plan.steps[1].relays, (std::set<RelayId>{Crosspoint(1, 4), MuxBit(1), Switch(3)}));
  EXPECT_EQ(plan.steps[2].relays, (std::set<RelayId>{Crosspoint(1, 4), MuxBit(2), Switch(3)}));
  EXPECT_EQ(plan.steps[2].closes, (std::set<RelayId>{Crosspoint(1, 4), MuxBit(2)}));
  EXPECT_EQ(plan.end, base);
  EXPECT_EQ(ScanRelays(plan),
            (std::set<RelayId>{Crosspoint(1, 1), Crosspoint(1, 4), MuxBit(1), MuxBit(2)}));

  // Into the first step: its path alone closes.
  const Moves first = StepChange(topology, plan, std::nullopt, 0);
  EXPECT_TRUE(first.open.empty());
  EXPECT_EQ(first.close, (std::vector<RelayId>{Crosspoint(1, 1)}));
  // From DUT1 to the scope: the crosspoint breaks first.
  const Moves second = StepChange(topology, plan, 0, 1);
  EXPECT_EQ(second.open, (std::vector<RelayId>{Crosspoint(1, 1)}));
  EXPECT_EQ(second.close, (std::vector<RelayId>{MuxBit(1), Crosspoint(1, 4)}));
  // From the scope to the probe: the crosspoint they share stays, and the
  // multiplexer moves from one channel to the next by one close.
  const Moves third = StepChange(topology, plan, 1, 2);
  EXPECT_TRUE(third.open.empty());
  EXPECT_EQ(third.close, (std::vector<RelayId>{MuxBit(2)}));
  EXPECT_EQ(third.implied, (std::vector<RelayId>{MuxBit(1)}));
  // The end opens what the scan closed and leaves the base.
  const Moves end = StepChange(topology, plan, 2, std::nullopt);
  EXPECT_EQ(end.open, (std::vector<RelayId>{MuxBit(2), Crosspoint(1, 4)}));
  EXPECT_TRUE(end.close.empty());
}

TEST(Scans, AStrayMultiplexerBitOpensForTheStepThatNeedsItsMultiplexer) {
  const Topology topology = Bench("");
  // Bit 5 joins the common to no channel of the rack.
  const ScanPlan plan = PlanScan(topology, {MuxBit(5)}, {{"DMM_HI", "DUT1"}, {"GEN", "SCOPE"}});
  ASSERT_EQ(plan.status, Status::kAvailable);
  EXPECT_EQ(plan.steps[0].relays, (std::set<RelayId>{MuxBit(5), Crosspoint(1, 1)}));
  EXPECT_EQ(plan.steps[1].relays, (std::set<RelayId>{Crosspoint(2, 4), MuxBit(1)}));
  EXPECT_TRUE(plan.end.empty());
  const Moves second = StepChange(topology, plan, 0, 1);
  EXPECT_EQ(second.open, (std::vector<RelayId>{Crosspoint(1, 1)}));
  EXPECT_EQ(second.implied, (std::vector<RelayId>{MuxBit(5)}));
}

TEST(Scans, ARefusedStepRefusesTheScan) {
  const Topology topology = Bench("");
  // GEN is joined to DUT1 outside the scan: DMM_HI may not join it.
  const ScanPlan plan = PlanScan(topology, {Crosspoint(2, 1)},
                                 {{"DMM_HI", "DUT2"}, {"DMM_HI", "DUT1"}, {"DMM_HI", "SCOPE"}});
  EXPECT_EQ(plan.status, Status::kSourceConflict);
  EXPECT_EQ(plan.refused, 1U);
  EXPECT_TRUE(plan.steps.empty());
  EXPECT_EQ(PlanScan(topology, {}, {{"DMM_HI", "NOPE"}}).status, Status::kUnknownChannel);
}

// Two routes of as many relays and channels from IN to OUT: the names pick
// the one through C1; with prefer = "least-worn" the one whose relays have
// made fewer operations, the same one for the same counts.
constexpr const char* kTwoRoutes = R"(
prefer = "least-worn"
wires = [["C1", "Y1"], ["C2", "Y2"]]
[units]
u = { address = "127.0.0.2" }
[cards]
m1 = { unit = "u", bus = 1, slot = 1 }
m2 = { unit = "u", bus = 1, slot = 2 }
[channels]
IN = { card = "m1", sub = 1, row = 1 }
C1 = { card = "m1", sub = 1, column = 1, configuration = true }
C2 = { card = "m1", sub = 1, column = 2, configuration = true }
Y1 = { card = "m2", sub = 1, row = 1, configuration = true }
Y2 = { card = "m2", sub = 1, row = 2, configuration = true }
OUT = { card = "m2", sub = 1, column = 1 }
[states]
out = [["IN", "OUT"]]
)";

TEST(LeastWorn, TiesGoToTheRouteWhoseRelaysMovedLeast) {
  const Topology topology(ParseRack(kTwoRoutes, "t.toml"));
  const auto route = [&](const std::vector<uint64_t>& wear) {
    const Plan plan = PlanConnect(topology, {}, Analyze(topology, {}), "IN", "OUT", wear);
    EXPECT_EQ(plan.status, Status::kAvailable);
    return RouteText(topology, plan.route);
  };
  const auto wear_of = [&](const RelayId& relay, uint64_t count) {
    std::vector<uint64_t> wear(topology.Edges().size(), 0);
    wear[*topology.EdgeOf(relay)] = count;
    return wear;
  };
  const RelayId in_c1{.card = 0, .sub = 1, .row = 1, .column = 1};
  const RelayId y2_out{.card = 1, .sub = 1, .row = 2, .column = 1};
  EXPECT_EQ(route({}), "IN->C1->Y1->OUT");
  EXPECT_EQ(route(std::vector<uint64_t>(topology.Edges().size(), 0)), "IN->C1->Y1->OUT");
  EXPECT_EQ(route(wear_of(in_c1, 5)), "IN->C2->Y2->OUT");
  EXPECT_EQ(route(wear_of(in_c1, 5)), "IN->C2->Y2->OUT");
  EXPECT_EQ(route(wear_of(y2_out, 5)), "IN->C1->Y1->OUT");
  // A state's relays and a scan's steps follow the same rule.
  const auto states = PlanStates(topology, wear_of(in_c1, 5));
  ASSERT_EQ(states.size(), 1U);
  EXPECT_EQ(states[0].relays,
            (std::set<RelayId>{RelayId{.card = 0, .sub = 1, .row = 1, .column = 2}, y2_out}));
  EXPECT_EQ(PlanScan(topology, {}, {{"IN", "OUT"}}, wear_of(in_c1, 5)).steps[0].relays,
            states[0].relays);
}

}  // namespace
}  // namespace orvalis::paths
