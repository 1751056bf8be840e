/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

// The most a real unit or card can report of each thing a client counts
// through the card functions. A count beyond one of these is not a card
// but a broken or hostile unit: clients check every count a unit gives them
// against these before they allocate for it or make a call per item, and
// say so instead. The Python package keeps the same numbers (its tests read
// them from here).
//
// Two of them follow from the wire: no message is longer than
// kMaxMessage, so a function that carries a whole list in one message
// bounds that list.
#ifndef LXI_CARD_LIMITS_H_
#define LXI_CARD_LIMITS_H_

#include <cstdint>

#include "lxi/protocol.h"

namespace lxi::limits {

// Free cards of one unit: FindFreeCards answers with two word arrays (buses
// and slots), each a 32-bit count and one word per card, in one reply.
inline constexpr uint32_t kMaxFreeCards = 126;
static_assert(kMaxFreeCards == (protocol::kMaxPayload - 2 * 4) / (2 * 4));

// Output bits of one sub-unit (rows x columns): WriteSub sets a whole
// sub-unit in one request of card, sub-unit and a word array (count and
// words), one bit per switch.
inline constexpr uint32_t kMaxSubunitBits = 8032;
static_assert(kMaxSubunitBits == (protocol::kMaxPayload - 3 * 4) / 4 * 32);

// Input or output sub-units of one card. No call carries a card's
// sub-units together, so the wire sets no bound; the card model gives a
// card one sub-unit per switch bank, multiplexer, matrix, attenuator,
// supply or resistor, and the widest PXI cards carry a few dozen of them.
// This leaves ample room above that and keeps a report or a walk over
// that many sub-units short.
inline constexpr uint32_t kMaxSubunits = 256;

}  // namespace lxi::limits

#endif  // LXI_CARD_LIMITS_H_
