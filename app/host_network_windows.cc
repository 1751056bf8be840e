// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The host's network view on Windows: the adapters' IPv4 addresses
// (GetAdaptersAddresses) and the learned entries of the ARP table
// (GetIpNetTable). Windows resolves .local names itself where its DNS
// client does multicast DNS, which no file says: that stays unknown.
#include <memory>
#include <string>

#include "app/host_network.h"
#include "common/adapter_list_windows.h"

namespace orvalis {
namespace {

// The name Windows shows for an adapter ("Ethernet"), in UTF-8; its GUID
// name where it has none.
std::string FriendlyName(const IP_ADAPTER_ADDRESSES& adapter) {
  if (adapter.FriendlyName != nullptr && adapter.FriendlyName[0] != L'\0') {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, adapter.FriendlyName, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      std::string name(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, adapter.FriendlyName, -1, name.data(), size, nullptr,
                          nullptr);
      name.resize(static_cast<size_t>(size - 1));
      return name;
    }
  }
  return adapter.AdapterName != nullptr ? adapter.AdapterName : "";
}

}  // namespace

std::vector<NetworkInterface> SystemHostNetwork::Interfaces() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<NetworkInterface> found;
  const lxi_common::AdapterList adapters = lxi_common::ReadAdapters(AF_INET, kFlags);
  for (auto* adapter = adapters.first(); adapter != nullptr; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      NetworkInterface entry;
      entry.name = FriendlyName(*adapter);
      entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
      entry.prefix = static_cast<int>(unicast->OnLinkPrefixLength);
      entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      entry.can_broadcast = !entry.loopback && entry.prefix < 31;
      found.push_back(std::move(entry));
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
    // An entry still waiting for its answer has no hardware address yet.
    bool has_address = false;
    for (DWORD b = 0; b < row.dwPhysAddrLen && b < MAXLEN_PHYSADDR; ++b) {
      has_address |= row.bPhysAddr[b] != 0;
    }
    if (row.dwType == MIB_IPNET_TYPE_DYNAMIC && has_address) answered.push_back(ntohl(row.dwAddr));
  }
  return answered;
}

MdnsLookup SystemHostNetwork::HostLookupAsksMdns() { return MdnsLookup::kUnknown; }

}  // namespace orvalis
