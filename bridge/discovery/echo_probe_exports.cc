// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo probe export: checks the state, holds the library gate shared
// (outside it while the probe waits on the network), hands the work to
// EchoProbe and stores the result in GlobalLastError.
#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/trace.h"
#include "bridge/discovery/echo_probe.h"
#include "common/fair_locks.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

uint32_t TAVREN_EchoProbe(const char* host, uint32_t port, uint32_t timeoutMs,
                          EchoProbeResult* result) noexcept {
  const trace::Span span;
  const uint32_t code = StoredAndLocked([&](BridgeState& /*state*/) {
    const OutsideGate outside;
    return EchoProbe(host, port, timeoutMs, result);
  });
  if (trace::On()) {
    trace::SearchFacts facts{"echo probe"};
    facts.host = host;
    facts.port = port;
    facts.timeout_ms = timeoutMs;
    const uint32_t found = code == 0 && result->Outcome == TAVREN_PROBE_GOOD ? 1 : 0;
    trace::Search(span, facts, &found, code);
  }
  return code;
}
