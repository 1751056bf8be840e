// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <algorithm>

#include "common/adapter_list_windows.h"
#include "common/broadcast_addresses.h"

namespace lxi_common {

std::vector<uint32_t> BroadcastAddresses() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  std::vector<uint32_t> found;
  // The adapter pointers lead into this object's buffer, so it must outlive the loop. After a
  // failed read first() is nullptr and the loop is skipped.
  const AdapterList adapters = ReadAdapters(AF_INET, kFlags);
  for (auto* adapter = adapters.first(); adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      continue;
    }
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      const ULONG prefix = unicast->OnLinkPrefixLength;
      // Prefixes 31 and 32 leave no host bits for a broadcast address. The bound also keeps the
      // shift below under 32, where it would be undefined.
      if (address == nullptr || address->sa_family != AF_INET || prefix == 0 || prefix > 30) {
        continue;
      }
      const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
      // Sets all host bits: 0x0A4D0005 with prefix 16 becomes 0x0A4DFFFF.
      const uint32_t broadcast = host | (0xFFFFFFFFu >> prefix);
      // Two addresses in one subnet share a broadcast address, which is listed once.
      if (std::find(found.begin(), found.end(), broadcast) == found.end()) {
        found.push_back(broadcast);
      }
    }
  }
  if (found.empty()) found.push_back(0xFFFFFFFFu);
  return found;
}

}  // namespace lxi_common
