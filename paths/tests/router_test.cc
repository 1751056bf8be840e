// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rules of a connect, as tables: each case is a rack, the connects
// made before, and the answer and path the next connect must get.

#include "paths/router.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "paths/rack_file.h"

namespace orvalis::paths {
namespace {

// The rack of the documentation: a matrix, a multiplexer, a switch.
constexpr const char* kBench = R"(
wires = [["BUS_A", "MUX_COM"]]
exclusions = [["DMM_HI", "SCOPE"]]
[units]
bench = { address = "10.77.1.1" }
rf = { serial = "RF-2002" }
[cards]
mx = { unit = "bench", bus = 1, slot = 4 }
mux = { unit = "rf", bus = 2, slot = 2 }
sw = { unit = "bench", bus = 1, slot = 3 }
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
ANT = { card = "mux", sub = 3, common = true }
RX1 = { card = "mux", sub = 3, channel = 1 }
RX2 = { card = "mux", sub = 3, channel = 2 }
LOAD_A = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
)";

// Two rows reach one column through either of two configuration columns
// and a second matrix: equal in relays and channels, so the names decide.
constexpr const char* kTie = R"(
wires = [["C2", "Y2"], ["C1", "Y1"]]
[units]
u = { address = "127.0.0.2" }
[cards]
m1 = { unit = "u", bus = 1, slot = 1 }
m2 = { unit = "u", bus = 1, slot = 2 }
[channels]
IN = { card = "m1", sub = 1, row = 1 }
C2 = { card = "m1", sub = 1, column = 2, configuration = true }
C1 = { card = "m1", sub = 1, column = 1, configuration = true }
Y1 = { card = "m2", sub = 1, row = 1, configuration = true }
Y2 = { card = "m2", sub = 1, row = 2, configuration = true }
OUT = { card = "m2", sub = 1, column = 1 }
IN2 = { card = "m1", sub = 1, row = 2 }
OUT2 = { card = "m2", sub = 1, column = 2 }
)";

// A wire makes the longer chain of channels the one with fewer relays.
constexpr const char* kFewestRelays = R"(
wires = [["A_COL", "W1"], ["W1", "W2"]]
[units]
u = { address = "127.0.0.2" }
[cards]
m = { unit = "u", bus = 1, slot = 1 }
k = { unit = "u", bus = 1, slot = 2 }
[channels]
A = { card = "m", sub = 1, row = 1 }
A_COL = { card = "m", sub = 1, column = 1, configuration = true }
HOP = { card = "m", sub = 1, column = 2, configuration = true }
HOP_ROW = { card = "m", sub = 1, row = 2, configuration = true }
B = { card = "m", sub = 1, column = 3 }
W1 = { card = "k", sub = 1, switch = 1, pole = "a", configuration = true }
W2 = { card = "k", sub = 1, switch = 2, pole = "a", configuration = true }
B2 = { card = "k", sub = 1, switch = 2, pole = "b" }
)";

// The rules through wires: a hub matrix whose row is cabled to the bus
// column that a source reaches the multiplexer by; the multiplexer's common
// is a configuration channel too. kHubTwoRows has a second hub row.
constexpr const char* kHub = R"(
wires = [["BUSA", "MCOMA"], ["HUBR", "BUSA"]]
[units]
u = { address = "127.0.0.2" }
[cards]
mx = { unit = "u", bus = 1, slot = 1 }
mux = { unit = "u", bus = 1, slot = 2 }
hub = { unit = "u", bus = 1, slot = 3 }
[channels]
SRC1 = { card = "mx", sub = 1, row = 1, source = true }
SRC2 = { card = "mx", sub = 1, row = 2, source = true }
BUSA = { card = "mx", sub = 1, column = 1, configuration = true }
MCOMA = { card = "mux", sub = 1, common = true, configuration = true }
MA1 = { card = "mux", sub = 1, channel = 1 }
MA2 = { card = "mux", sub = 1, channel = 2 }
HUBR = { card = "hub", sub = 1, row = 1, configuration = true }
DB1 = { card = "hub", sub = 1, column = 1 }
DB2 = { card = "hub", sub = 1, column = 2 }
)";
const std::string kHubTwoRows =
    std::string(kHub) + "HUBS = { card = \"hub\", sub = 1, row = 2, configuration = true }\n";

// A rack file's topology and the relays closed on it, moved by the
// engine's plans alone (no card, no unit).
struct PlannedRelays {
  explicit PlannedRelays(const char* text) : topology(ParseRack(text, "test.toml")) {}
  // A relay by its card's name (row 0 for a bit).
  RelayId Relay(const std::string& card, uint32_t sub, uint32_t row, uint32_t column) const {
    const auto& cards = topology.layout().cards;
    for (size_t i = 0; i < cards.size(); ++i) {
      if (cards[i].name == card)
        return RelayId{.card = i, .sub = sub, .row = row, .column = column};
    }
    ADD_FAILURE() << "no card " << card;
    return RelayId{};
  }
  Topology topology;
  std::set<RelayId> closed;

  Plan Connect(const std::string& a, const std::string& b) {
    const Plan plan = PlanConnect(topology, closed, Analyze(topology, closed), a, b);
    if (plan.status == Status::kAvailable) {
      for (const RelayId& r : plan.open) closed.erase(r);
      closed.insert(plan.close.begin(), plan.close.end());
    }
    return plan;
  }
  std::vector<std::string> PathTexts() const {
    std::vector<std::string> texts;
    for (const ClosedPath& p : Analyze(topology, closed).paths) {
      texts.push_back(RouteText(topology, p.route));
    }
    return texts;
  }
  Plan Disconnect(const std::string& a, const std::string& b) {
    const Plan plan = PlanDisconnect(topology, closed, Analyze(topology, closed), a, b);
    if (plan.status == Status::kAvailable) {
      for (const RelayId& r : plan.open) closed.erase(r);
    }
    return plan;
  }
};

struct ConnectCase {
  const char* name;
  const char* rack;
  std::vector<std::pair<std::string, std::string>> before;  // connects made first
  std::string a, b;
  Status status;
  std::string path;       // for kAvailable and kExists
  std::string says = "";  // part of the reason a refusal gives
};

void PrintTo(const ConnectCase& c, std::ostream* os) {
  *os << c.name << ": " << c.a << " to " << c.b;
}

class ConnectTable : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTable, AnswersAndPath) {
  const ConnectCase& c = GetParam();
  PlannedRelays relays(c.rack);
  for (const auto& [a, b] : c.before) {
    ASSERT_EQ(relays.Connect(a, b).status, Status::kAvailable) << a << " to " << b;
  }
  const std::set<RelayId> before = relays.closed;
  const Plan plan = PlanConnect(relays.topology, relays.closed,
                                Analyze(relays.topology, relays.closed), c.a, c.b);
  EXPECT_EQ(StatusWord(plan.status), StatusWord(c.status)) << plan.why;
  EXPECT_NE(plan.why.find(c.says), std::string::npos) << plan.why;
  if (c.status == Status::kAvailable || c.status == Status::kExists) {
    EXPECT_EQ(RouteText(relays.topology, plan.route), c.path);
  } else {
    EXPECT_TRUE(plan.close.empty());
    EXPECT_TRUE(plan.open.empty());
  }
  EXPECT_EQ(relays.closed, before);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConnectTable,
    testing::Values(
        ConnectCase{"through_wire_and_mux",
                    kBench,
                    {},
                    "GEN",
                    "SCOPE",
                    Status::kAvailable,
                    "GEN->BUS_A->MUX_COM->SCOPE"},
        ConnectCase{
            "one_crosspoint", kBench, {}, "DMM_HI", "DUT1", Status::kAvailable, "DMM_HI->DUT1"},
        ConnectCase{
            "switch_poles", kBench, {}, "LOAD_B", "LOAD_A", Status::kAvailable, "LOAD_B->LOAD_A"},
        ConnectCase{"reverse_direction",
                    kBench,
                    {},
                    "PROBE",
                    "DMM_HI",
                    Status::kAvailable,
                    "PROBE->MUX_COM->BUS_A->DMM_HI"},
        ConnectCase{"exists",
                    kBench,
                    {{"DMM_HI", "DUT1"}},
                    "DUT1",
                    "DMM_HI",
                    Status::kExists,
                    "DUT1->DMM_HI"},
        ConnectCase{"fan_out_from_one_endpoint",
                    kBench,
                    {{"DMM_HI", "DUT1"}},
                    "DMM_HI",
                    "DUT2",
                    Status::kAvailable,
                    "DMM_HI->DUT2"},
        ConnectCase{"two_sources_in_one_net",
                    kBench,
                    {{"DMM_HI", "DUT1"}},
                    "GEN",
                    "DUT1",
                    Status::kSourceConflict,
                    ""},
        ConnectCase{"source_already_in_the_net",
                    kBench,
                    {{"GEN", "DUT2"}},
                    "DMM_HI",
                    "DUT2",
                    Status::kSourceConflict,
                    ""},
        ConnectCase{"exclusion_with_a_closed_path",
                    kBench,
                    {{"DMM_HI", "DUT1"}},
                    "GEN",
                    "SCOPE",
                    Status::kExcluded,
                    ""},
        ConnectCase{
            "exclusion_between_the_ends", kBench, {}, "DMM_HI", "SCOPE", Status::kExcluded, ""},
        ConnectCase{"configuration_in_use",
                    kBench,
                    {{"GEN", "PROBE"}},
                    "DMM_HI",
                    "METER",
                    Status::kInUse,
                    "",
                    "BUS_A, which GEN->BUS_A->MUX_COM->PROBE uses"},
        ConnectCase{"mux_bit_held_by_a_path",
                    kBench,
                    {{"ANT", "RX1"}},
                    "ANT",
                    "RX2",
                    Status::kInUse,
                    "",
                    "multiplexer mux/3, which another closed path uses"},
        ConnectCase{"mux_bit_free_again", kBench, {}, "RX2", "ANT", Status::kAvailable, "RX2->ANT"},
        ConnectCase{
            "configuration_as_end", kBench, {}, "DMM_HI", "BUS_A", Status::kNotAnEndpoint, ""},
        ConnectCase{"unknown_name", kBench, {}, "DMM_HI", "NOPE", Status::kUnknownChannel, ""},
        ConnectCase{"sources_through_a_configuration_column",
                    kBench,
                    {},
                    "DMM_HI",
                    "GEN",
                    Status::kSourceConflict,
                    "",
                    "both sources"},
        ConnectCase{
            "columns_need_a_configuration_row", kBench, {}, "DUT1", "DUT2", Status::kNoPath, ""},
        ConnectCase{"other_card_no_wire", kBench, {}, "DUT1", "LOAD_A", Status::kNoPath, ""},
        ConnectCase{"same_channel",
                    kBench,
                    {},
                    "DUT1",
                    "DUT1",
                    Status::kSameChannel,
                    "",
                    "DUT1 is named twice"},
        ConnectCase{"unknown_name_is_named",
                    kBench,
                    {},
                    "METER",
                    "PIN9",
                    Status::kUnknownChannel,
                    "",
                    "PIN9 is not a channel of the rack"},
        ConnectCase{"configuration_end_is_named",
                    kBench,
                    {},
                    "BUS_A",
                    "DUT1",
                    Status::kNotAnEndpoint,
                    "",
                    "BUS_A is a configuration channel"},
        // The rule a request breaks whatever the relays are comes first:
        // two sources, though the configuration channels between are busy.
        ConnectCase{"sources_before_busy_channels",
                    kBench,
                    {{"GEN", "PROBE"}},
                    "DMM_HI",
                    "GEN",
                    Status::kSourceConflict,
                    "",
                    "DMM_HI and GEN are both sources"},
        ConnectCase{"exclusion_of_the_ends_before_busy_channels",
                    kBench,
                    {{"GEN", "PROBE"}},
                    "SCOPE",
                    "DMM_HI",
                    Status::kExcluded,
                    "",
                    "SCOPE and DMM_HI are in one exclusion"},
        // Then the sources of the two ends' nets, before any route.
        ConnectCase{"sources_of_the_nets_before_busy_channels",
                    kBench,
                    {{"DMM_HI", "DUT1"}, {"GEN", "PROBE"}},
                    "PROBE",
                    "DUT1",
                    Status::kSourceConflict,
                    "",
                    "would put sources DMM_HI and GEN in one net"},
        ConnectCase{"hub_free", kHub, {}, "DB1", "DB2", Status::kAvailable, "DB1->HUBR->DB2"},
        // HUBR is wired to BUSA, a hop of the closed path: in use.
        ConnectCase{"configuration_wired_to_a_hop_is_in_use",
                    kHub,
                    {{"SRC1", "MA1"}},
                    "DB1",
                    "DB2",
                    Status::kInUse,
                    "",
                    "HUBR, which MA1->MCOMA->BUSA->SRC1 uses"},
        ConnectCase{"the_wired_row_is_passed_over",
                    kHubTwoRows.c_str(),
                    {{"SRC1", "MA1"}},
                    "DB1",
                    "DB2",
                    Status::kAvailable,
                    "DB1->HUBS->DB2"},
        ConnectCase{"hop_of_the_wired_net_is_in_use",
                    kHub,
                    {{"DB1", "DB2"}},
                    "SRC2",
                    "MA2",
                    Status::kInUse,
                    "",
                    "BUSA, which DB1->HUBR->DB2 uses"},
        // Another row of the hub is free: the second path takes it.
        ConnectCase{"other_row_of_the_hub",
                    kHubTwoRows.c_str(),
                    {{"SRC1", "DB1"}},
                    "DB1",
                    "DB2",
                    Status::kAvailable,
                    "DB1->HUBS->DB2"},
        ConnectCase{"two_bits_of_one_multiplexer",
                    kHub,
                    {},
                    "MA1",
                    "MA2",
                    Status::kNoPath,
                    "",
                    "two bits of one multiplexer"},
        ConnectCase{"two_bits_of_one_busy_multiplexer",
                    kHub,
                    {{"SRC1", "MA1"}},
                    "MA2",
                    "MA1",
                    Status::kNoPath,
                    "",
                    "two bits of one multiplexer"},
        ConnectCase{"busy_multiplexer_is_named",
                    kHub,
                    {{"SRC1", "MA1"}},
                    "SRC2",
                    "MA2",
                    Status::kInUse,
                    "",
                    "BUSA, which MA1->MCOMA->BUSA->SRC1 uses"},
        ConnectCase{
            "tie_goes_to_first_name", kTie, {}, "IN", "OUT", Status::kAvailable, "IN->C1->Y1->OUT"},
        ConnectCase{"tie_loser_when_first_in_use",
                    kTie,
                    {{"IN2", "OUT2"}},
                    "IN",
                    "OUT",
                    Status::kAvailable,
                    "IN->C2->Y2->OUT"},
        ConnectCase{"both_in_use",
                    kTie,
                    {{"IN2", "OUT2"}, {"IN", "OUT"}},
                    "IN2",
                    "OUT",
                    Status::kInUse,
                    ""},
        ConnectCase{"fewest_relays_not_fewest_channels",
                    kFewestRelays,
                    {},
                    "A",
                    "B2",
                    Status::kAvailable,
                    "A->A_COL->W1->W2->B2"},
        ConnectCase{"direct_crosspoint", kFewestRelays, {}, "A", "B", Status::kAvailable, "A->B"}),
    [](const testing::TestParamInfo<ConnectCase>& p) { return std::string(p.param.name); });

TEST(Router, DisconnectOpensThePathAndFreesItsChannels) {
  PlannedRelays relays(kBench);
  ASSERT_EQ(relays.Connect("GEN", "SCOPE").status, Status::kAvailable);
  EXPECT_EQ(relays.Connect("GEN", "METER").status, Status::kInUse);
  const Plan off = relays.Disconnect("SCOPE", "GEN");
  ASSERT_EQ(off.status, Status::kAvailable);
  EXPECT_EQ(off.open.size(), 2U);
  EXPECT_TRUE(relays.closed.empty());
  EXPECT_EQ(relays.Connect("GEN", "METER").status, Status::kAvailable);
  EXPECT_EQ(relays.Disconnect("GEN", "SCOPE").status, Status::kNoPath);
  EXPECT_EQ(relays.Disconnect("GEN", "BUS_A").status, Status::kNotAnEndpoint);
  EXPECT_EQ(relays.Disconnect("GEN", "X").status, Status::kUnknownChannel);
}

// Relays that join more than the paths made (another program closed them,
// or an older rule let a hub onto a closed path's net): a disconnect opens
// only what no other closed path needs, and refuses when its ends would
// stay joined.
TEST(Router, DisconnectOpensOnlyWhatNoOtherClosedPathNeeds) {
  PlannedRelays relays(kHub);
  relays.closed = {relays.Relay("mx", 1, 1, 1), relays.Relay("mux", 1, 0, 1),
                   relays.Relay("hub", 1, 1, 1), relays.Relay("hub", 1, 1, 2)};
  EXPECT_EQ(relays.PathTexts(),
            (std::vector<std::string>{"DB1->HUBR->DB2", "DB1->HUBR->BUSA->MCOMA->MA1",
                                      "DB1->HUBR->BUSA->SRC1", "DB2->HUBR->BUSA->MCOMA->MA1",
                                      "DB2->HUBR->BUSA->SRC1", "MA1->MCOMA->BUSA->SRC1"}));
  const std::set<RelayId> before = relays.closed;
  for (const auto& [a, b] : {std::pair{"SRC1", "DB1"}, {"DB1", "DB2"}, {"MA1", "SRC1"}}) {
    const Plan plan = relays.Disconnect(a, b);
    EXPECT_EQ(plan.status, Status::kInUse) << a << " " << b;
    EXPECT_NE(plan.why.find("cannot open without opening other closed paths"), std::string::npos)
        << plan.why;
    EXPECT_TRUE(plan.open.empty());
    EXPECT_EQ(relays.closed, before);
  }

  // A path with a relay of its own opens that relay alone: the crosspoint
  // SRC2 shares with nothing, not the hub's that DB1 and DB2 also use.
  relays.closed = {relays.Relay("mx", 1, 2, 1), relays.Relay("hub", 1, 1, 1),
                   relays.Relay("hub", 1, 1, 2)};
  const Plan plan = relays.Disconnect("SRC2", "DB1");
  ASSERT_EQ(plan.status, Status::kInUse) << plan.why;
  relays.closed.erase(relays.Relay("hub", 1, 1, 2));  // DB2 off the hub: DB1's path alone
  const Plan alone = relays.Disconnect("DB1", "SRC2");
  ASSERT_EQ(alone.status, Status::kAvailable) << alone.why;
  EXPECT_EQ(alone.open.size(), 2U);
  EXPECT_TRUE(relays.closed.empty());
}

TEST(Router, DisconnectRefusalsNameTheCulprit) {
  PlannedRelays relays(kBench);
  ASSERT_EQ(relays.Connect("DMM_HI", "DUT1").status, Status::kAvailable);
  const struct {
    std::string a, b;
    Status status;
    std::string says;
  } cases[] = {
      {"DMM_HI", "DUT2", Status::kNoPath, "no closed path joins DMM_HI and DUT2"},
      {"DMM_HI", "PIN9", Status::kUnknownChannel, "PIN9 is not a channel of the rack"},
      {"DUT1", "DUT1", Status::kSameChannel, "DUT1 is named twice"},
      {"MUX_COM", "DUT1", Status::kNotAnEndpoint, "MUX_COM is a configuration channel"},
  };
  for (const auto& c : cases) {
    const Plan plan = relays.Disconnect(c.a, c.b);
    EXPECT_EQ(StatusWord(plan.status), StatusWord(c.status)) << c.a << " " << c.b;
    EXPECT_NE(plan.why.find(c.says), std::string::npos) << plan.why;
  }
}

// A hop whose net holds another endpoint, by a relay closed on no path,
// would join that endpoint to the new path.
TEST(Router, HopJoinedToAnotherEndpointByAStrayRelayIsInUse) {
  PlannedRelays relays(kHub);
  relays.closed.insert(relays.Relay("hub", 1, 1, 1));  // HUBR to DB1, on no path
  const Plan plan = relays.Connect("SRC1", "MA1");
  EXPECT_EQ(plan.status, Status::kInUse);
  EXPECT_NE(plan.why.find("BUSA, which relays closed on no path join to another endpoint"),
            std::string::npos)
      << plan.why;
  // The endpoint itself may be joined: the stray relay is then the path's.
  const Plan to_db1 = relays.Connect("SRC1", "DB1");
  ASSERT_EQ(to_db1.status, Status::kAvailable) << to_db1.why;
  EXPECT_EQ(RouteText(relays.topology, to_db1.route), "SRC1->BUSA->HUBR->DB1");
  EXPECT_EQ(to_db1.close.size(), 1U);
}

TEST(Router, ClosedPathsAndStrayRelaysComeFromTheRelaysAlone) {
  PlannedRelays relays(kBench);
  ASSERT_EQ(relays.Connect("DMM_HI", "PROBE").status, Status::kAvailable);
  ASSERT_EQ(relays.Connect("LOAD_A", "LOAD_B").status, Status::kAvailable);
  const RelayId unnamed = relays.Relay("mx", 1, 3, 3);   // no channels on row 3 or column 3
  const RelayId dead_end = relays.Relay("mx", 1, 2, 4);  // GEN to BUS_A, in use
  relays.closed.insert(unnamed);
  relays.closed.insert(dead_end);
  const Analysis analysis = Analyze(relays.topology, relays.closed);
  ASSERT_EQ(analysis.paths.size(), 4U);
  std::vector<std::string> texts;
  for (const ClosedPath& p : analysis.paths) texts.push_back(RouteText(relays.topology, p.route));
  // The extra crosspoint joins GEN to BUS_A, so GEN reaches DMM_HI and PROBE
  // over closed relays: those are read back as paths too, as the relays say.
  EXPECT_EQ(texts, (std::vector<std::string>{"DMM_HI->BUS_A->GEN", "DMM_HI->BUS_A->MUX_COM->PROBE",
                                             "GEN->BUS_A->MUX_COM->PROBE", "LOAD_A->LOAD_B"}));
  ASSERT_EQ(analysis.stray.size(), 1U);
  EXPECT_EQ(relays.topology.RelayText(analysis.stray[0]), "mx/1 crosspoint 3,3");
}

TEST(Router, HalfAPathIsStray) {
  PlannedRelays relays(kBench);
  relays.closed.insert(relays.Relay("mx", 1, 1, 4));  // DMM_HI to BUS_A
  const Analysis analysis = Analyze(relays.topology, relays.closed);
  EXPECT_TRUE(analysis.paths.empty());
  ASSERT_EQ(analysis.stray.size(), 1U);
  EXPECT_EQ(relays.topology.RelayText(analysis.stray[0]), "mx/1 crosspoint 1,4");
  // The stray crosspoint is part of the route, so only the mux bit closes.
  const Plan plan = relays.Connect("DMM_HI", "PROBE");
  ASSERT_EQ(plan.status, Status::kAvailable);
  ASSERT_EQ(plan.close.size(), 1U);
  EXPECT_EQ(relays.topology.RelayText(plan.close[0]), "mux/2 bit 2");
}

TEST(Router, StrayMuxBitIsOpenedBeforeTheRouteCloses) {
  PlannedRelays relays(kBench);
  const RelayId stray = relays.Relay("mux", 2, 0, 5);  // an unnamed mux channel
  relays.closed.insert(stray);
  const Plan plan = relays.Connect("GEN", "SCOPE");
  ASSERT_EQ(plan.status, Status::kAvailable);
  EXPECT_EQ(plan.open, std::vector<RelayId>{stray});
  EXPECT_EQ(plan.close.size(), 2U);
  EXPECT_FALSE(relays.closed.contains(stray));
}

}  // namespace
}  // namespace orvalis::paths
