// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The DNS-SD discovery exports. Each checks the state, takes the library
// lock and hands the work to one function of dnssd.h; each stores its
// result in GlobalLastError.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/messages.h"
#include "bridge/core/trace.h"
#include "bridge/discovery/dnssd.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

namespace {

// Runs a DNS-SD search and then reads its results back one at a time. A discovery call replaces
// the service list held in the bridge state, and the count and info exports read that same list,
// so a search has to come first and an index means something only until the next one. The flat
// variant goes through the same record copy as the struct variant, then spreads the record over
// the caller's buffers.
constexpr char kLxiServiceType[] = "_lxi._tcp";

void Clear(char* buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

// Copies a record's text with the smaller of the caller's size and the
// field's own.
template <size_t kField>
void CopyOut(const char (&field)[kField], char* buffer, uint32_t size) {
  if (buffer == nullptr) return;
  // The smaller size is what counts: 4096 offered for a 1024-byte field passes 1024, 16 offered
  // passes 16. strnlen keeps the read inside the field even when it holds no terminator.
  CopyText(std::string_view(field, strnlen(field, kField)), buffer,
           std::min<int64_t>(size, kField));
}

}  // namespace

uint32_t TAVREN_DiscoveryServices(const char* domain, const char* serviceType, uint32_t timeoutMs,
                                  uint32_t* count) noexcept {
  const trace::Span span;
  const uint32_t result = StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return DiscoverServices(state, domain, serviceType, timeoutMs, count);
  });
  if (trace::On()) {
    trace::SearchFacts facts{"dns-sd"};
    facts.type = serviceType;
    facts.domain = domain;
    facts.timeout_ms = timeoutMs;
    trace::Search(span, facts, count, result);
  }
  return result;
}

uint32_t TAVREN_LxiServiceDiscovery(const char* domain, uint32_t timeoutMs,
                                    uint32_t* count) noexcept {
  // No lock is taken and nothing stored here, because the called export does both and also traces
  // the search.
  return TAVREN_DiscoveryServices(domain, kLxiServiceType, timeoutMs, count);
}

int32_t TAVREN_LxiServiceGetCount() noexcept {
  return Locked<LastError::kKept>([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    // The return value is a count, not an error code: stored like the other results, three listed
    // services would read as error 3.
    SetGlobalLastError(0);
    MutexHold table(state.table);
    return state.services.Count();
  });
}

uint32_t TAVREN_LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) noexcept {
  // The count and this copy are separate holds, so a discovery in between can empty the list and
  // turn an index that was good into kBadArgument.
  return StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return CopyService(state, index, info);
  });
}

uint32_t TAVREN_LxiServiceGetInfoEx(int32_t index, char* domain, uint32_t domainSize,
                                    char* serviceType, uint32_t serviceTypeSize, char* serviceName,
                                    uint32_t serviceNameSize, char* fullName, uint32_t fullNameSize,
                                    char* hostTarget, uint32_t hostTargetSize, char* hostAddress,
                                    uint32_t hostAddressSize, int32_t* port, char* txtText,
                                    uint32_t txtTextSize) noexcept {
  return StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    LxiServiceInfo record{};
    const uint32_t result = CopyService(state, index, &record);
    // The address buffer and the port keep what they held until a record is
    // there to fill them.
    Clear(domain, domainSize);
    Clear(serviceType, serviceTypeSize);
    Clear(serviceName, serviceNameSize);
    Clear(fullName, fullNameSize);
    Clear(hostTarget, hostTargetSize);
    Clear(txtText, txtTextSize);
    if (result != 0) return result;
    CopyOut(record.Domain, domain, domainSize);
    CopyOut(record.ServiceType, serviceType, serviceTypeSize);
    CopyOut(record.ServiceName, serviceName, serviceNameSize);
    CopyOut(record.FullName, fullName, fullNameSize);
    CopyOut(record.HostTarget, hostTarget, hostTargetSize);
    CopyOut(record.TxtText, txtText, txtTextSize);
    if (hostAddress != nullptr) {
      CopyText(std::string_view(record.HostAddress,
                                strnlen(record.HostAddress, sizeof record.HostAddress)),
               hostAddress, hostAddressSize);
    }
    if (port != nullptr) *port = record.Port;
    // The lambda's return type is deduced, so this must be unsigned like result; a plain 0 would
    // be an int and not compile.
    return 0u;
  });
}
