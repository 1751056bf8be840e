// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bits of one front-panel section as a grid of toggles: its model (a
// matrix's rows and columns, or the bits of any other section in rows of
// up to 16), its view (a click, Space or Enter on a cell asks for the other
// state; the arrows move between cells) and the delegate that paints the
// cells: on, off, waiting for the card (hatched in the colour asked for)
// and the focused cell framed.
#ifndef FINDER_DIALOG_BIT_GRID_H_
#define FINDER_DIALOG_BIT_GRID_H_

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <map>

#include "app/card_panel.h"
#include "app/rack_watch.h"

namespace orvalis {

// Grids larger than this scroll within their section.
inline constexpr int kMostGridWidth = 760, kMostGridHeight = 420;

// Each cell's accessible name says which control it is, its description
// what the card confirmed ("open", "closed") and what waits; a change
// signals only the cells whose state or waiting mark changed, so the view
// repaints those alone.
class BitGridModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kBitsPerRow = 16;
  // bool: the bit is on, as the card confirmed it.
  static constexpr int kOnRole = Qt::UserRole + 1;
  // bool, while a change of the bit waits for the card: the state asked;
  // no value otherwise.
  static constexpr int kPendingRole = Qt::UserRole + 2;

  BitGridModel(const PanelSection& section, const ChannelNames& names, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int place, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The bit (from 1) of a cell, or 0 for a cell past the last bit.
  uint32_t BitAt(const QModelIndex& index) const;
  QModelIndex IndexOf(uint32_t bit) const;
  bool On(uint32_t bit) const { return section_.Bit(bit); }
  // Takes a new read-back of the section and what waits in it, and signals
  // the cells that changed.
  void Update(const PanelSection& section, std::map<uint32_t, bool> pending);
  // The names changed: every cell and header is shown again.
  void NamesChanged();
  // Who holds each closed relay of a shared rack's card (null: none known):
  // each closed cell's description and tooltip name its path and holder.
  void SetHolders(const RelayHolders* holders);
  const PanelSection& section() const { return section_; }
  // Whether the cells take changes (outputs) or are read only (inputs).
  bool Writable() const { return section_.kind != SectionKind::kInput; }

 private:
  QString CellName(uint32_t bit) const;
  const ChannelLabel* Label(ChannelAxis axis, uint32_t index) const;
  // The holder of the relay a cell stands for, if known.
  const std::string* HolderOf(uint32_t bit) const;

  PanelSection section_;
  std::map<uint32_t, bool> pending_;
  const ChannelNames& names_;
  const RelayHolders* holders_ = nullptr;
  bool matrix_ = false;
  int rows_ = 0, columns_ = 0;
};

// A grid of toggles. `toggle` is what a click, Space, Enter and the
// accessible Toggle action do.
class BitGridView final : public QTableView {
  Q_OBJECT

 public:
  std::function<void(const QModelIndex&)> toggle;

  explicit BitGridView(QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  // Tells assistive technology which cell has the focus (the table view's
  // own event numbers the cells with the headers among them).
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  // Tells assistive technology the cells whose state changed.
  void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                   const QList<int>& roles = QList<int>()) override;

 private:
  void AnnounceFocus();
};

// Paints a cell: the background of its confirmed state, a hatch of the
// colour asked for while a change waits, and a frame round the focused
// cell that shows on every background.
class BitCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// Gives `view` its model and its cells' sizes: a matrix numbers its rows
// and columns in headers, the other grids' cells carry their numbers.
void SetUpGrid(BitGridView& view, BitGridModel& model);
// Sizes a grid to what it shows (see the definition); again when the
// names change.
void FitGrid(QTableView& view, const BitGridModel& model);

}  // namespace orvalis

#endif  // FINDER_DIALOG_BIT_GRID_H_
