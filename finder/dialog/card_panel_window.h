// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A card's front panel: a window of its own over one card, opened in a
// session of its own (CardPanel, app/card_panel.h). One section per
// sub-unit: bits as a grid of toggles (switches, multiplexers, matrices,
// other outputs; inputs read only and read again once a second), and spin
// boxes for attenuation, voltage and resistance. Every control shows what
// the card read back; a click or a new value asks the card, and the control
// then shows the card's answer, so a refusal puts the control back and its
// message in the status line.
#ifndef FINDER_DIALOG_CARD_PANEL_WINDOW_H_
#define FINDER_DIALOG_CARD_PANEL_WINDOW_H_

#include <QAbstractTableModel>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "app/card_panel.h"
#include "app/rack_watch.h"
#include "client/unit_api.h"

namespace orvalis {

// The bits of one section as a table: a matrix's rows and columns, or the
// bits of any other section in rows of up to 16. Each cell's accessible
// name says which control it is; a read-back signals only the cells whose
// state changed, so the view repaints those alone.
class BitGridModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kBitsPerRow = 16;

  BitGridModel(const PanelSection& section, const ChannelNames& names, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int place, Qt::Orientation orientation, int role) const override;

  // The bit (from 1) of a cell, or 0 for a cell past the last bit.
  uint32_t BitAt(const QModelIndex& index) const;
  QModelIndex IndexOf(uint32_t bit) const;
  bool On(uint32_t bit) const { return section_.Bit(bit); }
  // Takes a new read-back of the section and signals the changed cells.
  void Update(const PanelSection& section);
  // The names changed: every cell and header is shown again.
  void NamesChanged();
  // Who holds each closed relay of a shared rack's card (null: none known):
  // each cell's tooltip names its path and holder.
  void SetHolders(const RelayHolders* holders);
  const PanelSection& section() const { return section_; }

 private:
  QString CellName(uint32_t bit) const;
  const ChannelLabel* Label(ChannelAxis axis, uint32_t index) const;

  // The holder of the relay a cell stands for, if known.
  const std::string* HolderOf(uint32_t bit) const;

  PanelSection section_;
  const ChannelNames& names_;
  const RelayHolders* holders_ = nullptr;
  bool matrix_ = false;
  int rows_ = 0, columns_ = 0;
};

class CardPanelWindow : public QWidget {
  Q_OBJECT

 public:
  // `names` must outlive the window.
  CardPanelWindow(client::UnitApi& api, const ChannelNames& names, QWidget* parent = nullptr);
  ~CardPanelWindow() override;

  // Opens the card and builds the sections from what it reports. False,
  // with the library's message, when the card cannot be opened. shared: a
  // card of a rack that a station service holds, opened for reading; its
  // changes go through the rack's paths, never the panel.
  bool Open(const PanelCard& card, std::string* message, bool shared = false);
  const CardPanel& panel() const { return panel_; }
  const PanelCard& card() const { return panel_.card(); }
  QString StatusText() const { return status_->text(); }
  // The channel names changed (a rack file was opened): shows them.
  void NamesChanged();
  bool shared() const { return shared_; }
  // A shared rack's card: who holds its closed relays now.
  void SetHolders(RelayHolders holders);
  // Another client changed the shared rack (`line` says what): the card is
  // read back, the holders shown again, and the status line says so.
  void SharedChange(const QString& line, RelayHolders holders);
  // The holder text a cell's tooltip shows, for tests: of the relay at
  // sub-unit `sub`, row (0 for a bit) and column.
  QString HolderAt(uint32_t sub, uint32_t row, uint32_t column) const;

 signals:
  // Open Rack… was pressed.
  void openRackRequested();

 protected:
  // With an output on, asks whether to clear the card (the default) or
  // leave it as set; any other answer keeps the panel open.
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void Refresh();
  void OnClearCard();
  void OnInputTimer();

 private:
  // The widgets of one section, by kind.
  struct Controls {
    BitGridModel* bits = nullptr;
    QTableView* grid = nullptr;
    QDoubleSpinBox* value = nullptr;
    QCheckBox* enabled = nullptr;
  };

  QWidget* BuildSection(size_t index);
  QWidget* BuildGrid(size_t index);
  // A labelled spin box for the section's value, added to `layout`.
  void BuildValue(QBoxLayout* layout, size_t index, const QString& what, const QString& suffix,
                  int decimals);
  // Shows section `index` as last read back.
  void Show(size_t index);
  void ShowAll();
  // The status line after a change or read: the message, or that the card
  // confirmed the change.
  void Report(size_t index, const std::string& message);
  void Toggle(size_t index, const QModelIndex& cell);

  CardPanel panel_;
  const ChannelNames& names_;
  bool shared_ = false;
  RelayHolders holders_;
  std::vector<Controls> controls_;
  QWidget* sections_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer input_timer_;
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_CARD_PANEL_WINDOW_H_
