// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo sweep export: checks the state, holds the library gate shared, hands
// the work to EchoSweep and stores the result in GlobalLastError.
#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/trace.h"
#include "bridge/discovery/echo_sweep.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

uint32_t TAVREN_EchoSweep(const char* range, uint32_t port, uint32_t timeoutMs, uint32_t limitMs,
                          uint32_t maxInFlight, uint32_t* count) noexcept {
  const trace::Span span;
  const uint32_t result = StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return EchoSweep(state, range, port, timeoutMs, limitMs, maxInFlight, count);
  });
  if (trace::On()) {
    trace::SearchFacts facts{"echo sweep"};
    facts.range = range;
    facts.port = port;
    facts.timeout_ms = timeoutMs;
    trace::Search(span, facts, count, result);
  }
  return result;
}
