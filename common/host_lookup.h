// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A host name looked up to one IPv4 address within a time-out.
//
// The system's look-up (getaddrinfo: /etc/hosts, DNS, mDNS, as nsswitch.conf
// says) cannot be interrupted, and its own retries can take many seconds for
// a name that does not resolve. It runs here on a thread of its own; when
// the time-out passes first, the caller gets its failure at once and the
// thread is left to finish alone. Thread-safe.
#ifndef COMMON_HOST_LOOKUP_H_
#define COMMON_HOST_LOOKUP_H_

#include <cstdint>
#include <string>

namespace lxi_common {

// True when `host` is a dotted IPv4 address, which needs no look-up.
bool IsDottedIpv4(const std::string& host);

// `host` as a dotted IPv4 address: itself when it is one, otherwise looked
// up within timeout_ms (0: without a limit, as the callers' time-outs of 0
// mean). False when it does not resolve in that time; then, where given,
// `*out_of_descriptors` says whether the look-up failed because this
// process had no descriptor left for it (not that the name is unknown).
bool LookUpIpv4Within(const std::string& host, uint32_t timeout_ms, std::string* dotted,
                      bool* out_of_descriptors = nullptr);

}  // namespace lxi_common

#endif  // COMMON_HOST_LOOKUP_H_
