// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/play/loopback.h"

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>

namespace sim::play {

bool IsLoopback(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

void PlaceOnLoopback(HostConfig& config, const std::string& first) {
  if (!IsLoopback(first)) {
    throw std::runtime_error("--loopback plays units in 127.0.0.0/8 only, not from " + first);
  }
  const auto count = static_cast<uint32_t>(config.units.size());
  if (count > 0 && !IsLoopback(NextAddress(first, count - 1))) {
    throw std::runtime_error(std::to_string(count) + " units from " + first +
                             " would leave 127.0.0.0/8");
  }
  for (uint32_t i = 0; i < count; ++i) config.units[i].address = NextAddress(first, i);
  config.udp_port = 0;
}

}  // namespace sim::play
