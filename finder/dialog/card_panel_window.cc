// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/card_panel_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "client/subunits.h"
#include "finder/dialog/app_icon.h"

namespace orvalis {
namespace {

constexpr int kInputPeriodMs = 1000;
constexpr int kMatrixCell = 22;
constexpr int kBitCell = 30;
constexpr int kHeaderMargin = 10;
// Grids larger than this scroll within their section.
constexpr int kMostGridWidth = 760, kMostGridHeight = 420;

const QColor kOnColour(0x2e, 0x9e, 0x4f);
const QColor kInputOnColour(0xd0, 0x8a, 0x10);

// A grid of toggles: a click, Space or Enter on a cell asks for the other
// state; the arrows move between cells.
class BitGridView final : public QTableView {
 public:
  std::function<void(const QModelIndex&)> toggle;

  explicit BitGridView(QWidget* parent) : QTableView(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
      if (toggle) toggle(index);
    });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (toggle && currentIndex().isValid()) toggle(currentIndex());
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }
};

// A check box that only the card sets: a click asks for the other state
// and the box changes when the read-back says so.
class ConfirmedCheckBox final : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {}
};

QString Marked(const ChannelLabel& label) {
  const QString name = QString::fromStdString(label.name);
  return label.source ? QStringLiteral("\u25B6 ") + name : name;
}

}  // namespace

BitGridModel::BitGridModel(const PanelSection& section, const ChannelNames& names, QObject* parent)
    : QAbstractTableModel(parent), section_(section), names_(names) {
  matrix_ = section.kind == SectionKind::kMatrix;
  if (matrix_) {
    rows_ = static_cast<int>(section.rows);
    columns_ = static_cast<int>(section.columns);
  } else {
    const int bits = static_cast<int>(section.Bits());
    columns_ = std::min(bits, kBitsPerRow);
    rows_ = columns_ == 0 ? 0 : (bits + columns_ - 1) / columns_;
  }
}

int BitGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int BitGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

uint32_t BitGridModel::BitAt(const QModelIndex& index) const {
  if (!index.isValid()) return 0;
  const auto bit = static_cast<uint32_t>(index.row() * columns_ + index.column() + 1);
  return bit <= section_.Bits() ? bit : 0;
}

QModelIndex BitGridModel::IndexOf(uint32_t bit) const {
  if (bit == 0 || bit > section_.Bits() || columns_ == 0) return {};
  const int place = static_cast<int>(bit - 1);
  return index(place / columns_, place % columns_);
}

const ChannelLabel* BitGridModel::Label(ChannelAxis axis, uint32_t index) const {
  auto found = names_.find({section_.sub, axis, index});
  return found == names_.end() || found->second.name.empty() ? nullptr : &found->second;
}

QString BitGridModel::CellName(uint32_t bit) const {
  const QString sub = QString::number(section_.sub);
  if (matrix_) {
    const client::Crosspoint at = client::CrosspointOfBit(bit, section_.columns);
    return QStringLiteral("Sub-unit %1 row %2 column %3").arg(sub).arg(at.row).arg(at.column);
  }
  if (section_.kind == SectionKind::kMux) {
    return QStringLiteral("Sub-unit %1 channel %2").arg(sub).arg(bit);
  }
  return QStringLiteral("Sub-unit %1 bit %2").arg(sub).arg(bit);
}

QVariant BitGridModel::data(const QModelIndex& index, int role) const {
  const uint32_t bit = BitAt(index);
  if (bit == 0) return {};
  const bool on = section_.Bit(bit);
  const ChannelAxis axis =
      section_.kind == SectionKind::kMux ? ChannelAxis::kChannel : ChannelAxis::kBit;
  const ChannelLabel* label = matrix_ ? nullptr : Label(axis, bit);
  switch (role) {
    case Qt::DisplayRole:
      if (matrix_) return on ? QStringLiteral("\u25CF") : QString();
      return label != nullptr ? Marked(*label) : QString::number(bit);
    case Qt::AccessibleTextRole:
      return CellName(bit);
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole: {
      if (section_.kind == SectionKind::kInput) {
        return on ? QStringLiteral("on") : QStringLiteral("off");
      }
      QString state = on ? QStringLiteral("closed") : QStringLiteral("open");
      // A shared rack's relay: the path it is on and who holds it.
      if (const std::string* holder = on ? HolderOf(bit) : nullptr) {
        state += QStringLiteral(", on ") + QString::fromStdString(*holder);
      }
      return label != nullptr ? QString::fromStdString(label->name) + QStringLiteral(": ") + state
                              : state;
    }
    case Qt::BackgroundRole:
      if (!on) return {};
      return section_.kind == SectionKind::kInput ? kInputOnColour : kOnColour;
    case Qt::ForegroundRole:
      return on ? QColor(Qt::white) : QVariant();
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::FontRole: {
      if (label == nullptr || !label->source) return {};
      QFont font;
      font.setBold(true);
      return font;
    }
    default:
      return {};
  }
}

QVariant BitGridModel::headerData(int place, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole && role != Qt::FontRole) return {};
  const auto number = static_cast<uint32_t>(place + 1);
  const ChannelLabel* label = nullptr;
  if (matrix_) {
    label = Label(orientation == Qt::Vertical ? ChannelAxis::kRow : ChannelAxis::kColumn, number);
  }
  if (role == Qt::FontRole) {
    if (label == nullptr || !label->source) return {};
    QFont font;
    font.setBold(true);
    return font;
  }
  if (label != nullptr) return Marked(*label);
  return matrix_ ? QVariant(QString::number(number)) : QVariant();
}

void BitGridModel::Update(const PanelSection& section) {
  const std::vector<uint32_t> changed = ChangedBits(section_.words, section.words, section.Bits());
  section_ = section;
  for (uint32_t bit : changed) {
    const QModelIndex cell = IndexOf(bit);
    emit dataChanged(cell, cell);
  }
}

namespace {

// Sizes a grid to what it shows: a matrix's named columns as wide as their
// names and its row header as wide as its widest (bold) name, another
// grid's columns as wide as their widest cell; then the view to the whole
// grid where it fits, else to a scrolled part of it. Measured here, when
// the grid is made and when names change, never at each change of a cell
// (a header that sized itself to its contents would measure every cell
// again each time).
void FitGrid(QTableView& view, const BitGridModel& model) {
  const bool matrix = model.section().kind == SectionKind::kMatrix;
  QHeaderView* columns = view.horizontalHeader();
  const QFontMetrics metrics = matrix ? columns->fontMetrics() : view.fontMetrics();
  const int narrowest =
      matrix
          ? std::max(kMatrixCell, metrics.horizontalAdvance(QString::number(model.columnCount())) +
                                      kHeaderMargin)
          : kBitCell;
  columns->setDefaultSectionSize(narrowest);
  for (int c = 0; c < model.columnCount(); ++c) {
    int width = narrowest;
    if (matrix) {
      const QString name = model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      width = std::max(width, metrics.horizontalAdvance(name) + kHeaderMargin);
    } else {
      for (int r = 0; r < model.rowCount(); ++r) {
        const QString text = model.index(r, c).data(Qt::DisplayRole).toString();
        width = std::max(width, metrics.horizontalAdvance(text) + kHeaderMargin);
      }
    }
    columns->resizeSection(c, width);
  }
  if (matrix) {
    QHeaderView* rows = view.verticalHeader();
    int widest = 0;
    for (int r = 0; r < model.rowCount(); ++r) {
      QFont font = rows->font();
      if (const QVariant bold = model.headerData(r, Qt::Vertical, Qt::FontRole); bold.isValid()) {
        font = bold.value<QFont>();
      }
      const QString name = model.headerData(r, Qt::Vertical, Qt::DisplayRole).toString();
      widest = std::max(widest, QFontMetrics(font).horizontalAdvance(name));
    }
    rows->setFixedWidth(widest + kHeaderMargin);
  }
  const QSize grid((matrix ? view.verticalHeader()->width() : 0) + columns->length(),
                   (matrix ? columns->sizeHint().height() : 0) + view.verticalHeader()->length());
  const int frame = 2 * view.frameWidth();
  view.setFixedSize(std::min(grid.width() + frame, kMostGridWidth),
                    std::min(grid.height() + frame, kMostGridHeight));
  const bool fits =
      grid.width() + frame <= kMostGridWidth && grid.height() + frame <= kMostGridHeight;
  view.setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  view.setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

}  // namespace

const std::string* BitGridModel::HolderOf(uint32_t bit) const {
  if (holders_ == nullptr) return nullptr;
  RelayKey key{section_.sub, 0, bit};
  if (matrix_) {
    const client::Crosspoint at = client::CrosspointOfBit(bit, section_.columns);
    key = {section_.sub, at.row, at.column};
  }
  const auto found = holders_->find(key);
  return found == holders_->end() ? nullptr : &found->second;
}

void BitGridModel::SetHolders(const RelayHolders* holders) {
  holders_ = holders;
  if (rows_ == 0 || columns_ == 0) return;
  emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1), {Qt::ToolTipRole});
}

void BitGridModel::NamesChanged() {
  if (rows_ == 0 || columns_ == 0) return;
  emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
  emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
}

void CardPanelWindow::NamesChanged() {
  for (const Controls& controls : controls_) {
    if (controls.bits == nullptr) continue;
    controls.bits->NamesChanged();
    FitGrid(*controls.grid, *controls.bits);
  }
}

CardPanelWindow::CardPanelWindow(client::UnitApi& api, const ChannelNames& names, QWidget* parent)
    : QWidget(parent, Qt::Window), panel_(api), names_(names) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(AppIcon());
  input_timer_.setParent(this);
  input_timer_.setObjectName(QStringLiteral("inputTimer"));
  connect(&input_timer_, &QTimer::timeout, this, &CardPanelWindow::OnInputTimer);
}

CardPanelWindow::~CardPanelWindow() = default;

bool CardPanelWindow::Open(const PanelCard& card, std::string* message, bool shared) {
  shared_ = shared;
  if (!panel_.Open(card, message, shared ? client::Access::kRead : client::Access::kWrite)) {
    return false;
  }
  setWindowTitle(QStringLiteral("%1 bus %2 slot %3: %4")
                     .arg(QString::fromStdString(card.address))
                     .arg(card.bus)
                     .arg(card.slot)
                     .arg(QString::fromStdString(panel_.card_id())));

  auto* layout = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  sections_ = new QWidget(scroll);
  auto* column = new QVBoxLayout(sections_);
  controls_.resize(panel_.sections().size());
  for (size_t i = 0; i < panel_.sections().size(); ++i) column->addWidget(BuildSection(i));
  column->addStretch(1);
  scroll->setWidget(sections_);
  layout->addWidget(scroll, 1);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setAccessibleName(QStringLiteral("Status"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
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
  buttons->insertStretch(0, 1);
  layout->addLayout(buttons);
  connect(made[0], &QPushButton::clicked, this, &CardPanelWindow::openRackRequested);
  connect(made[1], &QPushButton::clicked, this, &CardPanelWindow::Refresh);
  connect(made[2], &QPushButton::clicked, this, &CardPanelWindow::OnClearCard);
  connect(made[3], &QPushButton::clicked, this, &QWidget::close);
  if (shared_) {
    made[2]->setEnabled(false);
    status_->setText(QStringLiteral(
        "Shared through the rack's station service: read only here, shown live as its clients "
        "change it"));
  }

  // Wide enough for every section without a horizontal scroll bar, where
  // the screen allows.
  const QSize wanted = sections_->sizeHint() + QSize(40, 0);
  scroll->setMinimumWidth(std::min(wanted.width(), kMostGridWidth + 80));
  scroll->setMinimumHeight(std::min(wanted.height(), kMostGridHeight + 120));

  for (const PanelSection& s : panel_.sections()) {
    if (s.kind == SectionKind::kInput) {
      input_timer_.start(kInputPeriodMs);
      break;
    }
  }
  return true;
}

QWidget* CardPanelWindow::BuildSection(size_t index) {
  const PanelSection& s = panel_.sections()[index];
  auto* box = new QGroupBox(QString::fromStdString(s.Heading()), sections_);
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
      connect(enabled, &QCheckBox::clicked, this, [this, index, enabled] {
        Report(index, panel_.SetEnabled(index, !enabled->isChecked()));
        Show(index);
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
  Show(index);
  return box;
}

QWidget* CardPanelWindow::BuildGrid(size_t index) {
  const PanelSection& s = panel_.sections()[index];
  auto* model = new BitGridModel(s, names_, this);
  model->SetHolders(&holders_);
  controls_[index].bits = model;
  auto* view = new BitGridView(sections_);
  view->setObjectName(QStringLiteral("grid%1").arg(index + 1));
  view->setAccessibleName(QString::fromStdString(s.Heading()));
  view->setModel(model);
  const bool matrix = s.kind == SectionKind::kMatrix;
  const int cell = matrix ? kMatrixCell : kBitCell;
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setMinimumSectionSize(1);
  view->verticalHeader()->setMinimumSectionSize(1);
  view->horizontalHeader()->setDefaultSectionSize(cell);
  view->verticalHeader()->setDefaultSectionSize(cell);
  // Only a matrix numbers its lines: the other grids' cells carry their
  // numbers.
  view->horizontalHeader()->setVisible(matrix);
  view->verticalHeader()->setVisible(matrix);
  controls_[index].grid = view;
  if (s.kind == SectionKind::kInput) {
    view->setToolTip(QStringLiteral("Read only: read again every second"));
  } else {
    view->toggle = [this, index](const QModelIndex& cell_index) { Toggle(index, cell_index); };
  }
  FitGrid(*view, *model);
  return view;
}

void CardPanelWindow::BuildValue(QBoxLayout* layout, size_t index, const QString& what,
                                 const QString& suffix, int decimals) {
  const PanelSection& s = panel_.sections()[index];
  auto* label = new QLabel(what, sections_);
  auto* box = new QDoubleSpinBox(sections_);
  label->setBuddy(box);
  box->setObjectName(QStringLiteral("value%1").arg(s.sub));
  // "Sub-unit 2 voltage".
  box->setAccessibleName(QStringLiteral("Sub-unit %1 %2").arg(s.sub).arg(what.toLower()));
  box->setDecimals(decimals);
  box->setRange(s.minimum, s.maximum);
  box->setSingleStep(s.step > 0 ? s.step : 1.0);
  box->setSuffix(suffix);
  // A value goes to the card when it is entered (Enter, focus leaving) or
  // stepped, not at each key.
  box->setKeyboardTracking(false);
  connect(box, &QDoubleSpinBox::valueChanged, this, [this, index](double value) {
    Report(index, panel_.SetValue(index, value));
    Show(index);
  });
  controls_[index].value = box;
  layout->addWidget(label);
  layout->addWidget(box);
}

void CardPanelWindow::Toggle(size_t index, const QModelIndex& cell) {
  BitGridModel* model = controls_[index].bits;
  const uint32_t bit = model->BitAt(cell);
  if (bit == 0) return;
  if (shared_) {
    status_->setText(QStringLiteral(
        "The rack's station service holds this card: connect and disconnect its channels by "
        "name (orvalis-cli path), under the service's leases"));
    return;
  }
  const PanelSection& s = panel_.sections()[index];
  const bool on = !model->On(bit);
  std::string message;
  if (s.kind == SectionKind::kMatrix) {
    const client::Crosspoint at = client::CrosspointOfBit(bit, s.columns);
    message = panel_.SetCrosspoint(index, at.row, at.column, on);
  } else {
    message = panel_.SetBit(index, bit, on);
  }
  Report(index, message);
  Show(index);
}

void CardPanelWindow::Show(size_t index) {
  const PanelSection& s = panel_.sections()[index];
  Controls& c = controls_[index];
  if (c.bits != nullptr) c.bits->Update(s);
  if (c.value != nullptr) {
    const QSignalBlocker quiet(c.value);
    // A value the card reports outside its own range is shown as it is,
    // not clamped to the range.
    c.value->setRange(std::min(s.minimum, s.value), std::max(s.maximum, s.value));
    c.value->setValue(s.value);
  }
  if (c.enabled != nullptr) c.enabled->setChecked(s.enabled);
}

void CardPanelWindow::ShowAll() {
  for (size_t i = 0; i < controls_.size(); ++i) Show(i);
}

void CardPanelWindow::Report(size_t index, const std::string& message) {
  if (!message.empty()) {
    status_->setText(QString::fromStdString(message));
    return;
  }
  status_->setText(
      QStringLiteral("Sub-unit %1: confirmed by the card").arg(panel_.sections()[index].sub));
}

void CardPanelWindow::Refresh() {
  const std::string message = panel_.ReadBackAll();
  ShowAll();
  status_->setText(message.empty() ? QStringLiteral("Read back from the card")
                                   : QString::fromStdString(message));
}

void CardPanelWindow::SetHolders(RelayHolders holders) {
  holders_ = std::move(holders);
  for (const Controls& controls : controls_) {
    if (controls.bits != nullptr) controls.bits->SetHolders(&holders_);
  }
}

void CardPanelWindow::SharedChange(const QString& line, RelayHolders holders) {
  const std::string message = panel_.ReadBackAll();
  ShowAll();
  SetHolders(std::move(holders));
  status_->setText(message.empty() ? QStringLiteral("Changed through the station service: ") + line
                                   : QString::fromStdString(message));
}

QString CardPanelWindow::HolderAt(uint32_t sub, uint32_t row, uint32_t column) const {
  const auto found = holders_.find(RelayKey{sub, row, column});
  return found == holders_.end() ? QString() : QString::fromStdString(found->second);
}

void CardPanelWindow::OnClearCard() {
  if (shared_) return;
  const std::string message = panel_.ClearCard();
  ShowAll();
  status_->setText(message.empty() ? QStringLiteral("Card cleared")
                                   : QString::fromStdString(message));
}

void CardPanelWindow::OnInputTimer() {
  const std::string message = panel_.ReadBackInputs();
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (panel_.sections()[i].kind == SectionKind::kInput) Show(i);
  }
  if (!message.empty()) status_->setText(QString::fromStdString(message));
}

void CardPanelWindow::closeEvent(QCloseEvent* event) {
  bool clear = false;
  // A shared rack's card is the service's to clear, not the panel's.
  if (!shared_ && panel_.is_open() && panel_.AnyOutputOn()) {
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Outputs of this card are on."), QMessageBox::NoButton, this);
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
      event->ignore();
      return;
    }
  }
  input_timer_.stop();
  panel_.Close(clear);
  event->accept();
}

}  // namespace orvalis
