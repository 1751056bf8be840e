// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The parts of the host's network view that read the same on every
// platform: the route look-up through a datagram socket, the bounded name
// look-up, and the address texts.
#include "app/host_network.h"

#include <system_error>

#include "common/host_lookup.h"
#include "common/socket_platform.h"

namespace orvalis {

std::string NetworkInterface::Text() const {
  return name + " (" + DottedAddress(address) + "/" + std::to_string(prefix) + ")";
}

std::string DottedAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<uint32_t> ParseDotted(const std::string& text) {
  if (!lxi_common::IsDottedIpv4(text)) return std::nullopt;
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

// Connecting a datagram socket sends nothing: it only asks the routing
// table which way the datagram would go and from which address.
std::optional<uint32_t> SystemHostNetwork::SourceFor(uint32_t to, bool broadcast,
                                                     std::string* why) {
  const int fd = lxi_common::OpenSocket(SOCK_DGRAM);
  if (fd < 0) {
    *why = std::system_category().message(lxi_common::LastError());
    return std::nullopt;
  }
  if (broadcast) lxi_common::SetOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  target.sin_addr.s_addr = htonl(to);
  std::optional<uint32_t> source;
  if (const int error =
          lxi_common::ConnectTo(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      error != 0) {
    *why = std::system_category().message(error);
  } else {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      source = ntohl(local.sin_addr.s_addr);
    } else {
      *why = std::system_category().message(lxi_common::LastError());
    }
  }
  lxi_common::CloseSocket(fd);
  return source;
}

bool SystemHostNetwork::LookUp(const std::string& name, uint32_t timeout_ms, std::string* dotted) {
  return lxi_common::LookUpIpv4Within(name, timeout_ms, dotted);
}

}  // namespace orvalis
