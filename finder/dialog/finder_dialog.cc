// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/finder_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <array>
#include <cstring>

#include "app/card_reports.h"
#include "app/rack_names.h"
#include "app/unit_search.h"
#include "app/visible_text.h"
#include "finder/dialog/about_dialog.h"
#include "finder/dialog/app_icon.h"
#include "finder/dialog/dialog_units.h"
#include "paths/rack_file.h"

namespace orvalis {
namespace {

// Dialog units of the layout.
constexpr int kWidth = 420, kHeight = 201;
constexpr int kUnitTabStop = 60, kOutputTabStop = 32;
constexpr qint64 kPaintIntervalMs = 16;

}  // namespace

UrlOpener DesktopOpener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

const QStringList& FinderDialog::HelpLines() {
  static const QStringList lines = {
      QStringLiteral(
          "This applications allows you to perform a search for available Kestrane LXI devices"),
      QStringLiteral("then offers some options:"),
      QString(),
      QStringLiteral("a) launch a Web Browser window on a selected LXI device"),
      QString(),
      QStringLiteral("b) list the free cards in a selected LXI device"),
      QString(),
      QStringLiteral(
          "c) initiate a sweep through all switches in the selected LXI device, activating"),
      QStringLiteral("   each switch for a designated period of time."),
  };
  return lines;
}

FinderDialog::FinderDialog(client::UnitApi& api, UrlOpener opener, QWidget* parent)
    : QDialog(parent), api_(api), opener_(std::move(opener)) {
  setWindowTitle(QStringLiteral("Orvalis"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  // The work's lines and replies, run here; connected before any is asked.
  connect(
      this, &FinderDialog::posted, this, [](const std::function<void()>& call) { call(); },
      Qt::QueuedConnection);
  timer_.setParent(this);
  timer_.setObjectName(QStringLiteral("switchTimer"));
  connect(&timer_, &QTimer::timeout, this, &FinderDialog::OnTestTimer);
  scroll_timer_.setSingleShot(true);
  connect(&scroll_timer_, &QTimer::timeout, this, [this] { output_list_->scrollToBottom(); });
  BuildControls();
  Initialise();
}

FinderDialog::~FinderDialog() {
  // The shared racks' watches first: their threads post to this dialog.
  rack_watch_.reset();
  stopping_watches_.clear();
  // The panels go first: they refer to the names this dialog keeps for
  // them. Each closes its card and session, leaving the card as set.
  for (CardPanelWindow* panel : FrontPanels()) delete panel;
}

QPushButton* FinderDialog::AddButton(int id, const char* name, const QString& caption,
                                     QRect place) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(QLatin1String(name));
  button->setProperty("controlId", id);
  button->setAccessibleName(caption);
  button->setGeometry(place);
  return button;
}

void FinderDialog::BuildControls() {
  const DialogUnits du(font());
  setFixedSize(du.X(kWidth), du.Y(kHeight));

  // Created in tab order.
  quit_ = AddButton(1, "quitButton", QStringLiteral("Quit"), du.Rect(7, 177, 82, 18));
  quit_->setDefault(true);
  diagnostics_ =
      AddButton(1000, "diagnosticsButton", QStringLiteral("Diagnostics"), du.Rect(7, 57, 82, 18));
  unit_list_ = new TabList(du.X(kUnitTabStop), this);
  unit_list_->setObjectName(QStringLiteral("unitList"));
  unit_list_->setProperty("controlId", 1003);
  unit_list_->setAccessibleName(QStringLiteral("LXI units"));
  unit_list_->setGeometry(du.Rect(92, 7, 321, 77));
  find_ = AddButton(1004, "findButton", QStringLiteral("Find LXI boxes"), du.Rect(7, 7, 82, 18));
  why_ = AddButton(1017, "whyNotFoundButton", QStringLiteral("Why not found?"),
                   du.Rect(7, 161, 82, 14));
  browser_ = AddButton(1006, "browserButton", QStringLiteral("Open Browser on LXI"),
                       du.Rect(7, 38, 82, 18));
  continuous_ = AddButton(1008, "continuousButton", QStringLiteral("Continuous Test"),
                          du.Rect(7, 87, 82, 18));
  stop_ = AddButton(1009, "stopButton", QStringLiteral("Stop Test"), du.Rect(7, 142, 82, 18));
  output_list_ = new TabList(du.X(kOutputTabStop), this);
  output_list_->setObjectName(QStringLiteral("outputList"));
  output_list_->setProperty("controlId", 1012);
  output_list_->setAccessibleName(QStringLiteral("Output"));
  output_list_->setGeometry(du.Rect(92, 87, 321, 107));
  delay_ = new QComboBox(this);
  delay_->setObjectName(QStringLiteral("delayCombo"));
  delay_->setProperty("controlId", 1013);
  delay_->setAccessibleName(QStringLiteral("Delay (s)"));
  delay_->setEditable(true);
  // Typed text never becomes an item and never picks one: only choosing an
  // item counts. QComboBox would pick the item matching the typed text when
  // editing finishes (Enter, focus leaving) and on a completer's choice.
  delay_->setInsertPolicy(QComboBox::NoInsert);
  delay_->setCompleter(nullptr);
  QObject::disconnect(delay_->lineEdit(), SIGNAL(editingFinished()), delay_, nullptr);
  delay_->installEventFilter(this);
  delay_->lineEdit()->installEventFilter(this);
  delay_->addItems({QStringLiteral("0"), QStringLiteral("0.1"), QStringLiteral("0.2"),
                    QStringLiteral("0.5"), QStringLiteral("1"), QStringLiteral("2"),
                    QStringLiteral("5")});
  delay_->setGeometry(QRect(du.X(42), du.Y(127), du.X(46), delay_->sizeHint().height()));
  delay_label_ = new QLabel(QStringLiteral("Delay (s)"), this);
  delay_label_->setObjectName(QStringLiteral("delayLabel"));
  delay_label_->setProperty("controlId", 1016);
  delay_label_->setAccessibleName(QStringLiteral("Delay (s)"));
  delay_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  delay_label_->setBuddy(delay_);
  // The label's text sits on the baseline of the combo box's text, as a form
  // layout lines a label up with its field. The style places the edit field
  // in the combo box, and the line edit centres its text in that field.
  QStyleOptionComboBox combo;
  combo.initFrom(delay_);
  combo.editable = true;
  combo.frame = delay_->hasFrame();
  const QRect field = delay_->style()->subControlRect(QStyle::CC_ComboBox, &combo,
                                                      QStyle::SC_ComboBoxEditField, delay_);
  const QFontMetrics text = delay_->fontMetrics();
  const int baseline =
      delay_->y() + field.y() + (field.height() - text.height() + 1) / 2 + text.ascent();
  const QFontMetrics label = delay_label_->fontMetrics();
  delay_label_->setGeometry(QRect(du.X(7), baseline - label.ascent(), du.X(32), label.height()));
  single_shot_ = AddButton(1010, "singleShotButton", QStringLiteral("Single Shot Test"),
                           du.Rect(7, 105, 82, 18));

  QWidget* order[] = {quit_,       diagnostics_, unit_list_,   find_,  why_,        browser_,
                      continuous_, stop_,        output_list_, delay_, single_shot_};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  find_->setToolTip(QStringLiteral("Find all available Kestrane LXI devices"));
  why_->setToolTip(
      QStringLiteral("Say why units were not found by the last search, and what to do"));
  browser_->setToolTip(QStringLiteral("Launch web browser on selected LXI"));
  diagnostics_->setToolTip(QStringLiteral("List free cards in selected LXI"));
  continuous_->setToolTip(QStringLiteral("Start cycling all switches in selected LXI unit"));
  stop_->setToolTip(QStringLiteral("Stop cycling switches"));
  delay_->setToolTip(QStringLiteral("Set delay time on each switch (seconds)"));

  connect(find_, &QPushButton::clicked, this, &FinderDialog::OnFindUnits);
  connect(why_, &QPushButton::clicked, this, &FinderDialog::OnWhyNotFound);
  connect(&why_not_found_, &WhyNotFound::Finished, this, [this](const QStringList& lines) {
    for (const QString& line : lines) output_.Add(line.toStdString());
    why_->setEnabled(last_search_.has_value() && !work_.searching());
  });
  connect(browser_, &QPushButton::clicked, this, &FinderDialog::OnOpenBrowser);
  connect(unit_list_, &QListWidget::itemSelectionChanged, this, &FinderDialog::OnUnitSelChanged);
  connect(diagnostics_, &QPushButton::clicked, this, &FinderDialog::OnDiagnostics);
  connect(continuous_, &QPushButton::clicked, this, &FinderDialog::OnContinuousTest);
  connect(single_shot_, &QPushButton::clicked, this, &FinderDialog::OnSingleShotTest);
  connect(stop_, &QPushButton::clicked, this, &FinderDialog::OnStopTest);
  connect(quit_, &QPushButton::clicked, this, &FinderDialog::OnQuit);

  // A card line of the output list opens the card's front panel: a double
  // click, Enter, the line's context menu, or its accessible action.
  connect(output_list_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { OpenFrontPanel(output_list_->row(item)); });
  output_list_->SetLineAction(
      QStringLiteral("Open front panel"),
      [](const QString& line) { return ParseCardLine(line.toStdString()).has_value(); },
      [this](int line) { OpenFrontPanel(line); });
  output_list_->installEventFilter(this);
  output_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(output_list_, &QWidget::customContextMenuRequested, this, &FinderDialog::OnOutputMenu);

  // Linux window managers offer no system menu to extend: the about entry
  // is on the dialog's context menu and on F1.
  auto* about = new QAction(QStringLiteral("&About Orvalis..."), this);
  about->setObjectName(QStringLiteral("aboutAction"));
  about->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about, &QAction::triggered, this, &FinderDialog::OnAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void FinderDialog::Initialise() {
  Enable({find_}, true);
  Enable({why_, browser_, diagnostics_, continuous_, single_shot_, stop_, delay_, delay_label_},
         false);
  delay_->setCurrentIndex(4);
  delay_ms_ = 1000;
  connect(delay_, &QComboBox::currentIndexChanged, this, &FinderDialog::OnDelayChanged);
  for (const QString& line : HelpLines()) AddOutputLine(line);
  ShowWork();
  quit_->setFocus();
}

void FinderDialog::Enable(std::initializer_list<QWidget*> controls, bool enabled) {
  for (QWidget* control : controls) control->setEnabled(enabled);
}

void FinderDialog::AddOutputLine(const QString& text) {
  output_list_->AddLine(text);
  // A report's lines come one event each: the list is scrolled and
  // painted at most once a frame, so that its layout and painting do not
  // cost more than the lines themselves. The last line is brought into
  // view as soon as the loop runs again.
  if (!painted_.isValid() || painted_.elapsed() >= kPaintIntervalMs) {
    output_list_->scrollToBottom();
    output_list_->viewport()->repaint();
    painted_.start();
  } else if (!scroll_timer_.isActive()) {
    scroll_timer_.start(0);
  }
}

void FinderDialog::OutputList::Clear() { dialog_.output_list_->clear(); }
void FinderDialog::OutputList::Add(const std::string& line) {
  // Report lines quote units' texts: a tab or a line break in one must not
  // split the list's columns or lines.
  dialog_.AddOutputLine(QString::fromStdString(VisibleLine(line)));
}
size_t FinderDialog::OutputList::Count() const {
  return static_cast<size_t>(dialog_.output_list_->count());
}
void FinderDialog::OutputList::RemoveFirst() {
  delete dialog_.output_list_->takeItem(0);
  dialog_.output_list_->scrollToBottom();
}

void FinderDialog::OnFindUnits() {
  // One search at a time: a second press while one runs does nothing.
  if (!work_.Search()) return;
  output_list_->clear();
  unit_list_->clear();
  unit_list_->AddLine(QStringLiteral("Searching for LXI units\u2026"));
  work_.Shown(0);
  ShowWork();
}

void FinderDialog::Searched(SearchResult result) {
  last_search_ = FinderSearch(result);
  for (const AvailableLXIEntry& unit : result.units) {
    const std::string address = AddressOf(unit);
    if (std::find(seen_.begin(), seen_.end(), address) == seen_.end()) seen_.push_back(address);
  }
  unit_list_->clear();
  units_ = std::move(result.units);
  for (const std::string& line : result.lines) unit_list_->AddLine(QString::fromStdString(line));
  for (const std::string& line : result.output) AddOutputLine(QString::fromStdString(line));
  unit_list_->viewport()->update();
  // No unit is selected after a search: the unit's controls wait for one.
  // Stop Test stays usable while a test's timer runs: the search does not
  // stop the test, and nothing else could.
  Enable({browser_, diagnostics_, continuous_, single_shot_, delay_, delay_label_}, false);
  if (!work_.walk_running()) stop_->setEnabled(false);
}

void FinderDialog::ShowWork() {
  const bool searching = work_.searching();
  find_->setEnabled(!searching);
  find_->setText(searching ? QStringLiteral("Searching\u2026") : QStringLiteral("Find LXI boxes"));
  find_->setAccessibleDescription(searching ? QStringLiteral("Searching for LXI units")
                                            : QString());
  unit_list_->SetBusy(searching);
  output_list_->SetBusy(work_.reporting());
  const bool unit = !searching && SelectedUnit() != nullptr;
  diagnostics_->setEnabled(unit && !work_.diagnosing());
  browser_->setEnabled(unit);
  why_->setEnabled(!searching && last_search_.has_value() && !why_not_found_.running());
  // The switch test's start waits while a start or a stop is asked, and
  // while a search replaces the units; once neither holds, the start
  // controls are as the test's end set them, or else as the selection has
  // them.
  if (work_.walk_changing() || searching) {
    if (!starts_held_) walk_controls_seen_ = false;
    starts_held_ = true;
    Enable({continuous_, single_shot_, delay_, delay_label_}, false);
  } else if (starts_held_) {
    starts_held_ = false;
    if (!walk_controls_seen_) Enable({continuous_, single_shot_, delay_, delay_label_}, unit);
  }
  if (work_.busy()) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void FinderDialog::ShowStarting(const QString& line) {
  output_list_->clear();
  AddOutputLine(line);
  work_.Shown(static_cast<size_t>(output_list_->count()));
}

void FinderDialog::OnWhyNotFound() {
  if (!last_search_) return;
  std::vector<std::string> expected;
  for (const std::string& address : seen_) {
    const bool found =
        std::any_of(units_.begin(), units_.end(),
                    [&](const AvailableLXIEntry& unit) { return AddressOf(unit) == address; });
    if (!found) expected.push_back(address);
  }
  if (work_.searching() || !why_not_found_.Start(*last_search_, std::move(expected))) return;
  why_->setEnabled(false);
  AddOutputLine(QStringLiteral("Why not found? Looking into the last search (at most %1 s)...")
                    .arg(kExplainBoundMs / 1000));
}

const AvailableLXIEntry* FinderDialog::SelectedUnit() const {
  const QList<QListWidgetItem*> selected = unit_list_->selectedItems();
  if (unit_list_->count() == 0 || selected.isEmpty()) return nullptr;
  const int line = unit_list_->row(selected.front());
  if (line < 1 || static_cast<size_t>(line) > units_.size()) return nullptr;
  return &units_[static_cast<size_t>(line - 1)];
}

void FinderDialog::OnOpenBrowser() {
  if (const AvailableLXIEntry* unit = SelectedUnit()) {
    opener_(QUrl(QString::fromStdString(BrowserAddress(*unit))));
  }
}

void FinderDialog::OnUnitSelChanged() {
  const AvailableLXIEntry* unit = SelectedUnit();
  Enable({browser_, diagnostics_, continuous_, single_shot_, delay_, delay_label_},
         unit != nullptr);
  if (unit != nullptr) {
    ShowStarting(QStringLiteral("Listing the free cards of %1\u2026")
                     .arg(QString::fromStdString(AddressOf(*unit))));
    work_.ListCards(*unit);
  }
  ShowWork();
}

void FinderDialog::OnDiagnostics() {
  const AvailableLXIEntry* unit = SelectedUnit();
  if (unit == nullptr || work_.diagnosing()) return;
  ShowStarting(
      QStringLiteral("Diagnostics of %1\u2026").arg(QString::fromStdString(AddressOf(*unit))));
  work_.Diagnose(*unit);
  ShowWork();
}

void FinderDialog::StartTest(bool single_shot) {
  const AvailableLXIEntry* unit = SelectedUnit();
  if (unit == nullptr) return;
  const std::string address = AddressOf(*unit);
  // The walk opens every card of the unit: it and a panel never drive the
  // same card at once.
  for (const CardPanelWindow* panel : FrontPanels()) {
    if (panel->card().address != address) continue;
    AddOutputLine(QStringLiteral("A front panel is open on TCPIP::%1::%2.%3::INST: close it "
                                 "to run the switch test on this unit")
                      .arg(QString::fromStdString(address))
                      .arg(panel->card().bus)
                      .arg(panel->card().slot));
    return;
  }
  if (work_.walking() && work_.walk_address() == address && !work_.walk_running()) return;
  ShowStarting(
      QStringLiteral("Starting the switch test on %1\u2026").arg(QString::fromStdString(address)));
  work_.StartWalk(*unit, single_shot, delay_ms_);
  ShowWork();
}

void FinderDialog::OnStopTest() {
  timer_.stop();
  stop_->setEnabled(false);
  work_.StopWalk();
}

std::string FinderDialog::AddressOf(const AvailableLXIEntry& unit) { return UnitAddress(unit); }

std::vector<CardPanelWindow*> FinderDialog::FrontPanels() const {
  std::vector<CardPanelWindow*> open;
  for (const FrontPanel& panel : panels_) {
    if (!panel.window.isNull()) open.push_back(panel.window.data());
  }
  return open;
}

void FinderDialog::OpenFrontPanel(int line) {
  QListWidgetItem* item = output_list_->item(line);
  if (item == nullptr) return;
  const std::optional<CardLine> card_line = ParseCardLine(item->text().toStdString());
  if (!card_line) return;
  std::erase_if(panels_, [](const FrontPanel& panel) { return panel.window.isNull(); });
  for (const FrontPanel& panel : panels_) {
    const PanelCard& card = panel.window->card();
    if (card.address == card_line->address && card.bus == card_line->bus &&
        card.slot == card_line->slot) {
      if (panel.window->closing()) {
        AddOutputLine(QStringLiteral("The front panel of %1 is closing: open it again once it "
                                     "has closed")
                          .arg(item->text().section(QStringLiteral("  "), 0, 0)));
        return;
      }
      panel.window->raise();
      panel.window->activateWindow();
      return;
    }
  }
  const auto unit = std::find_if(units_.begin(), units_.end(), [&](const AvailableLXIEntry& u) {
    return AddressOf(u) == card_line->address;
  });
  if (unit == units_.end()) return;
  if (work_.walking() && work_.walk_address() == card_line->address) {
    AddOutputLine(QStringLiteral("The switch test is running on %1: stop it to open a front panel")
                      .arg(QString::fromStdString(card_line->address)));
    return;
  }
  const PanelCard card{.address = card_line->address,
                       .port = static_cast<uint32_t>(unit->Value0),
                       .bus = card_line->bus,
                       .slot = card_line->slot};
  FrontPanel panel;
  panel.names =
      std::make_unique<ChannelNames>(names_source_ ? names_source_(card) : ChannelNames());
  auto* window = new CardPanelWindow(api_, *panel.names, this);
  panel.window = window;
  connect(window, &CardPanelWindow::openRackRequested, this, &FinderDialog::OnOpenRack);
  // The card opens on the panel's own thread; the window shows when it has.
  connect(window, &CardPanelWindow::opened, this, [this, window](bool ok, const QString& message) {
    if (!ok) {
      AddOutputLine(message);
      return;
    }
    window->show();
    window->raise();
    window->activateWindow();
  });
  const QString name = QStringLiteral("TCPIP::%1::%2.%3::INST")
                           .arg(QString::fromStdString(card.address))
                           .arg(card.bus)
                           .arg(card.slot);
  connect(window, &CardPanelWindow::closed, this, [this, name](const QString& message) {
    if (!message.isEmpty()) {
      AddOutputLine(QStringLiteral("%1: the card was not cleared: %2").arg(name, message));
    }
  });
  // A card of a rack that a station service holds: read only, live.
  if (rack_watch_ && rack_card_) panel.rack_card = rack_card_(card).value_or("");
  const bool shared = !panel.rack_card.empty();
  if (shared) {
    const auto holders = rack_holders_.find(panel.rack_card);
    if (holders != rack_holders_.end()) window->SetHolders(holders->second);
  }
  window->Open(card, shared);
  panels_.push_back(std::move(panel));
}

UnitNames FinderDialog::UnitNamesOf(const PanelCard& card) const {
  for (const AvailableLXIEntry& entry : units_) {
    if (AddressOf(entry) != card.address) continue;
    const std::array<std::string, 7> identity = SplitIdentity(entry.Identity);
    return {identity[1], identity[2]};
  }
  return {};
}

bool FinderDialog::OpenRack(const QString& path, QString* error) {
  std::shared_ptr<const paths::RackLayout> rack;
  try {
    rack = std::make_shared<const paths::RackLayout>(paths::ReadRackFile(path.toStdString()));
  } catch (const paths::RackFileError& failure) {
    *error = QString::fromStdString(failure.what());
    return false;
  }
  rack_folder_ = QFileInfo(path).absolutePath();
  // A unit found by serial number or host name is known by what the last
  // search reported of it.
  names_source_ = [this, rack](const PanelCard& card) {
    return RackChannelNames(*rack, card, UnitNamesOf(card));
  };
  rack_card_ = [this, rack](const PanelCard& card) {
    return RackCardName(*rack, card, UnitNamesOf(card));
  };
  // A rack shared through a station service: its watch connects and pushes
  // its changes to the panels of its cards, all on the watch's thread. The
  // last rack's watch goes once it has ended its call to the service.
  if (rack_watch_) {
    rack_watch_->Stop();
    stopping_watches_[watch_number_] = std::move(rack_watch_);
  }
  rack_holders_.clear();
  rack_reached_ = false;
  rack_service_ = QString::fromStdString(rack->station.service);
  if (!rack->station.service.empty()) {
    connect(this, &FinderDialog::sharedRackChanged, this, &FinderDialog::OnSharedRackChanged,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    const quint64 number = ++watch_number_;
    std::string reason;
    rack_watch_ = RackWatch::Start(
        path.toStdString(),
        [this, number](const RackEvent& event) { emit sharedRackChanged(number, event); }, &reason);
    if (!rack_watch_) {
      AddOutputLine(QStringLiteral("Rack's station service not reached: %1")
                        .arg(QString::fromStdString(reason)));
    }
  }
  for (FrontPanel& panel : panels_) {
    if (panel.window.isNull()) continue;
    *panel.names = names_source_(panel.window->card());
    panel.window->NamesChanged();
  }
  return true;
}

void FinderDialog::OnSharedRackChanged(quint64 watch, const RackEvent& event) {
  if (event.kind == RackEvent::Kind::kStopped) {
    stopping_watches_.erase(watch);
    return;
  }
  if (!rack_watch_ || watch != watch_number_) return;
  const QString line = QString::fromStdString(event.line);
  // What the shared panels' status lines say once their cards are read.
  QString said;
  switch (event.kind) {
    case RackEvent::Kind::kNotReached:
      AddOutputLine(QStringLiteral("Rack's station service not reached: %1; the panels of its "
                                   "cards open read only, and it is asked again every second")
                        .arg(line));
      return;
    case RackEvent::Kind::kLost:
      AddOutputLine(
          QStringLiteral("Rack's station service lost: %1; asked again every second").arg(line));
      said = QStringLiteral(
                 "The rack's station service is lost (%1): its holders are not known "
                 "until it answers again")
                 .arg(line);
      rack_holders_.clear();
      break;
    case RackEvent::Kind::kReached:
      AddOutputLine(QStringLiteral("Rack shared through its station service %1: the panels of "
                                   "its cards show its changes live")
                        .arg(rack_service_));
      said = rack_reached_
                 ? QStringLiteral("The rack's station service answers again: read back")
                 : QStringLiteral(
                       "Shared through the rack's station service: read only here, shown live as "
                       "its clients change it");
      rack_reached_ = true;
      rack_holders_ = event.holders;
      break;
    case RackEvent::Kind::kChanged:
      said = QStringLiteral("Changed through the station service: ") + line;
      rack_holders_ = event.holders;
      break;
    case RackEvent::Kind::kStopped:
      return;
  }
  for (FrontPanel& panel : panels_) {
    if (panel.window.isNull() || panel.rack_card.empty()) continue;
    const auto holders = rack_holders_.find(panel.rack_card);
    panel.window->SharedChange(said,
                               holders == rack_holders_.end() ? RelayHolders() : holders->second);
  }
}

void FinderDialog::OnOpenRack() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Open Rack"), rack_folder_,
                                   QStringLiteral("Rack files (*.toml);;All files (*)"));
  if (path.isEmpty()) return;
  QString error;
  if (!OpenRack(path, &error)) AddOutputLine(QStringLiteral("Rack not opened: %1").arg(error));
}

void FinderDialog::OnOutputMenu(const QPoint& place) {
  QListWidgetItem* item = output_list_->itemAt(place);
  if (item == nullptr || !ParseCardLine(item->text().toStdString())) return;
  const int line = output_list_->row(item);
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("outputMenu"));
  QAction* open = menu.addAction(QStringLiteral("Front Panel\u2026"));
  open->setObjectName(QStringLiteral("frontPanelAction"));
  if (menu.exec(output_list_->viewport()->mapToGlobal(place)) == open) OpenFrontPanel(line);
}

void FinderDialog::OnDelayChanged(int index) {
  delay_ms_ = DelayMs(delay_->itemText(index).toStdString());
}

void FinderDialog::ShowWalkControls(WalkControls controls) {
  // A test can end after a search has emptied the unit list: the start
  // controls then stay as the selection has them, with no unit disabled,
  // since a start would have nothing to act on.
  const bool unit = SelectedUnit() != nullptr;
  walk_controls_seen_ = true;
  switch (controls) {
    case WalkControls::kStarted:
      stop_->setEnabled(true);
      Enable({continuous_, single_shot_, delay_, delay_label_}, false);
      break;
    case WalkControls::kEnded:
      Enable({continuous_, single_shot_, delay_, delay_label_}, unit);
      stop_->setEnabled(false);
      break;
    case WalkControls::kAborted:
      Enable({continuous_, single_shot_}, unit);
      if (!unit) Enable({delay_, delay_label_}, false);
      stop_->setEnabled(false);
      break;
  }
}

void FinderDialog::OnQuit() { accept(); }

void FinderDialog::done(int result) {
  // The test's timer stops now; its card and session are left on its unit's
  // thread, after the step that runs.
  timer_.stop();
  work_.QuitWalk();
  // Each open panel asks what to leave on its card.
  for (CardPanelWindow* panel : FrontPanels()) panel->close();
  QDialog::done(result);
}

bool FinderDialog::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the delay field would reach the dialog, which presses the
  // default button (Quit) with it. Typed text changes nothing, so there the
  // key does nothing at all.
  if ((watched == delay_ || watched == delay_->lineEdit()) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  // Enter on a card line opens its panel instead of pressing Quit.
  if (watched == output_list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int line = output_list_->currentRow();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && line >= 0 &&
        ParseCardLine(output_list_->item(line)->text().toStdString())) {
      OpenFrontPanel(line);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FinderDialog::OnAbout() {
  AboutDialog about(this);
  about.exec();
}

}  // namespace orvalis
