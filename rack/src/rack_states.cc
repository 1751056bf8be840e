// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The open rack's whole configurations: named states and scans (rack.h).

#include <algorithm>
#include <thread>

#include "paths/join.h"
#include "rack/src/rack.h"
#include "sarna.h"

namespace sarna {

using lxi_common::MutexHold;
using orvalis::paths::Join;
using orvalis::paths::RelayId;

// Finds the plan by name and gives its whole relay set to ChangeTo as the set to be closed. The
// last path is forgotten at the start, so it is gone even when the call is refused.
uint32_t Rack::ApplyState(const std::string& name, Status* status) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  last_path_.clear();
  last_channels_.clear();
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
  // Tested after the name, so a rack open for reading still tells an unknown state (SARNA_REFUSED)
  // from a known one, which leaves kAvailable in *status beside SARNA_READ_ONLY.
  if (!Writable()) return SARNA_READ_ONLY;
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  std::string failure;
  const uint32_t code = moves_->ChangeTo(state->relays, false, &failure);
  // Runs before the code is looked at, so a change that failed is followed by it too.
  FlushWear();
  if (code == SARNA_OK) return SARNA_OK;
  return Fail(code, Join({"state ", name, ": ", failure,
                          "; the rack is in no state: ", moves_->ClosedNow()}));
}

uint32_t Rack::CurrentState(std::string* name) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  // The closed relays matching no state is an answer, not an error: the name is then empty and the
  // code SARNA_OK.
  const orvalis::paths::StatePlan* state = orvalis::paths::MatchState(states_, moves_->closed());
  *name = state != nullptr ? state->name : "";
  return SARNA_OK;
}

// Plans every step in advance against the relays closed now, and moves none; the first step's
// relays move in ScanNext.
uint32_t Rack::ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs, uint32_t dwell_us,
                         Status* status) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  // Comes before Recover, so a second ScanBegin is turned away without touching anything the
  // running scan relies on.
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  if (pairs.empty()) return Fail(SARNA_BAD_ARGUMENT, "a scan visits one pair of channels or more");
  auto plan = orvalis::paths::PlanScan(topology_, moves_->closed(), pairs, EdgeWear());
  *status = plan.status;
  if (plan.status != Status::kAvailable) {
    // refused counts from 0 and the text from 1: refused 2 reads as "step 3".
    const auto& [a, b] = pairs[plan.refused];
    return Fail(SARNA_REFUSED,
                Join({"step ", std::to_string(plan.refused + 1), ", ", a, " to ", b, ": ",
                      StatusWord(plan.status), plan.why.empty() ? "" : ": ", plan.why}));
  }
  if (!Writable()) return SARNA_READ_ONLY;
  scan_ = ScanRun{
      .plan = std::move(plan), .dwell_us = dwell_us, .next = 0, .expected = moves_->closed()};
  return SARNA_OK;
}

// Ends the scan by removing its relays from those closed now, so others stay closed: with A, B and
// C closed and a scan using B, C and D, the target is A alone. The caller holds mutex_ and has a
// scan under way.
uint32_t Rack::FinishScan(std::string* failure) {
  std::set<RelayId> target = moves_->closed();
  for (const RelayId& relay : orvalis::paths::ScanRelays(scan_->plan)) target.erase(relay);
  // Must follow the loop, which reads the plan, and precedes the move, so the scan is over even if
  // opening its relays fails.
  scan_.reset();
  const uint32_t code = moves_->ChangeTo(target, false, failure);
  FlushWear();
  return code;
}

// Each call makes one step. For a scan of three, the first three calls give steps 0, 1 and 2, and
// the fourth opens the relays and returns SARNA_NO_SUCH_ENTRY, the code a call without a scan also
// gets.
uint32_t Rack::ScanNext(uint32_t* step) {
  uint32_t dwell_us = 0;
  {
    const MutexHold hold(mutex_);
    last_error_.clear();
    if (!scan_) return Fail(SARNA_NO_SUCH_ENTRY, "no scan is under way on this rack");
    // Stops the scan for `why`, its relays opened again.
    const auto stop = [&](uint32_t code, const std::string& why) REQUIRES(mutex_) {
      std::string failure;
      const uint32_t opened = FinishScan(&failure);
      return Fail(code, Join({why,
                              opened == SARNA_OK ? "; the scan's relays are open again"
                                                 : "; opening the scan's relays again: " + failure,
                              "; ", moves_->ClosedNow()}));
    };
    if (const uint32_t code = Recover(); code != SARNA_OK) {
      // Copied so that the reason survives whatever stop does to last_error_.
      const std::string why = last_error_;
      return stop(code, why);
    }
    // Compared before any move, since the next step was planned on the relays the last one left.
    if (moves_->closed() != scan_->expected) {
      return stop(SARNA_READ_BACK_MISMATCH,
                  "the relays changed under the scan (a unit restarted, or another client moved "
                  "them)");
    }
    const size_t next = scan_->next;
    if (next == scan_->plan.steps.size()) {
      std::string failure;
      if (const uint32_t code = FinishScan(&failure); code != SARNA_OK) {
        return Fail(code, Join({"opening the scan's relays after its last step: ", failure, "; ",
                                moves_->ClosedNow()}));
      }
      return SARNA_NO_SUCH_ENTRY;
    }
    // These refer into the plan, which stop destroys; the failure text below is complete before
    // stop is entered.
    const auto& [a, b] = scan_->plan.steps[next].pair;
    std::string failure;
    const uint32_t code = moves_->ChangeTo(scan_->plan.steps[next].relays, true, &failure);
    FlushWear();
    if (code != SARNA_OK) {
      return stop(code,
                  Join({"step ", std::to_string(next + 1), ", ", a, " to ", b, ": ", failure}));
    }
    // Both advance only after a successful move, and from the relays as they now are, so the next
    // call compares against this step's result.
    scan_->expected = moves_->closed();
    scan_->next = next + 1;
    *step = static_cast<uint32_t>(next);
    // Copied out under the lock, because scan_ may be gone once it is released.
    dwell_us = scan_->dwell_us;
  }
  // The dwell holds no lock: the rack answers its reading calls meanwhile.
  if (dwell_us != 0) std::this_thread::sleep_for(std::chrono::microseconds(dwell_us));
  return SARNA_OK;
}

uint32_t Rack::ScanEnd() {
  const MutexHold hold(mutex_);
  last_error_.clear();
  // Ending a scan that is already over succeeds, so the call may be repeated or follow the last
  // ScanNext.
  if (!scan_) return SARNA_OK;
  std::string failure;
  if (const uint32_t code = FinishScan(&failure); code != SARNA_OK) {
    return Fail(code, Join({"opening the scan's relays: ", failure, "; ", moves_->ClosedNow()}));
  }
  return SARNA_OK;
}

}  // namespace sarna
