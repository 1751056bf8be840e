// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Echo sweep benchmark: one TAVREN_EchoSweep over a /22 (1022 addresses)
// holding 200 simulated units, with the UDP echo responder off. Counters:
// units found (goal: all 200) and the call's wall time against the
// per-address time-out (goal: under 2 time-outs when every address can be
// in flight at once). The argument is the in-flight bound.
//
// The program moves itself into a new network namespace before anything
// else and refuses to run when it cannot. There it builds a bridge br0
// (10.77.0.1/16) with one address per unit and, between the units, 50
// addresses that refuse connections; the other addresses of the range have
// nobody behind them, so their connects stay unanswered until the
// time-out.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/core/clock.h"
#include "bridge/core/lifecycle.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"
#include "tavren.h"

namespace {

constexpr char kRange[] = "10.77.4.0/22";
constexpr char kFirstAddress[] = "10.77.4.1";
constexpr uint32_t kUnits = 200;
constexpr uint32_t kRefusing = 50;
constexpr uint32_t kTimeoutMs = 1000;
constexpr uint16_t kEchoPort = 9901;

// Units at every fifth address of the range, refusing addresses two after
// every fourth unit.
std::string UnitAddress(uint32_t i) { return sim::NextAddress(kFirstAddress, 5 * i); }
std::string RefusingAddress(uint32_t i) { return sim::NextAddress(kFirstAddress, 20 * i + 2); }

bool SetUpLab(std::string* error) {
  lxi_lab::Bridge bridge;
  if (!lxi_lab::EnterPrivateNetwork(error) || !lxi_lab::BuildBridge(bridge, error)) return false;
  const std::string batch = "/tmp/echo_sweep_bench." + std::to_string(getpid());
  {
    std::ofstream out(batch);
    for (uint32_t i = 0; i < kUnits; ++i)
      out << "address add " << UnitAddress(i) << "/16 dev br0\n";
    for (uint32_t i = 0; i < kRefusing; ++i) {
      out << "address add " << RefusingAddress(i) << "/16 dev br0\n";
    }
  }
  const bool ok = std::system(("ip -batch " + batch).c_str()) == 0;
  std::remove(batch.c_str());
  if (!ok) *error = "cannot add the unit addresses";
  return ok;
}

void BM_EchoSweep22(benchmark::State& state) {
  const auto in_flight = static_cast<uint32_t>(state.range(0));
  sim::HostConfig config;
  config.udp_port = 0;
  for (uint32_t i = 0; i < kUnits; ++i) {
    sim::UnitConfig unit = sim::EphemeralUnit(UnitAddress(i));
    unit.echo_port = kEchoPort;
    config.units.push_back(unit);
  }
  sim::UnitHost host(config);
  host.Start();
  tavren::Attach();
  uint32_t found = 0;
  uint32_t result = 0;
  int64_t worst_ms = 0;
  for (auto _ : state) {
    const int64_t start = tavren::NowMs();
    result = TAVREN_EchoSweep(kRange, kEchoPort, kTimeoutMs, 0, in_flight, &found);
    worst_ms = std::max(worst_ms, tavren::NowMs() - start);
    if (result != 0 || found != kUnits) break;
  }
  tavren::Detach();
  host.Stop();
  if (result != 0) state.SkipWithError("the sweep failed");
  state.counters["found"] = found;
  state.counters["units"] = kUnits;
  state.counters["worst_ms"] = static_cast<double>(worst_ms);
  state.counters["timeouts"] = static_cast<double>(worst_ms) / kTimeoutMs;
}
BENCHMARK(BM_EchoSweep22)
    ->Arg(1024)
    ->Arg(256)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Room for 1024 connections in flight beside the units' listeners.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string error;
  if (!SetUpLab(&error)) {
    std::fprintf(stderr, "echo_sweep_bench: no private network here (%s); not run\n",
                 error.c_str());
    return 77;
  }
  RaiseDescriptorLimit();
  std::printf("sweep of %s: %u units, %u refusing addresses, per-address time-out %u ms\n", kRange,
              kUnits, kRefusing, kTimeoutMs);
  std::printf("goals: found = %u; with 1024 in flight, worst_ms under %u (2 time-outs)\n", kUnits,
              2 * kTimeoutMs);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
