// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo discovery exports. Each checks the state, holds the library gate
// shared and hands the work to one function of echo.h; each stores its
// result in GlobalLastError.
#include <cstring>

#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/messages.h"
#include "bridge/core/trace.h"
#include "bridge/discovery/echo.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

// Finds units by broadcast or asks one known host directly. The broadcast replaces the unit list
// in the bridge state, which the count and entry exports then read by index; the direct calls hand
// their one unit straight to the caller and leave that list alone. A new broadcast empties the
// list first, so earlier indexes and counts no longer hold once it has begun.
uint32_t TAVREN_EchoBroadcast(uint32_t port, int32_t windowMs, uint32_t* count) noexcept {
  const trace::Span span;
  const uint32_t result = StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return EchoBroadcast(state, port, windowMs, count);
  });
  if (trace::On()) {
    trace::SearchFacts facts{"echo broadcast"};
    facts.port = port;
    // This is the window as asked for, not as used: a caller's 200 is traced as 200, although
    // EchoBroadcast waits 500.
    facts.window_ms = windowMs;
    trace::Search(span, facts, count, result);
  }
  return result;
}

int32_t TAVREN_GetAvailableLXICount() noexcept {
  return Locked<LastError::kKept>([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    SetGlobalLastError(0);
    // The shared gate does not keep the list still, since a broadcast steps outside the gate and
    // swaps in its units under the table lock alone.
    MutexHold table(state.table);
    return state.units.Count();
  });
}

uint32_t TAVREN_GetAvailableLXIEntry(int32_t index, AvailableLXIEntry* entry) noexcept {
  return StoredAndLocked([&](BridgeState& state)
                             REQUIRES_SHARED(state.gate) { return CopyUnit(state, index, entry); });
}

uint32_t TAVREN_GetAvailableLXIEntryEx(int32_t index, int32_t* value0, int32_t* value1,
                                       int32_t* value2, int32_t* value3, char* identity,
                                       int32_t identitySize, char* ipAddress,
                                       int32_t ipAddressSize) noexcept {
  return StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    // A bad index or a null place gives 1 here, not kBadArgument, with no output written.
    return CopyUnitFields(state, index, value0, value1, value2, value3, identity, identitySize,
                          ipAddress, ipAddressSize);
  });
}

namespace {

void TraceDirectEcho(const trace::Span& span, const char* host, uint32_t port, uint32_t timeout_ms,
                     uint32_t result) {
  trace::SearchFacts facts{"echo direct"};
  facts.host = host;
  facts.port = port;
  facts.timeout_ms = timeout_ms;
  // A direct echo has no count of its own, so the trace is given a fixed 1, after a failure too;
  // the result tells the two apart.
  constexpr uint32_t kOneUnit = 1;
  trace::Search(span, facts, &kOneUnit, result);
}

}  // namespace

uint32_t TAVREN_EchoDirect(const char* host, uint32_t port, uint32_t timeoutMs,
                           AvailableLXIEntry* entry) noexcept {
  const trace::Span span;
  const uint32_t result = StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    // A null host is not refused up front: EchoDirect reports it as kHostUnavailable, whereas the
    // flat variant below answers kBadArgument.
    return EchoDirect(state, host, port, timeoutMs, entry);
  });
  if (trace::On()) TraceDirectEcho(span, host, port, timeoutMs, result);
  return result;
}

uint32_t TAVREN_EchoDirectEx(const char* host, uint32_t port, uint32_t timeoutMs, int32_t* value0,
                             int32_t* value1, int32_t* value2, int32_t* value3, char* identity,
                             int32_t identitySize, char* ipAddress,
                             int32_t ipAddressSize) noexcept {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  // Refusing here, before the gate is taken, leaves every output as it was and traces nothing. The
  // sizes are signed, so negative ones are caught along with 0.
  if (host == nullptr || value0 == nullptr || value1 == nullptr || value2 == nullptr ||
      value3 == nullptr || identity == nullptr || ipAddress == nullptr || identitySize <= 0 ||
      ipAddressSize <= 0) {
    return Stored(kBadArgument);
  }
  const trace::Span span;
  SharedHold hold(state->gate);
  // The outputs are written whatever the result: zeros and empty texts
  // after a failure.
  AvailableLXIEntry found{};
  // EchoDirect fills its entry only on success, so after a failure found still holds the zeros it
  // was initialised with.
  const uint32_t result = EchoDirect(*state, host, port, timeoutMs, &found);
  *value0 = found.Value0;
  *value1 = found.Value1;
  *value2 = found.Value2;
  *value3 = found.Value3;
  CopyText(std::string_view(found.Identity, strnlen(found.Identity, sizeof found.Identity)),
           identity, identitySize);
  CopyText(std::string_view(found.IpAddress, strnlen(found.IpAddress, sizeof found.IpAddress)),
           ipAddress, ipAddressSize);
  if (trace::On()) TraceDirectEcho(span, host, port, timeoutMs, result);
  return Stored(result);
}
