// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack library and orvalis-cli path against two simulated units in a
// private network the test makes for itself, each unit played by a
// simulator of its own (so that one can fail alone). What the relays are is
// read back through card calls in sessions of the test's own, never through
// the rack; the order of the card calls comes from the bridge's call trace.
#include <gtest/gtest.h>
#include <korva.h>
#include <sarna.h>
#include <sys/wait.h>
#include <tavren.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lab/private_net.h"
#include "sim/unit/unit_server.h"
#include "tests/child_process.h"

namespace {

using Json = nlohmann::json;
using Bit = std::array<uint32_t, 3>;  // card, sub-unit, bit as the simulator counts them

// Set once by main before the tests run. While it is empty the private network is up; with any
// text in it the suite starts no units and every test is skipped with that text as the reason.
std::string lab_error;
constexpr uint32_t kUnits = 2;

// Unit a (10.77.1.1) holds the 4 x 8 matrix (card 2) and the switch card
// (card 1, sub-unit 1: 16 switches); unit b (10.77.1.2) the multiplexer
// (card 1, sub-unit 2). A cable joins matrix column 8 to the common.
constexpr const char* kRack = R"(
wires = [["BUS_A", "MUX_COM"]]
exclusions = [["SCOPE", "PROBE"]]
[units]
a = { address = "10.77.1.1:9900" }
b = { address = "10.77.1.2" }
[cards]
mx = { unit = "a", bus = 1, slot = 6, id = "40-520" }
sw = { unit = "a", bus = 1, slot = 5 }
mux = { unit = "b", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
GEN = { card = "mx", sub = 1, row = 2, source = true }
DUT1 = { card = "mx", sub = 1, column = 1 }
BUS_A = { card = "mx", sub = 1, column = 8, configuration = true }
MUX_COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE = { card = "mux", sub = 2, channel = 1 }
PROBE = { card = "mux", sub = 2, channel = 2 }
LOAD_A = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
)";

const char* const kAddresses[kUnits] = {"10.77.1.1", "10.77.1.2"};
// For row 1 the bit number equals the column, so crosspoint 1,8 is bit 8 and crosspoint 1,1 is bit
// 1.
const Bit kCrosspoint18{2, 1, 8};  // mx/1 crosspoint 1,8 on unit a
const Bit kCrosspoint11{2, 1, 1};  // mx/1 crosspoint 1,1
// SCOPE is channel 1 of the multiplexer, so this bit joins SCOPE to the common, MUX_COM.
const Bit kMuxBit1{1, 2, 1};       // mux/2 bit 1 on unit b

using CliRun = lab_test::Run;

// orvalis-cli with its arguments; stdout and stderr kept apart.
CliRun RunCli(const std::vector<std::string>& args) {
  std::vector<std::string> all{ORVALIS_CLI};
  all.insert(all.end(), args.begin(), args.end());
  return lab_test::RunProgram(all);
}

// The card calls the bridge traced, by function name and arguments.
struct Trace {
  // Record and Names hold it while they touch calls, since the library may report from a thread
  // other than the test's.
  std::mutex mutex;
  std::vector<Json> calls;
  // A static function, as the library takes a plain function pointer; the Trace itself comes back
  // as the context. It must therefore outlive its registration, which SetTrace(nullptr, nullptr)
  // ends.
  static void Record(const char* record, void* context) {
    auto* self = static_cast<Trace*>(context);
    // With exceptions turned off, text that is not JSON gives a discarded value instead of
    // throwing through the library that called back.
    Json j = Json::parse(record, nullptr, false);
    if (j.is_discarded() || j.value("op", "") != "call") return;
    const std::lock_guard lock(self->mutex);
    self->calls.push_back(std::move(j));
  }
  std::vector<std::string> Names() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const Json& c : calls) names.push_back(c.value("name", ""));
    return names;
  }
};

// The searches the bridge traced, as "METHOD UNIT" ("echo broadcast ",
// "echo direct 10.77.1.2").
struct Searches {
  std::mutex mutex;
  std::vector<std::string> made;
  static void Record(const char* record, void* context) {
    auto* self = static_cast<Searches*>(context);
    Json j = Json::parse(record, nullptr, false);
    if (j.is_discarded() || j.value("op", "") != "search") return;
    const std::lock_guard lock(self->mutex);
    self->made.push_back(j.value("method", "") + " " + j.value("unit", ""));
  }
  size_t Count(const std::string& start) {
    const std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(
        made.begin(), made.end(), [&](const std::string& s) { return s.rfind(start, 0) == 0; }));
  }
};

// The cache of echo searches, in a folder of this test's own (main sets
// XDG_CACHE_HOME).
std::string cache_home;
std::string CacheFile() { return cache_home + "/orvalis/units.json"; }
Json ReadCache() {
  std::ifstream in(CacheFile());
  return Json::parse(in, nullptr, false);
}

class RackLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lab_error.empty()) return;
    StartUnits();
    char dir[] = "/tmp/rack_lab_XXXXXX";
    if (mkdtemp(dir) != nullptr) rack_path_ = std::string(dir) + "/rack.toml";
    std::ofstream(rack_path_) << kRack;
  }
  static void TearDownTestSuite() {
    for (auto& host : hosts_) host.reset();
  }

  // One unit as just powered on, in a simulator of its own: every relay
  // open, no session; with the faults given.
  static void StartUnit(size_t unit, const sim::Faults& faults = {}) {
    hosts_[unit].reset();
    sim::HostConfig config;
    sim::UnitConfig one = sim::EphemeralUnit(kAddresses[unit]);
    one.session_port = 9900;
    one.echo_port = 9901;
    one.faults = faults;
    one.identity.serial = "SIM-" + std::to_string(unit + 1);
    one.identity.hostname = "simunit-" + std::to_string(unit + 1);
    config.units.push_back(one);
    // Unit b is the one found by its serial: its simulator answers the echo
    // search (one responder may hold the port).
    config.udp_port = unit == 1 ? 9999 : 0;
    hosts_[unit] = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    hosts_[unit]->Start();
  }
  static void StartUnits() {
    for (size_t u = 0; u < kUnits; ++u) StartUnit(u);
  }

  void SetUp() override {
    if (!lab_error.empty()) GTEST_SKIP() << "no private network: " << lab_error;
    // Every test starts with fault-free units and every relay of the rack
    // open.
    StartUnits();
    SarnaRack* rack = Open(0);
    ASSERT_NE(rack, nullptr);
    ASSERT_EQ(SARNA_DisconnectAll(rack), SARNA_OK);
    SARNA_Close(rack);
    ASSERT_TRUE(Bits(0).empty());
    ASSERT_TRUE(Bits(1).empty());
  }

  // A function that returns a value cannot use ASSERT, so a failed open is recorded here and the
  // caller has to stop on a null rack.
  static SarnaRack* Open(uint32_t flags, const std::string& path = rack_path_) {
    SarnaRack* rack = nullptr;
    // SARNA_LastError needs a rack, and a failed open gives none, so the reason comes back in this
    // buffer.
    std::array<char, 512> error{};
    const uint32_t code = SARNA_Open(path.c_str(), flags, &rack, error.data(), error.size());
    EXPECT_EQ(code, SARNA_OK) << error.data();
    return rack;
  }

  // What is closed on a unit's switch card (bus 1, slot 5) and matrix
  // (slot 6), read through card calls on a session of the test's own: the
  // card number the unit gives, the sub-unit, the bit.
  static std::set<Bit> Bits(size_t unit) {
    std::set<Bit> on;
    uint32_t sid = 0;
    if (TAVREN_Connect(0, kAddresses[unit], 9900, 2000, &sid) != 0) {
      ADD_FAILURE() << "no session to " << kAddresses[unit];
      return on;
    }
    for (const uint32_t slot : {5U, 6U}) {
      uint32_t card = 0;
      EXPECT_EQ(KORVA_OpenSpecifiedCardForRead(sid, 1, slot, &card), 0U);
      uint32_t inputs = 0;
      uint32_t outputs = 0;
      EXPECT_EQ(KORVA_EnumerateSubs(sid, card, &inputs, &outputs), 0U);
      for (uint32_t sub = 1; sub <= outputs; ++sub) {
        uint32_t type = 0;
        uint32_t rows = 0;
        uint32_t columns = 0;
        EXPECT_EQ(KORVA_SubInfo(sid, card, sub, 1, &type, &rows, &columns), 0U);
        std::vector<uint32_t> words((rows * columns + 31) / 32);
        EXPECT_EQ(KORVA_ViewSub(sid, card, sub, words.data(), static_cast<uint32_t>(words.size())),
                  0U);
        for (uint32_t bit = 1; bit <= rows * columns; ++bit) {
          if ((words[(bit - 1) / 32] >> ((bit - 1) % 32) & 1U) != 0) on.insert({card, sub, bit});
        }
      }
      EXPECT_EQ(KORVA_CloseSpecifiedCard(sid, card), 0U);
    }
    TAVREN_Disconnect(sid);
    return on;
  }

  // One relay, in as few calls as may be (a unit that plays faults after a
  // number of requests on each connection leaves the test's own alone).
  static uint32_t BitState(size_t unit, uint32_t slot, uint32_t sub, uint32_t bit) {
    uint32_t sid = 0;
    uint32_t card = 0;
    uint32_t state = 99;
    EXPECT_EQ(TAVREN_Connect(0, kAddresses[unit], 9900, 2000, &sid), 0U);
    EXPECT_EQ(KORVA_OpenSpecifiedCardForRead(sid, 1, slot, &card), 0U);
    EXPECT_EQ(KORVA_ViewBit(sid, card, sub, bit, &state), 0U);
    TAVREN_Disconnect(sid);
    return state;
  }

  // The card calls a rack makes on unit b's session to open and to connect
  // DMM_HI to SCOPE: a unit that answers that many requests on each
  // connection closes the connection instead of answering the next.
  static uint32_t CallsToOpenAndConnect() {
    Trace trace;
    TAVREN_SetTrace(&Trace::Record, &trace);
    SarnaRack* rack = Open(0);
    uint32_t status = 0;
    EXPECT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK);
    TAVREN_SetTrace(nullptr, nullptr);
    EXPECT_EQ(SARNA_DisconnectAll(rack), SARNA_OK);
    SARNA_Close(rack);
    const std::lock_guard lock(trace.mutex);
    return static_cast<uint32_t>(
        std::count_if(trace.calls.begin(), trace.calls.end(), [](const Json& call) {
          return call.value("unit", "") == kAddresses[1] && call.value("port", 0) == 9900;
        }));
  }

  static std::vector<std::string> Paths(SarnaRack* rack) {
    uint32_t count = 0;
    EXPECT_EQ(SARNA_PathCount(rack, &count), SARNA_OK);
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < count; ++i) {
      std::array<char, 256> text{};
      EXPECT_EQ(SARNA_PathAt(rack, i, text.data(), text.size()), SARNA_OK);
      paths.emplace_back(text.data());
    }
    return paths;
  }

  static std::string LastError(SarnaRack* rack) {
    std::array<char, 512> text{};
    SARNA_LastError(rack, text.data(), text.size());
    return text.data();
  }

  // A card call session of its own on a unit: to set up what a test needs
  // before the rack opens, or to read a relay as any program would.
  struct CardSession {
    // Failures are recorded but do not stop the test, since a constructor cannot use ASSERT. Pass
    // read_only as true to look at relays, and false to move or mask them.
    CardSession(const char* address, uint32_t bus, uint32_t slot, bool read_only) {
      EXPECT_EQ(TAVREN_Connect(0, address, 9900, 2000, &sid), 0U);
      const uint32_t code = read_only ? KORVA_OpenSpecifiedCardForRead(sid, bus, slot, &card)
                                      : KORVA_OpenSpecifiedCard(sid, bus, slot, &card);
      EXPECT_EQ(code, 0U);
    }
    ~CardSession() {
      // The card goes first: closing it needs the session that the next line ends.
      KORVA_CloseSpecifiedCard(sid, card);
      TAVREN_Disconnect(sid);
    }
    // A copy would close the same card and session a second time.
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;
    uint32_t sid = 0;
    uint32_t card = 0;
  };

  static std::array<std::unique_ptr<sim::UnitHost>, kUnits> hosts_;
  static std::string rack_path_;
};
std::array<std::unique_ptr<sim::UnitHost>, kUnits> RackLab::hosts_;
std::string RackLab::rack_path_;

TEST_F(RackLab, ConnectAcrossTwoUnitsIsReadBackThroughCardCalls) {
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 99;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(status, SARNA_STATUS_AVAILABLE);
  EXPECT_EQ(Bits(0), std::set<Bit>{kCrosspoint18});
  EXPECT_EQ(Bits(1), std::set<Bit>{kMuxBit1});
  std::array<char, 256> path{};
  std::array<char, 256> relays{};
  ASSERT_EQ(SARNA_GetPath(rack, "SCOPE", "DMM_HI", path.data(), path.size(), relays.data(),
                          relays.size()),
            SARNA_OK);
  EXPECT_STREQ(path.data(), "SCOPE->MUX_COM->BUS_A->DMM_HI");
  EXPECT_STREQ(relays.data(), "mux/2 bit 1\nmx/1 crosspoint 1,8\n");
  // The path the connect made, and the closed paths, as lists.
  const auto list = [](auto entry) {
    std::vector<std::string> entries;
    std::array<char, 64> text{};
    while (entry(static_cast<uint32_t>(entries.size()), text.data(),
                 static_cast<uint32_t>(text.size())) == SARNA_OK) {
      entries.emplace_back(text.data());
    }
    return entries;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(list([&](uint32_t i, char* text, uint32_t length) {
              return SARNA_LastPathChannel(rack, i, text, length);
            }),
            (Names{"DMM_HI", "BUS_A", "MUX_COM", "SCOPE"}));
  EXPECT_EQ(list([&](uint32_t i, char* text, uint32_t length) {
              return SARNA_LastPathRelay(rack, i, text, length);
            }),
            (Names{"mx/1 crosspoint 1,8", "mux/2 bit 1"}));
  EXPECT_EQ(list([&](uint32_t i, char* text, uint32_t length) {
              return SARNA_PathChannel(rack, 0, i, text, length);
            }),
            (Names{"DMM_HI", "BUS_A", "MUX_COM", "SCOPE"}));
  std::array<char, 64> name{};
  EXPECT_EQ(SARNA_PathChannel(rack, 1, 0, name.data(), name.size()), SARNA_NO_SUCH_ENTRY);
  EXPECT_EQ(SARNA_PathChannel(rack, 0, 0, nullptr, 8), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_LastPathChannel(nullptr, 0, name.data(), name.size()), SARNA_BAD_ARGUMENT);
  SARNA_Close(rack);

  // Any program's card calls see the relays the rack closed.
  CardSession matrix("10.77.1.1", 1, 6, true);
  uint32_t state = 0;
  ASSERT_EQ(KORVA_ViewCrosspoint(matrix.sid, matrix.card, 1, 1, 8, &state), 0U);
  EXPECT_EQ(state, 1U);
  CardSession mux("10.77.1.2", 1, 5, true);
  ASSERT_EQ(KORVA_ViewBit(mux.sid, mux.card, 2, 1, &state), 0U);
  EXPECT_EQ(state, 1U);
}

// Units that restart open every relay and forget the rack's cards. The
// rack notices on its next call, without a card call: while the units are
// away it names what happened, and once they are back it connects again,
// opens its cards again and reads the relays back, so it never reports a
// path that the restart opened.
TEST_F(RackLab, AfterItsUnitsRestartTheRackReadsTheRelaysBack) {
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 99;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  ASSERT_EQ(Paths(rack).size(), 1U);

  for (auto& host : hosts_) host.reset();
  EXPECT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_UNIT_CONNECT_FAILED);
  const std::string error = LastError(rack);
  // Both units of the outage are named, each with its code in hex.
  EXPECT_NE(error.find("unit a (10.77.1.1:9900): the connection was gone (0x"), std::string::npos)
      << error;
  EXPECT_NE(error.find("unit b (10.77.1.2:9900): the connection was gone (0x"), std::string::npos)
      << error;
  EXPECT_NE(error.find("The unit closed the connection."), std::string::npos) << error;
  EXPECT_EQ(error.find("(code "), std::string::npos) << error;
  // The list leaves the units' relays out, and says so.
  uint32_t count = 99;
  EXPECT_EQ(SARNA_PathCount(rack, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);
  EXPECT_NE(LastError(rack).find("unit b (10.77.1.2:9900): the connection was gone"),
            std::string::npos)
      << LastError(rack);

  StartUnits();
  std::array<char, 256> path{};
  std::array<char, 256> relays{};
  EXPECT_EQ(SARNA_GetPath(rack, "DMM_HI", "SCOPE", path.data(), path.size(), relays.data(),
                          relays.size()),
            SARNA_REFUSED)
      << path.data();
  EXPECT_EQ(LastError(rack), "DMM_HI to SCOPE: no-path: no closed path joins DMM_HI and SCOPE");
  EXPECT_TRUE(Paths(rack).empty());
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(status, SARNA_STATUS_AVAILABLE);
  EXPECT_EQ(Bits(0), std::set<Bit>{kCrosspoint18});
  EXPECT_EQ(Bits(1), std::set<Bit>{kMuxBit1});
  EXPECT_EQ(Paths(rack), std::vector<std::string>{"DMM_HI->BUS_A->MUX_COM->SCOPE"});
  SARNA_Close(rack);
}

TEST_F(RackLab, RefusedConnectMovesNoRelay) {
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "DUT1", &status), SARNA_OK);
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK);
  const auto before_a = Bits(0);
  const auto before_b = Bits(1);
  Trace trace;
  TAVREN_SetTrace(&Trace::Record, &trace);
  const struct {
    const char* a;
    const char* b;
    uint32_t status;
    std::string says;
  } refusals[] = {
      {"GEN", "DUT1", SARNA_STATUS_SOURCE_CONFLICT,
       "GEN to DUT1: source-conflict: joining GEN and DUT1 would put sources DMM_HI and GEN in one "
       "net"},
      {"GEN", "PROBE", SARNA_STATUS_EXCLUDED,
       "GEN to PROBE: excluded: PROBE and SCOPE are in one exclusion, and SCOPE is in a closed "
       "path"},
      {"DMM_HI", "SCOPE", SARNA_STATUS_EXISTS,
       "DMM_HI to SCOPE: exists: DMM_HI->BUS_A->MUX_COM->SCOPE is closed already"},
      {"BUS_A", "DUT1", SARNA_STATUS_NOT_AN_ENDPOINT,
       "BUS_A to DUT1: not-an-endpoint: BUS_A is a configuration channel: it only builds paths"},
      {"NOPE", "DUT1", SARNA_STATUS_UNKNOWN_CHANNEL,
       "NOPE to DUT1: unknown-channel: NOPE is not a channel of the rack"},
      {"DUT1", "LOAD_A", SARNA_STATUS_NO_PATH,
       "DUT1 to LOAD_A: no-path: no relays and wires join DUT1 and LOAD_A"},
      {"GEN", "GEN", SARNA_STATUS_SAME_CHANNEL,
       "GEN to GEN: same-channel: GEN is named twice: a path joins two channels"},
      {"DMM_HI", "GEN", SARNA_STATUS_SOURCE_CONFLICT,
       "DMM_HI to GEN: source-conflict: DMM_HI and GEN are both sources"},
  };
  for (const auto& r : refusals) {
    status = 99;
    EXPECT_EQ(SARNA_Connect(rack, r.a, r.b, &status), SARNA_REFUSED) << r.a << " " << r.b;
    EXPECT_EQ(status, r.status) << r.a << " " << r.b;
    EXPECT_EQ(LastError(rack), r.says);
    // Asked, the rack answers the same and says why the same.
    status = 99;
    EXPECT_EQ(SARNA_CanConnect(rack, r.a, r.b, &status), SARNA_OK);
    EXPECT_EQ(status, r.status) << r.a << " " << r.b;
    EXPECT_EQ(LastError(rack), r.says);
  }
  TAVREN_SetTrace(nullptr, nullptr);
  // Not one card call was made, and the cards are as they were.
  EXPECT_TRUE(trace.Names().empty()) << trace.Names().front();
  EXPECT_EQ(Bits(0), before_a);
  EXPECT_EQ(Bits(1), before_b);
  SARNA_Close(rack);
}

TEST_F(RackLab, BreakBeforeMake) {
  {
    // A multiplexer channel left closed by another program, on no path.
    CardSession mux("10.77.1.2", 1, 5, false);
    ASSERT_EQ(KORVA_OpBit(mux.sid, mux.card, 2, 5, 1), 0U);
  }
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  std::array<char, 64> stray{};
  ASSERT_EQ(SARNA_StrayAt(rack, 0, stray.data(), stray.size()), SARNA_OK);
  EXPECT_STREQ(stray.data(), "mux/2 bit 5");
  Trace trace;
  TAVREN_SetTrace(&Trace::Record, &trace);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  TAVREN_SetTrace(nullptr, nullptr);
  // The trace lists calls as they end: the stray bit opened (the
  // multiplexer's whole word written, every channel open) and read back
  // before either relay of the path was closed; each sub-unit takes one
  // write and one read-back.
  std::vector<std::string> steps;
  for (const Json& call : trace.calls) {
    steps.push_back(call.value("name", "") + " " + call["args"].dump());
  }
  std::string all;
  for (const std::string& s : steps) all += s + "\n";
  const auto first_close = std::find_if(steps.begin(), steps.end(), [](const std::string& s) {
    return s.rfind("WriteSub [2,", 0) == 0 || s == "OpBit [1,2,1,1]";
  });
  ASSERT_NE(first_close, steps.end()) << all;
  const auto open5 = std::find(steps.begin(), steps.end(), "WriteSub [1,2,[0]]");
  const auto read5 = std::find(open5, steps.end(), "ViewSub [1,2,1]");
  EXPECT_LT(open5, read5) << all;
  EXPECT_LT(read5, first_close) << all;
  // Then the two units side by side, in either order.
  std::vector<std::string> closing(first_close, steps.end());
  std::sort(closing.begin(), closing.end());
  EXPECT_EQ(closing, (std::vector<std::string>{"OpBit [1,2,1,1]", "ViewSub [1,2,1]",
                                               "ViewSub [2,1,1]", "WriteSub [2,1,[128]]"}))
      << all;
  EXPECT_EQ(steps.size(), 6U) << all;
  EXPECT_EQ(Bits(1), std::set<Bit>{kMuxBit1});
  uint32_t count = 1;
  EXPECT_EQ(SARNA_StrayCount(rack, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);
  SARNA_Close(rack);
}

TEST_F(RackLab, SecondProcessFindsThePathsTheFirstClosed) {
  // The process has ended when RunCli returns, so the rack opened next can know the path only from
  // the relays.
  const CliRun connect = RunCli({"path", "connect", rack_path_, "DMM_HI", "SCOPE"});
  ASSERT_EQ(connect.status, 0) << connect.err;
  EXPECT_EQ(connect.out, "DMM_HI->BUS_A->MUX_COM->SCOPE\n  mx/1 crosspoint 1,8\n  mux/2 bit 1\n");
  SarnaRack* rack = Open(SARNA_OPEN_READ_ONLY);
  ASSERT_NE(rack, nullptr);
  EXPECT_EQ(Paths(rack), std::vector<std::string>{"DMM_HI->BUS_A->MUX_COM->SCOPE"});
  SARNA_Close(rack);

  rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  // LOAD_A and LOAD_B are the two poles of switch 3, so this path has no channel in between. It is
  // connected from LOAD_B but shown below from LOAD_A: closed relays do not tell which end was
  // named first.
  ASSERT_EQ(SARNA_Connect(rack, "LOAD_B", "LOAD_A", &status), SARNA_OK);
  SARNA_Close(rack);
  const CliRun show = RunCli({"--json", "path", "show", rack_path_});
  ASSERT_EQ(show.status, 0) << show.err;
  // Comparing parsed documents ignores spacing and key order, but the order of the paths counts.
  EXPECT_EQ(
      Json::parse(show.out),
      Json::parse(R"({"paths": [{"from": "DMM_HI", "to": "SCOPE", "via": ["BUS_A", "MUX_COM"]},
                                       {"from": "LOAD_A", "to": "LOAD_B", "via": []}],
                            "stray": []})"));
}

TEST_F(RackLab, ClearLeavesNoBitOn) {
  {
    CardSession matrix("10.77.1.1", 1, 6, false);
    ASSERT_EQ(KORVA_OpCrosspoint(matrix.sid, matrix.card, 1, 4, 4, 1), 0U);  // on no channel
  }
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK);
  ASSERT_EQ(SARNA_Connect(rack, "LOAD_A", "LOAD_B", &status), SARNA_OK);
  // Crosspoint 4,4, crosspoint 1,8 and switch 3; the multiplexer bit is on the other unit. The
  // stray outlives the connects here, as it shares neither row 1 nor column 8 with the path,
  // unlike the stray multiplexer bit in BreakBeforeMake, which shares the common.
  ASSERT_EQ(Bits(0).size(), 3U);
  ASSERT_EQ(SARNA_DisconnectAll(rack), SARNA_OK) << LastError(rack);
  EXPECT_TRUE(Bits(0).empty());
  EXPECT_TRUE(Bits(1).empty());
  EXPECT_TRUE(Paths(rack).empty());
  SARNA_Close(rack);
  // Clearing a rack that has nothing closed is a success, not a refusal.
  const CliRun clear = RunCli({"path", "clear", rack_path_});
  EXPECT_EQ(clear.status, 0) << clear.err;
}

TEST_F(RackLab, RelayThatFailsToCloseIsNamedAndNoHalfPathStays) {
  {
    CardSession matrix("10.77.1.1", 1, 6, false);
    ASSERT_EQ(KORVA_MaskCrosspoint(matrix.sid, matrix.card, 1, 1, 8, 1), 0U);
  }
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  EXPECT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_CARD_CALL_FAILED);
  // The relay, the code in hex with its message, and what is left closed.
  EXPECT_EQ(LastError(rack),
            "mx/1 crosspoint 1,8: the card library answered 0x001E Operation is illegal in the "
            "sub-unit's current state.; no relay of the path is left closed")
      << LastError(rack);
  // The multiplexer bit closed on the other unit was opened again.
  EXPECT_TRUE(Bits(0).empty());
  EXPECT_TRUE(Bits(1).empty());
  EXPECT_TRUE(Paths(rack).empty());
  SARNA_Close(rack);
  CardSession matrix("10.77.1.1", 1, 6, false);
  EXPECT_EQ(KORVA_ClearMask(matrix.sid, matrix.card, 1), 0U);
}

TEST_F(RackLab, CardsThatDoNotMatchTheFileAreRefusedAndLeftClosed) {
  const struct {
    const char* name;
    std::string from, to;
    uint32_t code;
    std::string says;
  } cases[] = {
      {"id", "id = \"40-520\"", "id = \"40-999\"", SARNA_CARD_MISMATCH,
       ".id.toml:8:1: card mx (unit a (10.77.1.1:9900), bus 1, slot 6): its ID is "
       "\"40-520-001,SIM1002,1.10\", the rack file wants one starting \"40-999\""},
      {"kind", "PROBE = { card = \"mux\", sub = 2, channel = 2 }",
       "PROBE = { card = \"sw\", sub = 2, switch = 2, pole = \"a\" }", SARNA_CARD_MISMATCH,
       ".kind.toml:18:1: channel PROBE: card sw sub 2: the card reports a multiplexer, the "
       "channels need a switch"},
      {"size", "column = 8,", "column = 9,", SARNA_CARD_MISMATCH,
       ".size.toml:15:1: channel BUS_A: card mx sub 1: the card reports 4 rows and 8 columns, the "
       "channel names column 9"},
      {"slot", "slot = 6", "slot = 7", SARNA_CARD_OPEN_FAILED, "card mx (unit a"},
      {"unit", "10.77.1.1:9900", "10.77.1.9:9900", SARNA_UNIT_CONNECT_FAILED, "unit a (10.77.1.9"},
  };
  for (const auto& c : cases) {
    std::string text = kRack;
    text.replace(text.find(c.from), c.from.size(), c.to);
    const std::string path = rack_path_ + "." + c.name + ".toml";
    std::ofstream(path) << text;
    SarnaRack* rack = nullptr;
    std::array<char, 512> error{};
    EXPECT_EQ(SARNA_Open(path.c_str(), 0, &rack, error.data(), error.size()), c.code) << c.name;
    EXPECT_EQ(rack, nullptr);
    EXPECT_NE(std::string(error.data()).find(c.says), std::string::npos)
        << c.name << ": " << error.data();
    EXPECT_EQ(hosts_[0]->cards(0).OpenCardCount(), 0U) << c.name;
    EXPECT_EQ(hosts_[1]->cards(0).OpenCardCount(), 0U) << c.name;
  }
}

TEST_F(RackLab, CommandLineStatusesAndDocuments) {
  // The exit statuses checked in this test are 0 for done or possible, 1 for refused or a bad rack
  // file, and 2 for wrong usage.
  const CliRun can = RunCli({"--json", "path", "can", rack_path_, "DMM_HI", "SCOPE"});
  EXPECT_EQ(can.status, 0);
  EXPECT_EQ(Json::parse(can.out), Json::parse(R"({"status": "available"})"));
  const CliRun connect = RunCli({"--json", "path", "connect", rack_path_, "DMM_HI", "DUT1"});
  ASSERT_EQ(connect.status, 0) << connect.err;
  EXPECT_EQ(Json::parse(connect.out),
            Json::parse(R"({"status": "available", "path": ["DMM_HI", "DUT1"],
                            "relays": ["mx/1 crosspoint 1,1"]})"));
  EXPECT_EQ(Bits(0), std::set<Bit>{kCrosspoint11});
  const CliRun refused = RunCli({"--json", "path", "connect", rack_path_, "GEN", "DUT1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Json::parse(refused.out), Json::parse(R"({"status": "source-conflict"})"));
  EXPECT_NE(refused.err.find("source-conflict"), std::string::npos) << refused.err;
  // Still the one crosspoint from the first connect, so the refused command moved nothing.
  EXPECT_EQ(Bits(0), std::set<Bit>{kCrosspoint11});
  const CliRun can_not = RunCli({"path", "can", rack_path_, "GEN", "DUT1"});
  EXPECT_EQ(can_not.status, 1);
  EXPECT_EQ(can_not.out, "source-conflict\n");
  // Either order of the ends finds the path, and the output keeps the order given here.
  const CliRun disconnect = RunCli({"--json", "path", "disconnect", rack_path_, "DUT1", "DMM_HI"});
  EXPECT_EQ(disconnect.status, 0) << disconnect.err;
  EXPECT_EQ(Json::parse(disconnect.out)["path"], Json::parse(R"(["DUT1", "DMM_HI"])"));
  EXPECT_TRUE(Bits(0).empty());
  const CliRun again = RunCli({"path", "disconnect", rack_path_, "DUT1", "DMM_HI"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no-path"), std::string::npos) << again.err;
  // The second end is missing.
  const CliRun usage = RunCli({"path", "connect", rack_path_, "DMM_HI"});
  EXPECT_EQ(usage.status, 2);
  const CliRun check = RunCli({"--json", "path", "check", rack_path_});
  ASSERT_EQ(check.status, 0) << check.err;
  const Json channels = Json::parse(check.out)["channels"];
  // One entry for each channel in kRack, configuration channels included. BUS_A comes first
  // although the file starts with DMM_HI.
  ASSERT_EQ(channels.size(), 9U);
  EXPECT_EQ(channels[0], Json::parse(R"({"name": "BUS_A", "unit": "a", "card": "mx", "sub": 1,
                                         "terminal": "column 8", "source": false,
                                         "configuration": true})"));
  // The error position points at the key: in the second line "u = { " takes six columns, so the
  // misspelt key starts at 2:7.
  std::ofstream(rack_path_ + ".bad.toml") << "[units]\nu = { adress = \"10.77.1.1\" }\n";
  const CliRun bad = RunCli({"path", "check", rack_path_ + ".bad.toml"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(rack_path_ + ".bad.toml:2:7: unit u: unknown key \"adress\""),
            std::string::npos)
      << bad.err;
}

// Relays closed by another program that join more than the rack's paths:
// a disconnect opens only what no other closed path needs, and here that
// is nothing, so it refuses and moves nothing.
TEST_F(RackLab, DisconnectLeavesWhatOtherClosedPathsNeed) {
  {
    CardSession matrix("10.77.1.1", 1, 6, false);
    ASSERT_EQ(KORVA_OpCrosspoint(matrix.sid, matrix.card, 1, 1, 8, 1), 0U);  // DMM_HI to BUS_A
    ASSERT_EQ(KORVA_OpCrosspoint(matrix.sid, matrix.card, 1, 2, 8, 1), 0U);  // GEN to BUS_A
    CardSession mux("10.77.1.2", 1, 5, false);
    ASSERT_EQ(KORVA_OpBit(mux.sid, mux.card, 2, 1, 1), 0U);  // MUX_COM to SCOPE
  }
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  EXPECT_EQ(Paths(rack),
            (std::vector<std::string>{"DMM_HI->BUS_A->GEN", "DMM_HI->BUS_A->MUX_COM->SCOPE",
                                      "GEN->BUS_A->MUX_COM->SCOPE"}));
  const auto before_a = Bits(0);
  const auto before_b = Bits(1);
  uint32_t status = 99;
  EXPECT_EQ(SARNA_Disconnect(rack, "DMM_HI", "SCOPE", &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_IN_USE);
  EXPECT_EQ(LastError(rack),
            "DMM_HI to SCOPE: in-use: DMM_HI->BUS_A->MUX_COM->SCOPE cannot open without opening "
            "other closed paths: DMM_HI->BUS_A->GEN, GEN->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(Bits(0), before_a);
  EXPECT_EQ(Bits(1), before_b);
  SARNA_Close(rack);
}

// A disconnect whose second unit closes the connection instead of
// answering (the first unit's relay opened, the second's unknown): the
// answer names the relay and what may be closed where, the rack keeps no
// belief in the half-open path, and once the unit answers again the state
// is what it reads back.
TEST_F(RackLab, DisconnectThatFailsHalfWayLeavesTheStateReadBack) {
  const uint32_t calls = CallsToOpenAndConnect();
  ASSERT_GT(calls, 2U);
  StartUnit(1, sim::Faults{.clean_requests = calls, .close_instead_of_reply = true});
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 99;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(SARNA_Disconnect(rack, "DMM_HI", "SCOPE", &status), SARNA_CARD_CALL_FAILED);
  const std::string error = LastError(rack);
  EXPECT_EQ(error.rfind("mux/2 bit 1: the card library answered 0x", 0), 0U) << error;
  EXPECT_NE(error.find("; unit b (10.77.1.2:9900) cannot be read back (card mux sub 2: reading "
                       "its relays: 0x"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("; on unit b (10.77.1.2:9900) these may be closed: mux/2 bit 1"),
            std::string::npos)
      << error;
  // Unit a's relay opened; of unit b the rack believes nothing closed.
  EXPECT_EQ(Bits(0), std::set<Bit>{});
  std::array<char, 256> path{};
  EXPECT_EQ(SARNA_GetPath(rack, "DMM_HI", "SCOPE", path.data(), path.size(), nullptr, 0),
            SARNA_REFUSED)
      << path.data();
  // The unit opened the bit before it closed the connection: read back on
  // the next call, the state is that.
  EXPECT_EQ(BitState(1, 5, 2, 1), 0U);
  EXPECT_TRUE(Paths(rack).empty()) << LastError(rack);
  uint32_t count = 99;
  EXPECT_EQ(SARNA_StrayCount(rack, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);
  // And a connect closes the path again rather than answering "exists".
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(Bits(0), std::set<Bit>{kCrosspoint18});
  EXPECT_EQ(BitState(1, 5, 2, 1), 1U);
  SARNA_Close(rack);
}

// A connect whose second unit takes its relay and then closes the
// connection before reading it back: the first unit's relay is opened
// again, and the answer says that the second unit's may be closed, which
// it is.
TEST_F(RackLab, ConnectThatLosesAUnitMidWayNamesWhatMayBeClosed) {
  const uint32_t calls = CallsToOpenAndConnect();
  // Open, then the bit's close is answered and its read-back is not.
  StartUnit(1, sim::Faults{.clean_requests = calls - 1, .close_instead_of_reply = true});
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 99;
  EXPECT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_CARD_CALL_FAILED);
  const std::string error = LastError(rack);
  EXPECT_EQ(error.rfind("mux/2 bit 1: the card library answered 0x", 0), 0U) << error;
  EXPECT_NE(error.find("; on unit b (10.77.1.2:9900) these may be closed: mux/2 bit 1"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("left closed"), std::string::npos) << error;
  EXPECT_EQ(Bits(0), std::set<Bit>{});
  EXPECT_EQ(BitState(1, 5, 2, 1), 1U);
  std::array<char, 256> path{};
  EXPECT_EQ(SARNA_LastPath(rack, path.data(), path.size(), nullptr, 0), SARNA_NO_SUCH_ENTRY);
  // Read back on the next call: the bit on no path is stray.
  std::array<char, 64> stray{};
  EXPECT_EQ(SARNA_StrayAt(rack, 0, stray.data(), stray.size()), SARNA_OK) << LastError(rack);
  EXPECT_STREQ(stray.data(), "mux/2 bit 1");
  SARNA_Close(rack);
}

// The same from the command line: it never exits 0 for a move it did not
// finish, and says what may be closed.
TEST_F(RackLab, CommandLineConnectThatLosesAUnitFails) {
  const uint32_t calls = CallsToOpenAndConnect();
  StartUnit(1, sim::Faults{.clean_requests = calls - 1, .close_instead_of_reply = true});
  const CliRun connect = RunCli({"path", "connect", rack_path_, "DMM_HI", "SCOPE"});
  EXPECT_EQ(connect.status, 1);
  EXPECT_EQ(connect.out, "");
  EXPECT_EQ(connect.err.rfind("orvalis-cli: connect DMM_HI SCOPE: mux/2 bit 1: the card library "
                              "answered 0x",
                              0),
            0U)
      << connect.err;
  EXPECT_NE(connect.err.find("on unit b (10.77.1.2:9900) these may be closed: mux/2 bit 1 (0x3008 "
                             "A card call failed.)"),
            std::string::npos)
      << connect.err;
  EXPECT_EQ(Bits(0), std::set<Bit>{});
  EXPECT_EQ(BitState(1, 5, 2, 1), 1U);
}

// While one program holds the rack's cards, another is told which card,
// that another client holds it, and what it can do meanwhile; the commands
// that only read still work.
TEST_F(RackLab, AnotherProgramHoldingTheRackIsNamed) {
  SarnaRack* holder = Open(0);
  ASSERT_NE(holder, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(holder, "LOAD_A", "LOAD_B", &status), SARNA_OK);
  const CliRun connect = RunCli({"path", "connect", rack_path_, "DMM_HI", "DUT1"});
  EXPECT_EQ(connect.status, 1);
  EXPECT_EQ(connect.err,
            "orvalis-cli: opening " + rack_path_ +
                ": card mux (unit b (10.77.1.2:9900), bus 1, slot 5) is held by another client, "
                "another program or another rack or session of this one (0x1020 Server: The "
                "card is already used by another client.): switching waits until that client "
                "closes the card or ends; opening the rack for reading (SARNA_OPEN_READ_ONLY; "
                "orvalis-cli path check, can and show; orvalis.Rack(path, read_only=True)) works "
                "meanwhile (0x3006 A card of the rack cannot be opened.)\n");
  const CliRun show = RunCli({"path", "show", rack_path_});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, "FROM    TO      VIA\nLOAD_A  LOAD_B\n");
  const CliRun can = RunCli({"path", "can", rack_path_, "DMM_HI", "DUT1"});
  EXPECT_EQ(can.status, 0) << can.err;
  EXPECT_EQ(can.out, "available\n");
  SARNA_Close(holder);
}

// The command line's errors name the culprit once: the channel, the rule,
// the file's place, the system's reason.
TEST_F(RackLab, CommandLineErrorsNameTheCulprit) {
  const std::string bad = rack_path_ + ".card.toml";
  std::string text = kRack;
  const std::string dut1 = "DUT1 = { card = \"mx\"";
  text.replace(text.find(dut1), dut1.size(), "DUT1 = { card = \"mxx\"");
  std::ofstream(bad) << text;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"path", "connect", rack_path_, "DMM_HI", "PIN9"},
       1,
       "orvalis-cli: connect DMM_HI PIN9: unknown-channel: PIN9 is not a channel of the rack\n"},
      {{"path", "connect", rack_path_, "DUT1", "DUT1"},
       1,
       "orvalis-cli: connect DUT1 DUT1: same-channel: DUT1 is named twice: a path joins two "
       "channels\n"},
      {{"path", "can", rack_path_, "DMM_HI", "GEN"},
       1,
       "orvalis-cli: can DMM_HI GEN: source-conflict: DMM_HI and GEN are both sources\n"},
      {{"path", "disconnect", rack_path_, "DMM_HI", "DUT1"},
       1,
       "orvalis-cli: disconnect DMM_HI DUT1: no-path: no closed path joins DMM_HI and DUT1\n"},
      {{"path", "check", bad},
       1,
       "orvalis-cli: " + bad +
           ":14:17: channel DUT1: card \"mxx\" is not in [cards] (0x3003 The rack file cannot be "
           "read or has a mistake.)\n"},
      {{"path", "check", rack_path_ + ".none.toml"},
       1,
       "orvalis-cli: " + rack_path_ +
           ".none.toml: cannot be read: No such file or directory (0x3003 The rack file cannot be "
           "read or has a mistake.)\n"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(Bits(0).empty());
}

// A unit named by serial costs one echo search when the cache cannot place
// it (no file, a file with a mistake, the unit moved or gone from where it
// was) and none when it can: a direct echo to where the cache says must
// answer with that serial. Whatever the cache said, the rack reaches the
// unit with that serial, and the cache then holds where it is.
TEST_F(RackLab, UnitNamedBySerialIsSearchedOnlyWhenTheCacheCannotPlaceIt) {
  std::string text = kRack;
  const std::string by_address = R"(b = { address = "10.77.1.2" })";
  text.replace(text.find(by_address), by_address.size(), R"(b = { serial = "SIM-2" })");
  const std::string path = rack_path_ + ".serial.toml";
  std::ofstream(path) << text;
  const auto cached = [](const char* address, const char* port) {
    return std::string(R"({"units": [{"serial": "SIM-2", "hostname": "simunit-2", "address": ")") +
           address + R"(", "port": )" + port + "}]}";
  };
  struct Case {
    const char* name;
    std::string cache;  // the file before the rack opens; empty: none
    size_t searches;
  };
  const Case cases[] = {
      {"no cache yet", "", 1},
      {"the unit where the last search found it", "(as the last case left it)", 0},
      {"the unit where the cache says", cached("10.77.1.2", "9900"), 0},
      {"another unit at its old address", cached("10.77.1.1", "9900"), 1},
      {"nothing at its old address", cached("10.77.1.9", "9900"), 1},
      {"a port that is not a number", cached("10.77.1.2", "\"9900\""), 1},
      {"not JSON", "{\"units\": [", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cache.empty()) {
      std::filesystem::remove(CacheFile());
    } else if (c.cache[0] == '{') {
      std::filesystem::create_directories(std::filesystem::path(CacheFile()).parent_path());
      std::ofstream(CacheFile()) << c.cache;
    }
    Searches searches;
    TAVREN_SetTrace(&Searches::Record, &searches);
    SarnaRack* rack = Open(0, path);
    TAVREN_SetTrace(nullptr, nullptr);
    ASSERT_NE(rack, nullptr);
    EXPECT_EQ(searches.Count("echo broadcast"), c.searches);
    // The multiplexer the path closes is unit b's, read on the unit.
    uint32_t status = 0;
    ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
    EXPECT_EQ(Bits(1), std::set<Bit>{kMuxBit1});
    ASSERT_EQ(SARNA_DisconnectAll(rack), SARNA_OK);
    SARNA_Close(rack);
    const Json cache = ReadCache();
    ASSERT_TRUE(cache.is_object()) << c.name;
    const Json& units = cache["units"];
    const auto sim2 = std::find_if(units.begin(), units.end(),
                                   [](const Json& u) { return u.value("serial", "") == "SIM-2"; });
    ASSERT_NE(sim2, units.end()) << cache.dump();
    EXPECT_EQ(*sim2, Json::parse(cached("10.77.1.2", "9900"))["units"][0]);
  }
  // The file was replaced whole each time: no temporary file is left.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(CacheFile()).parent_path())) {
    EXPECT_EQ(entry.path().filename(), "units.json");
  }
}

// Both units away: the call asks both again (side by side) and names both,
// and neither unit's relays count as closed; once they are back, both are
// connected again.
TEST_F(RackLab, AnOutageOfBothUnitsNamesBoth) {
  SarnaRack* rack = Open(0);
  ASSERT_NE(rack, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  ASSERT_EQ(SARNA_Connect(rack, "LOAD_A", "LOAD_B", &status), SARNA_OK) << LastError(rack);
  for (auto& host : hosts_) host.reset();
  EXPECT_EQ(SARNA_CanConnect(rack, "DMM_HI", "DUT1", &status), SARNA_UNIT_CONNECT_FAILED);
  const std::string error = LastError(rack);
  EXPECT_NE(error.find("unit a (10.77.1.1:9900): the connection was gone"), std::string::npos)
      << error;
  EXPECT_NE(error.find("unit b (10.77.1.2:9900): the connection was gone"), std::string::npos)
      << error;
  EXPECT_TRUE(Paths(rack).empty());
  uint32_t stray = 1;
  EXPECT_EQ(SARNA_StrayCount(rack, &stray), SARNA_OK);
  EXPECT_EQ(stray, 0U);
  StartUnits();
  EXPECT_EQ(SARNA_CanConnect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(status, SARNA_STATUS_AVAILABLE);
  ASSERT_EQ(SARNA_Connect(rack, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(rack);
  EXPECT_EQ(Bits(1), std::set<Bit>{kMuxBit1});
  SARNA_Close(rack);
}

}  // namespace

int main(int argc, char** argv) {
  // The cache of echo searches goes to a folder of the test's own, set
  // before any thread reads the environment.
  char cache[] = "/tmp/rack_lab_cache_XXXXXX";
  if (mkdtemp(cache) != nullptr) cache_home = cache;
  setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  // The relays' wear ledgers too, of the simulated cards.
  setenv("XDG_STATE_HOME", (cache_home + "/state").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  // The namespace comes before any thread: the simulator's and the tests'.
  lxi_lab::Bridge bridge;
  bridge.units = kUnits;
  std::string error;
  if (lxi_lab::EnterLab(bridge, &error)) error.clear();
  lab_error = error;
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(cache_home, ignored);
  return status;
}
