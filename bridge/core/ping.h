// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Reachability check: ICMP echo requests to a dotted IPv4 address.
#ifndef TAVREN_CORE_PING_H_
#define TAVREN_CORE_PING_H_

#include <cstdint>

namespace tavren {

// What a reachability check found.
enum class PingResult {
  kAnswered,    // an echo reply from the host came within the time-out
  kUnanswered,  // no reply in time, an error reply, or no request could be sent
  kNoSocket,    // the process has no descriptor left for the check's socket
};

// Requests sent within one time-out, and the longest pause between two.
inline constexpr int kPingRequests = 4;
inline constexpr int64_t kMaxPingSpacingMs = 1000;

// Sends an ICMP echo request (empty payload, TTL 250) and waits up to
// timeout_ms for the matching echo reply from that host. Within that same
// time-out the request is sent again, up to kPingRequests in all, a
// quarter of the time-out apart (at most kMaxPingSpacingMs): one lost
// request or reply does not fail the check, and any request's reply
// answers it. No name look-up is made: a host text that is not a dotted
// address gives kUnanswered. Uses an unprivileged ICMP datagram socket
// where the system allows it, else a raw ICMP socket; where it may open
// neither (and has descriptors to spare), a loopback address (127.0.0.0/8,
// which the kernel always answers) gives kAnswered and any other
// kUnanswered.
PingResult Ping(const char* host, uint32_t timeout_ms);

}  // namespace tavren

#endif  // TAVREN_CORE_PING_H_
