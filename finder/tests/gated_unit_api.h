// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The real libraries with gates, as against a unit slow to answer. While
// `gate` is shut, a change (OpBit, OpCrosspoint) or an identity read
// (CardId, how a panel asks a unit that did not answer whether it answers
// again) waits until it is let go, answered (on to the unit) or unanswered
// (it fails with the code of a time-out without reaching the unit); with
// GateOnly, only those on sessions of that unit wait. While `work_gate` is
// shut, the dialog's own work waits the same way: a search's broadcast
// (EchoBroadcast), a listing's, a report's or a switch test's start
// (CountFreeCards), and a switch test's step (ClearCard). Calls made on the
// thread that made this object (the test's own) never wait. For the
// dialog's tests and the screenshots.
#ifndef FINDER_TESTS_GATED_UNIT_API_H_
#define FINDER_TESTS_GATED_UNIT_API_H_

#include <tavren.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/tests/call_gate.h"
#include "client/unit_api.h"

namespace orvalis::testing {

class GatedUnitApi : public client::LibraryUnitApi {
 public:
  CallGate gate;
  CallGate work_gate;

  // From now on `gate` holds only the calls on sessions to `address`.
  void GateOnly(std::string address) {
    std::lock_guard lock(mutex_);
    gated_ = std::move(address);
  }

  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    const uint32_t rc = LibraryUnitApi::Connect(host, port, timeout_ms, sid);
    if (rc == 0) {
      std::lock_guard lock(mutex_);
      hosts_[*sid] = host;
    }
    return rc;
  }
  uint32_t EchoBroadcast(uint32_t port, int32_t window_ms, uint32_t* count) override {
    if (!PassWork()) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::EchoBroadcast(port, window_ms, count);
  }
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    if (!PassWork()) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::CountFreeCards(sid, count);
  }
  uint32_t ClearCard(uint32_t sid, uint32_t card) override {
    if (!PassWork()) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::ClearCard(sid, card);
  }

  uint32_t OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                        uint32_t action) override {
    if (!Pass(sid, true)) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::OpCrosspoint(sid, card, sub, row, column, action);
  }
  uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                 uint32_t action) override {
    if (!Pass(sid, true)) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::OpBit(sid, card, sub, bit, action);
  }
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    if (!Pass(sid, false)) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::CardId(sid, card, text, length);
  }

  // Changes that passed the gate on to the unit.
  int Changes() const { return changes_.load(); }

 private:
  bool Pass(uint32_t sid, bool change) {
    if (std::this_thread::get_id() == owner_) return true;
    {
      std::lock_guard lock(mutex_);
      if (!gated_.empty() && hosts_[sid] != gated_) return true;
    }
    if (!gate.Pass()) return false;
    if (change) ++changes_;
    return true;
  }
  bool PassWork() { return std::this_thread::get_id() == owner_ || work_gate.Pass(); }

  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::string gated_;                      // guarded by mutex_
  std::map<uint32_t, std::string> hosts_;  // by session; guarded by mutex_
  std::atomic<int> changes_{0};
};

}  // namespace orvalis::testing

#endif  // FINDER_TESTS_GATED_UNIT_API_H_
