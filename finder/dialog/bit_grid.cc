// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "finder/dialog/bit_grid.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <utility>
#include <vector>

namespace orvalis {
namespace {

// Turns the bit words of a panel section into a table of toggle cells, draws it and reports it to
// assistive technology. The model maps bit numbers, counted from 1, to cells and back, and holds
// the last confirmed section beside the changes still waiting. A click or key just calls the
// view's toggle callback; a cell's confirmed state changes when Update brings in a new section.
// Update signals the cells that differ, and the view repaints them and passes the change on to
// accessibility. SetUpGrid attaches the model before FitGrid measures, because the headers have no
// sections to size until then.
constexpr int kMatrixCell = 22;
constexpr int kBitCell = 30;
// Added to each measured text width, for header names and cell texts alike.
constexpr int kHeaderMargin = 10;

const QColor kOnColour(0x2e, 0x9e, 0x4f);
const QColor kInputOnColour(0xd0, 0x8a, 0x10);
// What a waiting change asks for: on, off.
const QColor kAskOnColour(0x2e, 0x9e, 0x4f);
const QColor kAskOffColour(0x30, 0x30, 0x30);
const QColor kFocusColour(0x1f, 0x4e, 0xc8);

// The triangle is part of the display text, so FitGrid counts it when it measures a source's name.
QString Marked(const ChannelLabel& label) {
  const QString name = QString::fromStdString(label.name);
  return label.source ? QStringLiteral("\u25B6 ") + name : name;
}

}  // namespace

// The section is copied, but the names are held by reference: they must outlive the model.
BitGridModel::BitGridModel(const PanelSection& section, const ChannelNames& names, QObject* parent)
    : QAbstractTableModel(parent), section_(section), names_(names) {
  matrix_ = section.kind == SectionKind::kMatrix;
  if (matrix_) {
    rows_ = static_cast<int>(section.rows);
    columns_ = static_cast<int>(section.columns);
  } else {
    const int bits = static_cast<int>(section.Bits());
    columns_ = std::min(bits, kBitsPerRow);
    // Rounds up to whole rows: 40 bits give 16 columns and (40 + 15) / 16 = 3 rows, the last with
    // 8 blank cells. A section of 10 bits gets 10 columns and one row, and an empty one gets no
    // rows instead of a division by zero.
    rows_ = columns_ == 0 ? 0 : (bits + columns_ - 1) / columns_;
  }
}

int BitGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int BitGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

// With 16 columns, row 2 column 7 is bit 2 * 16 + 7 + 1 = 40. In a section of 40 bits the next
// cell would be 41, so it gives 0, which flags and data take as blank.
uint32_t BitGridModel::BitAt(const QModelIndex& index) const {
  if (!index.isValid()) return 0;
  const auto bit = static_cast<uint32_t>(index.row() * columns_ + index.column() + 1);
  return bit <= section_.Bits() ? bit : 0;
}

// The inverse of BitAt: bit 40 is place 39, so with 16 columns it lands on row 2, column 7. A bit
// outside the section gives an invalid index, which Update skips.
QModelIndex BitGridModel::IndexOf(uint32_t bit) const {
  if (bit == 0 || bit > section_.Bits() || columns_ == 0) return {};
  const int place = static_cast<int>(bit - 1);
  return index(place / columns_, place % columns_);
}

// Looked up afresh at each call, so a renamed channel shows as soon as the cell is read again. An
// entry with an empty name counts as no label, and callers fall back to the number.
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

// Blank cells get no flags, so they take neither focus nor input. Input cells stay enabled, so the
// keyboard can still reach them and have their state read out.
Qt::ItemFlags BitGridModel::flags(const QModelIndex& index) const {
  if (BitAt(index) == 0) return Qt::NoItemFlags;
  return Writable() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled;
}

QVariant BitGridModel::data(const QModelIndex& index, int role) const {
  const uint32_t bit = BitAt(index);
  if (bit == 0) return {};
  const bool on = section_.Bit(bit);
  const ChannelAxis axis =
      section_.kind == SectionKind::kMux ? ChannelAxis::kChannel : ChannelAxis::kBit;
  // A matrix names its rows and columns in the headers, so its cells carry no label of their own.
  const ChannelLabel* label = matrix_ ? nullptr : Label(axis, bit);
  const auto pending = pending_.find(bit);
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
      // The confirmed state comes first and a waiting change is added behind it, so a relay asked
      // to close reads "open, closing: waiting for the card" until the card confirms it.
      QString state = on ? QStringLiteral("closed") : QStringLiteral("open");
      // A shared rack's relay: the path it is on and who holds it.
      if (const std::string* holder = on ? HolderOf(bit) : nullptr) {
        state += QStringLiteral(", on ") + QString::fromStdString(*holder);
      }
      if (pending != pending_.end()) {
        state += pending->second ? QStringLiteral(", closing: waiting for the card")
                                 : QStringLiteral(", opening: waiting for the card");
      }
      return label != nullptr ? QString::fromStdString(label->name) + QStringLiteral(": ") + state
                              : state;
    }
    case kOnRole:
      return on;
    case kPendingRole:
      // No value and false differ here: false means the bit was asked to go off, and the delegate
      // hatches it in the off colour.
      return pending == pending_.end() ? QVariant() : QVariant(pending->second);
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
  // Other roles get no value, which leaves the header to its default look.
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

// The row and column counts stay as the constructor set them, so the new section must have the
// same kind and size. The differences are gathered while the old state is still held.
void BitGridModel::Update(const PanelSection& section, std::map<uint32_t, bool> pending) {
  std::vector<uint32_t> changed = ChangedBits(section_.words, section.words, section.Bits());
  // And the bits whose waiting mark came, went or changed.
  for (const auto& [bit, on] : pending) {
    const auto was = pending_.find(bit);
    if (was == pending_.end() || was->second != on) changed.push_back(bit);
  }
  for (const auto& [bit, on] : pending_) {
    // Catches marks that have gone: if bit 3 waited before and only bit 5 waits now, the loop
    // above adds 5 and this one adds 3.
    if (pending.count(bit) == 0) changed.push_back(bit);
  }
  // A confirmed change lists its bit twice, once for the new state and once for the mark that
  // went. Sorting brings the two together so that unique leaves one signal per cell.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  // Must come before the signals: views read the cells back through data while dataChanged is
  // being emitted.
  section_ = section;
  pending_ = std::move(pending);
  for (uint32_t bit : changed) {
    const QModelIndex cell = IndexOf(bit);
    // One signal per cell, even for neighbours: the view's dataChanged tells assistive technology
    // nothing about a range.
    if (cell.isValid()) emit dataChanged(cell, cell);
  }
}

const std::string* BitGridModel::HolderOf(uint32_t bit) const {
  if (holders_ == nullptr) return nullptr;
  // Holders are keyed by sub-unit, row and column. Outside a matrix the row is 0 and the bit
  // stands as the column.
  RelayKey key{section_.sub, 0, bit};
  if (matrix_) {
    const client::Crosspoint at = client::CrosspointOfBit(bit, section_.columns);
    key = {section_.sub, at.row, at.column};
  }
  const auto found = holders_->find(key);
  return found == holders_->end() ? nullptr : &found->second;
}

void BitGridModel::SetHolders(const RelayHolders* holders) {
  // Keeps the pointer, not a copy: the map must stay alive until another one or null is set. Call
  // this again after changing its contents, so that the tooltips and descriptions are read anew.
  holders_ = holders;
  if (rows_ == 0 || columns_ == 0) return;
  emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1),
                   {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

void BitGridModel::NamesChanged() {
  if (rows_ == 0 || columns_ == 0) return;
  emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
  emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
}

BitGridView::BitGridView(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  // Tab leaves the grid for the next control instead of stepping through every cell.
  setTabKeyNavigation(false);
  setFocusPolicy(Qt::StrongFocus);
  setItemDelegate(new BitCellDelegate(this));
  // The callback is looked up at each click, so it may be set after construction; while it is
  // empty, clicks do nothing.
  connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
    if (toggle) toggle(index);
  });
}

void BitGridView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (toggle && currentIndex().isValid()) toggle(currentIndex());
    // Accepted even when there is nothing to toggle; otherwise Enter would travel on to the dialog
    // and could press its default button.
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// Sends the focus event for the current cell instead of the whole table. currentChanged also runs
// while the view lacks focus, hence the hasFocus test.
void BitGridView::AnnounceFocus() {
  if (!QAccessible::isActive() || !hasFocus() || !currentIndex().isValid()) return;
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
  if (grid == nullptr || grid->tableInterface() == nullptr) return;
  QAccessibleInterface* cell =
      grid->tableInterface()->cellAt(currentIndex().row(), currentIndex().column());
  if (cell == nullptr) return;
  QAccessibleEvent event(cell, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void BitGridView::focusInEvent(QFocusEvent* event) {
  // The view makes its first cell current (unless a click gave the focus).
  QTableView::focusInEvent(event);
  AnnounceFocus();
}

void BitGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Not QTableView's: its accessibility event counts the header cells as
  // children, which this grid's accessible table does not have.
  QAbstractItemView::currentChanged(current, previous);  // NOLINT(bugprone-parent-virtual-call)
  AnnounceFocus();
}

void BitGridView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                              const QList<int>& roles) {
  QTableView::dataChanged(top_left, bottom_right, roles);
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
  if (grid == nullptr || grid->tableInterface() == nullptr) return;
  // One cell at a time is what a read-back signals; a whole grid (new
  // names) is told as one change of the table.
  if (top_left != bottom_right) return;
  QAccessibleInterface* cell = grid->tableInterface()->cellAt(top_left.row(), top_left.column());
  if (cell == nullptr) return;
  // These flags say which states may have changed, not their new values. The signal does not tell
  // a confirmed bit from a waiting mark, so both are named.
  QAccessible::State changed;
  changed.checked = true;
  changed.busy = true;
  QAccessibleStateChangeEvent state(cell, changed);
  QAccessible::updateAccessibility(&state);
  QAccessibleEvent description(cell, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&description);
}

void BitCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  // The frame below marks the focus: the style's own would hide under it.
  plain.state &= ~QStyle::State_HasFocus;
  // Draws the background and text first; the hatch and the focus frame go on top.
  QStyledItemDelegate::paint(painter, plain, index);
  const QVariant pending = index.data(BitGridModel::kPendingRole);
  const QRect cell = option.rect.adjusted(1, 1, -1, -1);
  painter->save();
  if (pending.isValid()) {
    const QColor asked = pending.toBool() ? kAskOnColour : kAskOffColour;
    painter->fillRect(cell, QBrush(asked, Qt::BDiagPattern));
    QPen dashed(asked, 1, Qt::DashLine);
    painter->setPen(dashed);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past its rectangle on the right and bottom, so the
    // size is cut by one to stay within the hatched area.
    painter->drawRect(cell.adjusted(0, 0, -1, -1));
  }
  // Reads the original option, since the focus flag was cleared in the copy.
  if ((option.state & QStyle::State_HasFocus) != 0) {
    QPen frame(kFocusColour, 2);
    frame.setJoinStyle(Qt::MiterJoin);
    painter->setPen(frame);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
    // A white line just inside the blue frame keeps the focus visible where the cell's own colour
    // is close to blue or dark.
    painter->setPen(QPen(Qt::white, 1));
    painter->drawRect(option.rect.adjusted(2, 2, -3, -3));
  }
  painter->restore();
}

void SetUpGrid(BitGridView& view, BitGridModel& model) {
  view.setModel(&model);
  const bool matrix = model.section().kind == SectionKind::kMatrix;
  const int cell = matrix ? kMatrixCell : kBitCell;
  for (QHeaderView* header : {view.horizontalHeader(), view.verticalHeader()}) {
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Lifts the style's own minimum, which could otherwise make the cells larger than asked.
    header->setMinimumSectionSize(1);
    header->setDefaultSectionSize(cell);
    // A hidden header still sets the sizes of its rows or columns, so the other grids keep square
    // cells by default.
    header->setVisible(matrix);
  }
  FitGrid(view, model);
}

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
  // A matrix column must at least hold the highest column number, so that unnamed columns all come
  // out equally wide.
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
  // A hidden header adds no thickness, but its length still counts. Three rows of 16
  // short-labelled bits measure 16 * 30 = 480 by 3 * 30 = 90.
  const QSize grid((matrix ? view.verticalHeader()->width() : 0) + columns->length(),
                   (matrix ? columns->sizeHint().height() : 0) + view.verticalHeader()->length());
  const int frame = 2 * view.frameWidth();
  view.setFixedSize(std::min(grid.width() + frame, kMostGridWidth),
                    std::min(grid.height() + frame, kMostGridHeight));
  // Both directions must fit before the scroll bars are turned off. A matrix of 40 columns needs
  // at least 40 * 22 = 880, so its view stops at 760 and scrolls.
  const bool fits =
      grid.width() + frame <= kMostGridWidth && grid.height() + frame <= kMostGridHeight;
  view.setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  view.setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

}  // namespace orvalis
