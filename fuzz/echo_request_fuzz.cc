// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo request the simulator's UDP responder reads: a datagram either
// names the port to answer on (exactly one word, 1 to 65535) or is ignored.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "sim/wire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<uint16_t> port = sim::wire::EchoRequestPort(std::span(data, size));
  if (!port) return 0;
  const uint32_t word = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                        static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  if (size != 4 || *port == 0 || *port != word) std::abort();
  return 0;
}
