// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The host's network view on Windows: the adapters' IPv4 addresses
// (GetAdaptersAddresses) and the learned entries of the ARP table
// (GetIpNetTable). Windows resolves .local names itself where its DNS
// client does multicast DNS, which no file says: that stays unknown.
#include <memory>

#include "app/host_network.h"
#include "common/adapter_list_windows.h"

namespace orvalis {

std::vector<NetworkInterface> SystemHostNetwork::Interfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<NetworkInterface> found;
  const lxi_net::AdapterList adapters = lxi_net::ReadAdapters(AF_INET, kFlags);
  for (auto* adapter = adapters.first(); adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      NetworkInterface interface;
      interface.name = adapter->AdapterName;
      interface.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
      interface.prefix = static_cast<int>(unicast->OnLinkPrefixLength);
      interface.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      interface.can_broadcast = !interface.loopback && interface.prefix < 31;
      found.push_back(std::move(interface));
    }
  }
  return found;
}

std::vector<uint32_t> SystemHostNetwork::AnsweredArp() {
  std::vector<uint32_t> answered;
  ULONG size = 0;
  if (GetIpNetTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return answered;
  auto buffer = std::make_unique<uint8_t[]>(size);
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.get());
  if (GetIpNetTable(table, &size, FALSE) != NO_ERROR) return answered;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = table->table[i];
    if (row.dwType == MIB_IPNET_TYPE_DYNAMIC) answered.push_back(ntohl(row.dwAddr));
  }
  return answered;
}

MdnsLookup SystemHostNetwork::HostLookupAsksMdns() { return MdnsLookup::kUnknown; }

}  // namespace orvalis
