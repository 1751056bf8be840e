// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Arbitrary request payloads for every card function of the simulator: the
// first byte picks the function, the rest is its payload. Decoding checks
// the payload against the send format, and a reply never passes its buffer.
#include <array>
#include <cstdlib>
#include <span>

#include "sim/unit/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static sim::CardModel cards(sim::CardModel::DefaultCards());
  const std::span<const sim::CardRow> calls = sim::CardRows();
  const sim::CardRow& call = calls[data[0] % calls.size()];
  std::array<uint8_t, 1016> reply{};
  sim::wire::Writer out(reply);
  sim::RunCardCall(call, cards, 1 + data[0] % 3, std::span<const uint8_t>(data + 1, size - 1), out);
  if (out.size() > reply.size()) std::abort();
  return 0;
}
