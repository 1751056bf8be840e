// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Paths by name.
//
// Units a and b answer every request after 5 ms; their switch sub-units
// settle in 1 ms. Each move writes every sub-unit it changes with one call
// and reads it back with one; the units work side by side.
//
// connect: one SARNA_Connect whose four relays sit on two units, two on
// one switch sub-unit of each: one write and one read-back per unit, 10 ms,
// and the settling time, 11 ms in all (the old way, a call per relay to
// switch and one per relay to read back, took 22 ms). Goal: at most 12 ms.
//
// connect on four sub-units: the same four relays on two sub-units of each
// unit (a matrix crosspoint and a switch on a, a switch and a multiplexer
// channel on b): two writes and two read-backs per unit, 20 ms and the
// settle. Goal: at most 25 ms.
//
// state: SARNA_ApplyState closing two relays on each unit (from a state
// with every relay open): 11 ms at least. Goal: at most 13 ms. And a state
// change that opens two relays and closes two others on each unit: the
// opens written and read back on both units and settled, then the closes,
// four round trips and two settles, 22 ms at least. Goal: at most 26 ms.
//
// scan: unit c answers after 1 ms and its multiplexer settles in 0.5 ms.
// A scan of its 16 channels, each step one close (the multiplexer opens the
// last channel itself) and one read-back, then the settle: at most 400
// steps a second, the floor of two round trips and the settle. Goal: at
// least 90% of it. Beside it, the caller's loop of a connect and a
// disconnect per channel, as programs scanned before.
//
// can_connect: the rules' check (the path search and every rule) on a rack
// of four 64 x 64 matrices joined by wires: the first matrix's rows are 64
// inputs, its columns cabled to the second's rows, and so on, the last
// matrix's columns 64 outputs; every channel between is a configuration
// channel. Measured with nothing closed, with 32 paths closed, and for a
// pair no path joins while 32 paths are closed (the check then searches the
// whole rack twice: to tell no-path from in-use). Goal: under 1 ms each.
//
// read_rack: a large rack file read and made into a graph (ParseRack and
// Topology, as SARNA_Open and orvalis-cli path begin): 30,000 wires
// chaining 30,001 switch poles, and one exclusion of 60,000 channels.
// Every name a wire or an exclusion gives is found by one look in a map.
// Goal: under 0.5 s each.
//
// The program moves itself into a new network namespace (the lab bridge
// and the three units) and refuses to run when it cannot.
#include <benchmark/benchmark.h>
#include <sarna.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lab/private_net.h"
#include "paths/rack_file.h"
#include "paths/router.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace paths = orvalis::paths;

constexpr uint32_t kReplyDelayMs = 5;
constexpr uint32_t kScanReplyDelayMs = 1;
constexpr uint32_t kSwitchSettleUs = 1000;
constexpr uint32_t kScanSettleUs = 500;
constexpr double kConnectGoalMs = 12;
constexpr double kFourSubsGoalMs = 25;
constexpr double kStateGoalMs = 13;
constexpr double kBreakMakeGoalMs = 26;
constexpr double kScanGoalShare = 0.9;
constexpr double kCheckGoalMs = 1;
constexpr double kReadGoalS = 0.5;

// Unit a: the default matrix (bus 1, slot 6) and switch card (slot 5);
// unit b: the default switch card, its switch and its multiplexer.
constexpr const char* kTwoUnitRack = R"(
wires = [["XA", "SWA_A"], ["SWA_B", "SWB_A"], ["SWB_B", "MUX_COM"]]
[units]
a = { address = "10.77.1.1:9900" }
b = { address = "10.77.1.2:9900" }
[cards]
mx = { unit = "a", bus = 1, slot = 6 }
swa = { unit = "a", bus = 1, slot = 5 }
swb = { unit = "b", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
XA = { card = "mx", sub = 1, column = 8, configuration = true }
SWA_A = { card = "swa", sub = 1, switch = 1, pole = "a", configuration = true }
SWA_B = { card = "swa", sub = 1, switch = 1, pole = "b", configuration = true }
SWB_A = { card = "swb", sub = 1, switch = 1, pole = "a", configuration = true }
SWB_B = { card = "swb", sub = 1, switch = 1, pole = "b", configuration = true }
MUX_COM = { card = "swb", sub = 2, common = true, configuration = true }
SCOPE = { card = "swb", sub = 2, channel = 1 }
)";

// Two relays on one switch sub-unit of each unit: a chain of switches,
// cabled from unit a to unit b. The states close one chain, or the other.
constexpr const char* kWordRack = R"(
wires = [["A1B", "A2A"], ["A2B", "B1A"], ["B1B", "B2A"],
         ["A3B", "A4A"], ["A4B", "B3A"], ["B3B", "B4A"]]
[units]
a = { address = "10.77.1.1:9900" }
b = { address = "10.77.1.2:9900" }
[cards]
swa = { unit = "a", bus = 1, slot = 5 }
swb = { unit = "b", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "swa", sub = 1, switch = 1, pole = "a", source = true }
A1B = { card = "swa", sub = 1, switch = 1, pole = "b", configuration = true }
A2A = { card = "swa", sub = 1, switch = 2, pole = "a", configuration = true }
A2B = { card = "swa", sub = 1, switch = 2, pole = "b", configuration = true }
B1A = { card = "swb", sub = 1, switch = 1, pole = "a", configuration = true }
B1B = { card = "swb", sub = 1, switch = 1, pole = "b", configuration = true }
B2A = { card = "swb", sub = 1, switch = 2, pole = "a", configuration = true }
SCOPE = { card = "swb", sub = 1, switch = 2, pole = "b" }
GEN = { card = "swa", sub = 1, switch = 3, pole = "a", source = true }
A3B = { card = "swa", sub = 1, switch = 3, pole = "b", configuration = true }
A4A = { card = "swa", sub = 1, switch = 4, pole = "a", configuration = true }
A4B = { card = "swa", sub = 1, switch = 4, pole = "b", configuration = true }
B3A = { card = "swb", sub = 1, switch = 3, pole = "a", configuration = true }
B3B = { card = "swb", sub = 1, switch = 3, pole = "b", configuration = true }
B4A = { card = "swb", sub = 1, switch = 4, pole = "a", configuration = true }
PROBE = { card = "swb", sub = 1, switch = 4, pole = "b" }
[states]
off = []
left = [["DMM_HI", "SCOPE"]]
right = [["GEN", "PROBE"]]
)";

// Unit c: a meter on the common of a 16-way multiplexer.
constexpr uint32_t kScanChannels = 16;
std::string ScanRack() {
  std::string text =
      "[units]\nc = { address = \"10.77.1.3:9900\" }\n[cards]\nmux = { unit = \"c\", bus = 1, slot "
      "= "
      "5 }\n[channels]\nDMM = { card = \"mux\", sub = 1, common = true }\n";
  for (uint32_t k = 1; k <= kScanChannels; ++k) {
    text += "DUT" + std::to_string(k) +
            " = { card = \"mux\", sub = 1, channel = " + std::to_string(k) + " }\n";
  }
  return text;
}

struct Figures {
  std::vector<double> connect_ms;
  std::vector<double> four_subs_ms;
  std::vector<double> state_ms;
  std::vector<double> break_make_ms;
  std::vector<double> scan_rate;  // steps a second, one figure per scan
  std::vector<double> loop_rate;  // the caller's loop of connect and disconnect
  double check_us[3] = {-1, -1, -1};
  double check_cpu_us[3] = {-1, -1, -1};
  double read_ms[2] = {-1, -1};
} figures;

std::unique_ptr<sim::UnitHost> host;
std::string rack_path;
std::string word_rack_path;
std::string scan_rack_path;
std::string lab_error;

bool StartLab() {
  lxi_lab::Bridge bridge;
  bridge.units = 3;
  if (!lxi_lab::EnterLab(bridge, &lab_error)) return false;
  sim::HostConfig config;
  for (uint32_t i = 0; i < 3; ++i) {
    sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress(bridge.first_unit, i));
    unit.session_port = 9900;
    unit.echo_port = 9901;
    if (i < 2) {
      unit.faults.reply_delay_ms = kReplyDelayMs;
      unit.cards[0].outputs[0].settle_us = kSwitchSettleUs;  // the switch card's switches
    } else {
      unit.faults.reply_delay_ms = kScanReplyDelayMs;
      sim::CardDesign mux{.type = 40, .bus = 1, .slot = 5, .id = "40-611-016,SCAN01,1.00"};
      mux.outputs = {
          {.kind = sim::SubKind::kMux, .columns = kScanChannels, .settle_us = kScanSettleUs}};
      unit.cards = {mux};
    }
    config.units.push_back(std::move(unit));
  }
  config.udp_port = 0;
  host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
  host->Start();
  char dir[] = "/tmp/paths_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  // The wear ledgers of the simulated cards stay in the bench's folder.
  setenv("XDG_STATE_HOME", dir, 1);  // NOLINT(concurrency-mt-unsafe): before the benchmarks run
  rack_path = std::string(dir) + "/rack.toml";
  std::ofstream(rack_path) << kTwoUnitRack;
  word_rack_path = std::string(dir) + "/words.toml";
  std::ofstream(word_rack_path) << kWordRack;
  scan_rack_path = std::string(dir) + "/scan.toml";
  std::ofstream(scan_rack_path) << ScanRack();
  return true;
}

// The rack of `path`, every card cleared; null (and the benchmark skipped)
// when it cannot be opened.
SarnaRack* OpenRack(benchmark::State& state, const std::string& path) {
  if (!lab_error.empty()) {
    state.SkipWithError(("no lab: " + lab_error).c_str());
    return nullptr;
  }
  SarnaRack* rack = nullptr;
  std::vector<char> error(1024);
  if (SARNA_Open(path.c_str(), 0, &rack, error.data(), error.size()) != SARNA_OK) {
    state.SkipWithError(error.data());
    return nullptr;
  }
  (void)SARNA_DisconnectAll(rack);
  return rack;
}

// Times `timed` in each iteration, with `between` run untimed after it.
template <typename Timed, typename Between>
void TimeEach(benchmark::State& state, std::vector<double>* ms, Timed timed, Between between) {
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const uint32_t code = timed();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != SARNA_OK) {
      state.SkipWithError("the move failed");
      break;
    }
    state.SetIterationTime(seconds);
    ms->push_back(seconds * 1000);
    if (between() != SARNA_OK) {
      state.SkipWithError("the move back failed");
      break;
    }
  }
}

void BM_ConnectTwoRelaysPerUnit(benchmark::State& state) {
  SarnaRack* rack = OpenRack(state, word_rack_path);
  if (rack == nullptr) return;
  uint32_t status = 0;
  TimeEach(
      state, &figures.connect_ms, [&] { return SARNA_Connect(rack, "DMM_HI", "SCOPE", &status); },
      [&] { return SARNA_Disconnect(rack, "DMM_HI", "SCOPE", &status); });
  SARNA_Close(rack);
}
BENCHMARK(BM_ConnectTwoRelaysPerUnit)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void BM_StateClosingTwoRelaysPerUnit(benchmark::State& state) {
  SarnaRack* rack = OpenRack(state, word_rack_path);
  if (rack == nullptr) return;
  TimeEach(
      state, &figures.state_ms, [&] { return SARNA_ApplyState(rack, "left", nullptr); },
      [&] { return SARNA_ApplyState(rack, "off", nullptr); });
  SARNA_Close(rack);
}
BENCHMARK(BM_StateClosingTwoRelaysPerUnit)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void BM_StateBreakingThenMaking(benchmark::State& state) {
  SarnaRack* rack = OpenRack(state, word_rack_path);
  if (rack == nullptr) return;
  if (SARNA_ApplyState(rack, "left", nullptr) != SARNA_OK) {
    state.SkipWithError("the first state failed");
    return;
  }
  // Each iteration one change, left to right and back: both are timed.
  bool right = false;
  TimeEach(
      state, &figures.break_make_ms,
      [&] {
        right = !right;
        return SARNA_ApplyState(rack, right ? "right" : "left", nullptr);
      },
      [] { return SARNA_OK; });
  SARNA_Close(rack);
}
BENCHMARK(BM_StateBreakingThenMaking)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The time between the callbacks of consecutive steps: each step's
// switching, read-back and settle.
struct StepClock {
  std::vector<Clock::time_point> at;
};
uint32_t Stamp(void* context, uint32_t, const char*, const char*) {
  static_cast<StepClock*>(context)->at.push_back(Clock::now());
  return 0;
}

void BM_ScanMultiplexer(benchmark::State& state) {
  SarnaRack* rack = OpenRack(state, scan_rack_path);
  if (rack == nullptr) return;
  std::vector<std::string> names;
  for (uint32_t k = 1; k <= kScanChannels; ++k) {
    names.emplace_back("DMM");
    names.push_back("DUT" + std::to_string(k));
  }
  std::vector<const char*> channels;
  for (const std::string& name : names) channels.push_back(name.c_str());
  uint32_t status = 0;
  for (auto _ : state) {
    StepClock clock;
    const Clock::time_point start = Clock::now();
    const uint32_t code =
        SARNA_Scan(rack, channels.data(), kScanChannels, 0, Stamp, &clock, &status);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (code != SARNA_OK || clock.at.size() != kScanChannels) {
      state.SkipWithError("the scan failed");
      break;
    }
    const double seconds =
        std::chrono::duration<double>(clock.at.back() - clock.at.front()).count();
    figures.scan_rate.push_back((kScanChannels - 1) / seconds);
  }
  SARNA_Close(rack);
}
BENCHMARK(BM_ScanMultiplexer)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CallerLoopOfConnectAndDisconnect(benchmark::State& state) {
  SarnaRack* rack = OpenRack(state, scan_rack_path);
  if (rack == nullptr) return;
  uint32_t status = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    bool ok = true;
    for (uint32_t k = 1; k <= kScanChannels && ok; ++k) {
      const std::string dut = "DUT" + std::to_string(k);
      ok = SARNA_Connect(rack, "DMM", dut.c_str(), &status) == SARNA_OK &&
           SARNA_Disconnect(rack, "DMM", dut.c_str(), &status) == SARNA_OK;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("a connect or disconnect failed");
      break;
    }
    state.SetIterationTime(seconds);
    figures.loop_rate.push_back(kScanChannels / seconds);
  }
  SARNA_Close(rack);
}
BENCHMARK(BM_CallerLoopOfConnectAndDisconnect)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_ConnectOnFourSubUnits(benchmark::State& state) {
  SarnaRack* rack = OpenRack(state, rack_path);
  if (rack == nullptr) return;
  uint32_t status = 0;
  TimeEach(
      state, &figures.four_subs_ms, [&] { return SARNA_Connect(rack, "DMM_HI", "SCOPE", &status); },
      [&] { return SARNA_Disconnect(rack, "DMM_HI", "SCOPE", &status); });
  SARNA_Close(rack);
}
BENCHMARK(BM_ConnectOnFourSubUnits)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// The four-matrix rack, as a file's text.
std::string FourMatrices() {
  std::ostringstream text;
  text << "wires = [\n";
  for (int m = 1; m < 4; ++m) {
    for (int j = 1; j <= 64; ++j)
      text << "  [\"C" << m << '_' << j << "\", \"R" << m + 1 << '_' << j << "\"],\n";
  }
  text << "]\n[units]\nu = { address = \"127.0.0.1\" }\n[cards]\n";
  for (int m = 1; m <= 4; ++m)
    text << 'm' << m << " = { unit = \"u\", bus = 1, slot = " << m << " }\n";
  text << "lone = { unit = \"u\", bus = 1, slot = 9 }\n[channels]\n";
  for (int m = 1; m <= 4; ++m) {
    for (int j = 1; j <= 64; ++j) {
      const char* config = ", configuration = true";
      if (m == 1) {
        text << "IN_";
      } else {
        text << 'R' << m << '_';
      }
      text << j << " = { card = \"m" << m << "\", sub = 1, row = " << j << (m == 1 ? "" : config)
           << " }\n";
      if (m == 4) {
        text << "OUT_";
      } else {
        text << 'C' << m << '_';
      }
      text << j << " = { card = \"m" << m << "\", sub = 1, column = " << j << (m == 4 ? "" : config)
           << " }\n";
    }
  }
  text << "LONE = { card = \"lone\", sub = 1, switch = 1, pole = \"a\" }\n";
  return text.str();
}

void BM_CanConnectFourMatrices(benchmark::State& state) {
  const auto kind = static_cast<int>(state.range(0));
  const paths::Topology topology(paths::ParseRack(FourMatrices(), "four.toml"));
  std::set<paths::RelayId> closed;
  if (kind >= 1) {
    // 32 paths closed, IN_k to OUT_k for k = 33..64.
    for (int k = 33; k <= 64; ++k) {
      const std::string in = "IN_" + std::to_string(k);
      const std::string out = "OUT_" + std::to_string(k);
      const auto plan =
          paths::PlanConnect(topology, closed, paths::Analyze(topology, closed), in, out);
      if (plan.status != paths::Status::kAvailable) {
        state.SkipWithError("setting up the closed paths failed");
        return;
      }
      closed.insert(plan.close.begin(), plan.close.end());
    }
  }
  const paths::Analysis analysis = paths::Analyze(topology, closed);
  // No path: the search starts from OUT_7 and walks all four matrices
  // twice (with and without the closed paths) without reaching the lone
  // channel.
  const char* a = kind == 2 ? "LONE" : "IN_5";
  const paths::Status expected = kind == 2 ? paths::Status::kNoPath : paths::Status::kAvailable;
  for (auto _ : state) {
    const auto plan = paths::PlanConnect(topology, closed, analysis, a, "OUT_7");
    if (plan.status != expected) {
      state.SkipWithError("unexpected status");
      return;
    }
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_CanConnectFourMatrices)
    ->ArgName("closed_paths_or_none")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

// A rack of switch poles on one card: `wires` wires chaining them, or one
// exclusion naming `excluded` of them.
std::string LargeRack(int channels, bool chained, bool excluded) {
  std::ostringstream text;
  if (chained) {
    text << "wires = [\n";
    for (int i = 0; i + 1 < channels; ++i) text << "[\"S" << i << "\", \"S" << i + 1 << "\"],\n";
    text << "]\n";
  }
  if (excluded) {
    text << "exclusions = [[";
    for (int i = 0; i < channels; ++i) text << (i == 0 ? "\"S" : ", \"S") << i << '"';
    text << "]]\n";
  }
  text << "[units]\nu = { address = \"127.0.0.1\" }\n[cards]\n"
       << "m = { unit = \"u\", bus = 1, slot = 1 }\n[channels]\n";
  for (int i = 0; i < channels; ++i) {
    text << 'S' << i << " = { card = \"m\", sub = 1, switch = " << i / 2 + 1 << ", pole = \""
         << (i % 2 == 0 ? 'a' : 'b') << '"' << (chained ? ", configuration = true" : "") << " }\n";
  }
  return text.str();
}

void BM_ReadRack(benchmark::State& state) {
  const bool wires = state.range(0) == 0;
  const std::string text = wires ? LargeRack(30001, true, false) : LargeRack(60000, false, true);
  for (auto _ : state) {
    const paths::Topology topology(paths::ParseRack(text, "large.toml"));
    benchmark::DoNotOptimize(topology.ChannelCount());
  }
}
BENCHMARK(BM_ReadRack)
    ->ArgName("wires_or_exclusion")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Keeps each check's time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      if (name.find("BM_ReadRack") != std::string::npos) {
        const std::string arg = "wires_or_exclusion:";
        const size_t at = name.find(arg);
        if (at != std::string::npos) {
          figures.read_ms[name[at + arg.size()] == '0' ? 0 : 1] = run.GetAdjustedRealTime();
        }
        continue;
      }
      if (name.find("BM_CanConnectFourMatrices") == std::string::npos) continue;
      const int kind = name.back() - '0';
      if (kind >= 0 && kind < 3) {
        figures.check_us[kind] = run.GetAdjustedRealTime();  // in the run's unit, µs
        figures.check_cpu_us[kind] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

const char* Verdict(bool measured, bool met) {
  if (!measured) return "not measured";
  return met ? "met" : "MISSED";
}

// The median and the worst of a list of times, against a goal.
void PrintTimes(const char* what, std::vector<double> ms, double goal_ms) {
  std::sort(ms.begin(), ms.end());
  const bool measured = !ms.empty();
  std::printf("%s (goal: at most %.0f ms):\n", what, goal_ms);
  std::printf("  median %.2f ms, worst %.2f ms of %zu  %s\n", measured ? ms[ms.size() / 2] : 0,
              measured ? ms.back() : 0, ms.size(),
              Verdict(measured, measured && ms[ms.size() / 2] <= goal_ms));
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintSummary() {
  std::printf("\nTwo units answering after %u ms, their switches settling in %.0f ms:\n",
              kReplyDelayMs, kSwitchSettleUs / 1000.0);
  PrintTimes("one connect, four relays, two on one sub-unit of each unit", figures.connect_ms,
             kConnectGoalMs);
  PrintTimes("one connect, four relays on two sub-units of each unit", figures.four_subs_ms,
             kFourSubsGoalMs);
  PrintTimes("a state closing two relays on each unit", figures.state_ms, kStateGoalMs);
  PrintTimes("a state opening two relays and closing two on each unit", figures.break_make_ms,
             kBreakMakeGoalMs);
  const double floor = 1e6 / (2 * kScanReplyDelayMs * 1000.0 + kScanSettleUs);
  const double scan = Median(figures.scan_rate);
  std::printf(
      "a scan of a %u-way multiplexer on a unit answering after %u ms, settling in %.1f ms "
      "(goal: at least %.0f%% of the floor, %.0f steps a second):\n",
      kScanChannels, kScanReplyDelayMs, kScanSettleUs / 1000.0, kScanGoalShare * 100, floor);
  std::printf("  median %.0f steps a second (%.0f%% of the floor) over %zu scans  %s\n", scan,
              100 * scan / floor, figures.scan_rate.size(),
              Verdict(!figures.scan_rate.empty(), scan >= kScanGoalShare * floor));
  std::printf("  the caller's loop of connect and disconnect: median %.0f steps a second\n",
              Median(figures.loop_rate));
  std::printf("can connect on four 64 x 64 matrices joined by wires (goal: under %.0f ms):\n",
              kCheckGoalMs);
  const char* names[] = {"nothing closed", "32 paths closed", "no path, 32 paths closed"};
  for (int i = 0; i < 3; ++i) {
    const double us = figures.check_us[i];
    std::printf("  %-26s %8.1f us (processor %.1f us)  %s\n", names[i], us, figures.check_cpu_us[i],
                Verdict(us >= 0, us < kCheckGoalMs * 1000));
  }
  std::printf("a large rack file read into a graph (goal: under %.1f s):\n", kReadGoalS);
  const char* reads[] = {"30,000 wires", "an exclusion of 60,000"};
  for (int i = 0; i < 2; ++i) {
    const double read = figures.read_ms[i];
    std::printf("  %-26s %8.1f ms  %s\n", reads[i], read,
                Verdict(read >= 0, read < kReadGoalS * 1000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!StartLab())
    std::fprintf(stderr, "paths_bench: the connect is not run (%s)\n", lab_error.c_str());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary();
  if (host) host->Stop();
  return 0;
}
