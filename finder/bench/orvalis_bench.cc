// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder's costs, in a private network this program makes for itself:
//   orvalis_bench [benchmark flags]
// - the diagnostics report on a simulated unit with 40 free cards of three
//   output sub-units each: wall time per report and the library calls it
//   makes (each card call is one round trip to the unit), alone and
//   through the offscreen dialog (which paints every line as it comes);
// - the program's start to its first paint: a child process (this program
//   with --first-paint) is started and builds the application and the
//   dialog as orvalis does; the time runs from before the child is spawned
//   to the end of the dialog's first paint.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "app/card_reports.h"
#include "client/unit_api.h"
#include "finder/dialog/finder_dialog.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"

// Measures the diagnostics report against one simulated unit running in this process, and the
// start of the program in a child process. Both report benchmarks run the real report code through
// a CountingApi, whose totals ReportCounters turns into figures per iteration. main enters the
// private network, then makes the QApplication, then starts the unit, and only then runs the
// benchmarks, which share the unit's address through globals. The start benchmark runs this same
// binary again; the child leaves main early and sends one clock reading back through a pipe.
extern char** environ;

namespace {

constexpr uint32_t kCards = 40;

// The libraries, counting every call the report makes.
class CountingApi final : public orvalis::client::LibraryUnitApi {
 public:
  // Keyed by library function name. The prefix matters: ReportCounters adds up the KORVA_ entries
  // as round trips and leaves the TAVREN_ ones out.
  std::map<std::string, int64_t> calls;
  // Like the other overrides, this counts before it forwards, so a call that fails is counted too.
  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    ++calls["TAVREN_Connect"];
    return LibraryUnitApi::Connect(host, port, timeout_ms, sid);
  }
  uint32_t Disconnect(uint32_t sid) override {
    ++calls["TAVREN_Disconnect"];
    return LibraryUnitApi::Disconnect(sid);
  }
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    ++calls["KORVA_CountFreeCards"];
    return LibraryUnitApi::CountFreeCards(sid, count);
  }
  uint32_t FindFreeCards(uint32_t sid, uint32_t count, uint32_t* b, uint32_t* s) override {
    ++calls["KORVA_FindFreeCards"];
    return LibraryUnitApi::FindFreeCards(sid, count, b, s);
  }
  uint32_t OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) override {
    ++calls["KORVA_OpenSpecifiedCard"];
    return LibraryUnitApi::OpenSpecifiedCard(sid, bus, slot, card);
  }
  uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) override {
    ++calls["KORVA_CloseSpecifiedCard"];
    return LibraryUnitApi::CloseSpecifiedCard(sid, card);
  }
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    ++calls["KORVA_CardId"];
    return LibraryUnitApi::CardId(sid, card, text, length);
  }
  uint32_t Status(uint32_t sid, uint32_t card) override {
    ++calls["KORVA_Status"];
    return LibraryUnitApi::Status(sid, card);
  }
  uint32_t Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    ++calls["KORVA_Diagnostic"];
    return LibraryUnitApi::Diagnostic(sid, card, text, length);
  }
  uint32_t EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* in, uint32_t* out) override {
    ++calls["KORVA_EnumerateSubs"];
    return LibraryUnitApi::EnumerateSubs(sid, card, in, out);
  }
  uint32_t SubStatus(uint32_t sid, uint32_t card, uint32_t sub) override {
    ++calls["KORVA_SubStatus"];
    return LibraryUnitApi::SubStatus(sid, card, sub);
  }
};

class NoLines final : public orvalis::OutputLines {
 public:
  void Clear() override { count_ = 0; }
  void Add(const std::string&) override { ++count_; }
  size_t Count() const override { return count_; }
  // Needs at least one line: the count is unsigned and would wrap below 0.
  void RemoveFirst() override { --count_; }

 private:
  size_t count_ = 0;
};

std::unique_ptr<sim::UnitHost> host;
// StartUnit fills in only the address and the session port; the other fields stay zero.
AvailableLXIEntry unit{};

void StartUnit() {
  sim::UnitConfig config = sim::EphemeralUnit("10.77.1.1");
  config.cards.clear();
  for (uint32_t i = 0; i < kCards; ++i) {
    sim::CardDesign card;
    card.type = 40;
    // Twenty slots to a bus, so that no two cards share a place: card 0 is bus 1 slot 1, card 19
    // bus 1 slot 20, card 20 bus 2 slot 1.
    card.bus = 1 + i / 20;
    card.slot = 1 + i % 20;
    card.id = "40-110-021,BENCH" + std::to_string(i) + ",1.00";
    card.outputs = {{.kind = sim::SubKind::kSwitch, .columns = 16},
                    {.kind = sim::SubKind::kMux, .columns = 8},
                    {.kind = sim::SubKind::kMatrix, .rows = 4, .columns = 8}};
    config.cards.push_back(card);
  }
  sim::HostConfig hosts;
  hosts.units = {config};
  hosts.udp_port = 9999;  // the dialog variant finds the unit by a search
  host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(hosts), {}));
  host->Start();
  // The port comes from the running host's endpoint, so this has to follow Start.
  unit.Value0 = host->endpoints()[0].session_port;
  std::snprintf(unit.IpAddress, sizeof unit.IpAddress, "%s", "10.77.1.1");
}

void ReportCounters(benchmark::State& state, const CountingApi& api, int64_t lines) {
  int64_t card_calls = 0;
  for (const auto& [name, count] : api.calls) {
    // kAvgIterations divides the total by the iterations: 120 calls over 3 iterations show as 40.
    state.counters[name] = benchmark::Counter(double(count), benchmark::Counter::kAvgIterations);
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    if (name.rfind("KORVA_", 0) == 0) card_calls += count;
  }
  state.counters["round_trips"] =
      benchmark::Counter(double(card_calls), benchmark::Counter::kAvgIterations);
  state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kAvgIterations);
}

void BM_DiagnosticsReport(benchmark::State& state) {
  CountingApi api;
  NoLines out;
  int64_t lines = 0;
  for (auto _ : state) {
    orvalis::ReportDiagnostics(api, unit, out);
    lines += int64_t(out.Count());
  }
  ReportCounters(state, api, lines);
}
// Real time, because waiting for the unit's answers uses no CPU time in this thread.
BENCHMARK(BM_DiagnosticsReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the dialog's event loop until its search and reports (each on a
// thread of its own) have ended and shown their lines.
void Settle(const orvalis::FinderDialog& dialog) {
  while (dialog.work().busy()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

void BM_DiagnosticsReportInTheDialog(benchmark::State& state) {
  CountingApi api;
  orvalis::FinderDialog dialog(api, [](const QUrl&) {});
  dialog.show();
  QApplication::processEvents();
  // The unit, found by one search (in this private network).
  auto* diagnostics = dialog.findChild<QPushButton*>("diagnosticsButton");
  dialog.findChild<QPushButton*>("findButton")->click();
  Settle(dialog);
  auto* units = dialog.findChild<QListWidget*>("unitList");
  if (units->count() < 2) {
    state.SkipWithError("the search found no unit");
    return;
  }
  units->setCurrentRow(1);
  Settle(dialog);
  api.calls.clear();
  int64_t lines = 0;
  for (auto _ : state) {
    diagnostics->click();
    Settle(dialog);
    lines += dialog.findChild<QListWidget*>("outputList")->count();
  }
  ReportCounters(state, api, lines);
}
BENCHMARK(BM_DiagnosticsReportInTheDialog)->Unit(benchmark::kMillisecond)->UseRealTime();

int64_t MonotonicNs() {
  timespec now{};
  // The monotonic clock is common to all processes of the machine, so the parent can subtract its
  // own reading from the child's.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string self_path;

void BM_StartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, so its printf reaches the parent.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char flag[] = "--first-paint";
    char* args[] = {self_path.data(), flag, nullptr};
    // Taken before the spawn, so that creating and loading the process count as part of the start.
    const int64_t start = MonotonicNs();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self_path.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that dies without printing gives end of file;
    // otherwise the read below would block forever.
    close(out[1]);
    char text[64] = {};
    const ssize_t n = spawned == 0 ? read(out[0], text, sizeof text - 1) : -1;
    close(out[0]);
    int status = 0;
    // Reaps the child, so its shutdown cannot overlap the next iteration; the time measured ends
    // earlier, at the paint.
    if (spawned == 0) waitpid(child, &status, 0);
    // 0 means the child closed the pipe without printing; -1 means the spawn or the read failed.
    if (n <= 0) {
      state.SkipWithError("the child did not paint");
      return;
    }
    // Nanoseconds to seconds: a difference of 250000000 gives 0.25, reported as 250 ms.
    state.SetIterationTime(double(std::atoll(text) - start) / 1e9);
  }
}
BENCHMARK(BM_StartToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The child: orvalis's start, up to the end of the dialog's first paint.
class FirstPaint final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    // Let the dialog paint, then take the time.
    static_cast<QWidget*>(watched)->removeEventFilter(this);
    // sendEvent returns only after the paint is handled. The filter had to come off first, or this
    // event would enter it again without end.
    QCoreApplication::sendEvent(watched, event);
    std::printf("%lld\n", static_cast<long long>(MonotonicNs()));
    std::fflush(stdout);
    QCoreApplication::exit(0);
    // Stops Qt from delivering the paint a second time.
    return true;
  }
};

int RunFirstPaint(int argc, char** argv) {
  QApplication app(argc, argv);
  orvalis::client::LibraryUnitApi api;
  orvalis::FinderDialog dialog(api);
  FirstPaint watcher;
  dialog.installEventFilter(&watcher);
  dialog.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  // Set ahead of both branches, since QApplication picks its platform when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The child turns off here, so no network or unit setup enters its start time.
  if (argc > 1 && std::strcmp(argv[1], "--first-paint") == 0) return RunFirstPaint(argc, argv);
  self_path = "/proc/self/exe";
  char resolved[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it. If it fails,
  // the link's own path is used.
  if (const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1); n > 0) {
    self_path = resolved;
  }
  std::string error;
  lxi_lab::Bridge bridge;
  bridge.units = 1;
  if (!lxi_lab::EnterPrivateNetwork(&error) || !lxi_lab::BuildBridge(bridge, &error)) {
    std::fprintf(stderr, "orvalis_bench: no private network (%s); not run\n", error.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  StartUnit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ends the unit while the QApplication still exists, instead of leaving it to static destruction
  // after main.
  host.reset();
  return 0;
}
