// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DNS-SD service discovery: browsing for one service type through the
// dns_sd client API, resolving every instance heard of, and the copies out
// of the service list.
//
// Everything runs on the caller's thread inside DiscoverServices: the
// client library calls back only from DNSServiceProcessResult. Nothing is
// left running between calls.
//
// Every function here expects the caller to hold the library gate (shared
// at least). A discovery holds the search lock while it runs and gathers
// its records aside; the table lock is taken only to empty and to fill the
// list, so calls on sessions go on meanwhile.
#ifndef TAVREN_DISCOVERY_DNSSD_H_
#define TAVREN_DISCOVERY_DNSSD_H_

#include <cstdint>

#include "bridge/core/bridge_state.h"
#include "tavren.h"

namespace tavren {

// Empties the service list, browses for service_type in domain (null: the
// default browse domains) for timeout_ms and writes the number of records
// to count. Every browse answer is listed, in answer order, and resolved
// side by side with the others; the time-out, counted from the start of
// the call, bounds the browse and the resolves together, so a record whose
// resolve did not finish in time keeps its browse fields only. Returns 0, kDnsServiceFailed when
// the browse could not be started, or kBadArgument for a null count.
uint32_t DiscoverServices(BridgeState& state, const char* domain, const char* service_type,
                          uint32_t timeout_ms, uint32_t* count) REQUIRES_SHARED(state.gate);

// Copies the record at index: 0, or kBadArgument for a null record or an
// index outside the list. Leaves the result in LibraryError.
uint32_t CopyService(BridgeState& state, int32_t index, LxiServiceInfo* info)
    REQUIRES_SHARED(state.gate);

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_DNSSD_H_
