// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Moves relays in the order the rules ask: every relay to open is opened
// and read back (on every unit) before any relay closes; every relay that
// closes is read back; after each step the switcher waits once for the
// longest settling time of the sub-units it moved. The relays of one step
// that sit on several units are moved side by side, one thread per unit,
// each unit through its own UnitCards (paths/unit_cards.h).
//
// Each sub-unit a step touches takes one write of its whole word (the
// relays as last read back, with the step's relays set) where its kind
// allows (sub_words.h), else one call per relay; then one read of its whole
// word, which must be the word the step meant. What is read back is the
// truth the result carries on, whatever the step meant.
//
// Thread safety: Switch calls each UnitCards from one thread at a time
// (the unit's own); different units' from different threads at once.
#ifndef PATHS_SWITCHER_H_
#define PATHS_SWITCHER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "paths/sub_words.h"
#include "paths/topology.h"
#include "paths/unit_cards.h"

namespace orvalis::paths {

// The relays a move opens first and closes then. `implied` are multiplexer
// bits that a close in `close` opens by itself (FoldMultiplexerBreaks,
// states.h): no call opens them, and the read-back must find them open.
struct Moves {
  std::vector<RelayId> open;
  std::vector<RelayId> close;
  std::vector<RelayId> implied;
  bool empty() const { return open.empty() && close.empty() && implied.empty(); }
};

struct SwitchResult {
  uint32_t code = 0;             // the card library's code of the failed call
  bool mismatch = false;         // a relay read back in the wrong state
  std::optional<RelayId> relay;  // the relay that failed, if any
  // The relays of the call that failed (a write names them all), or the
  // relay read back wrong.
  std::vector<RelayId> at_fault;
  std::vector<RelayId> moved;    // relays set (read back or not)
  std::vector<RelayId> toggled;  // relays whose state changed: the operations made
  std::set<RelayId> closed;      // the relays as read back; sub-units not read back as given
  bool ok() const { return code == 0 && !mismatch; }
};

// Called once after each step's read-back with the longest settling time of
// the sub-units it moved and the relays whose state changed; it returns
// once that time has passed (the caller may count the operations
// meanwhile).
using Sleeper = std::function<void(std::chrono::microseconds)>;
using Settler =
    std::function<void(std::chrono::microseconds settle, const std::vector<RelayId>& moved)>;

// units[i] drives the unit of index i (Topology::layout().units); a unit the
// moves do not touch may be null. `shapes` are the rack's sub-units as their
// cards report them; `closed`, the relays as last read back.
SwitchResult Switch(const Topology& topology, const std::vector<UnitCards*>& units,
                    std::span<const SubShape> shapes, const std::set<RelayId>& closed,
                    const Moves& moves, const Settler& settle);

// The text of a code of the card library ("0x1030 The unit closed the
// connection.").
using CodeText = std::function<std::string(uint32_t)>;

// "mx/1 crosspoint 1,4: read back in the wrong state", or "mx/1 crosspoint
// 1,4: the card library answered " and the code's text (every relay of a
// write that failed named).
std::string SwitchFailureText(const Topology& topology, const SwitchResult& result,
                              const CodeText& code_text);

}  // namespace orvalis::paths

#endif  // PATHS_SWITCHER_H_
