// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Paths by name.
//
// connect: one SARNA_Connect whose four relays sit on two units, two on
// each (a matrix crosspoint and a switch on the first, a switch and a
// multiplexer channel on the second), every unit answering each request
// after 5 ms; the relays read back and the settling time (1 ms) included.
// Each unit takes two card calls to switch and two to read back, 20 ms;
// the two units one after the other would take 40 ms. Goal: at most 25 ms.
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
// and the two units) and refuses to run when it cannot.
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
constexpr double kConnectGoalMs = 25;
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

struct Figures {
  std::vector<double> connect_ms;
  double check_us[3] = {-1, -1, -1};
  double check_cpu_us[3] = {-1, -1, -1};
  double read_ms[2] = {-1, -1};
} figures;

std::unique_ptr<sim::UnitHost> host;
std::string rack_path;
std::string lab_error;

bool StartLab() {
  lxi_lab::Bridge bridge;
  bridge.units = 2;
  if (!lxi_lab::EnterLab(bridge, &lab_error)) return false;
  sim::HostConfig config;
  for (uint32_t i = 0; i < 2; ++i) {
    sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress(bridge.first_unit, i));
    unit.session_port = 9900;
    unit.echo_port = 9901;
    unit.faults.reply_delay_ms = kReplyDelayMs;
    config.units.push_back(std::move(unit));
  }
  config.udp_port = 0;
  host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
  host->Start();
  char dir[] = "/tmp/paths_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  rack_path = std::string(dir) + "/rack.toml";
  std::ofstream(rack_path) << kTwoUnitRack;
  return true;
}

void BM_ConnectAcrossTwoUnits(benchmark::State& state) {
  if (!lab_error.empty()) {
    state.SkipWithError(("no lab: " + lab_error).c_str());
    return;
  }
  SarnaRack* rack = nullptr;
  std::vector<char> error(512);
  if (SARNA_Open(rack_path.c_str(), 0, &rack, error.data(), error.size()) != SARNA_OK) {
    state.SkipWithError(error.data());
    return;
  }
  (void)SARNA_DisconnectAll(rack);
  uint32_t status = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const uint32_t code = SARNA_Connect(rack, "DMM_HI", "SCOPE", &status);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != SARNA_OK) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(seconds);
    figures.connect_ms.push_back(seconds * 1000);
    (void)SARNA_Disconnect(rack, "DMM_HI", "SCOPE", &status);
  }
  SARNA_Close(rack);
}
BENCHMARK(BM_ConnectAcrossTwoUnits)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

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

void PrintSummary() {
  std::vector<double> ms = figures.connect_ms;
  std::sort(ms.begin(), ms.end());
  const bool measured = !ms.empty();
  const double median = measured ? ms[ms.size() / 2] : 0;
  const double worst = measured ? ms.back() : 0;
  std::printf(
      "\nOne connect, four relays on two units answering after %u ms, read back and "
      "settled (goal: at most %.0f ms):\n",
      kReplyDelayMs, kConnectGoalMs);
  std::printf("  median %.2f ms, worst %.2f ms of %zu  %s\n", median, worst, ms.size(),
              Verdict(measured, median <= kConnectGoalMs));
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
