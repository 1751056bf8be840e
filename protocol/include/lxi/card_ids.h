// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The remote ids of the card functions, counted from their table
// (card_functions.def): how many there are, the first and the last. Every
// count and bound of the card functions is one of these, so a row added to
// the table moves them all.
#ifndef LXI_CARD_IDS_H_
#define LXI_CARD_IDS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace lxi::protocol {

inline constexpr uint32_t kCardFunctionIds[] = {
#define KORVA_CARD_FUNCTION(name, id, send, receive, local, kind) id,
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

inline constexpr size_t kCardFunctionCount = std::size(kCardFunctionIds);
inline constexpr uint32_t kFirstCardFunction = kCardFunctionIds[0];
inline constexpr uint32_t kLastCardFunction = kCardFunctionIds[kCardFunctionCount - 1];

// The simulator finds a row by its id's distance from the first, so the ids
// run in the table's order, one each.
constexpr bool IdsRunInOrderOneEach() {
  for (size_t i = 0; i < kCardFunctionCount; ++i) {
    if (kCardFunctionIds[i] != kFirstCardFunction + i) return false;
  }
  return true;
}
static_assert(IdsRunInOrderOneEach(),
              "card_functions.def: the remote ids must follow each other, one per row, in order");

// The id after the last: never a card function's, whatever rows are added.
inline constexpr uint32_t kPastLastCardFunction = kLastCardFunction + 1;

}  // namespace lxi::protocol

#endif  // LXI_CARD_IDS_H_
