// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Arbitrary bytes as a TXT record: the rendering walks only the record and
// always fits the 1024-byte field with its terminator.
#include <cstdlib>
#include <span>

#include "bridge/discovery/dnssd_txt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = tavren::RenderTxtRecord(std::span<const uint8_t>(data, size));
  if (text.size() >= tavren::kTxtTextCapacity) std::abort();
  return 0;
}
