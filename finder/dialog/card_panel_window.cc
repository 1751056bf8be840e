// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/card_panel_window.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "finder/dialog/app_icon.h"
#include "finder/dialog/panel_accessible.h"

namespace orvalis {
namespace {

// Shows one card as a window whose controls mirror what controller_ holds. Open hands the card to
// the controller; its replies come back through the queued signal posted, run on this window's
// thread and reach Opened, ShowSection, ShowStatus and Closed. Build makes the widgets once the
// card is open, and controls_[i] belongs to controller_.sections()[i], so one index links a click,
// the request to the controller and the redraw. Closing takes two passes: closeEvent turns the
// first close down and asks the controller to close, then Closed sets done_ and closes again.
constexpr int kInputPeriodMs = 1000;
// A box whose change waits for the card.
const QColor kPendingBase(0xff, 0xf1, 0xc4);
const QString kWaiting = QStringLiteral("waiting for the card");

// The flags in the event name which states changed, not their new values, so true here means "look
// at this one again". With no assistive technology active nothing is sent.
void TellState(QWidget* widget, bool checked, bool busy) {
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.checked = checked;
  changed.busy = busy;
  QAccessibleStateChangeEvent event(widget, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

// ShowSection calls this at each redraw, so the early return keeps an unchanged box from being
// announced again.
void ConfirmedCheckBox::SetPending(bool pending) {
  if (pending == pending_) return;
  pending_ = pending;
  QFont look = font();
  look.setItalic(pending);
  setFont(look);
  setAccessibleDescription(pending ? kWaiting : QString());
  TellState(this, false, true);
}

CardPanelWindow::CardPanelWindow(client::UnitApi& api, const ChannelNames& names, QWidget* parent)
    : QWidget(parent, Qt::Window),
      names_(names),
      controller_(
          api, [this](const std::function<void()>& call) { emit posted(call); }, *this) {
  // The panel's replies, run on this window's thread; connected before the
  // first call is asked (Open).
  connect(
      this, &CardPanelWindow::posted, this, [](const std::function<void()>& call) { call(); },
      Qt::QueuedConnection);
  InstallPanelAccessibility();
  // Applies to an accepted close. One that closeEvent ignores leaves the window alive, which the
  // first pass of a close relies on.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(AppIcon());
  // Made here and not in Build, so that ShowStatus and StatusText have a label before the card has
  // opened; Build then places it in the layout.
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setAccessibleName(QStringLiteral("Status"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The parent lets the timer be found by name among the window's children. As a member it is
  // destroyed before QWidget deletes its children, and it leaves their list then, so it is not
  // deleted twice.
  input_timer_.setParent(this);
  input_timer_.setObjectName(QStringLiteral("inputTimer"));
  connect(&input_timer_, &QTimer::timeout, this, &CardPanelWindow::OnInputTimer);
}

CardPanelWindow::~CardPanelWindow() = default;

void CardPanelWindow::Open(const PanelCard& card, bool shared) {
  // Set before the controller is asked: Build and BuildGrid read it when the reply arrives.
  shared_ = shared;
  controller_.Open(card, shared ? client::Access::kRead : client::Access::kWrite);
}

void CardPanelWindow::Opened(bool opened, const std::string& message) {
  // Closed while it opened: the close comes next.
  if (opened && controller_.closing()) return;
  if (opened) Build();
  // The opening may have read the card before a change told meanwhile.
  if (opened && !change_while_opening_.isEmpty()) {
    // After Build, so that the sections have controls to show the new reading in.
    controller_.Refresh(change_while_opening_.toStdString());
    change_while_opening_.clear();
  }
  // The parameter hides the signal of the same name, hence this->.
  emit this->opened(opened, QString::fromStdString(message));
  if (!opened) {
    // Nothing is open: the window goes.
    done_ = true;
    close();
  }
}

// The names are held by reference, so the owner changes them in place and then calls this.
// Sections without a grid are skipped. Each grid is fitted after its model has taken the new
// names.
void CardPanelWindow::NamesChanged() {
  for (const Controls& controls : controls_) {
    if (controls.bits == nullptr) continue;
    controls.bits->NamesChanged();
    FitGrid(*controls.grid, *controls.bits);
  }
}

void CardPanelWindow::Build() {
  const PanelCard& card = controller_.card();
  setWindowTitle(QStringLiteral("%1 bus %2 slot %3: %4")
                     .arg(QString::fromStdString(card.address))
                     .arg(card.bus)
                     .arg(card.slot)
                     .arg(QString::fromStdString(controller_.card_id())));

  auto* layout = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  sections_ = new QWidget(scroll);
  auto* column = new QVBoxLayout(sections_);
  // Sized before the loop: BuildSection writes into controls_[index], and ShowSection returns at
  // once for an index past the end, which would leave the new controls unfilled.
  controls_.resize(controller_.sections().size());
  for (size_t i = 0; i < controller_.sections().size(); ++i) column->addWidget(BuildSection(i));
  column->addStretch(1);
  scroll->setWidget(sections_);
  layout->addWidget(scroll, 1);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  // The order matters twice: it is the order on screen, and the connections below pick the buttons
  // by position in made.
  const std::pair<const char*, QString> captions[] = {
      {"openRackButton", QStringLiteral("Open Rack\u2026")},
      {"refreshButton", QStringLiteral("Refresh")},
      {"clearCardButton", QStringLiteral("Clear Card")},
      {"closeButton", QStringLiteral("Close")}};
  std::vector<QPushButton*> made;
  for (const auto& [name, caption] : captions) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(caption);
    button->setAutoDefault(false);
    buttons->addWidget(button);
    made.push_back(button);
  }
  // Put in front of the buttons already added, the stretch pushes them to the right edge.
  buttons->insertStretch(0, 1);
  layout->addLayout(buttons);
  connect(made[0], &QPushButton::clicked, this, &CardPanelWindow::openRackRequested);
  connect(made[1], &QPushButton::clicked, this, [this] { controller_.Refresh(); });
  connect(made[2], &QPushButton::clicked, this, [this] {
    if (!RefusedShared()) controller_.ClearCard();
  });
  connect(made[3], &QPushButton::clicked, this, &QWidget::close);
  if (shared_) {
    made[2]->setEnabled(false);
    ShowStatus(
        "Shared through the rack's station service: read only here, shown live as its clients "
        "change it");
  }

  // Wide enough for every section without a horizontal scroll bar, where
  // the screen allows.
  const QSize wanted = sections_->sizeHint() + QSize(40, 0);
  scroll->setMinimumWidth(std::min(wanted.width(), kMostGridWidth + 80));
  scroll->setMinimumHeight(std::min(wanted.height(), kMostGridHeight + 120));

  for (const PanelSection& s : controller_.sections()) {
    if (s.kind == SectionKind::kInput) {
      // One timer serves all input sections, since a tick names no section; a card without inputs
      // leaves it stopped.
      input_timer_.start(kInputPeriodMs);
      break;
    }
  }
}

QWidget* CardPanelWindow::BuildSection(size_t index) {
  const PanelSection& s = controller_.sections()[index];
  auto* box = new QGroupBox(QString::fromStdString(s.Heading()), sections_);
  // Counted from 1, so index 0 is "section1". Grids and notes are numbered alike, but value boxes
  // and enable boxes carry the sub-unit number.
  box->setObjectName(QStringLiteral("section%1").arg(index + 1));
  auto* layout = new QHBoxLayout(box);
  const QString sub = QStringLiteral("Sub-unit %1 ").arg(s.sub);
  switch (s.kind) {
    case SectionKind::kSwitch:
    case SectionKind::kMux:
    case SectionKind::kMatrix:
    case SectionKind::kOther:
    case SectionKind::kInput:
      layout->addWidget(BuildGrid(index));
      break;
    case SectionKind::kAttenuator:
      BuildValue(layout, index, QStringLiteral("Attenuation"), QStringLiteral(" dB"), 2);
      break;
    case SectionKind::kPsu: {
      BuildValue(layout, index, QStringLiteral("Voltage"), QStringLiteral(" V"), 3);
      auto* enabled = new ConfirmedCheckBox(QStringLiteral("Output enabled"), box);
      enabled->setAccessibleName(sub + QStringLiteral("output enabled"));
      enabled->setObjectName(QStringLiteral("enabled%1").arg(s.sub));
      // clicked comes from the user alone, while ShowSection's setChecked emits toggled. Connected
      // to toggled, a read-back would ask the card for another change.
      connect(enabled, &QCheckBox::clicked, this, [this, index] {
        if (!RefusedShared()) controller_.ToggleEnabled(index);
      });
      controls_[index].enabled = enabled;
      layout->addWidget(enabled);
      break;
    }
    case SectionKind::kResistor:
      BuildValue(layout, index, QStringLiteral("Resistance"), QStringLiteral(" \u03A9"), 2);
      break;
    case SectionKind::kNote: {
      auto* note = new QLabel(QString::fromStdString(s.note), box);
      note->setObjectName(QStringLiteral("note%1").arg(index + 1));
      note->setWordWrap(true);
      layout->addWidget(note);
      break;
    }
  }
  layout->addStretch(1);
  // First fill of the new controls; they must be in controls_[index] by now.
  ShowSection(index);
  return box;
}

QWidget* CardPanelWindow::BuildGrid(size_t index) {
  const PanelSection& s = controller_.sections()[index];
  auto* model = new BitGridModel(s, names_, this);
  // The model keeps working with the same address: SetHolders assigns to this member and does not
  // replace the object.
  if (shared_) model->SetHolders(&holders_);
  controls_[index].bits = model;
  auto* view = new BitGridView(sections_);
  view->setObjectName(QStringLiteral("grid%1").arg(index + 1));
  view->setAccessibleName(QString::fromStdString(s.Heading()));
  controls_[index].grid = view;
  if (s.kind == SectionKind::kInput) {
    view->setToolTip(QStringLiteral("Read only: read again every second"));
  } else {
    // An input section's view gets no toggle, so its cells ask nothing of the card.
    view->toggle = [this, index](const QModelIndex& cell_index) { Toggle(index, cell_index); };
  }
  SetUpGrid(*view, *model);
  return view;
}

void CardPanelWindow::BuildValue(QBoxLayout* layout, size_t index, const QString& what,
                                 const QString& suffix, int decimals) {
  const PanelSection& s = controller_.sections()[index];
  auto* label = new QLabel(what, sections_);
  auto* box = new QDoubleSpinBox(sections_);
  label->setBuddy(box);
  box->setObjectName(QStringLiteral("value%1").arg(s.sub));
  // "Sub-unit 2 voltage".
  box->setAccessibleName(QStringLiteral("Sub-unit %1 %2").arg(s.sub).arg(what.toLower()));
  // Before setRange, which rounds its bounds to the decimals in force: with the default of 2, a
  // minimum of 0.126 would become 0.13.
  box->setDecimals(decimals);
  box->setRange(s.minimum, s.maximum);
  box->setSingleStep(s.step > 0 ? s.step : 1.0);
  box->setSuffix(suffix);
  box->setAutoFillBackground(true);
  // A value goes to the card when it is entered (Enter, focus leaving) or
  // stepped, not at each key.
  box->setKeyboardTracking(false);
  // Connected after the range is set. A new box holds 0, so a minimum of 1 would move it to 1 and
  // emit valueChanged, asking the card for a value nobody entered.
  connect(box, &QDoubleSpinBox::valueChanged, this, [this, index](double value) {
    if (!RefusedShared()) {
      controller_.SetValue(index, value);
    } else {
      ShowSection(index);  // the box back to what the card has
    }
  });
  controls_[index].value = box;
  layout->addWidget(label);
  layout->addWidget(box);
}

void CardPanelWindow::Toggle(size_t index, const QModelIndex& cell) {
  const uint32_t bit = controls_[index].bits->BitAt(cell);
  // A bit of 0 stands for a cell with nothing to switch. It is tested first, so such a cell does
  // not bring up the shared card's message either.
  if (bit != 0 && !RefusedShared()) controller_.ToggleBit(index, bit);
}

void CardPanelWindow::ShowSection(size_t index) {
  // Before Build the list is empty, so any index ends here.
  if (index >= controls_.size()) return;
  const PanelSection& s = controller_.sections()[index];
  Controls& c = controls_[index];
  if (c.bits != nullptr) c.bits->Update(s, controller_.PendingBits(index));
  // A value being typed (not yet entered) is the user's: an answer to an
  // earlier change does not write over it.
  const bool typing = c.value != nullptr && c.value->hasFocus() &&
                      c.value->cleanText() != c.value->textFromValue(c.value->value());
  // With a value of 5 and two decimals the box's own text is "5.00"; a focused box reading "4.7"
  // differs from it, counts as being typed in and keeps its text. The tint below is still updated.
  if (c.value != nullptr && !typing) {
    // Without this, setRange and setValue would emit valueChanged and send the card's own reading
    // back to it as a request.
    const QSignalBlocker quiet(c.value);
    // While a value waits for the card the box shows the value asked, on a
    // tinted ground; then what the card took. A value the card reports
    // outside its own range is shown as it is, not clamped to the range.
    const std::optional<double> asked = controller_.PendingValue(index);
    const double shown = asked.value_or(s.value);
    // Set before the value, which would otherwise be clamped. With a range of 0 to 10 and 12.5
    // shown, the box gets 0 to 12.5; a later 8 brings back 0 to 10, as the bounds are worked out
    // from the section each time.
    c.value->setRange(std::min(s.minimum, shown), std::max(s.maximum, shown));
    c.value->setValue(shown);
  }
  if (c.value != nullptr) {
    const bool pending = controller_.SectionPending(index);
    QPalette look = c.value->palette();
    look.setColor(QPalette::Base, pending ? kPendingBase : palette().color(QPalette::Base));
    c.value->setPalette(look);
    c.value->setAccessibleDescription(pending ? kWaiting : QString());
  }
  if (c.enabled != nullptr) {
    c.enabled->setChecked(s.enabled);
    c.enabled->SetPending(controller_.SectionPending(index));
  }
}

// Used as a guard before a change is asked: true means the caller must not go on, and the status
// line has already said why.
bool CardPanelWindow::RefusedShared() {
  if (!shared_) return false;
  ShowStatus(
      "The rack's station service holds this card: connect and disconnect its channels by name "
      "(orvalis-cli path), under the service's leases");
  return true;
}

// May be called before the card is open: there are no models yet, and BuildGrid gives them the map
// later.
void CardPanelWindow::SetHolders(RelayHolders holders) {
  holders_ = std::move(holders);
  for (const Controls& controls : controls_) {
    if (controls.bits != nullptr) controls.bits->SetHolders(&holders_);
  }
}

// The holders are stored in any case, but while the card opens just the latest text is kept: two
// changes told then lead to one reading, with the second text.
void CardPanelWindow::SharedChange(const QString& said, RelayHolders holders) {
  SetHolders(std::move(holders));
  if (!controller_.opened()) {
    // Read again once open, unless it goes.
    if (!controller_.closing()) change_while_opening_ = said;
    return;
  }
  controller_.Refresh(said.toStdString());
}

// Empty when the map has no entry for that relay.
QString CardPanelWindow::HolderAt(uint32_t sub, uint32_t row, uint32_t column) const {
  const auto found = holders_.find(RelayKey{sub, row, column});
  return found == holders_.end() ? QString() : QString::fromStdString(found->second);
}

void CardPanelWindow::ShowStatus(const std::string& text) {
  status_->setText(QString::fromStdString(text));
  // Assistive technology reads a label by its name ("Status"); what it
  // says is its description.
  status_->setAccessibleDescription(status_->text());
}

void CardPanelWindow::OnInputTimer() { controller_.ReadInputs(); }

void CardPanelWindow::closeEvent(QCloseEvent* event) {
  if (done_) {
    event->accept();
    return;
  }
  // The window goes once the close has been carried out (Closed).
  event->ignore();
  // A close is already under way, so a second request neither asks again nor queues another.
  if (controller_.closing()) return;
  if (!controller_.opened()) {
    // Nothing is known of the outputs yet, so there is no question and no clearing.
    controller_.Close(false);
    return;
  }
  bool clear = false;
  const bool on = controller_.AnyOutputOn();
  // A shared rack's card is the service's to clear, not the panel's.
  if (!shared_ && (on || controller_.ChangePending())) {
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    on ? QStringLiteral("Outputs of this card are on.")
                       : QStringLiteral("A change of this card's outputs is waiting for the "
                                        "card."),
                    QMessageBox::NoButton, this);
    ask.setObjectName(QStringLiteral("closePrompt"));
    QPushButton* clear_button =
        ask.addButton(QStringLiteral("Clear the card"), QMessageBox::AcceptRole);
    QPushButton* leave_button =
        ask.addButton(QStringLiteral("Leave as set"), QMessageBox::DestructiveRole);
    ask.setDefaultButton(clear_button);
    ask.exec();
    if (ask.clickedButton() == clear_button) {
      clear = true;
    } else if (ask.clickedButton() != leave_button) {
      // The prompt ended without either answer: the event is already ignored, so the panel stays
      // open with its timer running.
      return;
    }
  }
  // Before Close, so that no tick asks for a reading behind it.
  input_timer_.stop();
  controller_.Close(clear);
  hide();
}

// done_ is set first, so that the closeEvent raised by close() accepts and the window is deleted.
// The signal goes out while the window is still whole.
void CardPanelWindow::Closed(const std::string& message) {
  done_ = true;
  emit closed(QString::fromStdString(message));
  close();
}

}  // namespace orvalis
