// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/sub_words.h"

#include <algorithm>

namespace orvalis::paths {

// Translates between relays and the bit words of a sub-unit, and plans the change of those words
// sub-unit by sub-unit. This function and RelayOfBit are the two directions of one mapping, and
// both need the shape's kind and column count, so a bit means nothing without its shape.
// PlanSubMoves takes the words before from WordsOf, edits a copy into the words after, and lets
// WritesWhole judge the result.
uint32_t BitOfRelay(const SubShape& shape, const RelayId& relay) {
  return client::RelayBit(shape.kind, {relay.row, relay.column}, shape.columns);
}

RelayId RelayOfBit(const SubShape& shape, uint32_t bit) {
  const client::RelayPlace place = client::RelayOfBit(shape.kind, bit, shape.columns);
  return RelayId{.card = shape.card, .sub = shape.sub, .row = place.row, .column = place.number};
}

std::vector<uint32_t> WordsOf(const SubShape& shape, const std::set<RelayId>& closed) {
  std::vector<uint32_t> words(shape.Words(), 0);
  // The relays of one sub-unit sit together in the set's order.
  const auto first = closed.lower_bound(RelayId{.card = shape.card, .sub = shape.sub});
  for (auto it = first; it != closed.end() && shape.Holds(*it); ++it) {
    client::SetBit(words, BitOfRelay(shape, *it), true);
  }
  return words;
}

std::vector<RelayId> RelaysOf(const SubShape& shape, std::span<const uint32_t> words) {
  std::vector<RelayId> relays;
  for (size_t w = 0; w < words.size(); ++w) {
    // The loop ends early once no set bit is left at or above the position; the bound is tested
    // first, so the shift stays below the word's width.
    for (uint32_t position = 0; position < client::kBitsPerWord && words[w] >> position != 0;
         ++position) {
      if ((words[w] >> position & 1U) == 0) continue;
      const uint32_t bit = client::BitAt(w, position);
      // Bits past the last relay of the shape are not relays, so the first one found ends the
      // reading.
      if (bit > shape.Bits()) return relays;
      relays.push_back(RelayOfBit(shape, bit));
    }
  }
  return relays;
}

std::vector<RelayId> Differing(const SubShape& shape, std::span<const uint32_t> a,
                               std::span<const uint32_t> b) {
  std::vector<RelayId> relays;
  // Bits count from 1, and the last is included. With bits 1 and 3 set in a, and 2 and 3 in b, the
  // relays of 1 and 2 are returned.
  for (uint32_t bit = 1; bit <= shape.Bits(); ++bit) {
    if (client::BitIsSet(a, bit) != client::BitIsSet(b, bit)) {
      relays.push_back(RelayOfBit(shape, bit));
    }
  }
  return relays;
}

bool WritesWhole(const SubShape& shape, std::span<const uint32_t> words) {
  switch (shape.kind) {
    case SubKind::kSwitch:
    case SubKind::kMatrix:
      return true;
    case SubKind::kMux:
      // For a multiplexer this holds only when the words leave every bit open; one set bit makes
      // it false.
      return std::all_of(words.begin(), words.end(), [](uint32_t w) { return w == 0; });
    default:
      return false;
  }
}

std::vector<SubMove> PlanSubMoves(std::span<const SubShape> shapes, const std::set<RelayId>& closed,
                                  std::span<const RelayId> relays, bool close,
                                  std::span<const RelayId> implied) {
  std::vector<SubMove> moves;
  for (const SubShape& shape : shapes) {
    SubMove move;
    move.shape = shape;
    for (const RelayId& relay : relays) {
      if (shape.Holds(relay)) move.relays.push_back(relay);
    }
    // A sub-unit that holds only implied relays gets no move, as they open through a close on the
    // same sub-unit.
    if (move.relays.empty()) continue;
    move.close = close;
    move.before = WordsOf(shape, closed);
    move.after = move.before;
    // Implied bits are cleared before the requested ones are set. With bit 3 closed and implied,
    // closing 5 gives {3} before and {5} after; without this step, `after` would hold both.
    for (const RelayId& relay : implied) {
      if (shape.Holds(relay)) client::SetBit(move.after, BitOfRelay(shape, relay), false);
    }
    for (const RelayId& relay : move.relays) {
      client::SetBit(move.after, BitOfRelay(shape, relay), close);
    }
    move.whole = WritesWhole(shape, move.after);
    moves.push_back(std::move(move));
  }
  return moves;
}

}  // namespace orvalis::paths
