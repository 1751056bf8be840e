// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo probe: one connection to a unit's TCP echo port, as the direct
// echo makes it, reported step by step (TAVREN_EchoProbe). Where the direct
// echo fails with one code at the first step that goes wrong, the probe
// says whether the connection was refused, unanswered or unreachable,
// whether the unit closed without a word or said nothing in time, and which
// field of a malformed reply is wrong, so that a front end can tell the
// user why a search did not find the unit.
//
// A reply is judged by the direct echo's own decoder (echo_reply.h): a
// reply the direct echo takes is a good one here, and every other reply
// names the field the decoder refuses.
//
// Thread safety: touches no state of the library; any number of probes run
// at once, beside searches and sessions.
#ifndef TAVREN_DISCOVERY_ECHO_PROBE_H_
#define TAVREN_DISCOVERY_ECHO_PROBE_H_

#include <cstdint>
#include <span>

#include "tavren.h"

namespace tavren {

inline constexpr uint32_t kDefaultProbeTimeoutMs = 1000;
inline constexpr uint32_t kMaxProbeTimeoutMs = 60000;

// Fills `result` from the bytes a probe gathered once it is connected:
// good, status, malformed (with the field) or silent. `closed` says the
// unit closed the connection.
void JudgeProbeReply(std::span<const uint8_t> received, bool closed, EchoProbeResult* result);

// Runs one probe. Returns 0 with `result` written, or kBadArgument (null
// host or result, a port above 65535, a time-out above kMaxProbeTimeoutMs).
uint32_t EchoProbe(const char* host, uint32_t port, uint32_t timeout_ms, EchoProbeResult* result);

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_ECHO_PROBE_H_
