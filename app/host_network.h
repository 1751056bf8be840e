// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What this machine knows of its own network, read without sending
// anything: its IPv4 interfaces, the address a datagram to some address
// would leave from (a route look-up), the neighbours that answered ARP, and
// whether its host-name look-up asks multicast DNS. The explanation of a
// search (search_explainer.h) reads these through this interface, so that
// tests give it any machine they like. Each platform has one file
// (host_network_posix.cc, host_network_windows.cc).
//
// Thread safety: SystemHostNetwork keeps no state; any thread may call it.
#ifndef APP_HOST_NETWORK_H_
#define APP_HOST_NETWORK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

// One IPv4 address of an interface that is up.
struct NetworkInterface {
  std::string name;
  uint32_t address = 0;  // host byte order
  int prefix = 32;
  bool loopback = false;
  bool can_broadcast = false;  // not loopback, and the interface broadcasts

  uint32_t Mask() const { return prefix <= 0 ? 0 : 0xFFFFFFFFu << (32 - prefix); }
  // Whether `other` (host byte order) lies in this address's subnet.
  bool Holds(uint32_t other) const { return (other & Mask()) == (address & Mask()); }
  // "br0 (10.77.0.1/16)".
  std::string Text() const;
};

// Whether the system's host-name look-up asks multicast DNS for names under
// .local (the hosts line of /etc/nsswitch.conf names an mdns module).
enum class MdnsLookup { kUnknown, kConfigured, kMissing };

class HostNetwork {
 public:
  virtual ~HostNetwork() = default;
  virtual std::vector<NetworkInterface> Interfaces() = 0;
  // The local address a datagram to `to` (host byte order; a broadcast
  // when `broadcast`) would leave from, by the routing table alone: nothing
  // is sent. Empty, with the system's reason in `why`, where no route
  // leads there.
  virtual std::optional<uint32_t> SourceFor(uint32_t to, bool broadcast, std::string* why) = 0;
  // The neighbours that answered ARP lately (learned entries of the
  // neighbour table; entries set by hand do not count), host byte order.
  virtual std::vector<uint32_t> AnsweredArp() = 0;
  virtual MdnsLookup HostLookupAsksMdns() = 0;
  // `name` as a dotted IPv4 address, looked up within timeout_ms.
  virtual bool LookUp(const std::string& name, uint32_t timeout_ms, std::string* dotted) = 0;
};

// This machine.
class SystemHostNetwork final : public HostNetwork {
 public:
  std::vector<NetworkInterface> Interfaces() override;
  std::optional<uint32_t> SourceFor(uint32_t to, bool broadcast, std::string* why) override;
  std::vector<uint32_t> AnsweredArp() override;
  MdnsLookup HostLookupAsksMdns() override;
  bool LookUp(const std::string& name, uint32_t timeout_ms, std::string* dotted) override;
};

// Dotted text of a host-order address, and back (empty when not dotted).
std::string DottedAddress(uint32_t address);
std::optional<uint32_t> ParseDotted(const std::string& text);

}  // namespace orvalis

#endif  // APP_HOST_NETWORK_H_
