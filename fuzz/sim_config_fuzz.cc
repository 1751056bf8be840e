// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulator's JSON configuration, as --config reads it: any text either
// parses into a host description or is refused with a reason. Any other
// exception, or a crash, is a fault.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sim/unit/unit_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const sim::HostConfig config = sim::ParseHostConfig(text);
    (void)config;
  } catch (const std::runtime_error&) {
    // A refused description, with its reason.
  }
  return 0;
}
