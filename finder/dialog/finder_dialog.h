// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder's one window: unit search and list, browser, card listing and
// diagnostics, and the switch test's controls. A thin shell: the search, the
// reports and the switch walk live in app/ and write their lines
// through this window's output list.
#ifndef FINDER_DIALOG_FINDER_DIALOG_H_
#define FINDER_DIALOG_FINDER_DIALOG_H_

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/card_panel.h"
#include "app/finder_work.h"
#include "app/output_lines.h"
#include "app/rack_names.h"
#include "app/rack_watch.h"
#include "app/switch_walk.h"
#include "client/unit_api.h"
#include "finder/dialog/card_panel_window.h"
#include "finder/dialog/tab_list.h"
#include "finder/dialog/why_not_found.h"

namespace orvalis {

// Opens an address with the desktop's default handler.
using UrlOpener = std::function<void(const QUrl&)>;
UrlOpener DesktopOpener();

// The channel names of a card, for its front panel; none by default.
using ChannelNamesSource = std::function<ChannelNames(const PanelCard&)>;

class FinderDialog : public QDialog, private FinderWorkView {
  Q_OBJECT

 public:
  explicit FinderDialog(client::UnitApi& api, UrlOpener opener = DesktopOpener(),
                        QWidget* parent = nullptr);
  ~FinderDialog() override;

  // Appends a line to the output list and brings it into view.
  void AddOutputLine(const QString& text);
  // The search, the reports and the switch test, each on a thread of
  // their own: whether they run, and the switch test's state.
  const FinderWork& work() const { return work_; }
  const std::vector<AvailableLXIEntry>& units() const { return units_; }

  static const QStringList& HelpLines();

  // Where front panels take their channel names from.
  void SetChannelNames(ChannelNamesSource source) { names_source_ = std::move(source); }
  // Reads a rack file: the channel names it gives show on the front panels
  // of the cards it describes, the panels open now included. False, with
  // the file's error (FILE:LINE:COLUMN: what), when it cannot be read; the
  // names shown stay as they were.
  bool OpenRack(const QString& path, QString* error);
  // Whether the open rack is shared through a station service: the panels
  // of its cards open for reading and follow its changes (from when the
  // watch reaches the service: the output list says so).
  bool RackShared() const { return rack_watch_ != nullptr; }
  // Opens a front panel for the card on `line` of the output list; a line
  // that names no card does nothing. An open panel of that card is raised.
  void OpenFrontPanel(int line);
  // The front panels open now.
  std::vector<CardPanelWindow*> FrontPanels() const;

  // Every end of the dialog (Quit, Escape, the close box) ends the switch
  // test first, so that no relay stays closed and nothing stays open.
  void done(int result) override;

 signals:
  // From the shared rack's watch thread (watch number `watch`); delivered
  // queued, on the GUI thread, to OnSharedRackChanged.
  void sharedRackChanged(quint64 watch, const orvalis::RackEvent& event);
  // A function from a worker thread, run queued on the GUI thread.
  void posted(const std::function<void()>& call);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void OnAbout();

  // What the shared rack's watch learnt, on the GUI thread: its cards'
  // panels read back and show a change, with the holders it told; an event
  // of a watch since replaced is dropped.
  void OnSharedRackChanged(quint64 watch, const orvalis::RackEvent& event);
  // Open Rack… of a panel: asks for the file, then OpenRack; an error goes
  // to the output list.
  void OnOpenRack();

 private slots:
  void OnFindUnits();
  void OnWhyNotFound();
  void OnOpenBrowser();
  void OnUnitSelChanged();
  void OnDiagnostics();
  void OnContinuousTest() { StartTest(false); }
  void OnSingleShotTest() { StartTest(true); }
  void OnStopTest();
  void OnDelayChanged(int index);
  void OnTestTimer() { work_.TickWalk(); }
  void OnQuit();
  void OnOutputMenu(const QPoint& place);

 private:
  // The output list as the reports and the switch walk see it.
  class OutputList final : public OutputLines {
   public:
    explicit OutputList(FinderDialog& dialog) : dialog_(dialog) {}
    void Clear() override;
    void Add(const std::string& line) override;
    size_t Count() const override;
    void RemoveFirst() override;

   private:
    FinderDialog& dialog_;
  };

  // FinderWorkView.
  void Searched(SearchResult result) override;
  void StartWalkTimer(int32_t period_ms) override { timer_.start(period_ms); }
  void StopWalkTimer() override { timer_.stop(); }
  void ShowWalkControls(WalkControls controls) override;
  void WorkChanged() override { ShowWork(); }
  // What runs shows: the search button's caption and the busy states, the
  // controls that would start a conflicting call disabled.
  void ShowWork();
  // Empties the output list and shows `line` until the work's first line.
  void ShowStarting(const QString& line);

  QPushButton* AddButton(int id, const char* name, const QString& caption, QRect place);
  void BuildControls();
  void Initialise();
  // The unit on the selected line, or null when nothing or the header is
  // selected.
  const AvailableLXIEntry* SelectedUnit() const;
  void StartTest(bool single_shot);
  void Enable(std::initializer_list<QWidget*> controls, bool enabled);
  // The address of a unit entry.
  static std::string AddressOf(const AvailableLXIEntry& unit);
  // What the last search reported of a panel's unit: a unit found by serial
  // number or host name is known by it.
  UnitNames UnitNamesOf(const PanelCard& card) const;

  // A front panel with the names it shows (kept beside it, since the
  // window refers to them).
  struct FrontPanel {
    QPointer<CardPanelWindow> window;
    std::unique_ptr<ChannelNames> names;
    std::string rack_card;  // its name in the shared rack, or ""
  };

  client::UnitApi& api_;
  UrlOpener opener_;
  OutputList output_{*this};
  std::vector<AvailableLXIEntry> units_;
  // The last search, as "Why not found?" explains it, and every address a
  // search has found since the dialog opened: those missing now are the
  // units expected.
  std::optional<ExplainedSearch> last_search_;
  std::vector<std::string> seen_;
  WhyNotFound why_not_found_{api_, this};
  ChannelNamesSource names_source_;
  // The shared rack's name of a panel's card, or nullopt.
  std::function<std::optional<std::string>(const PanelCard&)> rack_card_;
  std::unique_ptr<RackWatch> rack_watch_;
  quint64 watch_number_ = 0;  // of rack_watch_: each watch started counts one
  // Watches of racks opened before, stopping: each goes at its kStopped.
  std::map<quint64, std::unique_ptr<RackWatch>> stopping_watches_;
  QString rack_service_;  // the address it watches
  bool rack_reached_ = false;
  // The holders the watch last told, for the panels opened next.
  CardHolders rack_holders_;
  std::vector<FrontPanel> panels_;
  QString rack_folder_;      // where Open Rack… looks first
  int32_t delay_ms_ = 1000;  // the next switch test's period
  // The switch test's start controls disabled while work runs, and whether
  // the test's own controls were shown since.
  bool starts_held_ = false;
  bool walk_controls_seen_ = false;
  QTimer timer_;
  QElapsedTimer painted_;  // the output list's last synchronous paint
  QTimer scroll_timer_;    // brings the last output line into view

  QPushButton* quit_ = nullptr;
  QPushButton* diagnostics_ = nullptr;
  TabList* unit_list_ = nullptr;
  QPushButton* find_ = nullptr;
  QPushButton* why_ = nullptr;
  QPushButton* browser_ = nullptr;
  QPushButton* continuous_ = nullptr;
  QPushButton* stop_ = nullptr;
  TabList* output_list_ = nullptr;
  QComboBox* delay_ = nullptr;
  QLabel* delay_label_ = nullptr;
  QPushButton* single_shot_ = nullptr;

  // Last member: its threads end (each unit's switch test leaving its card
  // and session) while the rest still stands.
  FinderWork work_{api_, [this](const std::function<void()>& call) { emit posted(call); }, output_,
                   *this};
};

}  // namespace orvalis

#endif  // FINDER_DIALOG_FINDER_DIALOG_H_
