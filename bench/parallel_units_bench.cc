// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Units in parallel: what a slow or switched-off unit, or a search, costs
// the calls on a healthy unit, and how calls to several slow units scale
// with threads.
//
// Stalls: one thread stalls while another calls KORVA_CardId on a healthy
// unit over and over; the counter worst_ms is the healthy thread's slowest
// call during the stall (goal: at most 50 ms).
//   - slow_reply: the stalling thread calls KORVA_CardId twice on a unit
//     that answers each request after 3 s, with a session time-out of
//     1.5 s, so each call fails after 1.5 s;
//   - switched_off: it calls TAVREN_Connect (1.5 s time-out) on an address
//     whose packets vanish: a veth pair whose peer never answers, with a
//     static neighbour entry, so no error ever comes back;
//   - search: it runs one TAVREN_EchoBroadcast with a 2 s window.
// Each stall runs twice: alone, and beside a thread that takes TAVREN_Lock
// in rounds (take it, make one card call, let go), as a program making raw
// calls does. The lock must wait only for the short parts of other calls,
// never for a network wait, so the goal is the same.
// Chaos: two threads call KORVA_CardId on the healthy unit for a while,
// alone, then beside every kind of caller at once (connects to the
// switched-off address, slow replies, searches, session holds, the trace
// switched on and off, and two threads in TAVREN_Lock rounds). Goal: with
// all of them, at least a fifth of the calls made alone, and no deadlock.
// Scaling: 8 units, each answering every request after 5 ms (a relay
// settling), one session each; kScalingCalls calls from one thread round
// the eight sessions, then from eight threads, one session each. Counter
// calls_per_s; the ratio of the two is printed at the end (goal: 6.5x).
//
// The program moves itself into a new network namespace before anything
// else (the lab bridge with the units, and the black hole beside it) and
// refuses to run when it cannot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/unit_lab.h"
#include "korva.h"
#include "lab/private_net.h"
#include "tavren.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kScalingUnits = 8;
constexpr uint32_t kUnits = 2 + kScalingUnits;  // healthy, slow, then the scaling units
constexpr uint32_t kSlowReplyMs = 3000;
constexpr uint32_t kSettleMs = 5;
constexpr uint32_t kStallTimeoutMs = 1500;
constexpr int32_t kSearchWindowMs = 2000;
constexpr uint32_t kEchoListenPort = 9100;
constexpr int kScalingCalls = 400;
constexpr const char* kDeadAddress = "10.99.0.1";
constexpr auto kChaosTime = std::chrono::seconds(4);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The units and a session to each, made once for every benchmark: the
// healthy unit, the slow one, then the scaling units.
class Lab {
 public:
  bool Start(std::string* error) {
    bench::UnitLabOptions options;
    options.units = kUnits;
    options.echo_responder = true;  // the search beside the calls
    options.shape = [](uint32_t i, sim::UnitConfig& unit) {
      if (i == 1) unit.faults.reply_delay_ms = kSlowReplyMs;
      if (i >= 2) unit.faults.reply_delay_ms = kSettleMs;
    };
    if (!units_.Start(options, error)) return false;
    if (!lxi_lab::MakeBlackHole("10.99.0.0/16", kDeadAddress, error)) return false;
    for (uint32_t i = 0; i < kUnits; ++i) {
      // The slow unit's cards are never read.
      if (!units_.Connect(i, i == 1 ? kStallTimeoutMs : 2000, i != 1, error)) return false;
    }
    return true;
  }
  void Stop() { units_.Stop(); }
  uint32_t healthy() const { return units_.sid(0); }
  uint32_t slow() const { return units_.sid(1); }
  uint32_t scaling(size_t i) const { return units_.sid(2 + i); }

 private:
  bench::UnitLab units_;
};

Lab lab;

// What the end of the run reports against the goals; -1 until measured.
struct Figures {
  double worst_ms[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [stall][lock rounds beside]
  double calls_per_s[2] = {-1, -1};                        // one thread, eight threads
  double chaos_calls[2] = {-1, -1};                        // alone, with every kind
} figures;

// Runs each action over and over on a thread of its own while it lives.
class Beside {
 public:
  explicit Beside(const std::vector<std::function<void()>>& actions) {
    for (const std::function<void()>& action : actions) {
      threads_.emplace_back([this, action] {
        while (!stop_) action();
      });
    }
  }
  ~Beside() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// One round of a program that takes the library lock for a raw call or
// two: the lock, one card call on the healthy unit, the release.
void LockRound() {
  char text[256];
  TAVREN_Lock();
  KORVA_CardId(lab.healthy(), 1, text, sizeof text);
  TAVREN_Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Calls the healthy unit until the stall ends; returns the slowest call in
// ms, or -1 when a call failed.
double HealthyCallsDuring(const std::function<void()>& stall) {
  std::atomic<bool> stalled{true};
  std::thread staller([&] {
    stall();
    stalled = false;
  });
  Clock::duration worst{};
  bool failed = false;
  char text[256];
  while (stalled) {
    const Clock::time_point start = Clock::now();
    failed |= KORVA_CardId(lab.healthy(), 1, text, sizeof text) != 0;
    worst = std::max(worst, Clock::now() - start);
  }
  staller.join();
  return failed ? -1 : Ms(worst);
}

void BM_HealthyCallDuringStall(benchmark::State& state) {
  const auto kind = static_cast<int>(state.range(0));
  const bool lock_rounds = state.range(1) != 0;
  const std::function<void()> stalls[] = {
      [] {
        char text[256];
        for (int i = 0; i < 2; ++i) KORVA_CardId(lab.slow(), 1, text, sizeof text);
      },
      [] {
        uint32_t sid = 0;
        if (TAVREN_Connect(0, kDeadAddress, 9900, kStallTimeoutMs, &sid) == 0) {
          TAVREN_Disconnect(sid);
        }
      },
      [] {
        uint32_t count = 0;
        TAVREN_EchoBroadcast(kEchoListenPort, kSearchWindowMs, &count);
      },
  };
  double worst = 0;
  for (auto _ : state) {
    std::vector<std::function<void()>> beside;
    if (lock_rounds) beside.emplace_back(LockRound);
    const Beside others(beside);
    const double ms = HealthyCallsDuring(stalls[kind]);
    if (ms < 0) {
      state.SkipWithError("a healthy call failed");
      return;
    }
    worst = std::max(worst, ms);
  }
  state.counters["worst_ms"] = worst;
  double& figure = figures.worst_ms[kind][lock_rounds ? 1 : 0];
  figure = std::max(figure, worst);
}
BENCHMARK(BM_HealthyCallDuringStall)
    ->ArgNames({"stall", "lock_rounds"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Card calls on the healthy unit from two threads for kChaosTime, alone
// or beside every kind of caller.
void BM_Chaos(benchmark::State& state) {
  const bool everything = state.range(0) != 0;
  std::atomic<int64_t> calls{0};
  for (auto _ : state) {
    std::vector<std::function<void()>> beside;
    if (everything) {
      beside = {
          [] {
            uint32_t sid = 0;
            if (TAVREN_Connect(0, kDeadAddress, 9900, kStallTimeoutMs, &sid) == 0) {
              TAVREN_Disconnect(sid);
            }
          },
          [] {
            char text[256];
            KORVA_CardId(lab.slow(), 1, text, sizeof text);
          },
          [] {
            uint32_t count = 0;
            TAVREN_EchoBroadcast(kEchoListenPort, kSearchWindowMs, &count);
          },
          [] {
            // A held session: a raw caller's sequence on a unit of its own.
            TAVREN_LockSession(lab.scaling(0));
            char text[256];
            KORVA_CardId(lab.scaling(0), 1, text, sizeof text);
            TAVREN_UnlockSession(lab.scaling(0));
          },
          [] {
            TAVREN_SetTrace([](const char*, void*) {}, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            TAVREN_SetTrace(nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          },
          LockRound,
          LockRound,
      };
    }
    const Beside others(beside);
    const Clock::time_point end = Clock::now() + kChaosTime;
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t) {
      callers.emplace_back([&] {
        char text[256];
        while (Clock::now() < end) {
          if (KORVA_CardId(lab.healthy(), 1, text, sizeof text) == 0) ++calls;
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
  }
  state.counters["calls"] = static_cast<double>(calls.load());
  figures.chaos_calls[everything ? 1 : 0] = static_cast<double>(calls.load());
}
BENCHMARK(BM_Chaos)
    ->ArgName("everything")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// kScalingCalls card calls spread over the scaling units: round all of
// them from one thread, or one unit per thread.
void BM_SlowUnits(benchmark::State& state) {
  const auto threads = static_cast<size_t>(state.range(0));
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (size_t t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        char text[256];
        const int calls = kScalingCalls / static_cast<int>(threads);
        for (int i = 0; i < calls; ++i) {
          const size_t unit = threads == 1 ? static_cast<size_t>(i) % kScalingUnits : t;
          if (KORVA_CardId(lab.scaling(unit), 1, text, sizeof text) != 0) ++failures;
        }
      });
    }
    for (std::thread& t : running) t.join();
  }
  if (failures != 0) state.SkipWithError("card calls failed");
  const double calls = static_cast<double>(state.iterations()) * kScalingCalls;
  state.counters["calls_per_s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlowUnits)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// Keeps the calls-per-second figures for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto found = run.counters.find("calls_per_s");
      if (found == run.counters.end()) continue;
      const bool eight = run.benchmark_name().find("threads:8") != std::string::npos;
      // The rate counter is already divided by the run's time here.
      figures.calls_per_s[eight ? 1 : 0] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

const char* Verdict(bool measured, bool met) {
  if (!measured) return "not measured";
  return met ? "met" : "MISSED";
}

void PrintSummary() {
  const char* names[] = {"slow reply (3 s, time-out 1.5 s)", "switched-off unit (connect, 1.5 s)",
                         "echo broadcast (2 s window)"};
  std::printf("\nWorst healthy call during each stall (goal: at most 50 ms):\n");
  for (int i = 0; i < 3; ++i) {
    for (int lock = 0; lock < 2; ++lock) {
      const double worst = figures.worst_ms[i][lock];
      std::printf("  %-36s %-20s %8.2f ms  %s\n", names[i], lock != 0 ? "+ TAVREN_Lock rounds" : "",
                  worst, Verdict(worst >= 0, worst <= 50));
    }
  }
  const double alone = figures.chaos_calls[0], with_all = figures.chaos_calls[1];
  std::printf(
      "Card calls in %lld s from two threads (goal: beside every kind, at least a fifth of "
      "alone):\n",
      static_cast<long long>(kChaosTime.count()));
  std::printf("  alone %.0f, beside every kind %.0f: %.2f  %s\n", alone, with_all,
              alone > 0 ? with_all / alone : 0.0,
              Verdict(alone > 0 && with_all >= 0, with_all >= alone / 5));
  const bool measured = figures.calls_per_s[0] > 0 && figures.calls_per_s[1] > 0;
  const double ratio = measured ? figures.calls_per_s[1] / figures.calls_per_s[0] : 0;
  std::printf("Eight units answering after %u ms (goal: 8 threads at least 6.5x one thread):\n",
              kSettleMs);
  std::printf("  1 thread %.0f calls/s, 8 threads %.0f calls/s: %.2fx  %s\n",
              figures.calls_per_s[0], figures.calls_per_s[1], ratio,
              Verdict(measured, ratio >= 6.5));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string error;
  if (!lab.Start(&error)) {
    std::fprintf(stderr, "parallel_units_bench: not run (%s)\n", error.c_str());
    lab.Stop();
    return 77;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary();
  lab.Stop();
  return 0;
}
