// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Card calls under load: sessions spread over 16 simulated units, each
// thread calling round the sessions it owns, beside one thread on one
// session. Calls on different sessions run in parallel, so more threads
// add throughput until the two cores (shared with the simulator) are busy;
// the figures show calls per second and the worst single call.
//
// Arguments: threads, sessions. Each iteration makes kCallsPerThread card
// calls per thread (KORVA_CardId with a 256-byte text and KORVA_ViewBit in
// turn). Counters: calls_per_s, worst_us (the slowest call of the run),
// mean_us (per call, as its caller waits).
//
// The program moves itself into a new network namespace before anything
// else and refuses to run when it cannot; the units live on the lab bridge.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/unit_lab.h"
#include "korva.h"
#include "tavren.h"

namespace {

constexpr uint32_t kUnits = 16;
constexpr uint32_t kMaxSessions = 256;
constexpr int kCallsPerThread = 2000;

using Clock = std::chrono::steady_clock;

// The units and the sessions to them, made once for every benchmark.
bench::UnitLab lab;

// Session i goes to unit i % kUnits and opens its cards for reading.
bool StartLab(std::string* error) {
  bench::UnitLabOptions options;
  options.units = kUnits;
  if (!lab.Start(options, error)) return false;
  for (uint32_t i = 0; i < kMaxSessions; ++i) {
    if (!lab.Connect(i % kUnits, 2000, true, error)) return false;
  }
  return true;
}

struct ThreadResult {
  int64_t worst_ns = 0;
  int64_t total_ns = 0;
  int failures = 0;
};

// One thread's calls, round its own sessions first to last.
ThreadResult Calls(const std::vector<uint32_t>& sids) {
  ThreadResult r;
  char text[256];
  uint32_t state = 0;
  for (int i = 0; i < kCallsPerThread; ++i) {
    const uint32_t sid = sids[static_cast<size_t>(i) % sids.size()];
    const Clock::time_point start = Clock::now();
    const uint32_t result =
        i % 2 == 0 ? KORVA_CardId(sid, 1, text, sizeof text) : KORVA_ViewBit(sid, 1, 1, 1, &state);
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    r.worst_ns = std::max(r.worst_ns, ns);
    r.total_ns += ns;
    r.failures += result != 0;
  }
  return r;
}

void BM_CardCalls(benchmark::State& state) {
  const auto threads = static_cast<size_t>(state.range(0));
  const auto sessions = static_cast<size_t>(state.range(1));
  // Thread t owns sessions t, t + threads, t + 2 threads, ...
  std::vector<std::vector<uint32_t>> owned(threads);
  for (size_t i = 0; i < sessions; ++i) owned[i % threads].push_back(lab.sid(i));
  int64_t worst_ns = 0, total_ns = 0;
  int failures = 0;
  for (auto _ : state) {
    std::vector<ThreadResult> results(threads);
    std::vector<std::thread> running;
    for (size_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] { results[t] = Calls(owned[t]); });
    }
    for (std::thread& t : running) t.join();
    for (const ThreadResult& r : results) {
      worst_ns = std::max(worst_ns, r.worst_ns);
      total_ns += r.total_ns;
      failures += r.failures;
    }
  }
  if (failures != 0) state.SkipWithError("card calls failed");
  const double calls =
      static_cast<double>(state.iterations()) * kCallsPerThread * static_cast<double>(threads);
  state.counters["calls_per_s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  state.counters["worst_us"] = static_cast<double>(worst_ns) / 1e3;
  state.counters["mean_us"] = static_cast<double>(total_ns) / calls / 1e3;
}
BENCHMARK(BM_CardCalls)
    ->ArgNames({"threads", "sessions"})
    ->Args({1, 1})
    ->Args({1, 256})
    ->Args({8, 256})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string error;
  if (!StartLab(&error)) {
    std::fprintf(stderr, "card_load_bench: not run (%s)\n", error.c_str());
    lab.Stop();
    return 77;
  }
  std::printf("%u sessions over %u simulated units; calls on different sessions run in parallel\n",
              kMaxSessions, kUnits);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lab.Stop();
  return 0;
}
