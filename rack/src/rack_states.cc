// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The open rack's whole configurations: named states and scans, and the
// switching every change of the rack goes through (rack.h).

#include <algorithm>
#include <thread>

#include "paths/join.h"
#include "rack/src/rack.h"
#include "rack/src/unit_sessions.h"
#include "sarna.h"

namespace sarna {

using orvalis::paths::Join;
using orvalis::paths::Moves;
using orvalis::paths::RelayId;

std::vector<orvalis::paths::SubShape> Rack::Shapes() const {
  std::vector<orvalis::paths::SubShape> shapes;
  shapes.reserve(subs_.size());
  for (const Sub& sub : subs_) {
    shapes.push_back({.card = sub.use.card,
                      .sub = sub.use.sub,
                      .kind = sub.use.kind,
                      .rows = sub.rows,
                      .columns = sub.columns});
  }
  return shapes;
}

std::string Rack::ClosedNow() const {
  if (closed_.empty()) return "no relay of the rack is closed";
  std::string text;
  for (const auto& path : analysis_.paths) {
    text += Join({text.empty() ? "closed now: " : ", ", RouteText(topology_, path.route)});
  }
  std::string stray;
  for (const RelayId& relay : analysis_.stray) {
    stray += Join({stray.empty() ? "" : ", ", topology_.RelayText(relay)});
  }
  if (!stray.empty()) {
    text += Join({text.empty() ? "closed now, on no path: " : "; on no path: ", stray});
  }
  return text;
}

uint32_t Rack::ChangeTo(const std::set<RelayId>& target, bool fold_multiplexers,
                        std::string* failure) {
  Moves moves = orvalis::paths::PlanChange(closed_, target);
  if (fold_multiplexers) moves = orvalis::paths::FoldMultiplexerBreaks(topology_, moves);
  if (moves.empty()) return SARNA_OK;
  const auto result = SwitchMoves(moves);
  Update(result.closed);
  if (result.ok()) return SARNA_OK;
  *failure = orvalis::paths::SwitchFailureText(topology_, result, UnitCodeText);
  // What is closed is what the cards say: every unit the change touched is
  // read back again.
  std::vector<size_t> touched;
  for (const auto* list : {&moves.open, &moves.close, &moves.implied}) {
    for (const RelayId& relay : *list) touched.push_back(UnitOf(relay));
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::string unread;
  (void)ReadBack(touched, &unread);
  if (!unread.empty()) *failure += "; " + unread;
  // Of a unit that could not be read back, the relays closed as it was
  // last read and those the change closed may be closed.
  for (const size_t u : touched) {
    if (Known(u)) continue;
    std::set<RelayId> maybe;
    for (const RelayId& relay : result.closed) {
      if (UnitOf(relay) == u) maybe.insert(relay);
    }
    for (const RelayId& relay : result.moved) {
      const bool closing =
          std::find(moves.close.begin(), moves.close.end(), relay) != moves.close.end();
      if (closing && UnitOf(relay) == u) maybe.insert(relay);
    }
    std::string list;
    for (const RelayId& relay : maybe) {
      list += (list.empty() ? "" : ", ") + topology_.RelayText(relay);
    }
    if (!list.empty()) *failure += Join({"; on ", Where(u), " these may be closed: ", list});
  }
  return result.mismatch ? SARNA_READ_BACK_MISMATCH : SARNA_CARD_CALL_FAILED;
}

uint32_t Rack::ApplyState(const std::string& name, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  last_path_.clear();
  last_relays_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto state =
      std::find_if(states_.begin(), states_.end(),
                   [&](const orvalis::paths::StatePlan& plan) { return plan.name == name; });
  if (state == states_.end()) {
    *status = Status::kUnknownState;
    std::string names;
    for (const auto& plan : states_) names += (names.empty() ? "" : ", ") + plan.name;
    return Fail(SARNA_REFUSED,
                Join({"state ", name, ": ", StatusWord(Status::kUnknownState),
                      ": the rack file has no state of that name (",
                      names.empty() ? "it has no [states]" : "its states: " + names, ")"}));
  }
  *status = Status::kAvailable;
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  std::string failure;
  const uint32_t code = ChangeTo(state->relays, false, &failure);
  if (code == SARNA_OK) return SARNA_OK;
  return Fail(code,
              Join({"state ", name, ": ", failure, "; the rack is in no state: ", ClosedNow()}));
}

uint32_t Rack::CurrentState(std::string* name) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const orvalis::paths::StatePlan* state = orvalis::paths::MatchState(states_, closed_);
  *name = state != nullptr ? state->name : "";
  return SARNA_OK;
}

uint32_t Rack::ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs, uint32_t dwell_us,
                         Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  if (pairs.empty()) return Fail(SARNA_BAD_ARGUMENT, "a scan visits one pair of channels or more");
  auto plan = orvalis::paths::PlanScan(topology_, closed_, pairs, EdgeWear());
  *status = plan.status;
  if (plan.status != Status::kAvailable) {
    const auto& [a, b] = pairs[plan.refused];
    return Fail(SARNA_REFUSED,
                Join({"step ", std::to_string(plan.refused + 1), ", ", a, " to ", b, ": ",
                      StatusWord(plan.status), plan.why.empty() ? "" : ": ", plan.why}));
  }
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  scan_ = ScanRun{.plan = std::move(plan), .dwell_us = dwell_us, .next = 0, .expected = closed_};
  return SARNA_OK;
}

uint32_t Rack::FinishScan(std::string* failure) {
  std::set<RelayId> target = closed_;
  for (const RelayId& relay : orvalis::paths::ScanRelays(scan_->plan)) target.erase(relay);
  scan_.reset();
  return ChangeTo(target, false, failure);
}

uint32_t Rack::ScanNext(uint32_t* step) {
  std::unique_lock lock(mutex_);
  last_error_.clear();
  if (!scan_) return Fail(SARNA_NO_SUCH_ENTRY, "no scan is under way on this rack");
  // Stops the scan for `why`, its relays opened again.
  const auto stop = [&](uint32_t code, const std::string& why) {
    std::string failure;
    const uint32_t opened = FinishScan(&failure);
    return Fail(code, Join({why,
                            opened == SARNA_OK ? "; the scan's relays are open again"
                                               : "; opening the scan's relays again: " + failure,
                            "; ", ClosedNow()}));
  };
  if (const uint32_t code = Recover(); code != SARNA_OK) {
    const std::string why = last_error_;
    return stop(code, why);
  }
  if (closed_ != scan_->expected) {
    return stop(SARNA_READ_BACK_MISMATCH,
                "the relays changed under the scan (a unit restarted, or another client moved "
                "them)");
  }
  const size_t next = scan_->next;
  if (next == scan_->plan.steps.size()) {
    std::string failure;
    const uint32_t code = FinishScan(&failure);
    if (code != SARNA_OK) {
      return Fail(code, Join({"opening the scan's relays after its last step: ", failure, "; ",
                              ClosedNow()}));
    }
    return SARNA_NO_SUCH_ENTRY;
  }
  const auto& [a, b] = scan_->plan.steps[next].pair;
  std::string failure;
  const uint32_t code = ChangeTo(scan_->plan.steps[next].relays, true, &failure);
  if (code != SARNA_OK) {
    return stop(code, Join({"step ", std::to_string(next + 1), ", ", a, " to ", b, ": ", failure}));
  }
  scan_->expected = closed_;
  scan_->next = next + 1;
  *step = static_cast<uint32_t>(next);
  const uint32_t dwell_us = scan_->dwell_us;
  lock.unlock();
  if (dwell_us != 0) std::this_thread::sleep_for(std::chrono::microseconds(dwell_us));
  return SARNA_OK;
}

uint32_t Rack::ScanEnd() {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (!scan_) return SARNA_OK;
  std::string failure;
  if (const uint32_t code = FinishScan(&failure); code != SARNA_OK) {
    return Fail(code, Join({"opening the scan's relays: ", failure, "; ", ClosedNow()}));
  }
  return SARNA_OK;
}

}  // namespace sarna
