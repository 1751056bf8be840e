// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A card's front panel on a big matrix, in a private network this program
// makes for itself, offscreen:
//   orvalis_panel_bench [benchmark flags]
// - opening: the panel built from what the card reports, shown and painted
//   once, then closed;
// - one change: a crosspoint closed or opened and the panel repainted;
// - the event loop while a change waits on a unit that answers every
//   request 1.5 s late: how long an event posted to the window's thread
//   waits before it is handled, from the click until the panel shows the
//   card's answer (median and worst; goal: worst under 16 ms, one frame).
// - the finder's main dialog while it searches for a unit whose echo reply
//   comes 1.5 s late, and lists that unit's cards (each reply 0.6 s late):
//   each event's wait from the Find press until the unit's card line shows
//   (median and worst; the same goal).
// The card is a simulated 64 x 125 matrix (8000 crosspoints, the largest
// of 64 rows within lxi/card_limits.h). Each figure is the panel's own
// time: the wall time less the time spent inside the card calls, which the
// program times one by one; the calls' time and count are counters. The
// end of the run prints the opening against its goal (under 200 ms) and
// the change beside it.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QPaintEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/card_panel.h"
#include "client/unit_api.h"
#include "finder/dialog/card_panel_window.h"
#include "finder/dialog/finder_dialog.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"

namespace {

constexpr uint32_t kRows = 64, kColumns = 125;
constexpr double kOpenGoalMs = 200;
// The slow unit answers every request after the panel's opening this late;
// the event loop's goal meanwhile is one frame.
constexpr uint32_t kSlowReplyMs = 1500;
constexpr double kLatencyGoalMs = 16;
constexpr uint32_t kLateCallMs = 600;
constexpr auto kProbePeriod = std::chrono::milliseconds(2);

using Clock = std::chrono::steady_clock;

// The libraries, with the time spent in each call the panel makes (on the
// panel's own thread).
class TimedApi final : public orvalis::client::LibraryUnitApi {
 public:
  double CallSeconds() {
    std::lock_guard lock(mutex_);
    return call_s_;
  }
  int64_t Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    call_s_ = 0;
    calls_ = 0;
  }

  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    return Timed([&] { return LibraryUnitApi::Connect(host, port, timeout_ms, sid); });
  }
  uint32_t Disconnect(uint32_t sid) override {
    return Timed([&] { return LibraryUnitApi::Disconnect(sid); });
  }
  uint32_t OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) override {
    return Timed([&] { return LibraryUnitApi::OpenSpecifiedCard(sid, bus, slot, card); });
  }
  uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) override {
    return Timed([&] { return LibraryUnitApi::CloseSpecifiedCard(sid, card); });
  }
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    return Timed([&] { return LibraryUnitApi::CardId(sid, card, text, length); });
  }
  uint32_t EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* in, uint32_t* out) override {
    return Timed([&] { return LibraryUnitApi::EnumerateSubs(sid, card, in, out); });
  }
  uint32_t SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                   uint32_t* rows, uint32_t* columns) override {
    return Timed(
        [&] { return LibraryUnitApi::SubInfo(sid, card, sub, output, type, rows, columns); });
  }
  uint32_t SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, char* text,
                   uint32_t length) override {
    return Timed([&] { return LibraryUnitApi::SubType(sid, card, sub, output, text, length); });
  }
  uint32_t ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                   uint32_t count) override {
    return Timed([&] { return LibraryUnitApi::ViewSub(sid, card, sub, data, count); });
  }
  uint32_t OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                        uint32_t action) override {
    return Timed([&] { return LibraryUnitApi::OpCrosspoint(sid, card, sub, row, column, action); });
  }
  uint32_t ClearCard(uint32_t sid, uint32_t card) override {
    return Timed([&] { return LibraryUnitApi::ClearCard(sid, card); });
  }

 private:
  template <typename Call>
  uint32_t Timed(Call call) {
    const Clock::time_point start = Clock::now();
    const uint32_t rc = call();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(mutex_);
    call_s_ += took;
    ++calls_;
    return rc;
  }

  std::mutex mutex_;
  double call_s_ = 0;
  int64_t calls_ = 0;
};

// Counts the paints of a widget and the area they covered.
class PaintCount final : public QObject {
 public:
  int64_t paints = 0, pixels = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
        pixels += int64_t(r.width()) * r.height();
      }
    }
    return false;
  }
};

// Notes how long each event posted to the window's thread waited before
// that thread handled it: a thread of its own posts one event stamped with
// its time every kProbePeriod while the probe runs.
class LatencyProbe final : public QObject {
 public:
  ~LatencyProbe() override { Stop(); }

  void Start() {
    running_ = true;
    poster_ = std::thread([this] {
      while (running_) {
        QCoreApplication::postEvent(this, new Stamp(Clock::now()));
        std::this_thread::sleep_for(kProbePeriod);
      }
    });
  }
  // Stops posting and handles the events still queued.
  void Stop() {
    if (!poster_.joinable()) return;
    running_ = false;
    poster_.join();
    QCoreApplication::sendPostedEvents(this, kStampType);
  }
  std::vector<double> TakeWaitsMs() { return std::exchange(waits_ms_, {}); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != kStampType) return QObject::event(event);
    const auto waited = Clock::now() - static_cast<Stamp*>(event)->posted;
    waits_ms_.push_back(std::chrono::duration<double, std::milli>(waited).count());
    return true;
  }

 private:
  static constexpr auto kStampType = static_cast<QEvent::Type>(QEvent::User + 1);
  struct Stamp final : QEvent {
    explicit Stamp(Clock::time_point at) : QEvent(kStampType), posted(at) {}
    Clock::time_point posted;
  };
  std::atomic<bool> running_{false};
  std::thread poster_;
  std::vector<double> waits_ms_;
};

std::unique_ptr<sim::UnitHost> host, slow_host, late_host;
orvalis::PanelCard card, slow_card;
const orvalis::ChannelNames kNoNames;
// The means the summary reports; -1 until measured.
double open_ms = -1, change_ms = -1;
// The event loop's waits while a change waited on the slow unit.
double latency_median_ms = -1, latency_worst_ms = -1;
// The dialog's, while it searched for the late unit and listed its cards.
double dialog_median_ms = -1, dialog_worst_ms = -1, dialog_search_ms = -1;

sim::CardDesign BigMatrix(uint32_t slot);

void StartUnit() {
  sim::UnitConfig config = sim::EphemeralUnit("10.77.1.1");
  config.cards = {BigMatrix(1)};
  sim::HostConfig hosts;
  hosts.units = {config};
  hosts.udp_port = 0;
  host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(hosts), {}));
  host->Start();
  card = {.address = "10.77.1.1", .port = host->endpoints()[0].session_port, .bus = 1, .slot = 1};
}

sim::CardDesign BigMatrix(uint32_t slot) {
  sim::CardDesign matrix;
  matrix.type = 50;
  matrix.bus = 1;
  matrix.slot = slot;
  matrix.id = "40-560-125,BENCH,1.00";
  matrix.outputs = {{.kind = sim::SubKind::kMatrix, .rows = kRows, .columns = kColumns}};
  return matrix;
}

// The same card on a unit that answers every request after the panel's
// opening kSlowReplyMs late: the requests of an opening are counted on the
// quick unit first, and the slow unit plays them without delay.
void StartSlowUnit() {
  TimedApi counted;
  {
    orvalis::CardPanel panel(counted);
    std::string message;
    if (!panel.Open(card, &message)) return;
  }
  const int64_t connect = 1, close = 2;  // Connect; CloseSpecifiedCard and Disconnect
  const int64_t opening = counted.Calls() - connect - close;
  sim::UnitConfig config = sim::EphemeralUnit("10.77.1.2");
  config.cards = {BigMatrix(1)};
  config.faults.reply_delay_ms = kSlowReplyMs;
  config.faults.clean_requests = static_cast<uint32_t>(opening);
  sim::HostConfig hosts;
  hosts.units = {config};
  hosts.udp_port = 0;
  slow_host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(hosts), {}));
  slow_host->Start();
  // Long enough for a change and its read-back to be answered late.
  slow_card = {.address = "10.77.1.2",
               .port = slow_host->endpoints()[0].session_port,
               .bus = 1,
               .slot = 1,
               .timeout_ms = 4 * kSlowReplyMs};
}

// A unit on the echo port whose echo reply comes kSlowReplyMs late, and
// every reply of a session kLateCallMs late (within the calls' time-out of
// a second): the dialog's search and card listing of it.
void StartLateUnit() {
  sim::UnitConfig config = sim::EphemeralUnit("10.77.1.3");
  config.cards = {BigMatrix(1)};
  config.faults.echo = sim::Faults::Echo::kLate;
  config.faults.echo_delay_ms = kSlowReplyMs;
  config.faults.reply_delay_ms = kLateCallMs;
  sim::HostConfig hosts;
  hosts.units = {config};
  hosts.udp_port = 9999;
  late_host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(hosts), {}));
  late_host->Start();
}

void Report(benchmark::State& state, TimedApi& api, double wall_s, double* mean_ms) {
  const auto n = double(state.iterations());
  state.counters["card_calls"] = benchmark::Counter(double(api.Calls()) / n);
  state.counters["card_calls_ms"] = benchmark::Counter(api.CallSeconds() * 1000 / n);
  state.counters["wall_ms"] = benchmark::Counter(wall_s * 1000 / n);
  *mean_ms = (wall_s - api.CallSeconds()) * 1000 / n;
}

// Runs the event loop until `done` holds, or for at most `most`.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds most) {
  const Clock::time_point end = Clock::now() + most;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// Opens the card on the panel's thread and waits for it; "" or why not.
std::string OpenPanel(orvalis::CardPanelWindow& panel, const orvalis::PanelCard& at) {
  std::optional<QString> outcome;
  QObject::connect(&panel, &orvalis::CardPanelWindow::opened, &panel,
                   [&](bool ok, const QString& message) {
                     outcome = ok ? QString() : message.isEmpty() ? QStringLiteral("?") : message;
                   });
  panel.Open(at);
  if (!RunUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30))) {
    return "the card did not open in 30 s";
  }
  return outcome->toStdString();
}

// Opens the panel on `at`, shows and paints it: its first grid, or null
// (the benchmark skipped, and why).
QTableView* ShownGrid(benchmark::State& state, orvalis::CardPanelWindow& panel,
                      const orvalis::PanelCard& at) {
  if (const std::string error = OpenPanel(panel, at); !error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  panel.show();
  QApplication::processEvents();
  return panel.findChild<QTableView*>(QStringLiteral("grid1"));
}

// Whether the cell shows what the card confirmed, nothing waiting.
bool Settled(const QModelIndex& cell) {
  return !cell.data(orvalis::BitGridModel::kPendingRole).isValid();
}

void BM_OpenBigMatrixPanel(benchmark::State& state) {
  TimedApi api;
  double wall_s = 0;
  for (auto _ : state) {
    const double calls_before = api.CallSeconds();
    const Clock::time_point start = Clock::now();
    auto panel = std::make_unique<orvalis::CardPanelWindow>(api, kNoNames);
    if (const std::string error = OpenPanel(*panel, card); !error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    panel->show();
    QApplication::processEvents();
    panel.reset();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    wall_s += wall;
    state.SetIterationTime(wall - (api.CallSeconds() - calls_before));
  }
  Report(state, api, wall_s, &open_ms);
}
BENCHMARK(BM_OpenBigMatrixPanel)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OneCrosspointChange(benchmark::State& state) {
  TimedApi api;
  orvalis::CardPanelWindow panel(api, kNoNames);
  QTableView* grid = ShownGrid(state, panel, card);
  if (grid == nullptr) return;
  const QModelIndex cell = grid->model()->index(0, 0);
  PaintCount painted;
  grid->viewport()->installEventFilter(&painted);
  api.Reset();
  double wall_s = 0;
  for (auto _ : state) {
    const double calls_before = api.CallSeconds();
    const bool was_on = cell.data(orvalis::BitGridModel::kOnRole).toBool();
    const Clock::time_point start = Clock::now();
    emit grid->clicked(cell);
    // Until the card's answer is shown, and painted.
    RunUntil(
        [&] {
          return Settled(cell) && cell.data(orvalis::BitGridModel::kOnRole).toBool() != was_on;
        },
        std::chrono::seconds(10));
    QApplication::processEvents();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    wall_s += wall;
    state.SetIterationTime(wall - (api.CallSeconds() - calls_before));
  }
  Report(state, api, wall_s, &change_ms);
  // What each change repainted of the grid: one cell's area, once as it
  // waits for the card and once with the card's answer.
  const auto n = double(state.iterations());
  state.counters["grid_paints"] = benchmark::Counter(double(painted.paints) / n);
  state.counters["grid_pixels"] = benchmark::Counter(double(painted.pixels) / n);
  grid->viewport()->removeEventFilter(&painted);
}
BENCHMARK(BM_OneCrosspointChange)->Unit(benchmark::kMillisecond)->UseManualTime();

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  const auto at = static_cast<size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// One crosspoint changed on the slow unit, and the event loop run for as
// long as the change and its read-back take there (two late replies and
// some margin) while the probe measures it.
void BM_EventLoopWhileACallWaits(benchmark::State& state) {
  if (!slow_host) {
    state.SkipWithError("the slow unit did not start");
    return;
  }
  TimedApi api;
  orvalis::CardPanelWindow panel(api, kNoNames);
  QTableView* grid = ShownGrid(state, panel, slow_card);
  if (grid == nullptr) return;
  const QModelIndex cell = grid->model()->index(0, 0);
  LatencyProbe probe;
  std::vector<double> waits;
  int64_t answered = 0;
  for (auto _ : state) {
    const bool was_on = cell.data(orvalis::BitGridModel::kOnRole).toBool();
    const Clock::time_point start = Clock::now();
    probe.Start();
    emit grid->clicked(cell);
    QEventLoop loop;
    QTimer::singleShot(int(2 * kSlowReplyMs + 500), &loop, &QEventLoop::quit);
    loop.exec();
    probe.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (Settled(cell) && cell.data(orvalis::BitGridModel::kOnRole).toBool() != was_on) ++answered;
    const std::vector<double> these = probe.TakeWaitsMs();
    waits.insert(waits.end(), these.begin(), these.end());
  }
  latency_median_ms = Percentile(waits, 0.5);
  latency_worst_ms = waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end());
  state.counters["over_a_frame"] = benchmark::Counter(double(
      std::count_if(waits.begin(), waits.end(), [](double ms) { return ms >= kLatencyGoalMs; })));
  state.counters["median_ms"] = benchmark::Counter(latency_median_ms);
  state.counters["worst_ms"] = benchmark::Counter(latency_worst_ms);
  state.counters["events"] = benchmark::Counter(double(waits.size()));
  state.counters["changes_shown"] = benchmark::Counter(double(answered));
}
BENCHMARK(BM_EventLoopWhileACallWaits)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The main dialog: Find pressed, the late unit found, selected, and its
// card listed, while the probe measures the dialog's event loop.
void BM_DialogEventLoopWhileItSearches(benchmark::State& state) {
  if (!late_host) {
    state.SkipWithError("the late unit did not start");
    return;
  }
  orvalis::client::LibraryUnitApi api;
  orvalis::FinderDialog dialog(api, [](const QUrl&) {});
  dialog.show();
  QApplication::processEvents();
  auto* find = dialog.findChild<QPushButton*>(QStringLiteral("findButton"));
  auto* units = dialog.findChild<QListWidget*>(QStringLiteral("unitList"));
  auto* output = dialog.findChild<QListWidget*>(QStringLiteral("outputList"));
  const auto listed = [&] {
    for (int i = 0; i < output->count(); ++i) {
      if (output->item(i)->text().startsWith(QStringLiteral("TCPIP::10.77.1.3::"))) return true;
    }
    return false;
  };
  LatencyProbe probe;
  std::vector<double> waits;
  double search_s = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    probe.Start();
    // The press as the window system delivers it: the event loop runs on.
    QTimer::singleShot(0, find, &QPushButton::click);
    const bool searched = RunUntil([&] { return units->count() == 2 && find->isEnabled(); },
                                   std::chrono::seconds(20));
    search_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (searched) {
      QTimer::singleShot(0, units, [units] { units->setCurrentRow(1); });
      if (RunUntil(listed, std::chrono::seconds(60))) ++found;
    }
    probe.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const std::vector<double> these = probe.TakeWaitsMs();
    waits.insert(waits.end(), these.begin(), these.end());
  }
  dialog_median_ms = Percentile(waits, 0.5);
  dialog_worst_ms = waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end());
  dialog_search_ms = search_s * 1000 / double(state.iterations());
  state.counters["over_a_frame"] = benchmark::Counter(double(
      std::count_if(waits.begin(), waits.end(), [](double ms) { return ms >= kLatencyGoalMs; })));
  state.counters["median_ms"] = benchmark::Counter(dialog_median_ms);
  state.counters["worst_ms"] = benchmark::Counter(dialog_worst_ms);
  state.counters["events"] = benchmark::Counter(double(waits.size()));
  state.counters["search_ms"] = benchmark::Counter(dialog_search_ms);
  state.counters["cards_listed"] = benchmark::Counter(double(found));
  dialog.done(0);
}
BENCHMARK(BM_DialogEventLoopWhileItSearches)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

const char* Verdict(double ms, double goal) {
  if (ms < 0) return "not measured";
  return ms < goal ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string error;
  if (!lxi_lab::EnterLab({.units = 3}, &error)) {
    std::fprintf(stderr, "orvalis_panel_bench: no private network (%s); not run\n", error.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  StartUnit();
  StartSlowUnit();
  StartLateUnit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nFront panel of a %u x %u matrix, the card calls aside (mean per iteration of the last "
      "run):\n",
      kRows, kColumns);
  std::printf("  open, first paint, close  %8.2f ms  goal under %.0f ms  %s\n", open_ms,
              kOpenGoalMs, Verdict(open_ms, kOpenGoalMs));
  std::printf("  one crosspoint, repainted %8.2f ms\n", change_ms);
  std::printf(
      "Event loop while a change waits on a unit answering after %u ms (each event's wait):\n",
      kSlowReplyMs);
  std::printf("  median %8.2f ms, worst %8.2f ms  goal worst under %.0f ms  %s\n",
              latency_median_ms, latency_worst_ms, kLatencyGoalMs,
              Verdict(latency_worst_ms, kLatencyGoalMs));
  std::printf(
      "The finder's dialog while it searches for a unit answering after %u ms and lists its "
      "cards, each reply %u ms late (each event's wait; the search %.0f ms):\n",
      kSlowReplyMs, kLateCallMs, dialog_search_ms);
  std::printf("  median %8.3f ms, worst %8.2f ms  goal worst under %.0f ms  %s\n", dialog_median_ms,
              dialog_worst_ms, kLatencyGoalMs, Verdict(dialog_worst_ms, kLatencyGoalMs));
  late_host.reset();
  slow_host.reset();
  host.reset();
  return 0;
}
