// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A card's front panel: a window of its own over one card, opened in a
// session of its own. One section per sub-unit: bits as a grid of toggles
// (switches, multiplexers, matrices, other outputs; inputs read only and
// read again once a second), and spin boxes for attenuation, voltage and
// resistance. Every control shows what the card read back; a click or a
// new value asks the card, and the control then shows the card's answer,
// so a refusal puts the control back and its message in the status line.
//
// No card call runs on the window's thread: the calls run in order on the
// panel's own thread (PanelController, app/panel_worker.h). While a change
// waits for the card its control shows it (a hatched cell, a tinted box,
// the accessible state busy); a second click on a waiting cell is queued
// as its own change. A unit that stops answering is said so in the status
// line, changes are refused until it answers again, and the window goes on
// painting and answering meanwhile. Closing asks what to leave on the card
// as before; the window then hides and goes once the call running has
// ended and the card is cleared (when asked) and closed.
//
// A card of a rack that a station service holds (shared) is opened for
// reading: the panel changes nothing on it, names the path and holder of
// each closed relay, and reads the card again at each change the service's
// clients make (told by the finder from the rack's watch, app/rack_watch.h).
#ifndef FINDER_DIALOG_CARD_PANEL_WINDOW_H_
#define FINDER_DIALOG_CARD_PANEL_WINDOW_H_

#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/card_panel.h"
#include "app/panel_worker.h"
#include "app/rack_watch.h"
#include "client/unit_api.h"
#include "finder/dialog/bit_grid.h"

namespace orvalis {

// A check box that only the card sets: a click asks for the other state
// and the box changes when the read-back says so. `pending` while a change
// waits for the card.
class ConfirmedCheckBox final : public QCheckBox {
  Q_OBJECT

 public:
  using QCheckBox::QCheckBox;
  bool pending() const { return pending_; }
  void SetPending(bool pending);

 protected:
  void nextCheckState() override {}

 private:
  bool pending_ = false;
};

class CardPanelWindow : public QWidget, private PanelView {
  Q_OBJECT

 public:
  // `names` must outlive the window.
  CardPanelWindow(client::UnitApi& api, const ChannelNames& names, QWidget* parent = nullptr);
  ~CardPanelWindow() override;

  // Opens the card on the panel's thread; opened() says how it went, the
  // sections built first when it opened. shared: a card of a rack that a
  // station service holds, opened for reading; its changes go through the
  // rack's paths (never the panel) and show here live as the service's
  // clients make them.
  void Open(const PanelCard& card, bool shared = false);
  const PanelController& controller() const { return controller_; }
  const PanelCard& card() const { return controller_.card(); }
  QString StatusText() const { return status_->text(); }
  // The channel names changed (a rack file was opened): shows them.
  void NamesChanged();
  // Hidden, waiting for its close to be carried out.
  bool closing() const { return controller_.closing(); }
  bool shared() const { return shared_; }
  // A shared rack's card: who holds its closed relays now.
  void SetHolders(RelayHolders holders);
  // The shared rack changed (another client switched a path, or its
  // service was reached or lost): the holders shown now, the card read
  // again on the panel's thread, and the status line says `said` once the
  // card answered.
  void SharedChange(const QString& said, RelayHolders holders);
  // The holder text a cell's tooltip shows, for tests: of the relay at
  // sub-unit `sub`, row (0 for a bit) and column.
  QString HolderAt(uint32_t sub, uint32_t row, uint32_t column) const;

 signals:
  // Open Rack… was pressed.
  void openRackRequested();
  // The opening ended: the card opened, or `message` says why not (and the
  // window has nothing open).
  void opened(bool ok, const QString& message);
  // The close is carried out; `message` is "" or why the card could not
  // be cleared. The window is deleted next.
  void closed(const QString& message);
  // From the panel's thread: a reply of the controller's, queued to this
  // window's thread, where it is run.
  void posted(const std::function<void()>& call);

 protected:
  // With an output on or a change waiting, asks whether to clear the card
  // (the default) or leave it as set; any other answer keeps the panel
  // open. A shared rack's card is the service's to clear: no question.
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void OnInputTimer();

 private:
  // The widgets of one section, by kind.
  struct Controls {
    BitGridModel* bits = nullptr;
    BitGridView* grid = nullptr;
    QDoubleSpinBox* value = nullptr;
    ConfirmedCheckBox* enabled = nullptr;
  };

  // PanelView.
  void Opened(bool opened, const std::string& message) override;
  void ShowSection(size_t index) override;
  void ShowStatus(const std::string& text) override;
  void Closed(const std::string& message) override;

  void Build();
  QWidget* BuildSection(size_t index);
  QWidget* BuildGrid(size_t index);
  // A labelled spin box for the section's value, added to `layout`.
  void BuildValue(QBoxLayout* layout, size_t index, const QString& what, const QString& suffix,
                  int decimals);
  void Toggle(size_t index, const QModelIndex& cell);
  // A change asked of a shared rack's card: refused, the status line says
  // how its channels are switched. Whether the panel is shared.
  bool RefusedShared();

  const ChannelNames& names_;
  bool shared_ = false;
  RelayHolders holders_;
  // A shared rack's change told while the card was opening: what the
  // status line says once it is read again.
  QString change_while_opening_;
  std::vector<Controls> controls_;
  QWidget* sections_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer input_timer_;
  bool done_ = false;  // the close is carried out: the next close event is the last
  // Last: its thread posts to this window while it runs.
  PanelController controller_;
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_CARD_PANEL_WINDOW_H_
