// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What the call trace keeps of a request between its sending and its
// reply, as plain values: the session record holds one (bridge_state.h),
// the trace (trace.h) fills and writes it. Apart from the trace so that
// the library state does not include the trace, nor the trace the state.
//
// Thread safety: plain values; a session's pending call is a field under
// the session's lock.
#ifndef TAVREN_CORE_PENDING_CALL_H_
#define TAVREN_CORE_PENDING_CALL_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tavren::trace {

// When something began, on both clocks.
struct Span {
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// A request sent on a session and not yet answered.
struct PendingCall {
  bool pending = false;
  Span span;
  uint32_t function = 0;
  std::string format;
  std::vector<uint8_t> payload;
};

}  // namespace tavren::trace

#endif  // TAVREN_CORE_PENDING_CALL_H_
