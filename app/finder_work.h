// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder dialog's work off its window's thread: the search, the
// free-card listing and the diagnostics of a unit, and the switch test's
// steps. The search runs on a thread of its own; the work on a unit runs on
// that unit's thread (UnitWorker), one job at a time, in the order asked,
// each in its own session, so that no job waits on another unit, nor on a
// front panel. What a job writes reaches the window's output list through
// `post`, in the order written; what it found, and each job's end, too.
//
// Conflicts are settled here: one search at a time (a second one is
// refused while one runs); a new report (listing or diagnostics) or a
// search supersedes the reports before it, whose lines are no longer
// shown; one diagnostics report at a time; the switch test's steps are
// skipped while one still runs, and starting the test on another unit ends
// it on the first. A report clears the output list once its first line (or
// its end) comes, so the window's own "Listing ..." line stays in view
// while the unit is slow to answer.
//
// Going away (the window closing) drops the jobs not started, waits for
// those running (each call bounded by its time-out), and leaves each unit's
// switch test (its card cleared and closed, its session closed) on that
// unit's thread. Nothing more reaches the view from then on.
//
// Thread safety: everything but the constructor's `post` belongs to one
// thread, the window's, on which `post` runs the functions it is given.
#ifndef APP_FINDER_WORK_H_
#define APP_FINDER_WORK_H_

#include <tavren.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/output_lines.h"
#include "app/switch_walk.h"
#include "app/unit_search.h"
#include "app/unit_worker.h"
#include "client/unit_api.h"

namespace orvalis {

// The dialog as its work tells it, on the dialog's thread.
class FinderWorkView {
 public:
  virtual ~FinderWorkView() = default;
  virtual void Searched(SearchResult result) = 0;
  // The switch test's timer and controls (SwitchWalkHost's, on this
  // thread), for the unit of the test last started.
  virtual void StartWalkTimer(int32_t period_ms) = 0;
  virtual void StopWalkTimer() = 0;
  virtual void ShowWalkControls(WalkControls controls) = 0;
  // A job was asked or ended: what runs changed.
  virtual void WorkChanged() = 0;
};

class FinderWork {
 public:
  // Runs a function on the window's thread, later.
  using Post = std::function<void(std::function<void()>)>;

  FinderWork(client::UnitApi& api, Post post, OutputLines& out, FinderWorkView& view);
  ~FinderWork();
  FinderWork(const FinderWork&) = delete;
  FinderWork& operator=(const FinderWork&) = delete;

  // A search; false (nothing asked) while one runs.
  bool Search();
  bool searching() const { return searching_; }
  // The free cards of `unit` listed.
  void ListCards(const AvailableLXIEntry& unit);
  // The diagnostics report of `unit`; false while another one runs.
  bool Diagnose(const AvailableLXIEntry& unit);
  // Whether a listing or a diagnostics report is asked and not ended.
  bool reporting() const { return reports_ > 0; }
  bool diagnosing() const { return diagnoses_ > 0; }

  // The switch test (SwitchWalk) on `unit`, with the delay given.
  void StartWalk(const AvailableLXIEntry& unit, bool single_shot, int32_t delay_ms);
  // One step, unless a step, a start or a stop of the test still waits.
  void TickWalk();
  void StopWalk();
  // The window ends: the test's timer stops and its card and session are
  // left, as SwitchWalk::Quit.
  void QuitWalk();
  // Whether the test is asked to start or stop, or runs (as its last step
  // left it).
  bool walking() const;
  // Whether it runs, as its last step left it.
  bool walk_running() const;
  // Whether a start or a stop of the test (not a step) is asked and not
  // ended.
  bool walk_changing() const;
  // The unit of the test last started, or "".
  const std::string& walk_address() const { return walk_address_; }

  // Whether anything asked has not ended yet.
  bool busy() const;
  // The window changed its output list itself: it holds `count` lines.
  void Shown(size_t count);

 private:
  class Relay;
  class Writer;
  class WalkHost;
  struct Lane;

  Lane& LaneOf(const std::string& address);
  // Runs `then` on the window's thread, unless this has gone by then.
  void Back(std::function<void()> then) const;
  // A job of the test: a step, or (`change`) a start, a stop or a quit.
  void AskWalk(Lane& lane, std::function<void(SwitchWalk&)> job, bool change = true);
  void Report(const AvailableLXIEntry& unit, bool diagnostics);

  client::UnitApi& api_;
  Post post_;
  FinderWorkView& view_;
  // Expires when this goes: what a job posts after that is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  const std::weak_ptr<bool> weak_alive_ = alive_;
  std::shared_ptr<Relay> relay_;
  bool searching_ = false;
  int reports_ = 0, diagnoses_ = 0;
  Lane* walk_lane_ = nullptr;
  std::string walk_address_;
  // Last: their threads use the members above until they are joined.
  std::unique_ptr<UnitWorker> search_;
  std::map<std::string, std::unique_ptr<Lane>> lanes_;
};

// The address of a unit entry.
std::string UnitAddress(const AvailableLXIEntry& unit);

}  // namespace orvalis

#endif  // APP_FINDER_WORK_H_
