// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Reachability check: one ICMP echo request to a dotted IPv4 address.
#ifndef TAVREN_CORE_PING_H_
#define TAVREN_CORE_PING_H_

#include <cstdint>

namespace tavren {

// Sends one ICMP echo request (empty payload, TTL 250) and waits up to
// timeout_ms for the matching echo reply from that host. No name look-up is
// made: a host text that is not a dotted address gives false. Uses an
// unprivileged ICMP datagram socket where the system allows it, else a raw
// ICMP socket; where it may open neither, a loopback address (127.0.0.0/8,
// which the kernel always answers) gives true and any other false.
bool Ping(const char* host, uint32_t timeout_ms);

}  // namespace tavren

#endif  // TAVREN_CORE_PING_H_
