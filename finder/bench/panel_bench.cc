// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A card's front panel on a big matrix, in a private network this program
// makes for itself, offscreen:
//   orvalis_panel_bench [benchmark flags]
// - opening: the panel built from what the card reports, shown and painted
//   once, then closed;
// - one change: a crosspoint closed or opened and the panel repainted.
// The card is a simulated 64 x 125 matrix (8000 crosspoints, the largest
// of 64 rows within lxi/card_limits.h). Each figure is the panel's own
// time: the wall time less the time spent inside the card calls, which the
// program times one by one; the calls' time and count are counters. The
// end of the run prints the opening against its goal (under 200 ms) and
// the change beside it.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPaintEvent>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "client/unit_api.h"
#include "finder/dialog/card_panel_window.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"

namespace {

constexpr uint32_t kRows = 64, kColumns = 125;
constexpr double kOpenGoalMs = 200;

using Clock = std::chrono::steady_clock;

// The libraries, with the time spent in each call the panel makes.
class TimedApi final : public orvalis::client::LibraryUnitApi {
 public:
  double call_s = 0;
  int64_t calls = 0;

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
    call_s += std::chrono::duration<double>(Clock::now() - start).count();
    ++calls;
    return rc;
  }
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

std::unique_ptr<sim::UnitHost> host;
orvalis::PanelCard card;
const orvalis::ChannelNames kNoNames;
// The means the summary reports; -1 until measured.
double open_ms = -1, change_ms = -1;

void StartUnit() {
  sim::UnitConfig config = sim::EphemeralUnit("10.77.1.1");
  sim::CardDesign matrix;
  matrix.type = 50;
  matrix.bus = 1;
  matrix.slot = 1;
  matrix.id = "40-560-125,BENCH,1.00";
  matrix.outputs = {{.kind = sim::SubKind::kMatrix, .rows = kRows, .columns = kColumns}};
  config.cards = {matrix};
  sim::HostConfig hosts;
  hosts.units = {config};
  hosts.udp_port = 0;
  host = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(hosts), {}));
  host->Start();
  card = {.address = "10.77.1.1", .port = host->endpoints()[0].session_port, .bus = 1, .slot = 1};
}

void Report(benchmark::State& state, const TimedApi& api, double wall_s, double* mean_ms) {
  const auto n = double(state.iterations());
  state.counters["card_calls"] = benchmark::Counter(double(api.calls) / n);
  state.counters["card_calls_ms"] = benchmark::Counter(api.call_s * 1000 / n);
  state.counters["wall_ms"] = benchmark::Counter(wall_s * 1000 / n);
  *mean_ms = (wall_s - api.call_s) * 1000 / n;
}

void BM_OpenBigMatrixPanel(benchmark::State& state) {
  TimedApi api;
  double wall_s = 0;
  for (auto _ : state) {
    const double calls_before = api.call_s;
    const Clock::time_point start = Clock::now();
    auto panel = std::make_unique<orvalis::CardPanelWindow>(api, kNoNames);
    std::string message;
    if (!panel->Open(card, &message)) {
      state.SkipWithError(message.c_str());
      return;
    }
    panel->show();
    QApplication::processEvents();
    panel.reset();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    wall_s += wall;
    state.SetIterationTime(wall - (api.call_s - calls_before));
  }
  Report(state, api, wall_s, &open_ms);
}
BENCHMARK(BM_OpenBigMatrixPanel)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_OneCrosspointChange(benchmark::State& state) {
  TimedApi api;
  orvalis::CardPanelWindow panel(api, kNoNames);
  std::string message;
  if (!panel.Open(card, &message)) {
    state.SkipWithError(message.c_str());
    return;
  }
  panel.show();
  QApplication::processEvents();
  auto* grid = panel.findChild<QTableView*>(QStringLiteral("grid1"));
  const QModelIndex cell = grid->model()->index(0, 0);
  PaintCount painted;
  grid->viewport()->installEventFilter(&painted);
  api.call_s = 0;
  api.calls = 0;
  double wall_s = 0;
  for (auto _ : state) {
    const double calls_before = api.call_s;
    const Clock::time_point start = Clock::now();
    emit grid->clicked(cell);
    QApplication::processEvents();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    wall_s += wall;
    state.SetIterationTime(wall - (api.call_s - calls_before));
  }
  Report(state, api, wall_s, &change_ms);
  // What each change repainted of the grid: one cell's area, once.
  const auto n = double(state.iterations());
  state.counters["grid_paints"] = benchmark::Counter(double(painted.paints) / n);
  state.counters["grid_pixels"] = benchmark::Counter(double(painted.pixels) / n);
  grid->viewport()->removeEventFilter(&painted);
}
BENCHMARK(BM_OneCrosspointChange)->Unit(benchmark::kMillisecond)->UseManualTime();

const char* Verdict(double ms, double goal) {
  if (ms < 0) return "not measured";
  return ms < goal ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string error;
  if (!lxi_lab::EnterLab({.units = 1}, &error)) {
    std::fprintf(stderr, "orvalis_panel_bench: no private network (%s); not run\n", error.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  StartUnit();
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
  host.reset();
  return 0;
}
