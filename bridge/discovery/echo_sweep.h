// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Echo sweep: discovery where broadcasts do not travel. Every address of an
// IPv4 range is asked directly on the unit's TCP echo port, where a unit
// sends its echo reply (echo_reply.h) on every connection without waiting
// for a request. Many addresses are asked at once: non-blocking connects
// and reads multiplexed with poll, a bounded number in flight, so that a
// /24 takes about one per-address time-out rather than 254 of them.
//
// Units found go into the unit list exactly as the broadcast puts them
// there: the list is emptied first and each good reply becomes its head.
//
// The functions expect the caller to hold the library gate (shared at
// least), and EchoSweep sets LibraryError as it goes. The sweep holds the
// search lock while it runs, and takes the table lock only to empty and to
// fill the list: calls on sessions go on meanwhile.
#ifndef TAVREN_DISCOVERY_ECHO_SWEEP_H_
#define TAVREN_DISCOVERY_ECHO_SWEEP_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/core/bridge_state.h"
#include "lxi/protocol.h"

namespace tavren {

// The echo port units listen on unless configured otherwise.
inline constexpr uint32_t kDefaultEchoTcpPort = lxi::protocol::kEchoTcpPort;
inline constexpr uint32_t kDefaultSweepTimeoutMs = 1000;
inline constexpr uint32_t kMaxSweepTimeoutMs = 60000;
inline constexpr uint32_t kDefaultSweepInFlight = 1024;
inline constexpr uint32_t kMaxSweepInFlight = 4096;
// Descriptors the default leaves to the rest of the process.
inline constexpr uint64_t kSweepSpareDescriptors = 64;
// A shorter prefix would mean more than 65534 connections for one call.
inline constexpr int kMinSweepPrefix = 16;

// The addresses one sweep asks, in host byte order, first to last.
struct SweepRange {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t size() const { return last - first + 1; }
};

// Parses "a.b.c.d/p" (or a bare "a.b.c.d", taken as /32) with p from 16 to
// 32. Host bits in the address are ignored: "10.0.0.7/24" is 10.0.0.0/24.
// The network and broadcast addresses are left out for prefixes up to 30;
// a /31 holds its two addresses and a /32 its one. Nothing else is
// accepted: no spaces, no leading zeros, no names.
std::optional<SweepRange> ParseSweepRange(std::string_view text);

// How many addresses a sweep asks at once unless told: kDefaultSweepInFlight,
// or fewer where the process may open fewer descriptors (`open_files`, its
// soft RLIMIT_NOFILE) than that and kSweepSpareDescriptors more; one at
// the least.
uint32_t DefaultSweepInFlight(uint64_t open_files);

// The caller's settings with the defaults put in (a port, time-out or
// in-flight bound of 0 takes its default; an overall bound of 0 means none).
// Empty when a value is out of range: a port above 65535, a time-out above
// kMaxSweepTimeoutMs or more than kMaxSweepInFlight in flight.
struct SweepSettings {
  uint16_t port = kDefaultEchoTcpPort;
  uint32_t timeout_ms = kDefaultSweepTimeoutMs;
  uint32_t limit_ms = 0;
  uint32_t max_in_flight = kDefaultSweepInFlight;
};
std::optional<SweepSettings> ResolveSweepSettings(uint32_t port, uint32_t timeout_ms,
                                                  uint32_t limit_ms, uint32_t max_in_flight);

// Checks the arguments, empties the unit list and sweeps the range. Returns
// LibraryError: 0 with the count written; 0x1013 for a null pointer, a
// range text ParseSweepRange refuses or a setting ResolveSweepSettings
// refuses (the list and count are then untouched); when no socket could be
// made while none of the sweep's own was open, so no address could be asked
// (the list is then empty), 0x1033 for a process out of descriptors and
// 0x100A for any other cause.
uint32_t EchoSweep(BridgeState& state, const char* range, uint32_t port, uint32_t timeout_ms,
                   uint32_t limit_ms, uint32_t max_in_flight, uint32_t* count)
    REQUIRES_SHARED(state.gate);

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_ECHO_SWEEP_H_
