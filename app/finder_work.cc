// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/finder_work.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/card_reports.h"

namespace orvalis {

std::string UnitAddress(const AvailableLXIEntry& unit) {
  return std::string(unit.IpAddress, strnlen(unit.IpAddress, sizeof unit.IpAddress));
}

// The output list as the jobs write it, from their threads: each change
// posted to the window in the order written; the lines of a report
// superseded dropped. The count a job reads is the window's list as last
// shown, with the changes posted since and not yet shown.
class FinderWork::Relay {
 public:
  enum class Op { kClear, kAdd, kRemoveFirst };

  Relay(Post post, OutputLines& out, std::weak_ptr<bool> alive)
      : post_(std::move(post)), out_(out), alive_(std::move(alive)) {}

  // A new report (0 is no report: the switch test, never superseded).
  uint64_t NewReport() {
    std::lock_guard lock(mutex_);
    return ++current_;
  }
  void Write(uint64_t report, Op op, std::string line) {
    std::lock_guard lock(mutex_);
    if (report != 0 && report != current_) return;
    const int64_t delta = op == Op::kAdd ? 1 : op == Op::kRemoveFirst ? -1 : -CountHeld();
    pending_ += delta;
    // Posted under the lock, so that the window shows the changes in the
    // order they were counted.
    post_([this, alive = alive_, op, line = std::move(line), delta] {
      if (alive.expired()) return;
      switch (op) {
        case Op::kClear:
          out_.Clear();
          break;
        case Op::kAdd:
          out_.Add(line);
          break;
        case Op::kRemoveFirst:
          if (out_.Count() > 0) out_.RemoveFirst();
          break;
      }
      std::lock_guard shown_lock(mutex_);
      pending_ -= delta;
      shown_ = static_cast<int64_t>(out_.Count());
    });
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(CountHeld());
  }
  void Shown(size_t count) {
    std::lock_guard lock(mutex_);
    shown_ = static_cast<int64_t>(count);
  }

 private:
  int64_t CountHeld() const { return std::max<int64_t>(0, shown_ + pending_); }  // mutex_ held

  const Post post_;
  OutputLines& out_;  // the window's thread alone touches it
  const std::weak_ptr<bool> alive_;
  std::mutex mutex_;
  uint64_t current_ = 0;  // guarded by mutex_
  int64_t shown_ = 0;     // guarded by mutex_
  int64_t pending_ = 0;   // guarded by mutex_
};

// The OutputLines of one job (or of a unit's switch test), on its thread.
// A clear waits for the next line, or the job's end (Flush).
class FinderWork::Writer final : public OutputLines {
 public:
  Writer(std::shared_ptr<Relay> relay, uint64_t report)
      : relay_(std::move(relay)), report_(report) {}
  void Clear() override { clear_ = true; }
  void Add(const std::string& line) override {
    Flush();
    relay_->Write(report_, Relay::Op::kAdd, line);
  }
  size_t Count() const override { return clear_ ? 0 : relay_->Count(); }
  void RemoveFirst() override {
    Flush();
    relay_->Write(report_, Relay::Op::kRemoveFirst, {});
  }
  void Flush() {
    if (!clear_) return;
    clear_ = false;
    relay_->Write(report_, Relay::Op::kClear, {});
  }

 private:
  std::shared_ptr<Relay> relay_;
  const uint64_t report_;
  bool clear_ = false;
};

// A unit's switch test's timer and controls, told on the window's thread
// when the test is the one last started.
class FinderWork::WalkHost final : public SwitchWalkHost {
 public:
  WalkHost(FinderWork& work, Lane& lane) : work_(work), lane_(lane) {}
  void StartTimer(int32_t period_ms) override {
    Tell([period_ms](FinderWorkView& view) { view.StartWalkTimer(period_ms); });
  }
  void StopTimer() override {
    Tell([](FinderWorkView& view) { view.StopWalkTimer(); });
  }
  void ShowControls(WalkControls controls) override {
    Tell([controls](FinderWorkView& view) { view.ShowWalkControls(controls); });
  }

 private:
  void Tell(std::function<void(FinderWorkView&)> what) {
    FinderWork& work = work_;
    Lane* lane = &lane_;
    work.Back([&work, lane, what = std::move(what)] {
      if (work.walk_lane_ == lane) what(work.view_);
    });
  }
  FinderWork& work_;
  Lane& lane_;
};

// One unit: its switch test and the thread of its work. The test is made
// and left on that thread only.
struct FinderWork::Lane {
  Lane(FinderWork& work, std::shared_ptr<Relay> relay)
      : out(std::move(relay), 0), host(work, *this), walk(work.api_, out, host), worker([this] {
          walk.Quit();
          out.Flush();
        }) {}

  Writer out;
  WalkHost host;
  SwitchWalk walk;
  // The window's thread's: the test's jobs asked and not ended, and
  // whether it ran when the last one ended.
  int walk_jobs = 0, walk_changes = 0;
  bool running = false;
  UnitWorker worker;  // last: it runs the test's calls
};

FinderWork::FinderWork(client::UnitApi& api, Post post, OutputLines& out, FinderWorkView& view)
    : api_(api),
      post_(std::move(post)),
      view_(view),
      relay_(std::make_shared<Relay>(post_, out, weak_alive_)),
      search_(std::make_unique<UnitWorker>()) {}

FinderWork::~FinderWork() {
  // The threads first, each after its running job and its test's leaving;
  // what they post meanwhile is dropped once alive_ goes.
  lanes_.clear();
  search_.reset();
}

void FinderWork::Back(std::function<void()> then) const {
  post_([alive = weak_alive_, then = std::move(then)] {
    if (!alive.expired()) then();
  });
}

FinderWork::Lane& FinderWork::LaneOf(const std::string& address) {
  std::unique_ptr<Lane>& lane = lanes_[address];
  if (!lane) lane = std::make_unique<Lane>(*this, relay_);
  return *lane;
}

bool FinderWork::Search() {
  if (searching_) return false;
  searching_ = true;
  // The reports before it show nothing more: the list is the search's.
  relay_->NewReport();
  search_->Ask([this] {
    SearchResult result = SearchUnits(api_);
    Back([this, result = std::move(result)]() mutable {
      searching_ = false;
      view_.Searched(std::move(result));
      view_.WorkChanged();
    });
  });
  view_.WorkChanged();
  return true;
}

void FinderWork::Report(const AvailableLXIEntry& unit, bool diagnostics) {
  const uint64_t report = relay_->NewReport();
  ++reports_;
  if (diagnostics) ++diagnoses_;
  LaneOf(UnitAddress(unit)).worker.Ask([this, unit, report, diagnostics] {
    Writer out(relay_, report);
    if (diagnostics) {
      ReportDiagnostics(api_, unit, out);
    } else {
      ListFreeCards(api_, unit, out);
    }
    out.Flush();
    Back([this, diagnostics] {
      --reports_;
      if (diagnostics) --diagnoses_;
      view_.WorkChanged();
    });
  });
  view_.WorkChanged();
}

void FinderWork::ListCards(const AvailableLXIEntry& unit) { Report(unit, false); }

bool FinderWork::Diagnose(const AvailableLXIEntry& unit) {
  if (diagnoses_ > 0) return false;
  Report(unit, true);
  return true;
}

void FinderWork::AskWalk(Lane& lane, std::function<void(SwitchWalk&)> job, bool change) {
  ++lane.walk_jobs;
  if (change) ++lane.walk_changes;
  Lane* at = &lane;
  lane.worker.Ask([this, at, job = std::move(job), change] {
    job(at->walk);
    at->out.Flush();
    const bool running = at->walk.running();
    Back([this, at, running, change] {
      --at->walk_jobs;
      if (change) --at->walk_changes;
      at->running = running;
      view_.WorkChanged();
    });
  });
  view_.WorkChanged();
}

void FinderWork::StartWalk(const AvailableLXIEntry& unit, bool single_shot, int32_t delay_ms) {
  const std::string address = UnitAddress(unit);
  Lane& lane = LaneOf(address);
  // The test on another unit ends first, as a start ends the one before.
  if (walk_lane_ != nullptr && walk_lane_ != &lane) {
    AskWalk(*walk_lane_, [](SwitchWalk& walk) { walk.Quit(); });
  }
  walk_lane_ = &lane;
  walk_address_ = address;
  AskWalk(lane, [unit, single_shot, delay_ms](SwitchWalk& walk) {
    walk.SetDelayMs(delay_ms);
    walk.Start(unit, single_shot);
  });
}

void FinderWork::TickWalk() {
  if (walk_lane_ == nullptr || walk_lane_->walk_jobs > 0) return;
  AskWalk(
      *walk_lane_, [](SwitchWalk& walk) { walk.Tick(); }, false);
}

void FinderWork::StopWalk() {
  if (walk_lane_ == nullptr) return;
  AskWalk(*walk_lane_, [](SwitchWalk& walk) { walk.Stop(); });
}

void FinderWork::QuitWalk() {
  if (walk_lane_ == nullptr) return;
  AskWalk(*walk_lane_, [](SwitchWalk& walk) { walk.Quit(); });
}

bool FinderWork::walking() const {
  return walk_lane_ != nullptr && (walk_lane_->walk_jobs > 0 || walk_lane_->running);
}

bool FinderWork::walk_changing() const {
  return walk_lane_ != nullptr && walk_lane_->walk_changes > 0;
}

bool FinderWork::walk_running() const { return walk_lane_ != nullptr && walk_lane_->running; }

bool FinderWork::busy() const {
  if (searching_ || reports_ > 0) return true;
  return std::any_of(lanes_.begin(), lanes_.end(),
                     [](const auto& lane) { return lane.second->walk_jobs > 0; });
}

void FinderWork::Shown(size_t count) { relay_->Shown(count); }

}  // namespace orvalis
