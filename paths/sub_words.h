// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The relays of one sub-unit as the words the card library writes and reads
// whole (KORVA_WriteSub, KORVA_ViewSub), in the one bit layout of
// client/subunits.h: a change writes each sub-unit it touches with one call
// and reads it back with one, where the sub-unit's kind allows.
//
// A word written whole starts from the relays as the rack last read them
// back, so a write never moves a relay the change does not name: the rack
// holds each card open for writing, which no other client of the unit can
// then change, and reads every sub-unit it writes back at once.
//
// Thread safety: plain values and pure functions.
#ifndef PATHS_SUB_WORDS_H_
#define PATHS_SUB_WORDS_H_

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "client/subunits.h"
#include "paths/topology.h"

namespace orvalis::paths {

// A sub-unit as its card reports it: its kind and size (a switch or
// multiplexer has one row, a column per switch or channel).
struct SubShape {
  size_t card = 0;
  uint32_t sub = 0;
  SubKind kind = SubKind::kSwitch;
  uint32_t rows = 1;
  uint32_t columns = 0;
  uint32_t Bits() const { return rows * columns; }
  size_t Words() const { return client::WordsFor(Bits()); }
  bool Holds(const RelayId& relay) const { return relay.card == card && relay.sub == sub; }
};

// REQUIRES: shape.Holds(relay), and the relay within the sub-unit.
uint32_t BitOfRelay(const SubShape& shape, const RelayId& relay);
// REQUIRES: 1 <= bit <= shape.Bits().
RelayId RelayOfBit(const SubShape& shape, uint32_t bit);

// The words of the sub-unit with the relays of `closed` it holds on.
std::vector<uint32_t> WordsOf(const SubShape& shape, const std::set<RelayId>& closed);
// The relays that `words` have closed (bits past the sub-unit ignored).
std::vector<RelayId> RelaysOf(const SubShape& shape, std::span<const uint32_t> words);
// The relays whose state differs between two sets of words.
std::vector<RelayId> Differing(const SubShape& shape, std::span<const uint32_t> a,
                               std::span<const uint32_t> b);

// Whether the card takes `words` in one write: a switch or matrix sub-unit
// always; a multiplexer only when every bit is open (it closes a channel by
// its bit alone, opening the one closed before).
bool WritesWhole(const SubShape& shape, std::span<const uint32_t> words);

// One sub-unit's part of a step of a change.
struct SubMove {
  SubShape shape;
  std::vector<uint32_t> before;  // as last read back
  std::vector<uint32_t> after;   // as the step leaves it
  std::vector<RelayId> relays;   // the relays the step sets, in order
  bool close = false;            // closing them, or opening
  bool whole = false;            // one write of `after`; else relay by relay
};

// The sub-units a step touches, in the order of `shapes`: `relays` closed
// (or opened), from `closed` as last read back. `implied` are multiplexer
// bits the step's closes open by themselves (see FoldMultiplexerBreaks,
// states.h): they are open in `after`. A relay on none of `shapes` is left
// out.
std::vector<SubMove> PlanSubMoves(std::span<const SubShape> shapes, const std::set<RelayId>& closed,
                                  std::span<const RelayId> relays, bool close,
                                  std::span<const RelayId> implied);

}  // namespace orvalis::paths

#endif  // PATHS_SUB_WORDS_H_
