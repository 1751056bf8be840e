// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// UnitCards: the cards of one unit as the path engine reads and moves their
// relays, the one interface between the rules and the hardware. The rack
// library implements it over the client layer's opened cards; the engine's
// and the rack's tests over fakes. A relay is moved and read one at a time
// (SetRelay, ViewRelay), or a sub-unit's relays all at once as its words
// (ViewSub, WriteSub: bit n of the words is relay n in client/subunits.h's
// layout, a matrix's crosspoints by RelayBit).
//
// Each call answers 0 or the card library's code; cards are named by their
// index into RackLayout::cards.
//
// Thread safety: one object is called from one thread at a time (the
// switcher gives each unit a thread of its own).
#ifndef PATHS_UNIT_CARDS_H_
#define PATHS_UNIT_CARDS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "paths/topology.h"

namespace orvalis::paths {

class UnitCards {
 public:
  virtual ~UnitCards() = default;

  // One relay closed or opened, and its state read back.
  virtual uint32_t SetRelay(const RelayId& relay, bool closed) = 0;
  virtual uint32_t ViewRelay(const RelayId& relay, bool* closed) = 0;

  // Every relay of a sub-unit: read as its words (as many as its rows and
  // columns need), or written whole from them.
  virtual uint32_t ViewSub(size_t card, uint32_t sub, std::vector<uint32_t>* words) = 0;
  virtual uint32_t WriteSub(size_t card, uint32_t sub, std::span<const uint32_t> words) = 0;

  // Every output of a card off.
  virtual uint32_t ClearCard(size_t card) = 0;

  // The settling time of the relay's sub-unit, in microseconds (known from
  // when its card was checked; no card call).
  virtual uint32_t SettleUs(const RelayId& relay) = 0;
};

}  // namespace orvalis::paths

#endif  // PATHS_UNIT_CARDS_H_
