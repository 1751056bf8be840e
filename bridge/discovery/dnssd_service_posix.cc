// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/dnssd_service.h"

namespace tavren {

bool DnsSdServiceAvailable() { return true; }

}  // namespace tavren
