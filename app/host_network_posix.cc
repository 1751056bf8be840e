// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The host's network view on Linux: getifaddrs, the kernel's ARP table
// (/proc/net/arp) and the hosts line of /etc/nsswitch.conf.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <fstream>
#include <sstream>

#include "app/host_network.h"

namespace orvalis {

std::vector<NetworkInterface> SystemHostNetwork::Interfaces() {
  std::vector<NetworkInterface> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
        (i->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    NetworkInterface entry;
    entry.name = i->ifa_name;
    entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    const uint32_t mask =
        i->ifa_netmask == nullptr
            ? 0xFFFFFFFFu
            : ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    entry.prefix = std::popcount(mask);
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    entry.can_broadcast = !entry.loopback && (i->ifa_flags & IFF_BROADCAST) != 0;
    found.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return found;
}

std::vector<uint32_t> SystemHostNetwork::AnsweredArp() {
  // "IP address  HW type  Flags  HW address  Mask  Device": a complete entry
  // (ATF_COM) that was not set by hand (ATF_PERM) was learned from an answer.
  constexpr unsigned kComplete = 0x2, kPermanent = 0x4;
  std::vector<uint32_t> answered;
  std::ifstream table("/proc/net/arp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, type, flags;
    if (!(fields >> address >> type >> flags)) continue;
    const unsigned bits = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
    const std::optional<uint32_t> parsed = ParseDotted(address);
    if (parsed && (bits & kComplete) != 0 && (bits & kPermanent) == 0) answered.push_back(*parsed);
  }
  return answered;
}

MdnsLookup SystemHostNetwork::HostLookupAsksMdns() {
  std::ifstream file("/etc/nsswitch.conf");
  if (!file) return MdnsLookup::kUnknown;
  std::string line;
  while (std::getline(file, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 6, "hosts:") != 0) continue;
    const std::string sources = line.substr(start + 6, line.find('#') - start - 6);
    return sources.find("mdns") != std::string::npos ? MdnsLookup::kConfigured
                                                     : MdnsLookup::kMissing;
  }
  return MdnsLookup::kMissing;
}

}  // namespace orvalis
