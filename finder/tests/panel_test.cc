// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Cards' front panels opened from the finder's output list and driven
// through their controls against a simulated unit, on a private network
// this process makes for itself before any thread starts. What a panel set
// is read back through a session of the test's own (the card opened for
// reading) and from the simulator, never from the panel. A panel's card
// calls run on a thread of its own: the tests wait for their answers, and
// hold them at a gate (GatedUnitApi) to see what waits.
#include <korva.h>
#include <sarna.h>
#include <signal.h>
#include <sys/wait.h>
#include <tavren.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/unit_api.h"
#include "finder/dialog/card_panel_window.h"
#include "finder/dialog/finder_dialog.h"
#include "finder/tests/gated_unit_api.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"

namespace {

using orvalis::CardPanelWindow;
using orvalis::FinderDialog;

// Opens the finder's card panels with synthesized mouse and key events and checks what they did
// against a simulated unit running in this process. main builds the network and leaves its error
// text in this string; init skips the test while it is non-empty. QtTest then runs each private
// slot between init and cleanup, which build and tear down the dialog and the simulator. A test
// starts its units, opens panels by their line in the output list, finds controls by object name,
// and compares the panel with the simulator or a second library session. Prompts and menus block
// their caller, so their answers are queued before the action that raises them.
std::string lab_error = "not set up";

// Columns come before rows, so Kind(kMatrix, 8, 4) is a matrix of 4 rows and 8 columns. Bit-wide
// kinds leave rows at 1.
sim::SubUnitDesign Kind(sim::SubKind kind, uint32_t columns, uint32_t rows = 1) {
  return {.kind = kind, .rows = rows, .columns = columns};
}

// Cards differ by slot, since the bus is fixed at 1. Reader finds its card by that pair, and
// OpenByDoubleClick matches a panel to its list line by it.
sim::CardDesign Card(uint32_t slot, std::string id, std::vector<sim::SubUnitDesign> outputs) {
  sim::CardDesign card;
  card.type = 40;
  card.bus = 1;
  card.slot = slot;
  card.id = std::move(id);
  card.outputs = std::move(outputs);
  return card;
}

// The demo's kinds of card: switches with an input, a matrix, and an
// attenuator, a supply and a resistor on one card.
std::vector<sim::CardDesign> MixedCards() {
  sim::CardDesign switches = Card(3, "40-110-008,SW8001,1.02",
                                  {Kind(sim::SubKind::kSwitch, 8), Kind(sim::SubKind::kMux, 8)});
  sim::SubUnitDesign input = Kind(sim::SubKind::kInput, 8);
  // 0x5A is 0101 1010 in binary. Counting from 1 at the low end, bits 2, 4, 5 and 7 are on, so the
  // first cell of the input grid starts off and the second starts on.
  input.input_value = 0x5A;
  switches.inputs = {input};
  // The column count is 0 because an attenuator's size is given by its pads and step below.
  sim::SubUnitDesign atten = Kind(sim::SubKind::kAttenuator, 0);
  atten.pads = 6;
  atten.step_db = 1.0;
  sim::SubUnitDesign psu = Kind(sim::SubKind::kPsu, 1);
  psu.max_volts = 30;
  psu.max_amps = 1;
  sim::SubUnitDesign res = Kind(sim::SubKind::kResistor, 1);
  res.max_ohms = 1000;
  // The half-ohm step is what lets a test ask for a value between steps and see it rounded.
  res.step_ohms = 0.5;
  return {switches, Card(4, "40-520-204,MX2401,1.10", {Kind(sim::SubKind::kMatrix, 8, 4)}),
          Card(5, "41-000-050,AT5001,2.01", {atten, psu, res})};
}

// A session of the test's own with one card open for reading.
class Reader {
 public:
  // The card is opened only once the session is connected. If either call fails card_ stays 0,
  // which ok() reports. Opening for reading works while a panel holds the same card, which is what
  // lets a test check a panel from outside. The slot comes before the bus in the arguments.
  Reader(const sim::UnitEndpoints& unit, uint32_t slot, uint32_t bus = 1) {
    if (TAVREN_Connect(0, unit.address.c_str(), unit.session_port, 1000, &sid_) == 0) {
      KORVA_OpenSpecifiedCardForRead(sid_, bus, slot, &card_);
    }
  }
  // The card is closed before its session, since closing it needs the session id. An id of 0 means
  // that step never succeeded and there is nothing to undo.
  ~Reader() {
    if (card_ != 0) KORVA_CloseSpecifiedCard(sid_, card_);
    if (sid_ != 0) TAVREN_Disconnect(sid_);
  }
  // A copy would hold the same ids and close the card and session a second time.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return card_ != 0; }
  // Sub-units and bits count from 1, unlike the grid's cells. A failed call gives 2, which is
  // neither open nor closed, so a comparison with 0 or with 1 fails instead of passing by
  // accident.
  uint32_t Bit(uint32_t sub, uint32_t bit) {
    uint32_t state = 2;
    return KORVA_ViewBit(sid_, card_, sub, bit, &state) == 0 ? state : 2;
  }
  uint32_t Crosspoint(uint32_t sub, uint32_t row, uint32_t column) {
    uint32_t state = 2;
    return KORVA_ViewCrosspoint(sid_, card_, sub, row, column, &state) == 0 ? state : 2;
  }
  // The start value of -1 is no valid attenuation, so it fails the comparison if the call leaves
  // it untouched. Volts and Ohms use the same device.
  double Attenuation(uint32_t sub) {
    float db = -1;
    KORVA_AttenGetAttenuation(sid_, card_, sub, &db);
    return db;
  }
  double Volts(uint32_t sub) {
    double volts = -1;
    KORVA_PsuGetVoltage(sid_, card_, sub, &volts);
    return volts;
  }
  // There is no separate "on" flag to read: the supply counts as on when its status lacks the
  // inhibited bit.
  bool SupplyOn(uint32_t sub) {
    return (KORVA_SubStatus(sid_, card_, sub) & KORVA_STAT_PSU_INHIBITED) == 0;
  }
  double Ohms(uint32_t sub) {
    double ohms = -1;
    KORVA_ResGetResistance(sid_, card_, sub, &ohms);
    return ohms;
  }

 private:
  uint32_t sid_ = 0;
  uint32_t card_ = 0;
};

// Reads the accessible name straight from the model, so it checks what the model offers and not
// the text the cell displays.
QString Name(const QModelIndex& cell) { return cell.data(Qt::AccessibleTextRole).toString(); }

CardPanelWindow* PanelOf(QWidget* control) {
  return qobject_cast<CardPanelWindow*>(control->window());
}

// Until every change of the panel has the card's answer.
bool Settled(CardPanelWindow* panel) {
  return QTest::qWaitFor([&] { return !panel->controller().ChangePending(); }, 10000);
}

}  // namespace

class PanelTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void eachKindSetsAndReadsBackThroughASeparateSession();
  void refusedChangeRestoresTheControl();
  void closePromptClearsByDefault_data();
  void closePromptClearsByDefault();
  void quittingTheFinderAsksEachPanel();
  void destroyingTheFinderClosesItsPanelsCards();
  void tabReachesEveryControl();
  void walkAndPanelNeverShareAUnit();
  void cardOpenElsewhereGivesTheLibrarysMessage();
  void bigMatrixRepaintsOnlyTheChange();
  void channelNamesShowWhereGiven();
  void rackFileNamesChannelsOfOpenAndNewPanels();
  void demoUnitsEveryCardSetAndLeftClear();
  void accessibleTogglesDoWhatAClickDoes();
  void aWaitingCellShowsItAndASecondClickIsQueued();
  void closingWhileAChangeWaitsCarriesOutTheChoiceAfterIt();
  void theFindersOtherWorkNeverWaitsOnAPanel();
  void aUnitThatDoesNotAnswerIsSaidSoAndChangesWait();
  void theFocusedCellIsFramed();
  void aValueBeingTypedIsNotWrittenOver();
  void sharedRackShowsOthersChangesLive();

 private:
  // Starts one unit with `cards`, searches and selects it: the output list
  // then lists its cards, one line each from line 0.
  void StartUnit(std::vector<sim::CardDesign> cards);
  // Starts the units of `config` and searches: the unit list then holds
  // the header and `units` lines.
  void StartUnits(sim::HostConfig config, int units);
  // Sets one value of every section of `panel` (the first bit, one step,
  // a voltage and the output on, a resistance) and checks that each shows
  // as the card confirmed it.
  void SetEverySection(CardPanelWindow* panel);
  // Until the dialog's search, reports and switch test steps asked have
  // ended (each runs on a thread of its own).
  void Settle() {
    QElapsedTimer waited;
    waited.start();
    while (dialog_->work().busy() && waited.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QVERIFY(!dialog_->work().busy());
  }
  // Selects the unit's line in the unit list: its cards are listed.
  void SelectUnit(const std::string& address) {
    for (int line = 1; line < unit_list_->count(); ++line) {
      if (unit_list_->item(line)->text().startsWith(QString::fromStdString(address) + '\t')) {
        unit_list_->setCurrentRow(line);
        Settle();
      }
    }
  }
  // Opens the panel of the card on output line `line` by a double click.
  CardPanelWindow* OpenByDoubleClick(int line);
  CardPanelWindow* OnlyPanel() {
    const std::vector<CardPanelWindow*> panels = dialog_->FrontPanels();
    return panels.size() == 1 ? panels.front() : nullptr;
  }
  static QTableView* Grid(CardPanelWindow* panel, int section) {
    return panel->findChild<QTableView*>(QStringLiteral("grid%1").arg(section));
  }
  // A click on a cell, and the card's answer.
  static void Toggle(QTableView* grid, int row, int column) {
    Click(grid, row, column);
    QVERIFY(Settled(PanelOf(grid)));
  }
  static void Click(QTableView* grid, int row, int column) {
    const QModelIndex cell = grid->model()->index(row, column);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
  }
  static bool Waiting(QTableView* grid, int row, int column) {
    return grid->model()->index(row, column).data(orvalis::BitGridModel::kPendingRole).isValid();
  }
  static bool On(QTableView* grid, int row, int column) {
    return grid->model()->index(row, column).data(Qt::BackgroundRole).isValid();
  }
  // Answers the close prompt, when one comes, by pressing `button` (or
  // Enter when empty), and notes that it came.
  void AnswerPrompt(const QString& button) {
    QTimer::singleShot(0, this, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      prompted_ = box->text();
      if (button.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Return);
      } else {
        for (QAbstractButton* b : box->buttons()) {
          if (b->text() == button) b->click();
        }
      }
    });
  }
  QStringList Output() const {
    QStringList lines;
    for (int i = 0; i < output_list_->count(); ++i) lines << output_list_->item(i)->text();
    return lines;
  }

  orvalis::testing::GatedUnitApi api_;
  std::unique_ptr<FinderDialog> dialog_;
  std::unique_ptr<sim::UnitHost> host_;
  // These two lists belong to dialog_ and are looked up again by init. They must not be used once
  // dialog_ has been reset.
  QListWidget* unit_list_ = nullptr;
  QListWidget* output_list_ = nullptr;
  // The text of the last close prompt answered, or empty if none came. A test that checks for
  // silence clears it first.
  QString prompted_;
};

void PanelTest::init() {
  // An unusable network skips the test instead of failing it, with the reason in the log.
  if (!lab_error.empty()) QSKIP(("no private network: " + lab_error).c_str());
  dialog_ = std::make_unique<FinderDialog>(api_, [](const QUrl&) {});
  unit_list_ = dialog_->findChild<QListWidget*>("unitList");
  output_list_ = dialog_->findChild<QListWidget*>("outputList");
  prompted_.clear();
  dialog_->show();
  // Clicks are aimed by the geometry of list items and cells, so the window has to be shown and
  // laid out before a test goes on.
  QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
}

void PanelTest::cleanup() {
  // Nothing waits at the gate any more; panels left open are left as set:
  // the simulator goes with them.
  api_.gate.Release(true);
  api_.GateOnly({});
  for (CardPanelWindow* panel :
       dialog_ ? dialog_->FrontPanels() : std::vector<CardPanelWindow*>{}) {
    AnswerPrompt(QStringLiteral("Leave as set"));
    panel->close();
  }
  dialog_.reset();
  host_.reset();
}

void PanelTest::StartUnit(std::vector<sim::CardDesign> cards) {
  sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress("10.77.1.1", 0));
  unit.cards = std::move(cards);
  sim::HostConfig config;
  config.units = {unit};
  StartUnits(std::move(config), 1);
  unit_list_->setCurrentRow(1);
  Settle();
  QVERIFY(output_list_->count() >= 1);
}

void PanelTest::StartUnits(sim::HostConfig config, int units) {
  config.udp_port = 9999;
  host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
  host_->Start();
  QTest::mouseClick(dialog_->findChild<QPushButton*>("findButton"), Qt::LeftButton);
  Settle();
  QCOMPARE(unit_list_->count(), units + 1);
}

void PanelTest::SetEverySection(CardPanelWindow* panel) {
  const std::vector<orvalis::PanelSection>& sections = panel->controller().sections();
  for (size_t i = 0; i < sections.size(); ++i) {
    const orvalis::PanelSection& s = sections[i];
    const QString what = QString::fromStdString(s.Heading());
    switch (s.kind) {
      case orvalis::SectionKind::kSwitch:
      case orvalis::SectionKind::kMux:
      case orvalis::SectionKind::kMatrix:
      case orvalis::SectionKind::kOther: {
        QTableView* grid = Grid(panel, int(i + 1));
        QVERIFY2(grid != nullptr, qPrintable(what));
        Toggle(grid, 0, 0);
        QVERIFY2(On(grid, 0, 0), qPrintable(what));
        QVERIFY2(s.Bit(1), qPrintable(what));
        break;
      }
      case orvalis::SectionKind::kAttenuator:
      case orvalis::SectionKind::kPsu:
      case orvalis::SectionKind::kResistor: {
        auto* box = panel->findChild<QDoubleSpinBox*>(QStringLiteral("value%1").arg(s.sub));
        QVERIFY2(box != nullptr, qPrintable(what));
        const double wanted = s.kind == orvalis::SectionKind::kAttenuator ? s.step : s.maximum / 2;
        box->setValue(wanted);
        QVERIFY(Settled(panel));
        QCOMPARE(s.value, wanted);
        QCOMPARE(box->value(), wanted);
        if (s.kind == orvalis::SectionKind::kPsu) {
          auto* enabled = panel->findChild<QCheckBox*>(QStringLiteral("enabled%1").arg(s.sub));
          QTest::mouseClick(enabled, Qt::LeftButton);
          QVERIFY(Settled(panel));
          QVERIFY2(s.enabled && enabled->isChecked(), qPrintable(what));
        }
        break;
      }
      case orvalis::SectionKind::kInput:
      case orvalis::SectionKind::kNote:
        break;
    }
    if (s.kind != orvalis::SectionKind::kInput) {
      QCOMPARE(panel->StatusText(), QString("Sub-unit %1: confirmed by the card").arg(s.sub));
    }
  }
}

CardPanelWindow* PanelTest::OpenByDoubleClick(int line) {
  QListWidgetItem* item = output_list_->item(line);
  if (item == nullptr) return nullptr;
  const QPoint at = output_list_->visualItemRect(item).center();
  // As the window system sends it: a click, then the second press as a
  // double click.
  QTest::mouseClick(output_list_->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(output_list_->viewport(), Qt::LeftButton, {}, at);
  // The card opens on the panel's thread: the panel shows once it has, or
  // goes when it could not.
  const QString line_text = item->text();
  const auto mine = [&]() -> CardPanelWindow* {
    for (CardPanelWindow* panel : dialog_->FrontPanels()) {
      const QString place =
          QStringLiteral("::%1.%2::").arg(panel->card().bus).arg(panel->card().slot);
      if (line_text.contains(place)) return panel;
    }
    return nullptr;
  };
  (void)QTest::qWaitFor([&] { return mine() == nullptr || mine()->isVisible(); }, 10000);
  CardPanelWindow* panel = mine();
  if (panel == nullptr || !panel->isVisible()) return nullptr;
  // Laid out, as a user first sees it.
  if (!QTest::qWaitForWindowExposed(panel)) return nullptr;
  QCoreApplication::processEvents();
  return panel;
}

void PanelTest::eachKindSetsAndReadsBackThroughASeparateSession() {
  StartUnit(MixedCards());
  const sim::UnitEndpoints unit = host_->endpoints()[0];
  QCOMPARE(Output().size(), 3);

  // Switches, multiplexer and input: opened by a double click.
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  QVERIFY(switches->isVisible());
  QCOMPARE(switches->windowTitle(),
           QString("%1 bus 1 slot 3: 40-110-008,SW8001,1.02").arg(unit.address.c_str()));
  Reader read_switches(unit, 3);
  QVERIFY(read_switches.ok());
  QTableView* bank = Grid(switches, 1);
  QCOMPARE(Name(bank->model()->index(0, 2)), QString("Sub-unit 1 bit 3"));
  // As assistive technology reads it: the table's cell, named and described.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(bank);
  QVERIFY(table != nullptr && table->tableInterface() != nullptr);
  QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 2);
  QVERIFY(cell != nullptr);
  QCOMPARE(cell->text(QAccessible::Name), QString("Sub-unit 1 bit 3"));
  QCOMPARE(cell->text(QAccessible::Description), QString("open"));
  Toggle(bank, 0, 2);
  QCOMPARE(read_switches.Bit(1, 3), 1u);
  QVERIFY(On(bank, 0, 2));
  QCOMPARE(table->tableInterface()->cellAt(0, 2)->text(QAccessible::Description),
           QString("closed"));
  QCOMPARE(switches->StatusText(), QString("Sub-unit 1: confirmed by the card"));
  QTableView* mux = Grid(switches, 2);
  QCOMPARE(Name(mux->model()->index(0, 4)), QString("Sub-unit 2 channel 5"));
  Toggle(mux, 0, 1);
  Toggle(mux, 0, 4);  // the card opens channel 2 as it closes channel 5
  QCOMPARE(read_switches.Bit(2, 2), 0u);
  QCOMPARE(read_switches.Bit(2, 5), 1u);
  QVERIFY(!On(mux, 0, 1));
  QVERIFY(On(mux, 0, 4));
  // The input, read only, follows the card within its second.
  QTableView* input = Grid(switches, 3);
  QCOMPARE(Name(input->model()->index(0, 1)), QString("Sub-unit 1 bit 2"));
  QVERIFY(On(input, 0, 1) && !On(input, 0, 0));  // 0x5A
  Toggle(input, 0, 0);
  QVERIFY(!On(input, 0, 0));
  host_->cards(0).SetInputWord(1, 1, 0x01);
  QTRY_VERIFY_WITH_TIMEOUT(On(input, 0, 0) && !On(input, 0, 1), 3000);

  // The matrix: Enter on the list line, then the keyboard in the grid.
  output_list_->setFocus();
  output_list_->setCurrentRow(1);
  QTest::keyClick(output_list_, Qt::Key_Return);
  QVERIFY(dialog_->isVisible());  // Enter opened the panel, not Quit
  QCOMPARE(dialog_->FrontPanels().size(), size_t{2});
  CardPanelWindow* matrix = dialog_->FrontPanels()[1];
  QTRY_VERIFY(matrix->isVisible());
  QCOMPARE(matrix->card().slot, 4u);
  QTableView* grid = Grid(matrix, 1);
  QCOMPARE(grid->model()->headerData(1, Qt::Vertical).toString(), QString("2"));
  QCOMPARE(grid->model()->headerData(7, Qt::Horizontal).toString(), QString("8"));
  QCOMPARE(Name(grid->model()->index(1, 2)), QString("Sub-unit 1 row 2 column 3"));
  grid->setCurrentIndex(grid->model()->index(1, 1));
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Right);
  QTest::keyClick(grid, Qt::Key_Space);
  QVERIFY(Settled(matrix));
  Reader read_matrix(unit, 4);
  QCOMPARE(read_matrix.Crosspoint(1, 2, 3), 1u);
  QVERIFY(On(grid, 1, 2));

  // Attenuator, supply and resistor: from the line's context menu.
  QTimer::singleShot(0, this, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->objectName() == "frontPanelAction") {
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
      }
    }
  });
  const QPoint at = output_list_->visualItemRect(output_list_->item(2)).center();
  emit output_list_->customContextMenuRequested(at);
  QCOMPARE(dialog_->FrontPanels().size(), size_t{3});
  CardPanelWindow* analog = dialog_->FrontPanels()[2];
  QTRY_VERIFY(analog->isVisible());
  Reader read_analog(unit, 5);
  auto* atten = analog->findChild<QDoubleSpinBox*>("value1");
  auto* volts = analog->findChild<QDoubleSpinBox*>("value2");
  auto* enabled = analog->findChild<QCheckBox*>("enabled2");
  auto* ohms = analog->findChild<QDoubleSpinBox*>("value3");
  QVERIFY(atten && volts && enabled && ohms);
  QCOMPARE(atten->accessibleName(), QString("Sub-unit 1 attenuation"));
  QCOMPARE(volts->accessibleName(), QString("Sub-unit 2 voltage"));
  QCOMPARE(enabled->accessibleName(), QString("Sub-unit 2 output enabled"));
  QCOMPARE(ohms->accessibleName(), QString("Sub-unit 3 resistance"));
  QCOMPARE(atten->maximum(), 63.0);  // six pads of 1, 2, ... 32 dB
  atten->setValue(6);
  QVERIFY(Settled(analog));
  QCOMPARE(read_analog.Attenuation(1), 6.0);
  volts->setValue(12.5);
  QTest::mouseClick(enabled, Qt::LeftButton);
  QVERIFY(Settled(analog));
  QCOMPARE(read_analog.Volts(2), 12.5);
  QVERIFY(read_analog.SupplyOn(2));
  QVERIFY(enabled->isChecked());
  // The card takes the nearest step; the box shows what it took.
  ohms->setValue(470.3);
  QVERIFY(Settled(analog));
  QCOMPARE(read_analog.Ohms(3), 470.5);
  QCOMPARE(ohms->value(), 470.5);

  // Buttons, named for assistive technology.
  for (const char* name : {"Refresh", "Clear Card", "Close"}) {
    bool found = false;
    for (auto* button : analog->findChildren<QPushButton*>()) {
      found = found || button->accessibleName() == name;
    }
    QVERIFY2(found, name);
  }
  // Clear Card: every output of the card off, the controls with it.
  QTest::mouseClick(analog->findChild<QPushButton*>("clearCardButton"), Qt::LeftButton);
  QVERIFY(Settled(analog));
  QCOMPARE(analog->StatusText(), QString("Card cleared"));
  QCOMPARE(read_analog.Attenuation(1), 0.0);
  QVERIFY(!read_analog.SupplyOn(2));
  QCOMPARE(atten->value(), 0.0);
  QVERIFY(!enabled->isChecked());
}

void PanelTest::refusedChangeRestoresTheControl() {
  StartUnit(MixedCards());
  CardPanelWindow* analog = OpenByDoubleClick(2);
  QVERIFY(analog != nullptr);
  auto* atten = analog->findChild<QDoubleSpinBox*>("value1");
  atten->setValue(5);
  QVERIFY(Settled(analog));
  QCOMPARE(atten->value(), 5.0);
  // Between the card's steps: refused.
  atten->setValue(2.5);
  QVERIFY(Settled(analog));
  QCOMPARE(analog->StatusText(), QString::fromStdString(api_.CallMessage(20)));
  QCOMPARE(atten->value(), 5.0);
  Reader read_analog(host_->endpoints()[0], 5);
  QCOMPARE(read_analog.Attenuation(1), 5.0);
}

// An empty answer means pressing Enter, so its row shows that clearing is the default. The second
// column tells whether the outputs should be off after the panel has closed.
void PanelTest::closePromptClearsByDefault_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("cleared");
  QTest::newRow("Enter") << QString() << true;
  QTest::newRow("Clear the card") << QString("Clear the card") << true;
  QTest::newRow("Leave as set") << QString("Leave as set") << false;
}

void PanelTest::closePromptClearsByDefault() {
  QFETCH(QString, answer);
  QFETCH(bool, cleared);
  StartUnit(MixedCards());
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  Toggle(Grid(switches, 1), 0, 7);
  // Confirms through the simulator that one output is on, without which no prompt would be due.
  QCOMPARE(host_->cards(0).OutputBitsOn().size(), size_t{1});
  AnswerPrompt(answer);
  QTest::mouseClick(switches->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
  QCOMPARE(prompted_, QString("Outputs of this card are on."));
  // The panel leaves the list some time after it closes, and the simulator may notice the
  // disconnect later still, so both are polled. The card itself must already be closed.
  QTRY_VERIFY(dialog_->FrontPanels().empty());
  QCOMPARE(host_->cards(0).OutputBitsOn().empty(), cleared);
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  QTRY_COMPARE(host_->OpenSessions(0), size_t{0});

  // With nothing on, the panel closes without asking.
  switches = OpenByDoubleClick(1);
  QVERIFY(switches != nullptr);
  prompted_.clear();
  // An answer is queued even though no prompt is expected: if one came, it would be dismissed and
  // recorded instead of blocking the test. processEvents then lets the timer run before prompted_
  // is compared.
  AnswerPrompt(QString());
  switches->close();
  QCoreApplication::processEvents();
  QCOMPARE(prompted_, QString());
  QTRY_VERIFY(dialog_->FrontPanels().empty());
}

void PanelTest::quittingTheFinderAsksEachPanel() {
  StartUnit(MixedCards());
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  Toggle(Grid(switches, 1), 0, 0);
  QVERIFY(OpenByDoubleClick(1) != nullptr);  // nothing on: no question
  QCOMPARE(host_->cards(0).OpenCardCount(), 2u);
  // One answer is enough for two panels, because only the first has an output on.
  AnswerPrompt(QString());
  QTest::mouseClick(dialog_->findChild<QPushButton*>("quitButton"), Qt::LeftButton);
  QCOMPARE(prompted_, QString("Outputs of this card are on."));
  QVERIFY(!dialog_->isVisible());
  QTRY_VERIFY(dialog_->FrontPanels().empty());
  QVERIFY(host_->cards(0).OutputBitsOn().empty());
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  QTRY_COMPARE(host_->OpenSessions(0), size_t{0});
}

void PanelTest::destroyingTheFinderClosesItsPanelsCards() {
  StartUnit(MixedCards());
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  Toggle(Grid(switches, 1), 0, 1);
  // Destroys the dialog without closing its panels, so no prompt runs. cleanup copes with the null
  // pointer this leaves.
  dialog_.reset();
  // Left as set (nobody was asked), but nothing of the finder's left open.
  QCOMPARE(host_->cards(0).OutputBitsOn(), (std::vector<std::array<uint32_t, 3>>{{1, 1, 2}}));
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  QTRY_COMPARE(host_->OpenSessions(0), size_t{0});
}

void PanelTest::tabReachesEveryControl() {
  StartUnit(MixedCards());
  CardPanelWindow* analog = OpenByDoubleClick(2);
  QVERIFY(analog != nullptr);
  // The window's own focus: the offscreen platform need not make the panel
  // the active window.
  analog->findChild<QDoubleSpinBox*>("value1")->setFocus();
  QStringList reached;
  for (int i = 0; i < 8; ++i) {
    QWidget* at = analog->focusWidget();
    QVERIFY(at != nullptr);
    reached << at->accessibleName();
    QTest::keyClick(at, Qt::Key_Tab);
  }
  QCOMPARE(reached, (QStringList{"Sub-unit 1 attenuation", "Sub-unit 2 voltage",
                                 "Sub-unit 2 output enabled", "Sub-unit 3 resistance",
                                 "Open Rack\u2026", "Refresh", "Clear Card", "Close"}));
  // Grids are one tab stop each.
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  Grid(switches, 1)->setFocus();
  reached.clear();
  for (int i = 0; i < 4; ++i) {
    QWidget* at = switches->focusWidget();
    QVERIFY(at != nullptr);
    reached << at->accessibleName();
    QTest::keyClick(at, Qt::Key_Tab);
  }
  QCOMPARE(reached, (QStringList{"Sub-unit 1: SWITCH(8)", "Sub-unit 2: MUX(8)",
                                 "Input sub-unit 1: INPUT(8)", "Open Rack\u2026"}));
  // The arrows step a value on the card.
  auto* atten = analog->findChild<QDoubleSpinBox*>("value1");
  atten->setFocus();
  QTest::keyClick(atten, Qt::Key_Up);
  QTest::keyClick(atten, Qt::Key_Up);
  QVERIFY(Settled(analog));
  Reader read_analog(host_->endpoints()[0], 5);
  QCOMPARE(read_analog.Attenuation(1), 2.0);
  QCOMPARE(atten->value(), 2.0);
}

void PanelTest::walkAndPanelNeverShareAUnit() {
  StartUnit(MixedCards());
  QVERIFY(OpenByDoubleClick(1) != nullptr);
  QTest::mouseClick(dialog_->findChild<QPushButton*>("continuousButton"), Qt::LeftButton);
  Settle();
  QVERIFY(!dialog_->work().walk_running());
  QVERIFY(!dialog_->findChild<QTimer*>("switchTimer")->isActive());
  QCOMPARE(Output().last(),
           QString("A front panel is open on TCPIP::%1::1.4::INST: close it to run the switch "
                   "test on this unit")
               .arg(host_->endpoints()[0].address.c_str()));
  OnlyPanel()->close();
  QTRY_VERIFY(dialog_->FrontPanels().empty());

  // And the other way round: no panel on a unit being walked.
  QTest::mouseClick(dialog_->findChild<QPushButton*>("continuousButton"), Qt::LeftButton);
  Settle();
  QVERIFY(dialog_->work().walk_running());
  output_list_->addItem(
      QString("TCPIP::%1::1.3::INST  40-110-008").arg(host_->endpoints()[0].address.c_str()));
  dialog_->OpenFrontPanel(output_list_->count() - 1);
  QVERIFY(dialog_->FrontPanels().empty());
  QCOMPARE(Output().last(), QString("The switch test is running on %1: stop it to open a front "
                                    "panel")
                                .arg(host_->endpoints()[0].address.c_str()));
}

void PanelTest::cardOpenElsewhereGivesTheLibrarysMessage() {
  StartUnit(MixedCards());
  const sim::UnitEndpoints unit = host_->endpoints()[0];
  uint32_t sid = 0, card = 0;
  QCOMPARE(TAVREN_Connect(0, unit.address.c_str(), unit.session_port, 1000, &sid), 0u);
  QCOMPARE(KORVA_OpenSpecifiedCard(sid, 1, 4, &card), 0u);
  const int lines = output_list_->count();
  QVERIFY(OpenByDoubleClick(1) == nullptr);
  QVERIFY(dialog_->FrontPanels().empty());
  QCOMPARE(output_list_->count(), lines + 1);
  QCOMPARE(Output().last(),
           QString::fromStdString(api_.CallMessage(TAVREN_SERVER_CARD_IN_USE_BY_OTHER)));
  // Without this, the comparison above would also pass if both texts were empty.
  QVERIFY(!Output().last().isEmpty());
  KORVA_CloseSpecifiedCard(sid, card);
  TAVREN_Disconnect(sid);
}

void PanelTest::bigMatrixRepaintsOnlyTheChange() {
  // 64 x 125 is the largest matrix of 64 rows within the card limits;
  // 64 x 128 is beyond them and shows one line instead.
  StartUnit({Card(3, "40-560-001,BIG,1.0",
                  {Kind(sim::SubKind::kMatrix, 125, 64), Kind(sim::SubKind::kMatrix, 128, 64)})});
  QElapsedTimer clock;
  clock.start();
  CardPanelWindow* panel = OpenByDoubleClick(0);
  QVERIFY(panel != nullptr);
  // A generous bound; the benchmark measures it against its goal.
  QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
  auto* note = panel->findChild<QLabel*>("note2");
  QVERIFY(note != nullptr);
  QCOMPARE(note->text(),
           QString("Sub-unit 2: MATRIX(64X128) reports 8192 bits; a sub-unit has at most 8032"));
  QTableView* grid = Grid(panel, 1);
  QCOMPARE(grid->model()->rowCount(), 64);
  QCOMPARE(grid->model()->columnCount(), 125);
  QSignalSpy changed(grid->model(), &QAbstractItemModel::dataChanged);
  grid->scrollTo(grid->model()->index(40, 100));
  Toggle(grid, 40, 100);
  // Once as it waits for the card, once with the card's answer: the one
  // cell each time.
  QCOMPARE(changed.size(), 2);
  for (const QList<QVariant>& signal : changed) {
    QCOMPARE(signal[0].toModelIndex(), grid->model()->index(40, 100));
    QCOMPARE(signal[1].toModelIndex(), grid->model()->index(40, 100));
  }
  QCOMPARE(host_->cards(0).OutputBitsOn(),
           (std::vector<std::array<uint32_t, 3>>{{1, 1, 40 * 125 + 101}}));
}

void PanelTest::channelNamesShowWhereGiven() {
  using orvalis::ChannelAxis;
  // Called for a card to get its names, keyed by sub-unit, axis and a number counting from 1. The
  // flag beside the name marks a source, which the header shows with an arrow and in bold. Lines
  // without an entry keep their number, as column 3 and channel 4 do below.
  dialog_->SetChannelNames([](const orvalis::PanelCard& card) {
    orvalis::ChannelNames names;
    if (card.slot == 4) {
      names[{1, ChannelAxis::kRow, 1}] = {"SRC1", true};
      names[{1, ChannelAxis::kColumn, 2}] = {"DUT2", false};
    } else {
      names[{2, ChannelAxis::kChannel, 3}] = {"ANT", false};
    }
    return names;
  });
  StartUnit(MixedCards());
  CardPanelWindow* matrix = OpenByDoubleClick(1);
  QVERIFY(matrix != nullptr);
  QAbstractItemModel* model = Grid(matrix, 1)->model();
  QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QString("\u25B6 SRC1"));
  QVERIFY(model->headerData(0, Qt::Vertical, Qt::FontRole).value<QFont>().bold());
  QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("DUT2"));
  QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QString("3"));
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  QCOMPARE(Grid(switches, 2)->model()->index(0, 2).data().toString(), QString("ANT"));
  QCOMPARE(Grid(switches, 2)->model()->index(0, 3).data().toString(), QString("4"));
}

// A rack file opened while a panel is open names its lines at once, and a
// panel opened afterwards shows its names from the start; a file with a
// mistake changes nothing and says where the mistake is.
void PanelTest::rackFileNamesChannelsOfOpenAndNewPanels() {
  StartUnit(MixedCards());
  CardPanelWindow* matrix = OpenByDoubleClick(1);
  QVERIFY(matrix != nullptr);
  QAbstractItemModel* grid = Grid(matrix, 1)->model();
  QCOMPARE(grid->headerData(0, Qt::Vertical).toString(), QString("1"));

  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("rack.toml"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // Two channels share switch 3 under different poles, so their names must appear together in the
  // one cell. The matrix names apply to the panel already open, the switch card's to the one
  // opened later.
  file.write(R"(# the bench
[units]
bench = { address = "10.77.1.1" }
[cards]
mx = { unit = "bench", bus = 1, slot = 4 }
sw = { unit = "bench", bus = 1, slot = 3 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
DUT_LONG_NAME = { card = "mx", sub = 1, column = 2 }
LOAD_A = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
ANT = { card = "sw", sub = 2, channel = 4 }
)");
  // Closing writes out what is buffered, so OpenRack reads the whole file.
  file.close();
  QString error;
  QVERIFY2(dialog_->OpenRack(path, &error), qPrintable(error));
  // The model is the one fetched before the file was opened, so the names reached the open panel
  // in place.
  QCOMPARE(grid->headerData(0, Qt::Vertical).toString(), QString("\u25B6 DMM_HI"));
  QCOMPARE(grid->headerData(1, Qt::Horizontal).toString(), QString("DUT_LONG_NAME"));
  // The named column is as wide as its name.
  QHeaderView* columns = Grid(matrix, 1)->horizontalHeader();
  QVERIFY(columns->sectionSize(1) >
          columns->fontMetrics().horizontalAdvance(QStringLiteral("DUT_LONG_NAME")));

  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  QCOMPARE(Grid(switches, 1)->model()->index(0, 2).data().toString(), QString("LOAD_A/LOAD_B"));
  QCOMPARE(Grid(switches, 2)->model()->index(0, 3).data().toString(), QString("ANT"));

  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The misspelt key is on the second line, so the error has to begin with the path followed by
  // ":2:".
  file.write("[units]\nbench = { adress = \"10.77.1.1\" }\n");
  file.close();
  QVERIFY(!dialog_->OpenRack(path, &error));
  QVERIFY2(error.startsWith(path + ":2:"), qPrintable(error));
  QCOMPARE(grid->headerData(0, Qt::Vertical).toString(), QString("\u25B6 DMM_HI"));
}

void PanelTest::demoUnitsEveryCardSetAndLeftClear() {
  // The demo's units, as scripts/demo runs them.
  QFile file(QStringLiteral(LXI_DEMO_UNITS));
  QVERIFY(file.open(QIODevice::ReadOnly));
  sim::HostConfig config = sim::ParseHostConfig(file.readAll().toStdString());
  const int units = int(config.units.size());
  QCOMPARE(units, 3);
  for (sim::UnitConfig& unit : config.units) unit.http_port = unit.http_fallback_port = 0;
  sim::Overrides first;
  first.first_address = "10.77.1.1";
  StartUnits(sim::ApplyOverrides(std::move(config), first), units);
  int cards = 0;
  for (int line = 1; line <= units; ++line) {
    unit_list_->setCurrentRow(line);
    Settle();
    const int listed = output_list_->count();
    for (int card = 0; card < listed; ++card) {
      unit_list_->setCurrentRow(line);  // the card lines again
      Settle();
      CardPanelWindow* panel = OpenByDoubleClick(card);
      QVERIFY2(panel != nullptr, qPrintable(output_list_->item(card)->text()));
      SetEverySection(panel);
      QVERIFY(panel->controller().AnyOutputOn());
      AnswerPrompt(QString());
      panel->close();
      QTRY_VERIFY(dialog_->FrontPanels().empty());
      ++cards;
    }
  }
  QCOMPARE(cards, 6);
  // Nothing left on, open or connected on any unit.
  for (size_t unit = 0; unit < size_t(units); ++unit) {
    QVERIFY(host_->cards(unit).OutputBitsOn().empty());
    QCOMPARE(host_->cards(unit).OpenCardCount(), 0u);
    QTRY_COMPARE(host_->OpenSessions(unit), size_t{0});
  }
  // Every value back to a cleared card's, read through a session of the
  // test's own.
  Reader attenuator_and_supply(host_->endpoints()[1], 1, 2), resistor(host_->endpoints()[1], 3, 2),
      supplies(host_->endpoints()[2], 1, 1);
  QVERIFY(attenuator_and_supply.ok() && resistor.ok() && supplies.ok());
  QCOMPARE(attenuator_and_supply.Attenuation(1), 0.0);
  QCOMPARE(attenuator_and_supply.Volts(2), 0.0);
  QVERIFY(!attenuator_and_supply.SupplyOn(2));
  QCOMPARE(resistor.Ohms(1), 0.0);
  for (uint32_t sub : {1u, 2u}) {
    QCOMPARE(supplies.Volts(sub), 0.0);
    QVERIFY(!supplies.SupplyOn(sub));
  }
}

void PanelTest::accessibleTogglesDoWhatAClickDoes() {
  StartUnit(MixedCards());
  const sim::UnitEndpoints unit = host_->endpoints()[0];
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  Reader read(unit, 3);
  QTableView* bank = Grid(switches, 1);
  // As assistive technology sees the grid: a table of check boxes.
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(bank);
  QVERIFY(table != nullptr && table->tableInterface() != nullptr);
  QCOMPARE(table->role(), QAccessible::Table);
  QCOMPARE(table->childCount(), 8);
  QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 3);
  QVERIFY(cell != nullptr);
  QCOMPARE(table->child(3), cell);
  QCOMPARE(table->indexOfChild(cell), 3);
  QCOMPARE(cell->parent(), table);
  QCOMPARE(cell->role(), QAccessible::CheckBox);
  QCOMPARE(cell->text(QAccessible::Name), QString("Sub-unit 1 bit 4"));
  QVERIFY(cell->state().checkable);
  QVERIFY(!cell->state().checked && !cell->state().busy && !cell->state().readOnly);
  const QString toggle = QAccessibleActionInterface::toggleAction();
  QCOMPARE(cell->actionInterface()->actionNames().value(0), toggle);
  // Its default action is a click: the call, the read-back, the state.
  cell->actionInterface()->doAction(toggle);
  QVERIFY(cell->state().busy);
  QVERIFY(!cell->state().checked);
  QVERIFY(Settled(switches));
  QVERIFY(cell->state().checked && !cell->state().busy);
  QCOMPARE(read.Bit(1, 4), 1u);
  QVERIFY(On(bank, 0, 3));
  QCOMPARE(switches->StatusText(), QString("Sub-unit 1: confirmed by the card"));
  cell->actionInterface()->doAction(toggle);
  QVERIFY(Settled(switches));
  QVERIFY(!cell->state().checked);
  QCOMPARE(read.Bit(1, 4), 0u);
  // SetFocus makes it the grid's current cell.
  cell->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  QCOMPARE(bank->currentIndex(), bank->model()->index(0, 3));
  // A multiplexer channel likewise.
  QAccessibleInterface* channel =
      QAccessible::queryAccessibleInterface(Grid(switches, 2))->tableInterface()->cellAt(0, 4);
  QCOMPARE(channel->text(QAccessible::Name), QString("Sub-unit 2 channel 5"));
  channel->actionInterface()->doAction(toggle);
  QVERIFY(Settled(switches));
  QVERIFY(channel->state().checked);
  QCOMPARE(read.Bit(2, 5), 1u);
  // An input's cells are read only: nothing to toggle.
  QAccessibleInterface* input =
      QAccessible::queryAccessibleInterface(Grid(switches, 3))->tableInterface()->cellAt(0, 1);
  QVERIFY(input->state().readOnly);
  QVERIFY(input->state().checked);  // 0x5A: bit 2 on
  QVERIFY(!input->actionInterface()->actionNames().contains(toggle));

  // A crosspoint.
  CardPanelWindow* matrix = OpenByDoubleClick(1);
  QVERIFY(matrix != nullptr);
  Reader read_matrix(unit, 4);
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(Grid(matrix, 1));
  QCOMPARE(grid->tableInterface()->rowCount(), 4);
  QCOMPARE(grid->tableInterface()->columnCount(), 8);
  QCOMPARE(grid->tableInterface()->rowDescription(1), QString("2"));
  QAccessibleInterface* crosspoint = grid->tableInterface()->cellAt(1, 2);
  QCOMPARE(crosspoint->text(QAccessible::Name), QString("Sub-unit 1 row 2 column 3"));
  QCOMPARE(crosspoint->tableCellInterface()->rowIndex(), 1);
  QCOMPARE(crosspoint->tableCellInterface()->columnIndex(), 2);
  crosspoint->actionInterface()->doAction(toggle);
  QVERIFY(Settled(matrix));
  QVERIFY(crosspoint->state().checked);
  QCOMPARE(read_matrix.Crosspoint(1, 2, 3), 1u);

  // Output enabled: checked as the card confirmed it, Toggle a click.
  CardPanelWindow* analog = OpenByDoubleClick(2);
  QVERIFY(analog != nullptr);
  Reader read_analog(unit, 5);
  QAccessibleInterface* enabled =
      QAccessible::queryAccessibleInterface(analog->findChild<QCheckBox*>("enabled2"));
  QCOMPARE(enabled->role(), QAccessible::CheckBox);
  QCOMPARE(enabled->text(QAccessible::Name), QString("Sub-unit 2 output enabled"));
  QVERIFY(!enabled->state().checked);
  QCOMPARE(enabled->actionInterface()->actionNames().value(0), toggle);
  enabled->actionInterface()->doAction(toggle);
  QVERIFY(enabled->state().busy);
  QVERIFY(!enabled->state().checked);
  QVERIFY(Settled(analog));
  QVERIFY(enabled->state().checked && !enabled->state().busy);
  QVERIFY(read_analog.SupplyOn(2));
  // The values through the value interface.
  QAccessibleInterface* attenuation =
      QAccessible::queryAccessibleInterface(analog->findChild<QDoubleSpinBox*>("value1"));
  QVERIFY(attenuation->valueInterface() != nullptr);
  QCOMPARE(attenuation->valueInterface()->maximumValue().toDouble(), 63.0);
  attenuation->valueInterface()->setCurrentValue(7.0);
  QVERIFY(Settled(analog));
  QCOMPARE(read_analog.Attenuation(1), 7.0);
  QCOMPARE(attenuation->valueInterface()->currentValue().toDouble(), 7.0);
}

void PanelTest::aWaitingCellShowsItAndASecondClickIsQueued() {
  StartUnit(MixedCards());
  CardPanelWindow* matrix = OpenByDoubleClick(1);
  QVERIFY(matrix != nullptr);
  QTableView* grid = Grid(matrix, 1);
  const int changes = api_.Changes();
  api_.gate.Shut();
  Click(grid, 1, 2);
  QVERIFY(QTest::qWaitFor([&] { return api_.gate.Waiting() == 1; }, 5000));
  const QModelIndex cell = grid->model()->index(1, 2);
  QVERIFY(Waiting(grid, 1, 2));
  QCOMPARE(cell.data(orvalis::BitGridModel::kPendingRole).toBool(), true);
  QVERIFY(!On(grid, 1, 2));
  QCOMPARE(cell.data(Qt::AccessibleDescriptionRole).toString(),
           QString("open, closing: waiting for the card"));
  QCOMPARE(matrix->StatusText(), QString("Sub-unit 1: waiting for the card"));
  QAccessibleInterface* accessible =
      QAccessible::queryAccessibleInterface(grid)->tableInterface()->cellAt(1, 2);
  QVERIFY(accessible->state().busy && !accessible->state().checked);
  // The window answers meanwhile: the arrows move the current cell.
  grid->setFocus();
  grid->setCurrentIndex(grid->model()->index(0, 0));
  QTest::keyClick(grid, Qt::Key_Right);
  QCOMPARE(grid->currentIndex(), grid->model()->index(0, 1));
  // A second click on the waiting cell is queued, asking it open again.
  Click(grid, 1, 2);
  QCOMPARE(cell.data(orvalis::BitGridModel::kPendingRole).toBool(), false);
  QCOMPARE(api_.gate.Waiting(), 1);
  api_.gate.Release(true);
  QVERIFY(Settled(matrix));
  QCOMPARE(api_.Changes() - changes, 2);
  QVERIFY(!Waiting(grid, 1, 2));
  QVERIFY(!On(grid, 1, 2));
  QVERIFY(!accessible->state().busy && !accessible->state().checked);
  Reader read(host_->endpoints()[0], 4);
  QCOMPARE(read.Crosspoint(1, 2, 3), 0u);
  QVERIFY(host_->cards(0).OutputBitsOn().empty());
}

void PanelTest::closingWhileAChangeWaitsCarriesOutTheChoiceAfterIt() {
  StartUnit(MixedCards());
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  const int changes = api_.Changes();
  api_.gate.Shut();
  Click(Grid(switches, 1), 0, 4);
  QVERIFY(QTest::qWaitFor([&] { return api_.gate.Waiting() == 1; }, 5000));
  AnswerPrompt(QString("Clear the card"));
  QTest::mouseClick(switches->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
  QCOMPARE(prompted_, QString("A change of this card's outputs is waiting for the card."));
  // Gone from the screen, but the card stays the panel's until the change
  // has ended and the card is cleared: no switch test on the unit yet.
  QVERIFY(!switches->isVisible());
  QCOMPARE(dialog_->FrontPanels().size(), size_t{1});
  QTest::mouseClick(dialog_->findChild<QPushButton*>("continuousButton"), Qt::LeftButton);
  Settle();
  QVERIFY(!dialog_->work().walk_running());
  dialog_->OpenFrontPanel(0);
  QCOMPARE(Output().last(),
           QString("The front panel of TCPIP::%1::1.3::INST is closing: open it again once it has "
                   "closed")
               .arg(host_->endpoints()[0].address.c_str()));
  api_.gate.Release(true);
  QTRY_VERIFY(dialog_->FrontPanels().empty());
  QCOMPARE(api_.Changes() - changes, 1);
  QVERIFY(host_->cards(0).OutputBitsOn().empty());
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  QTRY_COMPARE(host_->OpenSessions(0), size_t{0});
}

void PanelTest::theFindersOtherWorkNeverWaitsOnAPanel() {
  sim::HostConfig config;
  for (uint32_t n = 0; n < 2; ++n) {
    sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress("10.77.1.1", n));
    unit.cards = MixedCards();
    config.units.push_back(unit);
  }
  StartUnits(std::move(config), 2);
  SelectUnit(host_->endpoints()[0].address);
  CardPanelWindow* panel = OpenByDoubleClick(0);
  QVERIFY(panel != nullptr);
  // The gate holds the panel's unit alone: the second unit's card reads go
  // through while the panel's change waits.
  api_.GateOnly(host_->endpoints()[0].address);
  api_.gate.Shut();
  Click(Grid(panel, 1), 0, 0);
  QVERIFY(QTest::qWaitFor([&] { return api_.gate.Waiting() == 1; }, 5000));
  // While the panel's change waits: a search, the second unit's cards, its
  // diagnostics, and a switch test on it.
  QTest::mouseClick(dialog_->findChild<QPushButton*>("findButton"), Qt::LeftButton);
  Settle();
  QCOMPARE(unit_list_->count(), 3);
  const QString second = QString::fromStdString(host_->endpoints()[1].address);
  SelectUnit(host_->endpoints()[1].address);
  QVERIFY2(Output().size() == 3, qPrintable(Output().join('\n')));
  QVERIFY(Output().first().contains(second));
  QTest::mouseClick(dialog_->findChild<QPushButton*>("diagnosticsButton"), Qt::LeftButton);
  Settle();
  QVERIFY(Output().join('\n').contains("Diagnostic"));
  QTest::mouseClick(dialog_->findChild<QPushButton*>("continuousButton"), Qt::LeftButton);
  Settle();
  QVERIFY(dialog_->work().walk_running());
  QTRY_VERIFY(host_->cards(1).OutputBitsOn().size() == 1);
  QTest::mouseClick(dialog_->findChild<QPushButton*>("stopButton"), Qt::LeftButton);
  Settle();
  QVERIFY(!dialog_->work().walk_running());
  QVERIFY(host_->cards(1).OutputBitsOn().empty());
  QCOMPARE(api_.gate.Waiting(), 1);  // all of it while the change waited
  api_.gate.Release(true);
  QVERIFY(Settled(panel));
  QCOMPARE(host_->cards(0).OutputBitsOn(), (std::vector<std::array<uint32_t, 3>>{{1, 1, 1}}));
}

void PanelTest::aUnitThatDoesNotAnswerIsSaidSoAndChangesWait() {
  StartUnit(MixedCards());
  const QString address = QString::fromStdString(host_->endpoints()[0].address);
  CardPanelWindow* switches = OpenByDoubleClick(0);
  QVERIFY(switches != nullptr);
  QTableView* bank = Grid(switches, 1);
  api_.gate.Shut();
  Click(bank, 0, 4);
  QVERIFY(QTest::qWaitFor([&] { return api_.gate.Waiting() == 1; }, 5000));
  // No answer in the change's time-out; asked again, the unit is silent yet.
  api_.gate.Release(false);
  QVERIFY(QTest::qWaitFor(
      [&] {
        return switches->StatusText().contains(QLatin1String("does not answer")) &&
               api_.gate.Waiting() == 1;
      },
      5000));
  QCOMPARE(switches->StatusText(),
           QString("%1 does not answer (%2); asking it again, and no change is sent meanwhile")
               .arg(address, QString::fromStdString(api_.CallMessage(TAVREN_RECEIVE_FAILED))));
  // What the card did with it is not known: it still waits.
  QVERIFY(Waiting(bank, 0, 4));
  // Further changes are refused, visibly.
  Click(bank, 0, 5);
  QCOMPARE(switches->StatusText(), address + " does not answer: the change was not sent");
  QVERIFY(!Waiting(bank, 0, 5));
  QTest::mouseClick(switches->findChild<QPushButton*>("clearCardButton"), Qt::LeftButton);
  QCOMPARE(switches->StatusText(), address + " does not answer: the change was not sent");
  // The unit answers again: everything is read back.
  api_.gate.Release(true);
  QVERIFY(QTest::qWaitFor(
      [&] { return switches->StatusText().contains(QLatin1String("answers again")); }, 5000));
  QCOMPARE(switches->StatusText(),
           address + " answers again: every section read back from the card");
  QVERIFY(!Waiting(bank, 0, 4));
  QVERIFY(!On(bank, 0, 4));  // the change never reached it
  Reader read(host_->endpoints()[0], 3);
  QCOMPARE(read.Bit(1, 5), 0u);
  QCOMPARE(read.Bit(1, 6), 0u);
  Toggle(bank, 0, 4);
  QVERIFY(On(bank, 0, 4));
  QCOMPARE(read.Bit(1, 5), 1u);
}

void PanelTest::theFocusedCellIsFramed() {
  StartUnit(MixedCards());
  CardPanelWindow* matrix = OpenByDoubleClick(1);
  QVERIFY(matrix != nullptr);
  QTableView* grid = Grid(matrix, 1);
  QApplication::setActiveWindow(matrix);
  grid->setFocus();
  QVERIFY(QTest::qWaitFor([&] { return grid->hasFocus(); }, 5000));
  Toggle(grid, 2, 5);  // a closed cell beside, for contrast
  grid->setCurrentIndex(grid->model()->index(2, 3));
  const QImage image = grid->viewport()->grab().toImage();
  const auto left_edge = [&](int column) {
    const QRect cell = grid->visualRect(grid->model()->index(2, column));
    return image.pixelColor(cell.left() + 1, cell.center().y());
  };
  const QColor frame(0x1f, 0x4e, 0xc8);
  QCOMPARE(left_edge(3), frame);
  QVERIFY(left_edge(5) != frame);
  QVERIFY(left_edge(1) != frame);
}

void PanelTest::aValueBeingTypedIsNotWrittenOver() {
  StartUnit(MixedCards());
  CardPanelWindow* analog = OpenByDoubleClick(2);
  QVERIFY(analog != nullptr);
  auto* atten = analog->findChild<QDoubleSpinBox*>("value1");
  QApplication::setActiveWindow(analog);
  atten->setFocus();
  QVERIFY(QTest::qWaitFor([&] { return atten->hasFocus(); }, 5000));
  // A step goes to the card; the answer comes while the next value is
  // being typed, and leaves it as typed.
  QTest::keyClick(atten, Qt::Key_Up);
  QTest::keyClick(atten, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(atten, QStringLiteral("5"));
  QVERIFY(Settled(analog));
  QCOMPARE(atten->cleanText(), QString("5"));
  Reader read(host_->endpoints()[0], 5);
  QCOMPARE(read.Attenuation(1), 1.0);
  QTest::keyClick(atten, Qt::Key_Return);
  QVERIFY(Settled(analog));
  QCOMPARE(read.Attenuation(1), 5.0);
  QCOMPARE(atten->value(), 5.0);
}

// A rack file naming a station service: the finder opens the matrix's
// panel for reading on the panel's thread (the service holds the card),
// and another client's connect and disconnect show on it live, with the
// relay's path and holder in its cell's tooltip; a click on a cell and
// Clear Card change nothing, and closing asks nothing and leaves the
// service's paths as they are.
void PanelTest::sharedRackShowsOthersChangesLive() {
#ifndef SARNAD
  QSKIP("no station service in this build");
#else
  StartUnit(MixedCards());
  const sim::UnitEndpoints unit = host_->endpoints()[0];
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("rack.toml"));
  const QString socket = folder.filePath(QStringLiteral("bench.sock"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral(R"([units]
bench = { address = "%1:%2" }
[cards]
mx = { unit = "bench", bus = 1, slot = 4 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
DUT1 = { card = "mx", sub = 1, column = 1 }
DUT2 = { card = "mx", sub = 1, column = 2 }
[station]
service = "unix:%3"
)")
                 .arg(QString::fromStdString(unit.address))
                 .arg(unit.session_port)
                 .arg(socket)
                 .toUtf8());
  file.close();
  int out[2];
  QVERIFY(pipe(out) == 0);
  const std::string rack = path.toStdString();
  const pid_t service = fork();
  if (service == 0) {
    dup2(out[1], 2);
    execl(SARNAD, SARNAD, rack.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  // The service goes with the test, however it ends.
  struct Stop {
    pid_t pid;
    int pipe;
    ~Stop() {
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      ::close(pipe);
    }
  } stop{service, out[0]};
  // Its first line says it serves: read whole, since an unbuffered stderr
  // (as under ASan) may write it in pieces.
  char line[512] = {};
  for (size_t got = 0; got < sizeof line - 1 && std::strchr(line, '\n') == nullptr;) {
    const ssize_t n = read(out[0], line + got, sizeof line - 1 - got);
    QVERIFY(n > 0);
    got += static_cast<size_t>(n);
  }
  QVERIFY2(std::string(line).find("serving") != std::string::npos, line);

  // The service paused: the rack opens and the panel opens and answers
  // all the same, since only the watch's thread asks the service.
  QCOMPARE(kill(service, SIGSTOP), 0);
  QString error;
  QVERIFY2(dialog_->OpenRack(path, &error), qPrintable(error));
  QVERIFY(dialog_->RackShared());
  CardPanelWindow* matrix = OpenByDoubleClick(1);
  QVERIFY2(matrix != nullptr, qPrintable(Output().last()));
  QVERIFY(matrix->shared());
  QVERIFY(matrix->StatusText().startsWith("Shared through the rack's station service"));
  QVERIFY(!matrix->findChild<QPushButton*>("clearCardButton")->isEnabled());
  QTableView* grid = Grid(matrix, 1);
  QVERIFY(!On(grid, 0, 0));
  QVERIFY2(!Output().join('\n').contains("station service"), qPrintable(Output().join('\n')));
  QCOMPARE(kill(service, SIGCONT), 0);
  QTRY_VERIFY2_WITH_TIMEOUT(
      Output().last().startsWith("Rack shared through its station service unix:"),
      qPrintable(Output().last()), 5000);

  // Another client of the service.
  SarnaRack* other = nullptr;
  std::array<char, 512> text{};
  QCOMPARE(SARNA_Open(rack.c_str(), 0, &other, text.data(), text.size()), SARNA_OK);
  uint32_t status = 0;
  QCOMPARE(SARNA_Connect(other, "DMM_HI", "DUT1", &status), SARNA_OK);
  QTRY_VERIFY_WITH_TIMEOUT(On(grid, 0, 0), 5000);
  // The relay as the panel reads the card, and its holder and the change as
  // the service's watch tells them, come each in its own time: each is
  // waited for.
  const auto tip = [grid] { return grid->model()->index(0, 0).data(Qt::ToolTipRole).toString(); };
  QTRY_VERIFY2_WITH_TIMEOUT(tip().contains("closed, on DMM_HI->DUT1, held by "), qPrintable(tip()),
                            5000);
  QVERIFY2(tip().contains(QString(" pid %1").arg(getpid())), qPrintable(tip()));
  QTRY_VERIFY2_WITH_TIMEOUT(matrix->StatusText().contains("connected DMM_HI->DUT1"),
                            qPrintable(matrix->StatusText()), 5000);
  QVERIFY(!matrix->HolderAt(1, 1, 1).isEmpty());
  // The relay as a session of the test's own reads it.
  Reader reader(unit, 4);
  QVERIFY(reader.ok());
  QCOMPARE(reader.Crosspoint(1, 1, 1), 1u);

  // A click asks nothing of the card.
  Toggle(grid, 0, 1);
  QVERIFY(!On(grid, 0, 1));
  QVERIFY(matrix->StatusText().contains("holds this card"));
  QCOMPARE(reader.Crosspoint(1, 1, 2), 0u);

  QCOMPARE(SARNA_Disconnect(other, "DMM_HI", "DUT1", &status), SARNA_OK);
  QTRY_VERIFY_WITH_TIMEOUT(!On(grid, 0, 0), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(matrix->HolderAt(1, 1, 1).isEmpty(), 5000);
  QCOMPARE(reader.Crosspoint(1, 1, 1), 0u);

  // With another client's path closed, the panel closes without a question
  // and leaves it closed: the service's to open.
  QCOMPARE(SARNA_Connect(other, "DMM_HI", "DUT2", &status), SARNA_OK);
  QTRY_VERIFY_WITH_TIMEOUT(On(grid, 0, 1), 5000);
  const QPointer<CardPanelWindow> closing(matrix);
  AnswerPrompt(QStringLiteral("Clear the card"));
  matrix->close();
  QTRY_VERIFY(closing.isNull());
  QVERIFY2(prompted_.isEmpty(), qPrintable(prompted_));
  QCOMPARE(reader.Crosspoint(1, 1, 2), 1u);
  QCOMPARE(SARNA_Disconnect(other, "DMM_HI", "DUT2", &status), SARNA_OK);
  SARNA_Close(other);

  // The rack opened again: the last watch stops on its own thread, and the
  // new one reaches the service.
  QVERIFY2(dialog_->OpenRack(path, &error), qPrintable(error));
  QTRY_COMPARE_WITH_TIMEOUT(Output().filter("Rack shared through its station service").size(), 2,
                            5000);
#endif
}

int main(int argc, char** argv) {
  // The relays' wear ledgers and the cache of echo searches of the racks the
  // panels open go to a folder of the test's own, not the user's, which
  // other runs on the machine share; set before any thread reads the
  // environment.
  QTemporaryDir user_files;
  if (!user_files.isValid()) return 1;
  qputenv("XDG_CACHE_HOME", QFile::encodeName(user_files.path()));
  qputenv("XDG_STATE_HOME", QFile::encodeName(user_files.path()));
  // The namespace comes before any thread: Qt's and the simulator's.
  std::string error;
  lxi_lab::Bridge bridge;
  bridge.units = 3;
  if (lxi_lab::EnterPrivateNetwork(&error) && lxi_lab::BuildBridge(bridge, &error)) error.clear();
  lab_error = error;
  QApplication app(argc, argv);
  PanelTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "panel_test.moc"
