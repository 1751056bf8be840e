// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "client/private_network.h"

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

}  // namespace orvalis::client
