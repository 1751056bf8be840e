// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "client/private_network.h"

#include <cstddef>

#ifdef LXI_LAB_ONLY
#include "lab/closed_network.h"
#endif

namespace orvalis::client {

bool LabOnlyBuild() {
#ifdef LXI_LAB_ONLY
  return true;
#else
  return false;
#endif
}

bool MayReachNetwork(std::string* why) {
#ifdef LXI_LAB_ONLY
  std::string detail;
  if (lxi_lab::InsidePrivateNetwork(&detail)) return true;
  *why =
      "this build is for the lab only (LXI_LAB_ONLY) and this process is not inside a private "
      "network (" +
      detail + ")";
  return false;
#else
  (void)why;
  return true;
#endif
}

bool IsLoopbackAddress(const std::string& address) {
  // Four decimal parts of 0 to 255 (no leading zero), the first 127: an
  // IPv4 address as inet_pton reads one, without the sockets library.
  int parts = 0;
  int first = -1;
  size_t at = 0;
  while (parts < 4) {
    size_t digits = 0;
    int value = 0;
    while (at < address.size() && address[at] >= '0' && address[at] <= '9' && digits < 4) {
      value = value * 10 + (address[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (digits > 1 && address[at - digits] == '0') return false;
    if (parts == 0) first = value;
    ++parts;
    if (parts < 4) {
      if (at >= address.size() || address[at] != '.') return false;
      ++at;
    }
  }
  return at == address.size() && first == 127;
}

}  // namespace orvalis::client
