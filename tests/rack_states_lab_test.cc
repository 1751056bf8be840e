// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Whole configurations against two simulated units in a private network the
// test makes for itself: named states checked at open, the relays each
// change moves (counted by the cards' own operation counts), break before
// make across both units, a change that fails half-way, scans, and the
// relays' wear ledger. What the relays are, and how often the cards moved
// them, is read through card calls on sessions of the test's own.
#include <gtest/gtest.h>
#include <korva.h>
#include <sarna.h>
#include <sys/wait.h>
#include <tavren.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lab/private_net.h"
#include "sim/unit/unit_server.h"
#include "tests/child_process.h"

namespace {

using Json = nlohmann::json;
// Card (the unit's number: 1 the switch card, 2 the matrix), sub-unit and
// bit, as the unit counts them.
using Bit = std::array<uint32_t, 3>;

std::string lab_error;
std::string state_home;  // XDG_STATE_HOME, set by main
constexpr uint32_t kUnits = 2;
const char* const kAddresses[kUnits] = {"10.77.1.1", "10.77.1.2"};
constexpr uint32_t kSwitchCard = 1;  // bus 1, slot 5: 16 switches, an 8-way multiplexer
constexpr uint32_t kMatrixCard = 2;  // bus 1, slot 6: 4 x 8

// Unit a: the meter's matrix and the load switch; unit b: a supply's matrix
// and the multiplexer, cabled from unit a's matrix column 8.
constexpr const char* kRack = R"(
wires = [["BUS_A", "MUX_COM"]]
exclusions = [["SCOPE", "PROBE"]]
[units]
a = { address = "10.77.1.1:9900" }
b = { address = "10.77.1.2:9900" }
[cards]
mx = { unit = "a", bus = 1, slot = 6 }
sw = { unit = "a", bus = 1, slot = 5 }
mxb = { unit = "b", bus = 1, slot = 6 }
mux = { unit = "b", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
GEN = { card = "mx", sub = 1, row = 2, source = true }
DUT1 = { card = "mx", sub = 1, column = 1 }
DUT2 = { card = "mx", sub = 1, column = 2 }
DUT3 = { card = "mx", sub = 1, column = 3 }
BUS_A = { card = "mx", sub = 1, column = 8, configuration = true }
LOAD_A = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
PSU = { card = "mxb", sub = 1, row = 1, source = true }
LOAD1 = { card = "mxb", sub = 1, column = 1 }
LOAD2 = { card = "mxb", sub = 1, column = 2 }
MUX_COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE = { card = "mux", sub = 2, channel = 1 }
PROBE = { card = "mux", sub = 2, channel = 2 }
METER = { card = "mux", sub = 2, channel = 3 }
[states]
idle = []
dut1 = [["DMM_HI", "DUT1"], ["LOAD_A", "LOAD_B"], ["PSU", "LOAD1"]]
dut2 = [["DMM_HI", "DUT2"], ["LOAD_A", "LOAD_B"], ["PSU", "LOAD2"]]
scope = [["GEN", "SCOPE"], ["PSU", "LOAD1"]]
)";

// Each state's relays, unit by unit.
const std::map<std::string, std::array<std::set<Bit>, kUnits>> kStateBits = {
    {"idle", {}},
    {"dut1", {{{{kMatrixCard, 1, 1}, {kSwitchCard, 1, 3}}, {{kMatrixCard, 1, 1}}}}},
    {"dut2", {{{{kMatrixCard, 1, 2}, {kSwitchCard, 1, 3}}, {{kMatrixCard, 1, 2}}}}},
    // GEN is row 2: crosspoint 2,8 is bit 16.
    {"scope", {{{{kMatrixCard, 1, 16}}, {{kMatrixCard, 1, 1}, {kSwitchCard, 2, 1}}}}},
};

using CliRun = lab_test::Run;

// orvalis-cli with its arguments; stdout and stderr kept apart.
CliRun RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> all{ORVALIS_CLI};
  all.insert(all.end(), args.begin(), args.end());
  return lab_test::RunProgram(all);
}

// The card calls the bridge traced: unit, name and arguments.
struct Trace {
  std::mutex mutex;
  std::vector<Json> calls;
  static void Record(const char* record, void* context) {
    auto* self = static_cast<Trace*>(context);
    Json j = Json::parse(record, nullptr, false);
    if (j.is_discarded() || j.value("op", "") != "call") return;
    const std::lock_guard lock(self->mutex);
    self->calls.push_back(std::move(j));
  }
  // "10.77.1.2 WriteSub [2,1,[0]]", in the order the calls ended.
  std::vector<std::string> Lines() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    for (const Json& c : calls) {
      lines.push_back(c.value("unit", "") + " " + c.value("name", "") + " " + c["args"].dump());
    }
    return lines;
  }
};

// A read-only session of the test's own on both cards of a unit: the
// relays closed and the cards' own operation counts, whoever holds them.
struct Witness {
  explicit Witness(size_t unit) {
    EXPECT_EQ(TAVREN_Connect(0, kAddresses[unit], 9900, 2000, &sid), 0U);
    for (const uint32_t slot : {5U, 6U}) {
      uint32_t card = 0;
      EXPECT_EQ(KORVA_OpenSpecifiedCardForRead(sid, 1, slot, &card), 0U);
      cards.push_back(card);
    }
  }
  ~Witness() {
    for (const uint32_t card : cards) KORVA_CloseSpecifiedCard(sid, card);
    TAVREN_Disconnect(sid);
  }
  Witness(const Witness&) = delete;
  Witness& operator=(const Witness&) = delete;

  std::set<Bit> Bits() {
    std::set<Bit> on;
    for (const uint32_t card : cards) {
      uint32_t inputs = 0;
      uint32_t outputs = 0;
      EXPECT_EQ(KORVA_EnumerateSubs(sid, card, &inputs, &outputs), 0U);
      for (uint32_t sub = 1; sub <= outputs; ++sub) {
        uint32_t type = 0;
        uint32_t rows = 0;
        uint32_t columns = 0;
        EXPECT_EQ(KORVA_SubInfo(sid, card, sub, 1, &type, &rows, &columns), 0U);
        if (type != 2 && type != 3 && type != 4) continue;
        std::vector<uint32_t> words((rows * columns + 31) / 32);
        EXPECT_EQ(KORVA_ViewSub(sid, card, sub, words.data(), static_cast<uint32_t>(words.size())),
                  0U);
        for (uint32_t bit = 1; bit <= rows * columns; ++bit) {
          if ((words[(bit - 1) / 32] >> ((bit - 1) % 32) & 1U) != 0) on.insert({card, sub, bit});
        }
      }
    }
    return on;
  }
  // The operations both cards have made since the unit started.
  uint32_t Ops() {
    uint32_t total = 0;
    for (const uint32_t card : cards) {
      uint32_t count = 0;
      EXPECT_EQ(KORVA_CardOpsCount(sid, card, &count), 0U);
      total += count;
    }
    return total;
  }
  uint32_t sid = 0;
  std::vector<uint32_t> cards;
};

class RackStates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lab_error.empty()) return;
    char dir[] = "/tmp/rack_states_XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    rack_path_ = dir_ + "/rack.toml";
    std::ofstream(rack_path_) << kRack;
  }
  static void TearDownTestSuite() {
    for (auto& host : hosts_) host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void StartUnit(size_t unit, const sim::Faults& faults = {}) {
    hosts_[unit].reset();
    sim::HostConfig config;
    sim::UnitConfig one = sim::EphemeralUnit(kAddresses[unit]);
    one.session_port = 9900;
    one.echo_port = 9901;
    one.faults = faults;
    // Each unit's cards have serials of their own, as real cards do: unit
    // b's are SIM2001 and SIM2002.
    for (sim::CardDesign& card : one.cards) {
      card.id.replace(card.id.find("SIM1"), 4, "SIM" + std::to_string(unit + 1));
    }
    config.units.push_back(one);
    config.udp_port = 0;
    hosts_[unit] = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    hosts_[unit]->Start();
  }

  void SetUp() override {
    if (!lab_error.empty()) GTEST_SKIP() << "no private network: " << lab_error;
    // Fresh units (every relay open, every count 0) and an empty ledger.
    for (size_t u = 0; u < kUnits; ++u) StartUnit(u);
    std::error_code ignored;
    std::filesystem::remove_all(state_home, ignored);
  }

  static SarnaRack* Open(const std::string& path = rack_path_) {
    SarnaRack* rack = nullptr;
    std::array<char, 1024> error{};
    const uint32_t code = SARNA_Open(path.c_str(), 0, &rack, error.data(), error.size());
    EXPECT_EQ(code, SARNA_OK) << error.data();
    return rack;
  }

  static std::string LastError(SarnaRack* rack) {
    std::array<char, 4096> text{};
    SARNA_LastError(rack, text.data(), text.size());
    return text.data();
  }

  static std::string Current(SarnaRack* rack) {
    std::array<char, 64> name{};
    EXPECT_EQ(SARNA_CurrentState(rack, name.data(), name.size()), SARNA_OK) << LastError(rack);
    return name.data();
  }

  static std::string dir_;
  static std::string rack_path_;
  static std::array<std::unique_ptr<sim::UnitHost>, kUnits> hosts_;
};
std::string RackStates::dir_;
std::string RackStates::rack_path_;
std::array<std::unique_ptr<sim::UnitHost>, kUnits> RackStates::hosts_;

// A state that cannot be closed is refused when the rack opens, with its
// line, column and the rule; no unit is connected and no card opened.
TEST_F(RackStates, ImpossibleStatesAreRefusedAtOpen) {
  const struct {
    const char* state;
    std::string says;
  } cases[] = {
      {R"(bad = [["DMM_HI", "DUT1"], ["GEN", "DUT1"]])",
       ":33:28: state bad: GEN to DUT1: source-conflict: joining GEN and DUT1 would put sources "
       "DMM_HI and GEN in one net"},
      {R"(bad = [["DMM_HI", "SCOPE"], ["GEN", "PROBE"]])",
       ":33:29: state bad: GEN to PROBE: excluded: PROBE and SCOPE are in one exclusion"},
      {R"(bad = [["DMM_HI", "SCOPE"], ["GEN", "METER"]])",
       ":33:29: state bad: GEN to METER: in-use: every path from GEN to METER needs"},
      {R"(bad = [["DUT1", "LOAD1"]])",
       ":33:8: state bad: DUT1 to LOAD1: no-path: no relays and wires join DUT1 and LOAD1"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + "/impossible.toml";
    std::ofstream(path) << kRack << c.state << "\n";
    SarnaRack* rack = nullptr;
    std::array<char, 1024> error{};
    EXPECT_EQ(SARNA_Open(path.c_str(), 0, &rack, error.data(), error.size()), SARNA_FILE_ERROR)
        << c.state;
    EXPECT_EQ(rack, nullptr);
    EXPECT_EQ(std::string(error.data()).rfind(path + c.says, 0), 0U) << error.data();
    for (size_t u = 0; u < kUnits; ++u) {
      EXPECT_EQ(hosts_[u]->cards(0).OpenCardCount(), 0U) << c.state;
    }
  }
}

// Every change moves exactly the relays that differ between the two
// configurations: the cards' own operation counts rise by that many, and
// the relays are the new state's, read through the test's own sessions.
TEST_F(RackStates, EveryChangeMovesExactlyTheRelaysThatDiffer) {
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  EXPECT_EQ(Current(rack), "idle");
  Witness a(0);
  Witness b(1);
  const struct {
    const char* to;
    uint32_t moved_a, moved_b;
  } changes[] = {
      {"dut1", 2, 1},   // DMM_HI-DUT1 and the load on a, PSU-LOAD1 on b
      {"dut1", 0, 0},   // the state it is in: nothing
      {"dut2", 2, 2},   // one crosspoint off and one on, each unit; the load stays
      {"scope", 3, 3},  // a: DUT2 and the load off, GEN-BUS_A on; b: LOAD2 off, LOAD1 and SCOPE on
      {"dut1", 3, 1},   // a: GEN-BUS_A off, DUT1 and the load on; b: the multiplexer off
      {"idle", 2, 1},
  };
  for (const auto& c : changes) {
    const uint32_t ops_a = a.Ops();
    const uint32_t ops_b = b.Ops();
    uint32_t status = 99;
    ASSERT_EQ(SARNA_ApplyState(rack, c.to, &status), SARNA_OK) << c.to << ": " << LastError(rack);
    EXPECT_EQ(status, SARNA_STATUS_AVAILABLE);
    EXPECT_EQ(a.Ops() - ops_a, c.moved_a) << c.to;
    EXPECT_EQ(b.Ops() - ops_b, c.moved_b) << c.to;
    EXPECT_EQ(a.Bits(), kStateBits.at(c.to)[0]) << c.to;
    EXPECT_EQ(b.Bits(), kStateBits.at(c.to)[1]) << c.to;
    EXPECT_EQ(Current(rack), c.to);
  }
  // The paths a state closes are ordinary paths: one disconnected leaves
  // the rack in no state.
  ASSERT_EQ(SARNA_ApplyState(rack, "dut1", nullptr), SARNA_OK);
  uint32_t status = 99;
  ASSERT_EQ(SARNA_Disconnect(rack, "LOAD_B", "LOAD_A", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(Current(rack), "");
  // A name the file lacks moves nothing.
  const uint32_t ops = a.Ops() + b.Ops();
  EXPECT_EQ(SARNA_ApplyState(rack, "dut9", &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_UNKNOWN_STATE);
  EXPECT_EQ(LastError(rack),
            "state dut9: unknown-state: the rack file has no state of that name (its states: "
            "dut1, dut2, idle, scope)");
  EXPECT_EQ(a.Ops() + b.Ops(), ops);
  SARNA_Close(rack);
}

// From dut1 to dut2 both units change: every relay to open is opened and
// read back on both, before either unit closes one; each sub-unit takes
// one whole-word write and one read-back per step.
TEST_F(RackStates, BreakBeforeMakeAcrossTwoUnits) {
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  ASSERT_EQ(SARNA_ApplyState(rack, "dut1", nullptr), SARNA_OK) << LastError(rack);
  Trace trace;
  TAVREN_SetTrace(&Trace::Record, &trace);
  ASSERT_EQ(SARNA_ApplyState(rack, "dut2", nullptr), SARNA_OK) << LastError(rack);
  TAVREN_SetTrace(nullptr, nullptr);
  std::vector<std::string> lines = trace.Lines();
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  ASSERT_EQ(lines.size(), 8U) << all;
  // The trace lists calls as they end; the units run side by side, so
  // within a step their order is either.
  std::vector<std::string> breaks(lines.begin(), lines.begin() + 4);
  std::vector<std::string> makes(lines.begin() + 4, lines.end());
  std::sort(breaks.begin(), breaks.end());
  std::sort(makes.begin(), makes.end());
  EXPECT_EQ(breaks,
            (std::vector<std::string>{"10.77.1.1 ViewSub [2,1,1]", "10.77.1.1 WriteSub [2,1,[0]]",
                                      "10.77.1.2 ViewSub [2,1,1]", "10.77.1.2 WriteSub [2,1,[0]]"}))
      << all;
  EXPECT_EQ(makes,
            (std::vector<std::string>{"10.77.1.1 ViewSub [2,1,1]", "10.77.1.1 WriteSub [2,1,[2]]",
                                      "10.77.1.2 ViewSub [2,1,1]", "10.77.1.2 WriteSub [2,1,[2]]"}))
      << all;
  SARNA_Close(rack);
}

// A state change whose read-back on unit b never comes (the unit closes
// the connection instead of answering): the change stops, the rack is in
// no state, and the error names the relay, what is closed and what may be
// closed on the unit it could not read.
TEST_F(RackStates, AReadBackFailureStopsTheChangeAndSaysWhatIsClosed) {
  // The calls a rack's opening makes on unit b.
  Trace trace;
  TAVREN_SetTrace(&Trace::Record, &trace);
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  TAVREN_SetTrace(nullptr, nullptr);
  SARNA_Close(rack);
  uint32_t opening = 0;
  for (const std::string& line : trace.Lines()) opening += line.rfind("10.77.1.2 ", 0) == 0 ? 1 : 0;
  // Unit b answers the opening, dut1 (a write and a read-back), dut2's
  // break (the same) and its make's write; then it closes the connection
  // instead of answering the make's read-back.
  StartUnit(1, sim::Faults{.clean_requests = opening + 5, .close_instead_of_reply = true});
  rack = Open();
  ASSERT_NE(rack, nullptr);
  ASSERT_EQ(SARNA_ApplyState(rack, "dut1", nullptr), SARNA_OK) << LastError(rack);
  uint32_t status = 99;
  EXPECT_EQ(SARNA_ApplyState(rack, "dut2", &status), SARNA_CARD_CALL_FAILED);
  const std::string error = LastError(rack);
  EXPECT_EQ(error.rfind("state dut2: mxb/1 crosspoint 1,2: the card library answered 0x", 0), 0U)
      << error;
  EXPECT_NE(error.find("; on unit b (10.77.1.2:9900) these may be closed: mxb/1 crosspoint 1,2"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("; the rack is in no state: closed now: DMM_HI->DUT2, LOAD_A->LOAD_B"),
            std::string::npos)
      << error;
  // Unit a is as dut2 has it; unit b took its write before it went.
  Witness a(0);
  EXPECT_EQ(a.Bits(), kStateBits.at("dut2")[0]);
  Witness b(1);
  EXPECT_EQ(b.Bits(), kStateBits.at("dut2")[1]);
  SARNA_Close(rack);
}

// What a scan's callback sees at each step, read by the test's own
// sessions: the step's path alone beside what was closed before the scan.
struct Seen {
  std::vector<std::string> steps;
  std::vector<std::set<Bit>> a, b;
  uint32_t stop_at = 99;  // the step whose callback asks to stop
  SarnaRack* rack = nullptr;
  uint32_t connect_during = 0;
};

uint32_t Look(void* context, uint32_t step, const char* a, const char* b) {
  auto& seen = *static_cast<Seen*>(context);
  seen.steps.push_back(std::to_string(step) + " " + a + " " + b);
  Witness wa(0);
  Witness wb(1);
  seen.a.push_back(wa.Bits());
  seen.b.push_back(wb.Bits());
  uint32_t status = 0;
  seen.connect_during = SARNA_Connect(seen.rack, "GEN", "DUT3", &status);
  return step == seen.stop_at ? 1 : 0;
}

TEST_F(RackStates, AScanVisitsEachStepAloneAndLeavesOnlyWhatWasClosed) {
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  // The base: the supply to LOAD1, left as it is.
  ASSERT_EQ(SARNA_Connect(rack, "PSU", "LOAD1", &status), SARNA_OK) << LastError(rack);
  const std::set<Bit> base_b = {{kMatrixCard, 1, 1}};
  const char* channels[] = {"DMM_HI", "DUT1",   "DMM_HI", "DUT3",   "DMM_HI",
                            "SCOPE",  "DMM_HI", "PROBE",  "DMM_HI", "METER"};
  Seen seen;
  seen.rack = rack;
  ASSERT_EQ(SARNA_Scan(rack, channels, 5, 0, Look, &seen, &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(seen.steps,
            (std::vector<std::string>{"0 DMM_HI DUT1", "1 DMM_HI DUT3", "2 DMM_HI SCOPE",
                                      "3 DMM_HI PROBE", "4 DMM_HI METER"}));
  // A change of the rack's relays is refused while the scan runs.
  EXPECT_EQ(seen.connect_during, SARNA_SCAN_UNDER_WAY);
  const std::vector<std::set<Bit>> a = {{{kMatrixCard, 1, 1}},
                                        {{kMatrixCard, 1, 3}},
                                        {{kMatrixCard, 1, 8}},
                                        {{kMatrixCard, 1, 8}},
                                        {{kMatrixCard, 1, 8}}};
  EXPECT_EQ(seen.a, a);
  ASSERT_EQ(seen.b.size(), 5U);
  EXPECT_EQ(seen.b[0], base_b);
  EXPECT_EQ(seen.b[1], base_b);
  for (uint32_t channel = 1; channel <= 3; ++channel) {
    std::set<Bit> with = base_b;
    with.insert({kSwitchCard, 2, channel});
    EXPECT_EQ(seen.b[channel + 1], with) << channel;
  }
  // Over: the scan's relays open, the base as it was.
  Witness wa(0);
  Witness wb(1);
  EXPECT_TRUE(wa.Bits().empty());
  EXPECT_EQ(wb.Bits(), base_b);
  SARNA_Close(rack);
}

// A multiplexer moving from one channel to the next takes one call per
// step: closing the next channel opens the last (the card's own break
// before make), and one read-back checks both.
TEST_F(RackStates, AScanOverAMultiplexerTakesOneWriteAndOneReadPerStep) {
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  const char* channels[] = {"DMM_HI", "SCOPE", "DMM_HI", "PROBE", "DMM_HI", "METER"};
  uint32_t status = 0;
  ASSERT_EQ(SARNA_ScanBegin(rack, channels, 3, 0, &status), SARNA_OK) << LastError(rack);
  uint32_t step = 99;
  ASSERT_EQ(SARNA_ScanNext(rack, &step), SARNA_OK) << LastError(rack);
  EXPECT_EQ(step, 0U);
  Trace trace;
  TAVREN_SetTrace(&Trace::Record, &trace);
  ASSERT_EQ(SARNA_ScanNext(rack, &step), SARNA_OK) << LastError(rack);
  ASSERT_EQ(SARNA_ScanNext(rack, &step), SARNA_OK) << LastError(rack);
  TAVREN_SetTrace(nullptr, nullptr);
  EXPECT_EQ(step, 2U);
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"10.77.1.2 OpBit [1,2,2,1]", "10.77.1.2 ViewSub [1,2,1]",
                                      "10.77.1.2 OpBit [1,2,3,1]", "10.77.1.2 ViewSub [1,2,1]"}));
  EXPECT_EQ(SARNA_ScanNext(rack, &step), SARNA_NO_SUCH_ENTRY);
  EXPECT_EQ(SARNA_ScanNext(rack, &step), SARNA_NO_SUCH_ENTRY);
  Witness wa(0);
  Witness wb(1);
  EXPECT_TRUE(wa.Bits().empty());
  EXPECT_TRUE(wb.Bits().empty());
  SARNA_Close(rack);
}

// A scan stopped by its callback, a scan whose step fails, a scan dropped
// with its rack: each leaves every relay it closed open, and the base as
// it was. A scan the rules refuse moves nothing.
TEST_F(RackStates, AStoppedOrFailedScanOpensEveryRelayItClosed) {
  {
    // Crosspoint 1,3 (DMM_HI to DUT3) cannot close.
    uint32_t sid = 0;
    uint32_t card = 0;
    ASSERT_EQ(TAVREN_Connect(0, kAddresses[0], 9900, 2000, &sid), 0U);
    ASSERT_EQ(KORVA_OpenSpecifiedCard(sid, 1, 6, &card), 0U);
    ASSERT_EQ(KORVA_MaskCrosspoint(sid, card, 1, 1, 3, 1), 0U);
    KORVA_CloseSpecifiedCard(sid, card);
    TAVREN_Disconnect(sid);
  }
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(rack, "LOAD_A", "LOAD_B", &status), SARNA_OK) << LastError(rack);
  const std::set<Bit> base_a = {{kSwitchCard, 1, 3}};
  const char* channels[] = {"DMM_HI", "DUT1", "DMM_HI", "SCOPE",
                            "DMM_HI", "DUT3", "DMM_HI", "DUT2"};
  // Stopped at its second step.
  Seen seen;
  seen.rack = rack;
  seen.stop_at = 1;
  EXPECT_EQ(SARNA_Scan(rack, channels, 4, 0, Look, &seen, &status), SARNA_STOPPED)
      << LastError(rack);
  EXPECT_EQ(seen.steps.size(), 2U);
  {
    Witness a(0);
    Witness b(1);
    EXPECT_EQ(a.Bits(), base_a);
    EXPECT_TRUE(b.Bits().empty());
  }
  // Failing at its third step.
  Seen failing;
  failing.rack = rack;
  EXPECT_EQ(SARNA_Scan(rack, channels, 4, 0, Look, &failing, &status), SARNA_CARD_CALL_FAILED);
  EXPECT_EQ(failing.steps.size(), 2U);
  EXPECT_EQ(LastError(rack),
            "step 3, DMM_HI to DUT3: mx/1 crosspoint 1,3: the card library answered 0x001E "
            "Operation is illegal in the sub-unit's current state.; the scan's relays are open "
            "again; closed now: LOAD_A->LOAD_B");
  {
    Witness a(0);
    Witness b(1);
    EXPECT_EQ(a.Bits(), base_a);
    EXPECT_TRUE(b.Bits().empty());
  }
  // Refused as a whole: GEN is joined to DUT2 outside the scan.
  ASSERT_EQ(SARNA_Connect(rack, "GEN", "DUT2", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(SARNA_ScanBegin(rack, channels + 6, 1, 0, &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_SOURCE_CONFLICT);
  EXPECT_EQ(LastError(rack).rfind("step 1, DMM_HI to DUT2: source-conflict: ", 0), 0U)
      << LastError(rack);
  ASSERT_EQ(SARNA_Disconnect(rack, "GEN", "DUT2", &status), SARNA_OK) << LastError(rack);
  // Dropped with its rack, half-way.
  ASSERT_EQ(SARNA_ScanBegin(rack, channels, 2, 0, &status), SARNA_OK) << LastError(rack);
  uint32_t step = 0;
  ASSERT_EQ(SARNA_ScanNext(rack, &step), SARNA_OK) << LastError(rack);
  SARNA_Close(rack);
  Witness a(0);
  Witness b(1);
  EXPECT_EQ(a.Bits(), base_a);
  EXPECT_TRUE(b.Bits().empty());
}

// The ledger counts every relay the rack moved: its totals are the cards'
// own operation counts (read through the test's sessions), whatever kind of
// change moved them, and a second program adds to the same ledger.
TEST_F(RackStates, TheWearLedgerCountsTheRelaysMoved) {
  SarnaRack* rack = Open();
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_ApplyState(rack, "dut1", nullptr), SARNA_OK) << LastError(rack);
  ASSERT_EQ(SARNA_ApplyState(rack, "scope", nullptr), SARNA_OK) << LastError(rack);
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "DUT3", &status), SARNA_OK) << LastError(rack);
  const char* channels[] = {"LOAD_A", "LOAD_B"};
  ASSERT_EQ(SARNA_Scan(rack, channels, 1, 0, nullptr, nullptr, &status), SARNA_OK)
      << LastError(rack);
  ASSERT_EQ(SARNA_DisconnectAll(rack), SARNA_OK) << LastError(rack);
  SARNA_Close(rack);
  // Another program: the command line.
  const CliRun state = RunCli({"path", "state", rack_path_, "dut2"});
  ASSERT_EQ(state.status, 0) << state.err;
  uint32_t ops = 0;
  {
    Witness a(0);
    Witness b(1);
    ops = a.Ops() + b.Ops();
  }
  ASSERT_GT(ops, 10U);
  const CliRun wear = RunCli({"--json", "path", "wear", rack_path_});
  ASSERT_EQ(wear.status, 0) << wear.err;
  const Json listed = Json::parse(wear.out);
  uint64_t counted = 0;
  uint64_t card_ops = 0;
  for (const Json& card : listed["cards"]) {
    counted += card["counted"].get<uint64_t>();
    card_ops += card["card_ops"].get<uint64_t>();
  }
  EXPECT_EQ(counted, ops) << wear.out;
  EXPECT_EQ(card_ops, ops) << wear.out;
  uint64_t relays = 0;
  for (const Json& relay : listed["relays"]) relays += relay["count"].get<uint64_t>();
  EXPECT_EQ(relays, ops);
  // The most operated relay first, with its channels: DMM_HI-DUT1 and the
  // load moved in dut1, the clearing and dut2 (and the load in the scan).
  EXPECT_EQ(listed["relays"][0]["relay"], "sw/1 bit 3") << wear.out;
  EXPECT_EQ(listed["relays"][0]["channels"], "LOAD_A LOAD_B") << wear.out;
  EXPECT_EQ(listed["relays"][0]["count"], 5) << wear.out;
  const CliRun top = RunCli({"--json", "path", "wear", rack_path_, "--top", "2"});
  EXPECT_EQ(Json::parse(top.out)["relays"].size(), 2U) << top.out;
}

// A card whose relays near the end of their rated life: the rack warns
// when it opens, from C and from the command line, and opens all the same.
TEST_F(RackStates, ARelayPastFourFifthsOfItsLifeIsWarnedOf) {
  std::string text = kRack;
  text.replace(text.find("mx = { unit = \"a\", bus = 1, slot = 6 }"),
               std::string("mx = { unit = \"a\", bus = 1, slot = 6 }").size(),
               "mx = { unit = \"a\", bus = 1, slot = 6, life = 100 }");
  const std::string path = dir_ + "/life.toml";
  std::ofstream(path) << text;
  const std::filesystem::path wear = std::filesystem::path(state_home) / "orvalis" / "wear";
  std::filesystem::create_directories(wear);
  std::ofstream(wear / "40-520-001%2CSIM1002.json")
      << R"({"card": "40-520-001,SIM1002", "relays": [{"sub": 1, "bit": 1, "count": 79},
                                                     {"sub": 1, "bit": 2, "count": 85}]})";
  SarnaRack* rack = Open(path);
  ASSERT_NE(rack, nullptr);
  std::array<char, 1024> warnings{};
  ASSERT_EQ(SARNA_Warnings(rack, warnings.data(), warnings.size()), SARNA_OK);
  EXPECT_STREQ(warnings.data(),
               "card mx (40-520-001,SIM1002): mx/1 crosspoint 1,2 has made 85 operations, 85% "
               "of its rated life of 100\n");
  SARNA_Close(rack);
  const CliRun states = RunCli({"path", "states", path});
  EXPECT_EQ(states.status, 0);
  EXPECT_NE(states.err.find("orvalis-cli: warning: card mx (40-520-001,SIM1002): mx/1 crosspoint "
                            "1,2 has made 85 operations"),
            std::string::npos)
      << states.err;
}

// prefer = "least-worn": of two routes alike, the one whose relays the
// ledger counts fewer operations for; by name otherwise.
TEST_F(RackStates, LeastWornBreaksTiesBetweenEqualPaths) {
  const std::string rack = R"(
wires = [["C1", "S1A"], ["C2", "S2A"], ["S1B", "OUT"], ["S2B", "OUT"]]
[units]
a = { address = "10.77.1.1:9900" }
[cards]
mx = { unit = "a", bus = 1, slot = 6 }
sw = { unit = "a", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1 }
C1 = { card = "mx", sub = 1, column = 1, configuration = true }
C2 = { card = "mx", sub = 1, column = 2, configuration = true }
S1A = { card = "sw", sub = 1, switch = 1, pole = "a", configuration = true }
S1B = { card = "sw", sub = 1, switch = 1, pole = "b", configuration = true }
S2A = { card = "sw", sub = 1, switch = 2, pole = "a", configuration = true }
S2B = { card = "sw", sub = 1, switch = 2, pole = "b", configuration = true }
OUT = { card = "sw", sub = 1, switch = 5, pole = "a" }
)";
  const std::filesystem::path wear = std::filesystem::path(state_home) / "orvalis" / "wear";
  std::filesystem::create_directories(wear);
  // Crosspoint 1,1, the first route's, has moved 1000 times.
  std::ofstream(wear / "40-520-001%2CSIM1002.json")
      << R"({"card": "40-520-001,SIM1002", "relays": [{"sub": 1, "bit": 1, "count": 1000}]})";
  const struct {
    const char* prefer;
    const char* path;
    std::set<Bit> closed;
  } cases[] = {
      {"", "DMM_HI->C1->S1A->S1B->OUT", {{kMatrixCard, 1, 1}, {kSwitchCard, 1, 1}}},
      {"prefer = \"least-worn\"\n",
       "DMM_HI->C2->S2A->S2B->OUT",
       {{kMatrixCard, 1, 2}, {kSwitchCard, 1, 2}}},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + "/worn.toml";
    std::ofstream(path) << c.prefer << rack;
    SarnaRack* opened = Open(path);
    ASSERT_NE(opened, nullptr);
    uint32_t status = 0;
    ASSERT_EQ(SARNA_Connect(opened, "DMM_HI", "OUT", &status), SARNA_OK) << LastError(opened);
    std::array<char, 256> text{};
    ASSERT_EQ(SARNA_LastPath(opened, text.data(), text.size(), nullptr, 0), SARNA_OK);
    EXPECT_STREQ(text.data(), c.path);
    Witness a(0);
    EXPECT_EQ(a.Bits(), c.closed) << c.path;
    ASSERT_EQ(SARNA_DisconnectAll(opened), SARNA_OK);
    SARNA_Close(opened);
  }
}

// The command line's states and scan: the current state in JSON, a scan
// whose command sees each step's channels, a command that fails stopping
// the scan with every relay open again.
TEST_F(RackStates, CommandLineStatesAndScan) {
  const CliRun dut1 = RunCli({"path", "state", rack_path_, "dut1"});
  ASSERT_EQ(dut1.status, 0) << dut1.err;
  EXPECT_EQ(dut1.out,
            "state dut1: 3 path(s) closed\n  DMM_HI->DUT1\n  LOAD1->PSU\n  LOAD_A->LOAD_B\n");
  const CliRun states = RunCli({"--json", "path", "states", rack_path_});
  ASSERT_EQ(states.status, 0) << states.err;
  const Json listed = Json::parse(states.out);
  EXPECT_EQ(listed["current"], "dut1");
  EXPECT_EQ(listed["states"].size(), 4U);
  EXPECT_EQ(listed["states"][0], Json::parse(R"({"name": "dut1", "pairs": [["DMM_HI", "DUT1"],
                                     ["LOAD_A", "LOAD_B"], ["PSU", "LOAD1"]]})"));
  const CliRun idle = RunCli({"path", "state", rack_path_, "idle"});
  ASSERT_EQ(idle.status, 0) << idle.err;
  const std::string log = dir_ + "/scan.log";
  const CliRun scan =
      RunCli({"path", "scan", rack_path_, "DMM_HI:DUT1", "DMM_HI:SCOPE", "--dwell", "1", "--exec",
              "echo \"$ORVALIS_SCAN_STEP $ORVALIS_SCAN_A $ORVALIS_SCAN_B\" >> " + log});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "1 DMM_HI DUT1\n2 DMM_HI SCOPE\nscanned 2 step(s); the scan's relays are open again\n");
  std::ifstream in(log);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "1 DMM_HI DUT1\n2 DMM_HI SCOPE\n");
  const CliRun stopped = RunCli({"path", "scan", rack_path_, "DMM_HI:DUT1", "DMM_HI:DUT2",
                                 "DMM_HI:DUT3", "--exec", "test \"$ORVALIS_SCAN_B\" != DUT2"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err,
            "orvalis-cli: scan stopped: step 2: the command exited 1; the scan's relays are open "
            "again\n");
  Witness a(0);
  Witness b(1);
  EXPECT_TRUE(a.Bits().empty());
  EXPECT_TRUE(b.Bits().empty());
  const CliRun usage = RunCli({"path", "scan", rack_path_, "DMM_HI-DUT1"});
  EXPECT_EQ(usage.status, 2);
}

// Ctrl-C during a scan's dwell: the command stops between steps, opens
// every relay the scan closed and fails.
TEST_F(RackStates, CtrlCStopsACommandLineScanAndOpensItsRelays) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(ORVALIS_CLI, ORVALIS_CLI, "path", "scan", rack_path_.c_str(), "DMM_HI:DUT1",
          "DMM_HI:DUT2", "--dwell", "30000", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // The first step is closed and settled once its dwell begins (its line
  // is printed then); the relay, read by the test's own session, says so.
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    Witness a(0);
    closed = a.Bits() == std::set<Bit>{{kMatrixCard, 1, 1}};
    if (!closed) usleep(10000);
  }
  ASSERT_TRUE(closed);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::string printed;
  std::array<char, 1024> buffer{};
  ssize_t n = 0;
  while ((n = read(out[0], buffer.data(), buffer.size())) > 0) printed.append(buffer.data(), n);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(printed, "1 DMM_HI DUT1\n");
  Witness a(0);
  Witness b(1);
  EXPECT_TRUE(a.Bits().empty());
  EXPECT_TRUE(b.Bits().empty());
}

}  // namespace

int main(int argc, char** argv) {
  // The ledgers go to a folder of the test's own, set before any thread.
  char state[] = "/tmp/rack_states_state_XXXXXX";
  if (mkdtemp(state) != nullptr) state_home = state;
  setenv("XDG_STATE_HOME", state_home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  setenv("XDG_CACHE_HOME", state_home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  lxi_lab::Bridge bridge;
  bridge.units = kUnits;
  std::string error;
  if (lxi_lab::EnterLab(bridge, &error)) error.clear();
  lab_error = error;
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(state_home, ignored);
  return status;
}
