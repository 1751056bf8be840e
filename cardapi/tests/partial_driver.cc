// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A driver that exports one function only, to show that binding leaves every
// other slot empty. Its bit operation always answers "bit out of range".
#include "morvex.h"

extern "C" uint32_t MRV_OpBit(uint32_t, uint32_t, uint32_t, uint32_t) { return 5; }
