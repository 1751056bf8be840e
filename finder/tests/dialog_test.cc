// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder's dialog driven through its controls (clicks, selections,
// timer ticks) against simulated units on a private network that this
// process makes for itself before any thread starts, so its broadcasts
// never leave it. What the units did (bits on, cards and sessions open) is
// read from the simulator, not from the dialog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/unit_api.h"
#include "finder/dialog/dialog_units.h"
#include "finder/dialog/finder_dialog.h"
#include "finder/dialog/tab_list.h"
#include "finder/tests/gated_unit_api.h"
#include "lab/descriptor_limit.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"

namespace {

using orvalis::FinderDialog;
using Lines = QStringList;

std::string lab_error = "not set up";
constexpr uint32_t kLabUnits = 150;

std::string Address(uint32_t i) { return sim::NextAddress("10.77.1.1", i); }

sim::UnitConfig UnitAt(uint32_t i, std::vector<sim::CardDesign> cards) {
  sim::UnitConfig unit = sim::EphemeralUnit(Address(i));
  unit.identity.text = "<M" + std::to_string(i + 1) + ">,<SN" + std::to_string(i + 1) + ">,<host" +
                       std::to_string(i + 1) + ">,<1.0>,<" + Address(i) + ">,<00:11>,<Rack " +
                       std::to_string(i + 1) + ">";
  unit.cards = std::move(cards);
  return unit;
}

sim::CardDesign Card(uint32_t bus, uint32_t slot, std::string id,
                     std::vector<sim::SubUnitDesign> outputs) {
  sim::CardDesign card;
  card.type = 40;
  card.bus = bus;
  card.slot = slot;
  card.id = std::move(id);
  card.outputs = std::move(outputs);
  return card;
}

sim::SubUnitDesign Matrix(uint32_t rows, uint32_t columns) {
  return {.kind = sim::SubKind::kMatrix, .rows = rows, .columns = columns};
}

// The libraries, with the dialog's work held at a gate when told, and
// pings that take their time when told (on the explanation's threads).
class ObservedApi final : public orvalis::testing::GatedUnitApi {
 public:
  std::atomic<int> ping_delay_ms{0};
  bool Ping(const char* host, uint32_t timeout_ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ping_delay_ms.load()));
    return LibraryUnitApi::Ping(host, timeout_ms);
  }
};

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startState();
  void layoutFollowsDialogUnits();
  void delayLabelSitsOnTheComboBoxTextBaseline();
  void searchListsUnitsInTheBridgesOrder();
  void searchWithoutAnswer();
  void searchFailsWhenTheReplyPortIsTaken();
  void searchListsEveryOneOf150Units();
  void selectingAUnitListsItsFreeCards();
  void diagnosticsReport();
  void diagnosticsWhenCallsFail();
  void singleShotWalksEveryBitOnce();
  void continuousWrapsAndStopClearsTheOpenCard();
  void cardThatFailsToOpenAborts();
  void outputListKeepsFiftyLines();
  void outputListStaysBoundedOverThousandsOfCards();
  void walkWhoseUnitGoesAwayStopsWithOneLine();
  void delayItemsGiveThePeriods();
  void subunitAboveTypeSixTakesSilentTicks();
  void moreThanFortyCardsWalksForty();
  void searchDuringATestKeepsStopEnabled();
  void testEndedAfterASearchLeavesTheStartControlsOff_data();
  void testEndedAfterASearchLeavesTheStartControlsOff();
  void everyEndLeavesNoRelayClosed_data();
  void everyEndLeavesNoRelayClosed();
  void reportsAndTheSwitchTestLeaveTheDialogAnswering();
  void closingWhileWorkIsHeldIsSafe_data();
  void closingWhileWorkIsHeldIsSafe();
  void browserGetsTheUnitsAddress();
  void browserThroughTheDesktop();
  void aboutFromF1AndTheContextMenu();
  void whyNotFoundFollowsTheSearches();
  void whyNotFoundReportsWithoutBlockingTheDialog();

 private:
  void StartUnits(std::vector<sim::UnitConfig> units);
  // Until the search, the reports and the switch test's starts and stops
  // asked have ended and shown what they found (each runs on a thread of
  // its own), and with `steps` its steps too (a test on the "0" delay
  // steps for as long as it runs).
  void Settle(bool steps = true) {
    const auto busy = [&] {
      const orvalis::FinderWork& work = dialog_->work();
      return steps ? work.busy() : work.searching() || work.reporting() || work.walk_changing();
    };
    QElapsedTimer waited;
    waited.start();
    while (busy() && waited.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QVERIFY(!busy());
  }
  void Search() {
    QTest::mouseClick(Button("findButton"), Qt::LeftButton);
    Settle();
  }
  void SelectLine(int line) {
    unit_list_->setCurrentRow(line);
    QVERIFY(unit_list_->item(line)->isSelected());
    Settle();
  }
  void ChooseDelay(const QString& item) { delay_->setCurrentIndex(delay_->findText(item)); }
  QPushButton* Button(const char* name) const { return dialog_->findChild<QPushButton*>(name); }
  void Click(const char* name) {
    QTest::mouseClick(Button(name), Qt::LeftButton);
    Settle(false);
  }
  // One unit with one 2x4 matrix card, found, selected, and a continuous
  // test started on it with a 5 s delay (the timer is then driven by Tick).
  void StartContinuousTestOnOneMatrix() {
    StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(2, 4)})})});
    Search();
    SelectLine(1);
    ChooseDelay("5");
    Click("continuousButton");
  }
  void Tick() {
    QVERIFY(timer_->isActive());
    QTimerEvent tick(timer_->timerId());
    QCoreApplication::sendEvent(timer_, &tick);
    Settle();
  }
  static Lines Texts(const QListWidget* list) {
    Lines lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }
  Lines Output() const { return Texts(output_list_); }
  // Which controls are enabled, by object name.
  QStringList Enabled() const {
    QStringList names;
    for (const char* name : {"findButton", "browserButton", "diagnosticsButton", "continuousButton",
                             "singleShotButton", "stopButton"}) {
      if (Button(name)->isEnabled()) names << name;
    }
    if (delay_->isEnabled()) names << "delayCombo";
    if (dialog_->findChild<QLabel*>("delayLabel")->isEnabled()) names << "delayLabel";
    return names;
  }
  // The simulator's view: every unit shows no card and no session of ours.
  void ExpectUnitsLeftAlone(size_t unit = 0) {
    QTRY_COMPARE(host_->OpenSessions(unit), size_t{0});
    QCOMPARE(host_->cards(unit).OpenCardCount(), 0u);
  }
  std::vector<std::array<uint32_t, 3>> BitsOn(size_t unit = 0) {
    return host_->cards(unit).OutputBitsOn();
  }

  ObservedApi api_;
  std::vector<QUrl> opened_;
  std::unique_ptr<FinderDialog> dialog_;
  std::unique_ptr<sim::UnitHost> host_;
  QListWidget* unit_list_ = nullptr;
  QListWidget* output_list_ = nullptr;
  QComboBox* delay_ = nullptr;
  QTimer* timer_ = nullptr;
};

void DialogTest::init() {
  if (!lab_error.empty()) QSKIP(("no private network: " + lab_error).c_str());
  opened_.clear();
  dialog_ =
      std::make_unique<FinderDialog>(api_, [this](const QUrl& url) { opened_.push_back(url); });
  unit_list_ = dialog_->findChild<QListWidget*>("unitList");
  output_list_ = dialog_->findChild<QListWidget*>("outputList");
  delay_ = dialog_->findChild<QComboBox*>("delayCombo");
  timer_ = dialog_->findChild<QTimer*>("switchTimer");
  dialog_->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  dialog_->activateWindow();
}

void DialogTest::cleanup() {
  api_.work_gate.Release(true);
  dialog_.reset();
  host_.reset();
}

void DialogTest::StartUnits(std::vector<sim::UnitConfig> units) {
  host_.reset();
  sim::HostConfig config;
  config.units = std::move(units);
  config.udp_port = 9999;
  host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
  host_->Start();
}

void DialogTest::startState() {
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  QCOMPARE(dialog_->windowTitle(), QString("Orvalis"));
  QCOMPARE(Enabled(), QStringList{"findButton"});
  QVERIFY(Button("quitButton")->isEnabled());
  QVERIFY(Button("quitButton")->isDefault());
  QCOMPARE(QApplication::focusWidget(), Button("quitButton"));
  QCOMPARE(Output(), FinderDialog::HelpLines());
  QCOMPARE(Output().size(), 9);
  QCOMPARE(delay_->currentText(), QString("1"));
  QCOMPARE(delay_->count(), 7);
  QCOMPARE(delay_->itemText(0), QString("0"));
  QCOMPARE(delay_->itemText(6), QString("5"));
  QVERIFY(delay_->isEditable());
  const std::pair<const char*, const char*> tips[] = {
      {"findButton", "Find all available Kestrane LXI devices"},
      {"browserButton", "Launch web browser on selected LXI"},
      {"diagnosticsButton", "List free cards in selected LXI"},
      {"continuousButton", "Start cycling all switches in selected LXI unit"},
      {"stopButton", "Stop cycling switches"},
      {"singleShotButton", ""},
      {"whyNotFoundButton", "Say why units were not found by the last search, and what to do"},
      {"quitButton", ""}};
  for (const auto& [name, tip] : tips) QCOMPARE(Button(name)->toolTip(), QString(tip));
  QCOMPARE(delay_->toolTip(), QString("Set delay time on each switch (seconds)"));
  for (QWidget* control : dialog_->findChildren<QWidget*>()) {
    if (control->property("controlId").isValid()) {
      QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
  }
  // The tab order starts at Quit and follows the control table.
  QStringList order;
  QWidget* at = Button("quitButton");
  for (int i = 0; i < 11; ++i, at = at->nextInFocusChain()) {
    while (at->focusPolicy() == Qt::NoFocus || at->property("controlId").isNull()) {
      at = at->nextInFocusChain();
    }
    order << at->objectName();
  }
  QCOMPARE(order, (QStringList{"quitButton", "diagnosticsButton", "unitList", "findButton",
                               "whyNotFoundButton", "browserButton", "continuousButton",
                               "stopButton", "outputList", "delayCombo", "singleShotButton"}));
  QVERIFY(!Button("whyNotFoundButton")->isEnabled());
  // Enter presses Quit: the dialog ends as confirmed.
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  QVERIFY(!dialog_->isVisible());
}

void DialogTest::layoutFollowsDialogUnits() {
  const orvalis::DialogUnits du(dialog_->font());
  QVERIFY(du.base_x() > 0 && du.base_y() > 0);
  QCOMPARE(dialog_->size(), QSize(du.X(420), du.Y(201)));
  QCOMPARE(Button("quitButton")->geometry(), du.Rect(7, 177, 82, 18));
  QCOMPARE(Button("findButton")->geometry(), du.Rect(7, 7, 82, 18));
  QCOMPARE(Button("stopButton")->geometry(), du.Rect(7, 142, 82, 18));
  QCOMPARE(unit_list_->geometry(), du.Rect(92, 7, 321, 77));
  QCOMPARE(output_list_->geometry(), du.Rect(92, 87, 321, 107));
  QCOMPARE(delay_->geometry().topLeft(), QPoint(du.X(42), du.Y(127)));
  QCOMPARE(dynamic_cast<orvalis::TabList*>(unit_list_)->tab_stop(), qreal(du.X(60)));
  QCOMPARE(dynamic_cast<orvalis::TabList*>(output_list_)->tab_stop(), qreal(du.X(32)));
  // Every caption fits its control.
  for (QPushButton* button : dialog_->findChildren<QPushButton*>()) {
    QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 4,
             qPrintable(button->text()));
  }
  // At twice the font size the window keeps its proportions.
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 2);
  QApplication::setFont(large);
  FinderDialog big(api_);
  QApplication::setFont(normal);
  const orvalis::DialogUnits big_du(big.font());
  QVERIFY(big_du.base_x() > du.base_x());
  QCOMPARE(big.size(), QSize(big_du.X(420), big_du.Y(201)));
  QCOMPARE(big.findChild<QPushButton*>("quitButton")->geometry(), big_du.Rect(7, 177, 82, 18));
}

// The label's text and the combo box's text share one baseline, as in a
// form layout, at the usual font size and at twice it: read from where the
// shown combo box put its line edit, which centres its text.
void DialogTest::delayLabelSitsOnTheComboBoxTextBaseline() {
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 2);
  const auto restore = qScopeGuard([&] { QApplication::setFont(normal); });
  for (const QFont& font : {normal, large}) {
    // The font stays while the dialog lives: widgets take the program's font
    // again when it changes.
    QApplication::setFont(font);
    FinderDialog dialog(api_);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QLineEdit* edit = dialog.findChild<QComboBox*>("delayCombo")->lineEdit();
    const auto* label = dialog.findChild<QLabel*>("delayLabel");
    const QFontMetrics edit_text = edit->fontMetrics();
    const int edit_baseline = edit->mapTo(&dialog, QPoint(0, 0)).y() +
                              (edit->height() - edit_text.height() + 1) / 2 + edit_text.ascent();
    // Where the label's alignment puts its one line of text.
    const QFontMetrics label_text = label->fontMetrics();
    const QRect line =
        QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                            QSize(label_text.horizontalAdvance(label->text()), label_text.height()),
                            label->contentsRect());
    QCOMPARE(label->y() + line.top() + label_text.ascent(), edit_baseline);
    QVERIFY(label->contentsRect().contains(line));
  }
}

void DialogTest::searchListsUnitsInTheBridgesOrder() {
  StartUnits({UnitAt(0, {}), UnitAt(1, {})});
  // The broadcast held at the gate, as a network slow to answer: the
  // dialog's event loop goes on, it says that it searches, and a second
  // press starts no second search.
  api_.work_gate.Shut();
  QTest::mouseClick(Button("findButton"), Qt::LeftButton);
  QVERIFY(api_.work_gate.AwaitWaiting(1));
  bool answered = false;
  QTimer::singleShot(0, dialog_.get(), [&] { answered = true; });
  QTRY_VERIFY(answered);
  QVERIFY(Enabled().isEmpty());
  QCOMPARE(Button("findButton")->text(), QString("Searching\u2026"));
  QCOMPARE(Button("findButton")->accessibleName(), QString("Find LXI boxes"));
  QCOMPARE(Button("findButton")->accessibleDescription(), QString("Searching for LXI units"));
  QCOMPARE(Texts(unit_list_), Lines{"Searching for LXI units\u2026"});
  QAccessibleInterface* units_accessible = QAccessible::queryAccessibleInterface(unit_list_);
  QVERIFY(units_accessible->state().busy);
  QVERIFY(QAccessible::queryAccessibleInterface(Button("findButton"))->state().disabled);
  QCOMPARE(dialog_->cursor().shape(), Qt::BusyCursor);
  QVERIFY(QApplication::overrideCursor() == nullptr);
  // The keyboard and the paint still answer.
  Button("quitButton")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTRY_VERIFY(QApplication::focusWidget() != Button("quitButton"));
  QVERIFY(!dialog_->grab().isNull());
  QVERIFY(QMetaObject::invokeMethod(dialog_.get(), "OnFindUnits"));
  QTest::qWait(50);
  QCOMPARE(api_.work_gate.Waiting(), 1);
  api_.work_gate.Release(true);
  Settle();
  QCOMPARE(Button("findButton")->text(), QString("Find LXI boxes"));
  QVERIFY(Button("findButton")->isEnabled());
  QVERIFY(!units_accessible->state().busy);
  QCOMPARE(dialog_->cursor().shape(), Qt::ArrowCursor);
  // The bridge's own list, read back through its public calls.
  Lines expected = {"IP\tmodel\tserial no\thostname\tdescription"};
  QCOMPARE(TAVREN_GetAvailableLXICount(), 2);
  for (int i = 0; i < 2; ++i) {
    AvailableLXIEntry entry{};
    TAVREN_GetAvailableLXIEntry(i, &entry);
    const QString n = QString(entry.IpAddress).section('.', 3);
    expected << QString("%1\tM%2\tSN%2\thost%2\tRack %2").arg(entry.IpAddress, n);
  }
  QCOMPARE(Texts(unit_list_), expected);
  // The columns line up at the tab stops.
  const auto* units = dynamic_cast<orvalis::TabList*>(unit_list_);
  for (int line = 0; line < units->count(); ++line) {
    const QList<qreal> starts = units->ColumnStarts(line);
    QCOMPARE(starts.size(), 5);
    for (int column = 0; column < 5; ++column) QCOMPARE(starts[column], column * units->tab_stop());
  }
  QVERIFY(unit_list_->selectedItems().isEmpty());
  QVERIFY(Output().isEmpty());
  QCOMPARE(Enabled(), QStringList{"findButton"});
  // A second search replaces the first result entirely.
  StartUnits({UnitAt(2, {})});
  Search();
  QCOMPARE(Texts(unit_list_).size(), 2);
  QVERIFY(Texts(unit_list_)[1].startsWith("10.77.1.3\tM3\t"));
}

void DialogTest::searchWithoutAnswer() {
  host_.reset();
  Search();
  QCOMPARE(Texts(unit_list_), Lines{"No LXI units found"});
  SelectLine(0);
  QCOMPARE(Enabled(), QStringList{"findButton"});
  QVERIFY(Output().isEmpty());
}

void DialogTest::searchFailsWhenTheReplyPortIsTaken() {
  StartUnits({UnitAt(0, {})});
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9999);
  QCOMPARE(bind(taken, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  QCOMPARE(listen(taken, 1), 0);
  Search();
  close(taken);
  QCOMPARE(Texts(unit_list_), Lines{"Error seeking LXI units"});
  QCOMPARE(Enabled(), QStringList{"findButton"});
}

void DialogTest::searchListsEveryOneOf150Units() {
  // Three listeners a unit, and both ends of each echo reply at once.
  std::string why;
  if (!lxi_lab::RaiseDescriptorLimit(1024, &why)) QSKIP(why.c_str());
  std::vector<sim::UnitConfig> units;
  for (uint32_t i = 0; i < kLabUnits; ++i) units.push_back(UnitAt(i, {}));
  StartUnits(std::move(units));
  Search();
  const Lines lines = Texts(unit_list_);
  QCOMPARE(lines.size(), int(kLabUnits) + 1);
  QSet<QString> addresses;
  for (int i = 1; i < lines.size(); ++i) addresses.insert(lines[i].section('\t', 0, 0));
  QCOMPARE(addresses.size(), int(kLabUnits));
  QVERIFY(addresses.contains("10.77.1.150"));
}

void DialogTest::selectingAUnitListsItsFreeCards() {
  StartUnits({UnitAt(0, sim::CardModel::DefaultCards())});
  Search();
  SelectLine(1);
  QCOMPARE(Output(), (Lines{"TCPIP::10.77.1.1::1.5::INST  40-110-021,SIM1001,1.00",
                            "TCPIP::10.77.1.1::1.6::INST  40-520-001,SIM1002,1.10",
                            "TCPIP::10.77.1.1::2.3::INST  41-000-050,SIM1003,2.01"}));
  QCOMPARE(Enabled(),
           (QStringList{"findButton", "browserButton", "diagnosticsButton", "continuousButton",
                        "singleShotButton", "delayCombo", "delayLabel"}));
  ExpectUnitsLeftAlone();
  // The header line disables the unit's controls again and lists nothing.
  SelectLine(0);
  QCOMPARE(Enabled(), QStringList{"findButton"});
  QCOMPARE(Output().size(), 3);
  Click("browserButton");
  QVERIFY(opened_.empty());
}

void DialogTest::diagnosticsReport() {
  sim::CardDesign mixed = Card(3, 4, "40-999-001,MIX1,1.0", {});
  mixed.diagnostic = "Relay 2 worn\nreplace soon";
  mixed.inputs = {{.kind = sim::SubKind::kInput, .columns = 8}};
  mixed.outputs = {
      {.kind = sim::SubKind::kSwitch, .columns = 4},
      {.kind = sim::SubKind::kMatrix, .rows = 2, .columns = 2, .cal_words = 2},  // never calibrated
      {.kind = sim::SubKind::kMatrix,
       .rows = 2,
       .columns = 2,
       .cal_words = 2,
       .cal_year = 2001,
       .cal_day = 1},                                               // calibration due
      {.kind = sim::SubKind::kPsu, .max_volts = 5, .max_amps = 1},  // off: inhibited
      {.kind = sim::SubKind::kPsu, .cal_words = 1, .max_volts = 5, .max_amps = 1},  // both
  };
  sim::CardDesign faulty = Card(3, 5, "40-999-002,BAD1,1.0", {});
  faulty.status = 0x2000000;
  StartUnits({UnitAt(0, {mixed, faulty})});
  Search();
  SelectLine(1);
  Click("diagnosticsButton");
  QCOMPARE(
      Output(),
      (Lines{"Bus 3, Slot: 4", "\tCard Identity: 40-999-001,MIX1,1.0", "\tCard status: 00",
             "\tDiagnostic: Relay 2 worn replace soon", "\tInput subunits: 1",
             "\tOutput subunits: 5", "\t\tSubunit 1 status: 00 - OK",
             "\t\tSubunit 2 status: 40000 - Uncalibrated",
             "\t\tSubunit 3 status: 20000 - Calibration due",
             "\t\tSubunit 4 status: 800000 - Inhibited", "\t\tSubunit 5 status: 840000",
             "Bus 3, Slot: 5", "\tCard Identity: 40-999-002,BAD1,1.0", "\tCard status: 2000000",
             "\tDiagnostic: No faults found.", "\tInput subunits: 0", "\tOutput subunits: 0"}));
  // The last line is in view.
  QTRY_VERIFY(output_list_->viewport()->rect().contains(
      output_list_->visualItemRect(output_list_->item(output_list_->count() - 1))));
  ExpectUnitsLeftAlone();
}

void DialogTest::diagnosticsWhenCallsFail() {
  // Unit 1 answers four calls, then drops each connection instead of
  // replying: the card status read fails and ends the card's lines. Unit 2
  // fails the free-card count.
  sim::UnitConfig dropping = UnitAt(0, sim::CardModel::DefaultCards());
  dropping.faults.clean_requests = 4;
  dropping.faults.close_instead_of_reply = true;
  sim::UnitConfig failing = UnitAt(1, sim::CardModel::DefaultCards());
  failing.faults.close_instead_of_reply = true;
  StartUnits({dropping, failing});
  Search();
  const Lines units = Texts(unit_list_);
  SelectLine(units.indexOf(QRegularExpression("^10\\.77\\.1\\.1\t.*")));
  Click("diagnosticsButton");
  QCOMPARE(Output(), (Lines{"Bus 1, Slot: 5", "\tCard Identity: 40-110-021,SIM1001,1.00",
                            "\tCard status: ffffffff"}));
  ExpectUnitsLeftAlone(0);
  SelectLine(units.indexOf(QRegularExpression("^10\\.77\\.1\\.2\t.*")));
  char message[1000] = {};
  TAVREN_ErrorCodeToMessage(TAVREN_CONNECTION_CLOSED, message, sizeof message);
  const Lines count_failed = {QString("0x1030 %1").arg(message)};
  QCOMPARE(Output(), count_failed);
  Click("diagnosticsButton");
  QCOMPARE(Output(), count_failed);
  ExpectUnitsLeftAlone(1);
}

void DialogTest::singleShotWalksEveryBitOnce() {
  StartUnits({UnitAt(0, {Card(1, 5, "40-520-002,SIM9,1.0", {Matrix(2, 4)})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("singleShotButton");
  QVERIFY(timer_->isActive());
  QCOMPARE(timer_->interval(), 5000);
  QCOMPARE(Enabled(),
           (QStringList{"findButton", "browserButton", "diagnosticsButton", "stopButton"}));
  QVERIFY(Output().isEmpty());
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  Lines expected = {"Opened card number 0, 40-520-002,SIM9,1.0"};
  for (uint32_t bit = 1; bit <= 8; ++bit) {
    Tick();
    expected << QString("Setting sub-unit: 1, Bit: %1").arg(bit);
    QCOMPARE(Output(), expected);
    // Exactly the bit of this tick is on in the unit, bit 8 too: the card
    // stays open for its period.
    QCOMPARE(BitsOn(), (std::vector<std::array<uint32_t, 3>>{{1, 1, bit}}));
    QCOMPARE(host_->cards(0).OpenCardCount(), 1u);
  }
  Tick();
  QCOMPARE(Output(), expected);
  QVERIFY(!timer_->isActive());
  // The run's end clears the card before closing it.
  QVERIFY(BitsOn().empty());
  QCOMPARE(Enabled(),
           (QStringList{"findButton", "browserButton", "diagnosticsButton", "continuousButton",
                        "singleShotButton", "delayCombo", "delayLabel"}));
  ExpectUnitsLeftAlone();
}

void DialogTest::continuousWrapsAndStopClearsTheOpenCard() {
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(2, 4)}), Card(1, 6, "B", {Matrix(1, 1)})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("continuousButton");
  for (int i = 0; i < 9; ++i) Tick();  // card A's eight bits, then card B's one
  QCOMPARE(Output().last(), QString("Setting sub-unit: 1, Bit: 1"));
  QCOMPARE(Output()[Output().size() - 2], QString("Opened card number 1, B"));
  Tick();  // leaves card B, wraps to card A
  QCOMPARE(Output().mid(Output().size() - 2),
           (Lines{"Opened card number 0, A", "Setting sub-unit: 1, Bit: 1"}));
  // Only the bit of this tick is on: card B was cleared as it was left.
  QCOMPARE(BitsOn(), (std::vector<std::array<uint32_t, 3>>{{1, 1, 1}}));
  for (int i = 0; i < 8; ++i) Tick();  // ends on card B's bit
  QCOMPARE(BitsOn(), (std::vector<std::array<uint32_t, 3>>{{2, 1, 1}}));
  QVERIFY(host_->OpenSessions(0) == 1);
  Click("stopButton");
  QVERIFY(BitsOn().empty());
  QVERIFY(!timer_->isActive());
  QCOMPARE(Enabled(),
           (QStringList{"findButton", "browserButton", "diagnosticsButton", "continuousButton",
                        "singleShotButton", "delayCombo", "delayLabel"}));
  ExpectUnitsLeftAlone();
  // Stop in the middle of a card clears and closes it.
  Click("continuousButton");
  Tick();
  QCOMPARE(host_->cards(0).OpenCardCount(), 1u);
  Click("stopButton");
  QVERIFY(BitsOn().empty());
  ExpectUnitsLeftAlone();
}

void DialogTest::cardThatFailsToOpenAborts() {
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(1, 1)}), Card(1, 6, "B", {Matrix(1, 1)})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("continuousButton");
  Tick();
  // Someone else takes card B before the walk reaches it.
  uint32_t card = 0;
  QCOMPARE(host_->cards(0).OpenSpecifiedCard(999, 1, 6, &card), 0u);
  Tick();
  QCOMPARE(Output().last(), QString("Failed to open card - aborting"));
  QVERIFY(!timer_->isActive());
  QCOMPARE(Enabled(), (QStringList{"findButton", "browserButton", "diagnosticsButton",
                                   "continuousButton", "singleShotButton"}));
  QTRY_COMPARE(host_->OpenSessions(0), size_t{0});
  QCOMPARE(host_->cards(0).OpenCardCount(), 1u);  // only the other client's
  QVERIFY(BitsOn().empty());
  host_->cards(0).ReleaseClient(999);
}

void DialogTest::outputListKeepsFiftyLines() {
  StartUnits({UnitAt(0, {Card(1, 5, "wide", {{.kind = sim::SubKind::kSwitch, .columns = 64}})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("continuousButton");
  for (int i = 0; i < 60; ++i) Tick();
  QCOMPARE(Output().size(), 51);
  QCOMPARE(Output().last(), QString("Setting sub-unit: 1, Bit: 60"));
  QCOMPARE(Output().first(), QString("Setting sub-unit: 1, Bit: 10"));
  Click("stopButton");
  ExpectUnitsLeftAlone();
}

// Cards of one bit: every tick opens a card and writes two lines. However
// many cards the walk opens, the list holds its last lines alone.
void DialogTest::outputListStaysBoundedOverThousandsOfCards() {
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(1, 1)}), Card(1, 6, "B", {Matrix(1, 1)}),
                         Card(1, 7, "C", {Matrix(1, 1)})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("continuousButton");
  int most = 0;
  for (int i = 0; i < 5000; ++i) {
    Tick();
    most = std::max(most, output_list_->count());
  }
  QVERIFY2(most <= 52, qPrintable(QString::number(most)));
  QCOMPARE(Output().last(), QString("Setting sub-unit: 1, Bit: 1"));
  Click("stopButton");
  ExpectUnitsLeftAlone();
}

// The unit goes away under a running walk: one line names what happened,
// the walk stops as when a card fails to open, and a search afterwards
// finds the unit again and a new walk runs on it.
void DialogTest::walkWhoseUnitGoesAwayStopsWithOneLine() {
  const sim::UnitConfig unit = UnitAt(0, {Card(1, 5, "A", {Matrix(2, 4)})});
  StartUnits({unit});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("continuousButton");
  Tick();
  Tick();
  host_.reset();
  Tick();
  QCOMPARE(Output().last(),
           QString("The unit went away: 0x1030 Client: The unit closed the connection."));
  QVERIFY(!timer_->isActive());
  QCOMPARE(Enabled(), (QStringList{"findButton", "browserButton", "diagnosticsButton",
                                   "continuousButton", "singleShotButton"}));
  const Lines lines = Output();
  QCOMPARE(std::count_if(lines.begin(), lines.end(),
                         [](const QString& l) {
                           return l.startsWith("The unit went away") || l.startsWith("Failed");
                         }),
           1);

  StartUnits({unit});
  Search();
  QCOMPARE(unit_list_->count(), 2);
  SelectLine(1);
  Click("continuousButton");
  Tick();
  QCOMPARE(Output().first(), QString("Opened card number 0, A"));
  QCOMPARE(BitsOn(), (std::vector<std::array<uint32_t, 3>>{{1, 1, 1}}));
  Click("stopButton");
  ExpectUnitsLeftAlone();
}

void DialogTest::delayItemsGiveThePeriods() {
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(1, 1)})})});
  Search();
  SelectLine(1);
  const std::pair<const char*, int> items[] = {
      {"0", 0}, {"0.1", 100}, {"0.2", 200}, {"0.5", 500}, {"1", 1000}, {"2", 2000}, {"5", 5000}};
  for (const auto& [item, ms] : items) {
    ChooseDelay(item);
    Click("continuousButton");
    QCOMPARE(timer_->interval(), ms);
    Click("stopButton");
  }
  // Text typed into the edit field changes nothing, even an item's text,
  // and Enter there does not press the default button (Quit).
  QSignalSpy finished(dialog_.get(), &QDialog::finished);
  for (const char* typed : {"3", "2"}) {
    delay_->setFocus();
    delay_->lineEdit()->selectAll();
    QTest::keyClicks(delay_->lineEdit(), typed);
    for (QWidget* at : {static_cast<QWidget*>(delay_->lineEdit()), static_cast<QWidget*>(delay_)}) {
      QTest::keyClick(at, Qt::Key_Return);
      QTest::keyClick(at, Qt::Key_Enter);
    }
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog_->isVisible());
  }
  QCOMPARE(delay_->currentIndex(), delay_->findText("5"));
  Click("continuousButton");
  QCOMPARE(timer_->interval(), 5000);
  Click("stopButton");
  // "0" runs the walk on the real timer as fast as the loop allows.
  ChooseDelay("0");
  Click("singleShotButton");
  QTRY_VERIFY(!timer_->isActive());
  QCOMPARE(Output(), (Lines{"Opened card number 0, A", "Setting sub-unit: 1, Bit: 1"}));
  ExpectUnitsLeftAlone();
}

void DialogTest::subunitAboveTypeSixTakesSilentTicks() {
  // A simulated resistor (type 7) has one bit: three of them take three
  // ticks, each with only the clear.
  const sim::SubUnitDesign resistor{.kind = sim::SubKind::kResistor, .max_ohms = 100};
  StartUnits({UnitAt(0, {Card(1, 5, "R", {resistor, resistor, resistor}), Card(1, 6, "E", {})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click("singleShotButton");
  for (int i = 0; i < 2; ++i) Tick();
  QCOMPARE(host_->cards(0).OpenCardCount(), 1u);
  Tick();
  QCOMPARE(Output(), Lines{"Opened card number 0, R"});
  QVERIFY(BitsOn().empty());
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  Tick();  // the card without outputs: opened, cleared and closed in one tick
  QCOMPARE(Output().last(), QString("Opened card number 1, E"));
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  Tick();
  QVERIFY(!timer_->isActive());
  ExpectUnitsLeftAlone();
}

void DialogTest::moreThanFortyCardsWalksForty() {
  std::vector<sim::CardDesign> cards;
  for (uint32_t i = 0; i < 45; ++i)
    cards.push_back(Card(1 + i / 20, 1 + i % 20, std::string("c").append(std::to_string(i)), {}));
  StartUnits({UnitAt(0, cards)});
  Search();
  SelectLine(1);
  QCOMPARE(Output().size(), 40);
  ChooseDelay("5");
  Click("singleShotButton");
  for (int i = 0; i < 40; ++i) Tick();
  QCOMPARE(Output().size(), 40);
  QCOMPARE(Output().last(), QString("Opened card number 39, c39"));
  Tick();
  QVERIFY(!timer_->isActive());
  ExpectUnitsLeftAlone();
}

void DialogTest::searchDuringATestKeepsStopEnabled() {
  StartContinuousTestOnOneMatrix();
  Tick();
  Search();
  QVERIFY(timer_->isActive());
  QCOMPARE(Enabled(), (QStringList{"findButton", "stopButton"}));
  Tick();  // the test goes on writing to the emptied output list
  QCOMPARE(Output(), Lines{"Setting sub-unit: 1, Bit: 2"});
  // A start on the newly selected unit replaces the running test.
  SelectLine(1);
  QCOMPARE(Enabled(),
           (QStringList{"findButton", "browserButton", "diagnosticsButton", "continuousButton",
                        "singleShotButton", "stopButton", "delayCombo", "delayLabel"}));
  Click("singleShotButton");
  QTRY_COMPARE(host_->OpenSessions(0), size_t{1});
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
  Click("stopButton");
  ExpectUnitsLeftAlone();
}

// A test that ends after a search has emptied the unit list leaves the
// start controls as no selected unit has them: off.
void DialogTest::testEndedAfterASearchLeavesTheStartControlsOff_data() {
  QTest::addColumn<QString>("end");
  QTest::newRow("Stop Test") << "stop";
  QTest::newRow("single shot complete") << "complete";
  QTest::newRow("card fails to open") << "abort";
}

void DialogTest::testEndedAfterASearchLeavesTheStartControlsOff() {
  QFETCH(QString, end);
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(1, 1)}), Card(1, 6, "B", {Matrix(1, 1)})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click(end == "complete" ? "singleShotButton" : "continuousButton");
  Tick();
  Search();
  QCOMPARE(Enabled(), (QStringList{"findButton", "stopButton"}));
  if (end == "stop") {
    Click("stopButton");
  } else {
    if (end == "abort") {
      uint32_t card = 0;
      QCOMPARE(host_->cards(0).OpenSpecifiedCard(999, 1, 6, &card), 0u);
    } else {
      Tick();  // card B's bit
    }
    Tick();
  }
  QVERIFY(!timer_->isActive());
  QCOMPARE(Enabled(), QStringList{"findButton"});
  Click("continuousButton");
  QVERIFY(!timer_->isActive());
  host_->cards(0).ReleaseClient(999);
  ExpectUnitsLeftAlone();
}

// However a test ends, the unit is left with no relay closed, and with no
// card or session of the finder's open.
void DialogTest::everyEndLeavesNoRelayClosed_data() {
  QTest::addColumn<QString>("end");
  for (const char* end : {"Stop Test", "single shot complete", "card fails to open", "Quit",
                          "Escape", "close box", "a new start", "dialog destroyed"}) {
    QTest::newRow(end) << end;
  }
}

void DialogTest::everyEndLeavesNoRelayClosed() {
  QFETCH(QString, end);
  StartUnits({UnitAt(
      0, {Card(1, 5, "A", {Matrix(2, 4)}), Card(1, 6, "B", {Matrix(1, 2), Matrix(1, 1)})})});
  Search();
  SelectLine(1);
  ChooseDelay("5");
  Click(end == "single shot complete" ? "singleShotButton" : "continuousButton");
  for (int i = 0; i < 9; ++i) Tick();  // card A's bits, then card B's first
  QCOMPARE(BitsOn(), (std::vector<std::array<uint32_t, 3>>{{2, 1, 1}}));
  size_t sessions_after = 0;
  if (end == "Stop Test") {
    Click("stopButton");
  } else if (end == "single shot complete") {
    for (int i = 0; i < 3; ++i) Tick();
  } else if (end == "card fails to open") {
    Tick();
    Tick();  // card B's last bit
    uint32_t card = 0;
    QCOMPARE(host_->cards(0).OpenSpecifiedCard(999, 1, 5, &card), 0u);
    Tick();  // leaves card B, wraps, and card A does not open
    QCOMPARE(Output().last(), QString("Failed to open card - aborting"));
    host_->cards(0).ReleaseClient(999);
  } else if (end == "Quit") {
    Click("quitButton");
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  } else if (end == "Escape") {
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    Settle();
  } else if (end == "close box") {
    QVERIFY(dialog_->close());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    Settle();
  } else if (end == "a new start") {
    Search();
    SelectLine(1);
    Click("singleShotButton");
    sessions_after = 1;
  } else {
    dialog_.reset();
  }
  if (dialog_) QVERIFY(!timer_->isActive() || end == "a new start");
  QVERIFY(BitsOn().empty());
  QTRY_COMPARE(host_->OpenSessions(0), sessions_after);
  QCOMPARE(host_->cards(0).OpenCardCount(), 0u);
}

// The listing, the diagnostics report and a switch test's step held at
// the gate, as a unit slow to answer: the event loop answers throughout,
// the dialog says what it waits for and refuses what would conflict, and
// each result shows once it is let go.
void DialogTest::reportsAndTheSwitchTestLeaveTheDialogAnswering() {
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(2, 4)})})});
  Search();
  const QString address = QString::fromStdString(Address(0));
  QAccessibleInterface* output = QAccessible::queryAccessibleInterface(output_list_);
  const auto answers = [&] {
    bool answered = false;
    QTimer::singleShot(0, dialog_.get(), [&] { answered = true; });
    return QTest::qWaitFor([&] { return answered; }, 1000);
  };

  api_.work_gate.Shut();
  unit_list_->setCurrentRow(1);
  QVERIFY(api_.work_gate.AwaitWaiting(1));
  QVERIFY(answers());
  QCOMPARE(Output(), Lines{QString("Listing the free cards of %1\u2026").arg(address)});
  QVERIFY(output->state().busy);
  api_.work_gate.Release(true);
  Settle();
  QCOMPARE(Output(), Lines{QString("TCPIP::%1::1.5::INST  A").arg(address)});
  QVERIFY(!output->state().busy);

  api_.work_gate.Shut();
  QTest::mouseClick(Button("diagnosticsButton"), Qt::LeftButton);
  QVERIFY(api_.work_gate.AwaitWaiting(1));
  QVERIFY(answers());
  QCOMPARE(Output(), Lines{QString("Diagnostics of %1\u2026").arg(address)});
  QVERIFY(!Button("diagnosticsButton")->isEnabled());
  QVERIFY(QAccessible::queryAccessibleInterface(Button("diagnosticsButton"))->state().disabled);
  QVERIFY(Button("findButton")->isEnabled());
  QVERIFY(QMetaObject::invokeMethod(dialog_.get(), "OnDiagnostics"));  // a second press
  api_.work_gate.Release(true);
  Settle();
  QCOMPARE(Output().count("Bus 1, Slot: 5"), 1);
  QVERIFY(Button("diagnosticsButton")->isEnabled());

  ChooseDelay("5");
  Click("continuousButton");
  QCOMPARE(Output(), Lines{});
  Tick();
  QCOMPARE(BitsOn(), (std::vector<std::array<uint32_t, 3>>{{1, 1, 1}}));
  api_.work_gate.Shut();
  QTimerEvent tick(timer_->timerId());
  QCoreApplication::sendEvent(timer_, &tick);
  QVERIFY(api_.work_gate.AwaitWaiting(1));  // the step's clear
  QVERIFY(answers());
  QCoreApplication::sendEvent(timer_, &tick);  // skipped: the step still runs
  QTest::qWait(20);
  QCOMPARE(api_.work_gate.Waiting(), 1);
  QTest::mouseClick(Button("stopButton"), Qt::LeftButton);  // it waits behind the step
  QVERIFY(!Button("stopButton")->isEnabled());
  QVERIFY(!timer_->isActive());
  api_.work_gate.Release(true);
  Settle();
  QCOMPARE(Output(), (Lines{"Opened card number 0, A", "Setting sub-unit: 1, Bit: 1",
                            "Setting sub-unit: 1, Bit: 2"}));
  QVERIFY(BitsOn().empty());
  ExpectUnitsLeftAlone();
  QCOMPARE(Enabled(),
           (QStringList{"findButton", "browserButton", "diagnosticsButton", "continuousButton",
                        "singleShotButton", "delayCombo", "delayLabel"}));
}

// The dialog closed and destroyed while its search, a listing or a switch
// test's step is held: the destruction waits for the call it holds (let go
// here after 200 ms, as a call's time-out would end it), and the unit is
// left with no relay closed and nothing of the finder's open.
void DialogTest::closingWhileWorkIsHeldIsSafe_data() {
  QTest::addColumn<QString>("work");
  for (const char* work : {"search", "listing", "switch test step"}) QTest::newRow(work) << work;
}

void DialogTest::closingWhileWorkIsHeldIsSafe() {
  QFETCH(QString, work);
  StartUnits({UnitAt(0, {Card(1, 5, "A", {Matrix(2, 4)})})});
  if (work != "search") Search();
  if (work == "switch test step") {
    SelectLine(1);
    ChooseDelay("5");
    Click("continuousButton");
    Tick();
  }
  api_.work_gate.Shut();
  if (work == "search") {
    QTest::mouseClick(Button("findButton"), Qt::LeftButton);
  } else if (work == "listing") {
    unit_list_->setCurrentRow(1);
  } else {
    QTimerEvent tick(timer_->timerId());
    QCoreApplication::sendEvent(timer_, &tick);
  }
  QVERIFY(api_.work_gate.AwaitWaiting(1));
  QVERIFY(dialog_->close());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    api_.work_gate.Release(true);
  });
  QElapsedTimer took;
  took.start();
  dialog_.reset();
  opener.join();
  QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
  QCoreApplication::processEvents();  // what the work posted goes with the dialog
  QVERIFY(BitsOn().empty());
  ExpectUnitsLeftAlone();
}

void DialogTest::browserGetsTheUnitsAddress() {
  StartUnits({UnitAt(0, {}), UnitAt(1, {})});
  Search();
  const int line = Texts(unit_list_).indexOf(QRegularExpression("^10\\.77\\.1\\.2\t.*"));
  SelectLine(line);
  Click("browserButton");
  QCOMPARE(opened_, std::vector<QUrl>{QUrl("http://10.77.1.2")});
}

// The real hand-over to the desktop: QDesktopServices finds xdg-open on
// PATH, here a recorder. Needs a platform with desktop services (xcb under
// Xvfb); the offscreen platform has none.
void DialogTest::browserThroughTheDesktop() {
  if (QGuiApplication::platformName() == "offscreen") QSKIP("no desktop services offscreen");
  QTemporaryDir bin;
  const QString record = bin.filePath("record");
  QFile script(bin.filePath("xdg-open"));
  QVERIFY(script.open(QIODevice::WriteOnly));
  script.write(QString("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(record).toUtf8());
  script.close();
  script.setPermissions(script.permissions() | QFile::ExeOwner);
  qputenv("PATH", bin.path().toUtf8() + ":" + qgetenv("PATH"));
  FinderDialog dialog(api_);
  StartUnits({UnitAt(0, {})});
  QTest::mouseClick(dialog.findChild<QPushButton*>("findButton"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog.work().busy(), 20000);
  dialog.findChild<QListWidget*>("unitList")->setCurrentRow(1);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog.work().busy(), 20000);
  QTest::mouseClick(dialog.findChild<QPushButton*>("browserButton"), Qt::LeftButton);
  QFile recorded(record);
  QTRY_VERIFY(recorded.exists() && recorded.size() > 0);
  QVERIFY(recorded.open(QIODevice::ReadOnly));
  QCOMPARE(recorded.readAll().trimmed(), QByteArray("http://10.77.1.1"));
}

void DialogTest::aboutFromF1AndTheContextMenu() {
  auto* about = dialog_->findChild<QAction*>("aboutAction");
  QVERIFY(about != nullptr);
  QCOMPARE(about->text(), QString("&About Orvalis..."));
  QCOMPARE(dialog_->contextMenuPolicy(), Qt::ActionsContextMenu);
  QVERIFY(dialog_->actions().contains(about));
  // A right click on a control reaches the dialog's menu.
  QStringList menu;
  QTimer::singleShot(0, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->inherits("QMenu") || !top->isVisible()) continue;
      for (QAction* action : top->actions()) menu << action->text();
      top->close();
    }
  });
  QWidget* target = Button("findButton");
  QContextMenuEvent right_click(QContextMenuEvent::Mouse, target->rect().center(),
                                target->mapToGlobal(target->rect().center()));
  QSpontaneKeyEvent::setSpontaneous(&right_click);  // as the window system sends it
  QApplication::sendEvent(target, &right_click);
  QCOMPARE(menu, QStringList{"&About Orvalis..."});
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  QString title, version, purpose;
  bool ok_is_default = false;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || box == dialog_.get()) return;
    title = box->windowTitle();
    version = box->findChild<QLabel*>("aboutVersion")->text();
    purpose = box->findChild<QLabel*>("aboutPurpose")->text();
    ok_is_default = box->findChild<QPushButton*>("aboutOk")->isDefault();
    QTest::keyClick(box, Qt::Key_Escape);
  });
  QTest::keyClick(dialog_.get(), Qt::Key_F1);
  QCOMPARE(title, QString("About Orvalis"));
  QCOMPARE(version, QString("Orvalis Version 1.0"));
  QVERIFY(!purpose.isEmpty());
  QVERIFY(ok_is_default);
  QVERIFY(dialog_->isVisible());  // Escape closed only the about box
  // Escape on the dialog itself ends it as cancelled.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  QCOMPARE(dialog_->result(), int(QDialog::Rejected));
}

// "Why not found?" is there once a search has run, and explains the last
// one: a unit the first search found and the second did not is expected.
void DialogTest::whyNotFoundFollowsTheSearches() {
  QVERIFY(!Button("whyNotFoundButton")->isEnabled());
  std::vector<sim::UnitConfig> both = {UnitAt(0, {}), UnitAt(1, {})};
  for (auto& unit : both) unit.echo_port = 9901;
  StartUnits(both);
  Search();
  QVERIFY(Button("whyNotFoundButton")->isEnabled());
  Click("whyNotFoundButton");
  QTRY_VERIFY(Button("whyNotFoundButton")->isEnabled());
  // Everything was found: nothing to expect, and no cause.
  QVERIFY(Output().contains("Why not found: echo broadcast, window 3000 ms, 2 units found"));
  QVERIFY(Output().filter("  cause:").isEmpty());

  // The second unit's echo service goes; its address stays and answers pings.
  StartUnits({both[0]});
  Search();
  output_list_->clear();
  Click("whyNotFoundButton");
  QTRY_VERIFY(Output().contains("10.77.1.2 (expected)"));
  QTRY_VERIFY(Button("whyNotFoundButton")->isEnabled());
  const Lines report = Output();
  QCOMPARE(report.first(), QString("Why not found? Looking into the last search (at most 2 s)..."));
  QVERIFY(report.contains("Why not found: echo broadcast, window 3000 ms, 1 unit found"));
  QVERIFY(report.contains("  happened: it answers the ping; its echo port refuses connections"));
  QCOMPARE(report.filter("  cause:").size(), 1);
  QVERIFY(report.filter("  cause:").first().startsWith("  cause:    echo-refused: "));
  ExpectUnitsLeftAlone();
}

// The explanation runs off the GUI thread: while its pings wait, the dialog
// goes on handling events, and the button stays off until the report is in.
void DialogTest::whyNotFoundReportsWithoutBlockingTheDialog() {
  sim::UnitConfig unit = UnitAt(0, {});
  unit.echo_port = 9901;
  StartUnits({unit});
  Search();
  StartUnits({UnitAt(1, {})});
  Search();
  api_.ping_delay_ms = 1500;
  const auto restore = qScopeGuard([&] { api_.ping_delay_ms = 0; });
  bool ticked = false;
  QTimer::singleShot(50, [&] { ticked = true; });
  Click("whyNotFoundButton");
  QVERIFY(!Button("whyNotFoundButton")->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(ticked, 1200);
  // The timer ran on the GUI thread while the ping still waited.
  QVERIFY(Output().filter("(expected)").isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(Output().contains("10.77.1.1 (expected)"), 5000);
  QVERIFY(Button("whyNotFoundButton")->isEnabled());
}

int main(int argc, char** argv) {
  // The namespace comes before any thread: Qt's and the simulator's.
  std::string error;
  lxi_lab::Bridge bridge;
  bridge.units = kLabUnits;
  if (lxi_lab::EnterPrivateNetwork(&error) && lxi_lab::BuildBridge(bridge, &error)) error.clear();
  lab_error = error;
  QApplication app(argc, argv);
  DialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_test.moc"
