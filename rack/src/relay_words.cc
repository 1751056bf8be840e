// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/relay_words.h"

namespace sarna {

using orvalis::paths::RelayId;
namespace client = orvalis::client;

std::set<RelayId> ClosedRelays(const SubunitShape& sub, std::span<const uint32_t> words) {
  std::set<RelayId> closed;
  // The smaller of the two sizes, so a list of words too short for the sub-unit is not read past
  // its end; relays it doesn't reach are not reported closed.
  const uint64_t bits =
      std::min<uint64_t>(sub.bits(), uint64_t{words.size()} * client::kBitsPerWord);
  // Bits are numbered from 1, so the last one equals `bits`.
  for (uint32_t bit = 1; bit <= bits; ++bit) {
    if (!client::BitIsSet(words, bit)) continue;
    const client::RelayPlace place = client::RelayOfBit(sub.use.kind, bit, sub.columns);
    closed.insert(
        {.card = sub.use.card, .sub = sub.use.sub, .row = place.row, .column = place.number});
  }
  return closed;
}

// Uses the same kind and column count as ClosedRelays, which turns the bit back into this relay.
uint32_t BitOf(const SubunitShape& sub, const RelayId& relay) {
  return client::RelayBit(sub.use.kind, {relay.row, relay.column}, sub.columns);
}

std::vector<uint32_t> WordsWith(const SubunitShape& sub, const std::set<RelayId>& closed) {
  // Starts with every relay open.
  std::vector<uint32_t> words(sub.words(), 0u);
  for (const RelayId& relay : closed) {
    if (sub.Holds(relay)) client::SetBit(words, BitOf(sub, relay), true);
  }
  return words;
}

// The pointer leads into `subs`, so it must not outlive a change to that vector.
const SubunitShape* ShapeOf(const std::vector<SubunitShape>& subs, const RelayId& relay) {
  for (const SubunitShape& sub : subs) {
    if (sub.Holds(relay)) return &sub;
  }
  return nullptr;
}

}  // namespace sarna
