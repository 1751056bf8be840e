// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Moves relays in the order the rules ask: every relay to open is opened
// and read back (on every unit) before any relay closes; every relay that
// closes is read back; after each step the switcher waits for the longest
// settling time of the sub-units it moved. The relays of one step that sit
// on several units are moved side by side, one thread per unit, each unit
// through its own UnitCards (paths/unit_cards.h), one relay at a time.
//
// Thread safety: Switch calls each UnitCards from one thread at a time
// (the unit's own); different units' from different threads at once.
#ifndef PATHS_SWITCHER_H_
#define PATHS_SWITCHER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "paths/topology.h"
#include "paths/unit_cards.h"

namespace orvalis::paths {

struct Moves {
  std::vector<RelayId> open;
  std::vector<RelayId> close;
};

struct SwitchResult {
  uint32_t code = 0;             // the card library's code of the failed call
  bool mismatch = false;         // a relay read back in the wrong state
  std::optional<RelayId> relay;  // the relay that failed, if any
  std::vector<RelayId> moved;    // relays set (read back or not)
  bool ok() const { return code == 0 && !mismatch; }
};

using Sleeper = std::function<void(std::chrono::microseconds)>;

// units[i] drives the unit of index i (Topology::layout().units); a unit the
// moves do not touch may be null.
SwitchResult Switch(const Topology& topology, const std::vector<UnitCards*>& units,
                    const Moves& moves, const Sleeper& sleep);

// The text of a code of the card library ("0x1030 The unit closed the
// connection.").
using CodeText = std::function<std::string(uint32_t)>;

// "mx/1 crosspoint 1,4: read back in the wrong state", or "mx/1 crosspoint
// 1,4: the card library answered " and the code's text.
std::string SwitchFailureText(const Topology& topology, const SwitchResult& result,
                              const CodeText& code_text);

}  // namespace orvalis::paths

#endif  // PATHS_SWITCHER_H_
