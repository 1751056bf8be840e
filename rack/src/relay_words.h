// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Relay words: the sub-units the rack's channels use, as their cards
// report them, and the way between a sub-unit's words (what KORVA_ViewSub
// reads and KORVA_WriteSub writes) and the rack's relays, in the one bit
// layout of client/subunits.h: a matrix's crosspoint by row and column, a
// multiplexer's or switch's relay by its number.
//
// Thread safety: plain values and pure functions.
#ifndef RACK_SRC_RELAY_WORDS_H_
#define RACK_SRC_RELAY_WORDS_H_

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "client/subunits.h"
#include "paths/topology.h"

namespace sarna {

// A sub-unit the channels use, with its size and settling time as its card
// reported them when the rack checked it.
struct SubunitShape {
  orvalis::paths::SubUse use;
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t settle_us = 0;

  uint64_t bits() const { return uint64_t{rows} * columns; }
  // The words that hold its relays.
  size_t words() const { return orvalis::client::WordsFor(bits()); }
  bool Holds(const orvalis::paths::RelayId& relay) const {
    return relay.card == use.card && relay.sub == use.sub;
  }
};

// The relays whose bits are set in the sub-unit's words; bits beyond its
// size are not relays and are left out.
std::set<orvalis::paths::RelayId> ClosedRelays(const SubunitShape& sub,
                                               std::span<const uint32_t> words);

// The bit of one of the sub-unit's relays.
// REQUIRES: sub.Holds(relay).
uint32_t BitOf(const SubunitShape& sub, const orvalis::paths::RelayId& relay);

// The sub-unit's words with exactly these of its relays closed (relays of
// other sub-units are left out).
std::vector<uint32_t> WordsWith(const SubunitShape& sub,
                                const std::set<orvalis::paths::RelayId>& closed);

// The shape of the sub-unit that holds the relay; nullptr when the rack
// uses none.
const SubunitShape* ShapeOf(const std::vector<SubunitShape>& subs,
                            const orvalis::paths::RelayId& relay);

}  // namespace sarna

#endif  // RACK_SRC_RELAY_WORDS_H_
