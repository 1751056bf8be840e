// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The real libraries with a gate for the front panels' calls, as against a
// unit slow to answer: while the gate is shut, a change (OpBit,
// OpCrosspoint) or an identity read (CardId, how a panel asks a unit that
// did not answer whether it answers again) made on any thread but the one
// that made this object waits until it is let go, answered (on to the
// unit) or unanswered (it fails with the code of a time-out without
// reaching the unit). Calls on the window's own thread (searches, listings,
// reports, the switch test) never wait. For the dialog's tests and the
// screenshots.
#ifndef FINDER_TESTS_GATED_UNIT_API_H_
#define FINDER_TESTS_GATED_UNIT_API_H_

#include <tavren.h>

#include <atomic>
#include <thread>

#include "app/tests/call_gate.h"
#include "client/unit_api.h"

namespace orvalis::testing {

class GatedUnitApi : public client::LibraryUnitApi {
 public:
  CallGate gate;

  uint32_t OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                        uint32_t action) override {
    if (!Pass(true)) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::OpCrosspoint(sid, card, sub, row, column, action);
  }
  uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                 uint32_t action) override {
    if (!Pass(true)) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::OpBit(sid, card, sub, bit, action);
  }
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    if (!Pass(false)) return TAVREN_RECEIVE_FAILED;
    return LibraryUnitApi::CardId(sid, card, text, length);
  }

  // Changes that passed the gate on to the unit.
  int Changes() const { return changes_.load(); }

 private:
  bool Pass(bool change) {
    if (std::this_thread::get_id() == owner_) return true;
    if (!gate.Pass()) return false;
    if (change) ++changes_;
    return true;
  }

  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<int> changes_{0};
};

}  // namespace orvalis::testing

#endif  // FINDER_TESTS_GATED_UNIT_API_H_
