// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A scripted unit (client/tests/fake_unit_api.h) slow to answer when told:
// for the worker threads' tests.
#ifndef APP_TESTS_GATED_FAKE_UNIT_H_
#define APP_TESTS_GATED_FAKE_UNIT_H_

#include <tavren.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/tests/call_gate.h"
#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {

// The scripted unit with a gate on the calls named in `held` (of OpBit,
// CardId, ClearCard, EchoBroadcast and CountFreeCards): one let go
// unanswered fails with the code of a time-out, the unit never asked.
// Every call's thread is noted. The calls the gate does not hold are the
// fake's, which is not thread-safe: a test lets one thread at a time call.
class GatedUnit final : public FakeUnitApi {
 public:
  std::set<std::string> held = {"OpBit", "CardId"};
  CallGate gate;

  std::set<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    Note();
    return FakeUnitApi::Connect(host, port, timeout_ms, sid);
  }
  uint32_t Disconnect(uint32_t sid) override {
    Note();
    return FakeUnitApi::Disconnect(sid);
  }
  uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) override {
    Note();
    return FakeUnitApi::CloseSpecifiedCard(sid, card);
  }
  uint32_t ClearCard(uint32_t sid, uint32_t card) override {
    if (!Pass("ClearCard")) return TAVREN_RECEIVE_FAILED;
    return FakeUnitApi::ClearCard(sid, card);
  }
  uint32_t EchoBroadcast(uint32_t port, int32_t window_ms, uint32_t* count) override {
    if (!Pass("EchoBroadcast")) return TAVREN_RECEIVE_FAILED;
    return FakeUnitApi::EchoBroadcast(port, window_ms, count);
  }
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    if (!Pass("CountFreeCards")) return TAVREN_RECEIVE_FAILED;
    return FakeUnitApi::CountFreeCards(sid, count);
  }
  uint32_t ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                   uint32_t count) override {
    Note();
    return FakeUnitApi::ViewSub(sid, card, sub, data, count);
  }
  uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                 uint32_t action) override {
    if (!Pass("OpBit")) return TAVREN_RECEIVE_FAILED;
    return FakeUnitApi::OpBit(sid, card, sub, bit, action);
  }
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override {
    if (!Pass("CardId")) return TAVREN_RECEIVE_FAILED;
    return FakeUnitApi::CardId(sid, card, text, length);
  }

 private:
  void Note() {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  bool Pass(const std::string& name) {
    Note();
    return held.count(name) == 0 || gate.Pass();
  }

  std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

}  // namespace orvalis::testing

#endif  // APP_TESTS_GATED_FAKE_UNIT_H_
