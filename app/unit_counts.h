// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Counts that come from a unit (free cards, sub-units, bits), checked
// against the most a real unit or card can have (lxi/card_limits.h) before
// the finder allocates for them or makes a call per item. A count beyond
// its limit becomes one line naming the card (or unit), and the report or
// walk goes on without it.
#ifndef APP_UNIT_COUNTS_H_
#define APP_UNIT_COUNTS_H_

#include <cstdint>
#include <string>

#include "app/output_lines.h"
#include "lxi/card_limits.h"

namespace orvalis {

using lxi::limits::kMaxFreeCards;
using lxi::limits::kMaxSubunitBits;
using lxi::limits::kMaxSubunits;

// "Card at bus <bus>, slot <slot>".
std::string CardName(uint32_t bus, uint32_t slot);

// True when `count` is at most `most`. Otherwise writes
// "<who> reports <count> <what>; <holder> has at most <most>" to `out` and
// returns false.
bool CountWithin(OutputLines& out, uint64_t count, uint32_t most, const std::string& who,
                 const char* what, const char* holder);

}  // namespace orvalis

#endif  // APP_UNIT_COUNTS_H_
