// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Renders the finder's dialog to PNG files at the moments a user sees most:
//   orvalis_screenshots [OUTPUT_DIR]      (default build/screenshots)
// start.png: the dialog as it opens; searching.png: the dialog while its
// search waits for the units' answers; search.png: three units found, the
// second selected and its cards listed; diagnostics.png: a diagnostics
// report half-way; about.png: the about box; tooltip.png: the search
// button's tooltip; panel.png: a card's front panel (a matrix and a switch
// bank, a few relays closed, channels named by a rack file), panel-switches.png and
// panel-analog.png: two more (a switch bank and a multiplexer; an attenuator, a supply and a
// resistor); panel-pending.png: the first panel with two changes waiting for the card (a
// crosspoint closing, a switch opening) and the focused cell framed; panel-silent.png: the same
// after the change got no answer, the unit not answering yet; start-large.png: the start at a
// larger font.
// The units are simulated, on a private network this program makes for
// itself first; it refuses to run where it cannot make one.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "client/unit_api.h"
#include "finder/dialog/finder_dialog.h"
#include "finder/tests/gated_unit_api.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"

namespace {

// The libraries, with a gate after the ninth sub-unit status read (the
// diagnostics report half-way, on the report's thread) and the dialog
// tests' gates for the panels' changes and the dialog's work (a unit slow
// to answer).
class WatchedApi final : public orvalis::testing::GatedUnitApi {
 public:
  orvalis::testing::CallGate half_way;
  uint32_t SubStatus(uint32_t sid, uint32_t card, uint32_t sub) override {
    const uint32_t status = LibraryUnitApi::SubStatus(sid, card, sub);
    if (++reads_ == 9) (void)half_way.Pass();
    return status;
  }

 private:
  std::atomic<int> reads_{0};
};

// Runs the event loop until `done` holds (at most `most_ms`).
bool RunUntil(const std::function<bool()>& done, qint64 most_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < most_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

bool Save(QWidget* widget, const QString& path) {
  const bool saved = widget->grab().save(path);
  (void)std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

sim::UnitConfig Unit(int n, const char* model, const char* description) {
  sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress("10.77.1.1", n - 1));
  unit.identity.model = model;
  unit.identity.description = description;
  unit.echo_port = 9901;  // where "Why not found?" asks
  return unit;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  lxi_lab::Bridge bridge;
  bridge.units = 3;
  if (!lxi_lab::EnterPrivateNetwork(&error) || !lxi_lab::BuildBridge(bridge, &error)) {
    (void)std::fprintf(stderr, "orvalis_screenshots: no private network (%s); nothing rendered\n",
                       error.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
  QDir().mkpath(out);

  sim::HostConfig config;
  config.units = {Unit(1, "LXI-SIM-60", "Rack A bench 2"),
                  Unit(2, "LXI-SIM-62", "Switching chassis lab 3"),
                  Unit(3, "LXI-SIM-18", "Spare unit")};
  // The second unit carries five cards with sub-units in several states.
  std::vector<sim::CardDesign> cards = sim::CardModel::DefaultCards();
  sim::CardDesign psu{.type = 61, .bus = 2, .slot = 4, .id = "41-750-001,SIM2001,1.02"};
  psu.diagnostic = "Output 2 current limit\nreached twice";
  psu.outputs = {{.kind = sim::SubKind::kPsu, .max_volts = 12, .max_amps = 2},
                 {.kind = sim::SubKind::kPsu, .cal_words = 2, .max_volts = 24, .max_amps = 1}};
  cards.push_back(psu);
  sim::CardDesign relays{.type = 40, .bus = 2, .slot = 5, .id = "40-160-001,SIM2002,3.00"};
  relays.outputs = {{.kind = sim::SubKind::kSwitch, .columns = 32}};
  cards.push_back(relays);
  config.units[1].cards = cards;
  // The third unit: a card with a matrix and a switch bank, for its front
  // panel.
  sim::CardDesign routing{.type = 50, .bus = 1, .slot = 2, .id = "40-525-116,SIM3001,1.20"};
  routing.outputs = {{.kind = sim::SubKind::kMatrix, .rows = 8, .columns = 16},
                     {.kind = sim::SubKind::kSwitch, .columns = 16}};
  config.units[2].cards = {routing};
  config.udp_port = 9999;
  sim::UnitHost host(sim::ApplyOverrides(std::move(config), {}));
  host.Start();

  WatchedApi api;
  orvalis::FinderDialog dialog(api, [](const QUrl&) {});
  dialog.show();
  QApplication::processEvents();
  bool ok = Save(&dialog, out + "/start.png");

  // The search and the reports run on threads of their own.
  const auto settled = [&](orvalis::FinderDialog& window) {
    RunUntil([&] { return !window.work().busy(); });
    QApplication::processEvents();
  };
  // While the broadcast waits for the units' answers.
  api.work_gate.Shut();
  dialog.findChild<QPushButton*>("findButton")->click();
  RunUntil([&] { return api.work_gate.Waiting() == 1; });
  QApplication::processEvents();
  ok = Save(&dialog, out + "/searching.png") && ok;
  api.work_gate.Release(true);
  settled(dialog);
  auto* units = dialog.findChild<QListWidget*>("unitList");
  for (int line = 1; line < units->count(); ++line) {
    if (units->item(line)->text().startsWith(QLatin1String("10.77.1.2\t"))) {
      units->setCurrentRow(line);
    }
  }
  settled(dialog);
  ok = Save(&dialog, out + "/search.png") && ok;

  // Half-way through the report: after the ninth sub-unit status, its
  // lines so far shown.
  api.half_way.Shut();
  dialog.findChild<QPushButton*>("diagnosticsButton")->click();
  RunUntil([&] { return api.half_way.Waiting() == 1; });
  RunUntil([] { return false; }, 100);
  ok = Save(&dialog, out + "/diagnostics.png") && ok;
  api.half_way.Release(true);
  settled(dialog);
  ok = Save(&dialog, out + "/diagnostics-end.png") && ok;

  QTimer::singleShot(0, [&] {
    if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != &dialog) {
      ok = Save(box, out + "/about.png") && ok;
      box->close();
    }
  });
  dialog.OnAbout();

  auto* find = dialog.findChild<QPushButton*>("findButton");
  QToolTip::showText(find->mapToGlobal(find->rect().center()), find->toolTip(), find);
  QApplication::processEvents();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->inherits("QTipLabel") && top->isVisible()) ok = Save(top, out + "/tooltip.png") && ok;
  }
  QToolTip::hideText();

  // Front panels: the unit's card with the given bus and slot, opened from
  // its line of the listing.
  auto* output = dialog.findChild<QListWidget*>("outputList");
  auto open_panel = [&](const char* address, const char* place) -> orvalis::CardPanelWindow* {
    for (int line = 1; line < units->count(); ++line) {
      if (units->item(line)->text().startsWith(QLatin1String(address) + '\t')) {
        units->setCurrentRow(line);
      }
    }
    settled(dialog);
    for (int line = 0; line < output->count(); ++line) {
      if (output->item(line)->text().contains(QLatin1String(place))) dialog.OpenFrontPanel(line);
    }
    // The card opens on the panel's own thread.
    if (RunUntil([&] {
          return dialog.FrontPanels().size() == 1 && dialog.FrontPanels().front()->isVisible();
        })) {
      return dialog.FrontPanels().front();
    }
    (void)std::printf("could not open the front panel of %s %s\n", address, place);
    ok = false;
    return nullptr;
  };
  // Until every change has the card's answer.
  auto settle = [&](orvalis::CardPanelWindow* panel) {
    RunUntil([&] { return !panel->controller().ChangePending(); });
    QApplication::processEvents();
  };
  auto clear_and_close = [&](orvalis::CardPanelWindow* panel) {
    settle(panel);
    panel->findChild<QPushButton*>(QStringLiteral("clearCardButton"))->click();
    settle(panel);
    panel->close();
    // The window deletes itself once its close is carried out; no event
    // loop runs here to do it.
    RunUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return dialog.FrontPanels().empty();
    });
  };
  auto save_and_close = [&](orvalis::CardPanelWindow* panel, const QString& file) {
    settle(panel);
    ok = Save(panel, out + file) && ok;
    clear_and_close(panel);
  };
  // The third unit's routing card, a few relays closed, its channels named
  // by a rack file.
  QTemporaryDir rack_folder;
  QFile rack(rack_folder.filePath(QStringLiteral("rack.toml")));
  if (rack.open(QIODevice::WriteOnly)) {
    rack.write(R"([units]
bench = { address = "10.77.1.3" }
[cards]
route = { unit = "bench", bus = 1, slot = 2 }
[channels]
DMM_HI = { card = "route", sub = 1, row = 1, source = true }
DMM_LO = { card = "route", sub = 1, row = 2 }
SCOPE  = { card = "route", sub = 1, row = 4 }
DUT1   = { card = "route", sub = 1, column = 1 }
DUT2   = { card = "route", sub = 1, column = 2 }
DUT3   = { card = "route", sub = 1, column = 3 }
BUS_A  = { card = "route", sub = 1, column = 16 }
LOAD_A = { card = "route", sub = 2, switch = 3, pole = "a" }
LOAD_B = { card = "route", sub = 2, switch = 3, pole = "b" }
)");
    rack.close();
  }
  QString rack_error;
  if (!dialog.OpenRack(rack.fileName(), &rack_error)) {
    (void)std::printf("could not open the screenshots' rack: %s\n", qPrintable(rack_error));
    ok = false;
  }
  if (orvalis::CardPanelWindow* panel = open_panel("10.77.1.3", "::1.2::")) {
    auto* matrix = panel->findChild<QTableView*>(QStringLiteral("grid1"));
    auto* bank = panel->findChild<QTableView*>(QStringLiteral("grid2"));
    for (auto [row, column] : {std::pair{0, 0}, {1, 4}, {3, 9}, {6, 15}}) {
      emit matrix->clicked(matrix->model()->index(row, column));
    }
    for (int bit : {2, 5, 6, 11}) emit bank->clicked(bank->model()->index(0, bit));
    settle(panel);
    ok = Save(panel, out + "/panel.png") && ok;
    // Two changes waiting for the card, the matrix's current cell focused.
    api.gate.Shut();
    emit matrix->clicked(matrix->model()->index(2, 6));
    emit bank->clicked(bank->model()->index(0, 5));
    panel->activateWindow();
    matrix->setFocus();
    matrix->setCurrentIndex(matrix->model()->index(2, 6));
    RunUntil([&] { return api.gate.Waiting() == 1; });
    QApplication::processEvents();
    ok = Save(panel, out + "/panel-pending.png") && ok;
    // The first got no answer: the second is not sent, the unit is asked
    // again (and waits at the gate).
    api.gate.Release(false);
    RunUntil([&] {
      return panel->StatusText().contains(QLatin1String("does not answer")) &&
             api.gate.Waiting() == 1;
    });
    QApplication::processEvents();
    ok = Save(panel, out + "/panel-silent.png") && ok;
    api.gate.Release(true);
    RunUntil([&] { return panel->StatusText().contains(QLatin1String("answers again")); });
    clear_and_close(panel);
  }
  // The second unit's switch card (a switch bank, a multiplexer) and its
  // card with an attenuator, a supply and a resistor.
  if (orvalis::CardPanelWindow* panel = open_panel("10.77.1.2", "::1.5::")) {
    auto* bank = panel->findChild<QTableView*>(QStringLiteral("grid1"));
    auto* mux = panel->findChild<QTableView*>(QStringLiteral("grid2"));
    for (int bit : {0, 7, 8}) emit bank->clicked(bank->model()->index(0, bit));
    emit mux->clicked(mux->model()->index(0, 3));
    save_and_close(panel, QStringLiteral("/panel-switches.png"));
  }
  if (orvalis::CardPanelWindow* panel = open_panel("10.77.1.2", "::2.3::")) {
    panel->findChild<QDoubleSpinBox*>(QStringLiteral("value1"))->setValue(6);
    panel->findChild<QDoubleSpinBox*>(QStringLiteral("value2"))->setValue(12.5);
    panel->findChild<QCheckBox*>(QStringLiteral("enabled2"))->click();
    panel->findChild<QDoubleSpinBox*>(QStringLiteral("value3"))->setValue(470);
    save_and_close(panel, QStringLiteral("/panel-analog.png"));
  }

  // "Why not found?" after a firewall rule of this namespace came to drop
  // the units' echo connections back to port 9999: the search finds none of
  // the three units found before.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the renderer's one thread, a fixed command
  if (std::system("nft add table inet shot && nft add chain inet shot in "
                  "'{ type filter hook input priority 0; }' && "
                  "nft add rule inet shot in tcp dport 9999 drop") == 0) {
    dialog.findChild<QPushButton*>("findButton")->click();
    settled(dialog);
    QEventLoop explained;
    auto* why = dialog.findChild<orvalis::WhyNotFound*>();
    QObject::connect(why, &orvalis::WhyNotFound::Finished, &explained, &QEventLoop::quit);
    dialog.findChild<QPushButton*>("whyNotFoundButton")->click();
    QTimer::singleShot(5000, &explained, &QEventLoop::quit);
    explained.exec();
    QApplication::processEvents();
    output->scrollToTop();
    QApplication::processEvents();
    ok = Save(&dialog, out + "/why-not-found.png") && ok;
    (void)std::system("nft delete table inet shot");  // NOLINT(concurrency-mt-unsafe)
  } else {
    (void)std::printf("no nft here: why-not-found.png not rendered\n");
  }

  QFont large = QApplication::font();
  large.setPointSizeF(large.pointSizeF() * 1.5);
  QApplication::setFont(large);
  orvalis::FinderDialog big(api, [](const QUrl&) {});
  big.show();
  QApplication::processEvents();
  ok = Save(&big, out + "/start-large.png") && ok;

  dialog.done(0);
  big.done(0);
  host.Stop();
  return ok ? 0 : 1;
}
