// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "common/broadcast_addresses.h"

namespace lxi_common {

std::vector<uint32_t> BroadcastAddresses() { return {0xFFFFFFFFu}; }

}  // namespace lxi_common
