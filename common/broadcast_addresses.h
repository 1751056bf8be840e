// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Where a discovery broadcast is sent. Linux sends to 255.255.255.255, which
// leaves by every route the namespace has. Windows sends that address out
// of one interface only, so there the broadcast goes to the directed
// broadcast address of each IPv4 interface that is up (from
// GetAdaptersAddresses), loopback left out.
#ifndef LXI_BROADCAST_ADDRESSES_H_
#define LXI_BROADCAST_ADDRESSES_H_

#include <cstdint>
#include <vector>

namespace lxi_common {

// The addresses in host byte order; never empty (255.255.255.255 when the
// interfaces cannot be read or none qualifies).
std::vector<uint32_t> BroadcastAddresses();

}  // namespace lxi_common

#endif  // LXI_BROADCAST_ADDRESSES_H_
