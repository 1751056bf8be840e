// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// unitsim --rack: the units and cards a rack file names, as unit
// descriptions, so that a program written for the bench runs against
// simulated units: each card at its bus and slot with an ID text that
// starts with the rack's `id`, each sub-unit the channels use of their
// kind and at least as large as the numbers they name, every sub-unit
// with the settling time asked for. The rack is read by the path engine's
// own reader (paths/rack_file.h).
//
// --write-rack: a copy of the rack file whose units point at the simulated
// ones (`address = "127.0.1.1:9900"`), everything else as the user wrote
// it, comments included.
//
// Thread safety: free functions of plain values.
#ifndef SIM_PLAY_RACK_UNITS_H_
#define SIM_PLAY_RACK_UNITS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paths/rack_layout.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_server.h"

namespace sim::play {

struct RackPlay {
  // Settling time of every sub-unit, in microseconds.
  uint32_t settle_us = 1000;
  // Where a unit the rack finds by serial or host name (or by an address
  // that is not dotted) plays when no unit comes before it; each next one
  // plays at the address after the unit before it.
  std::string first_address = "127.0.0.1";
};

struct RackUnits {
  // The units in the order the file names them.
  HostConfig host;
  // For each unit of host, its index in the layout's units.
  std::vector<size_t> entries;
};

// Throws std::runtime_error when two units would share an address.
RackUnits UnitsOfRack(const orvalis::paths::RackLayout& rack, const std::string& file,
                      const RackPlay& play);

// The card ID text a rack card gets: its `id` when that is a whole ID text
// (it holds a comma), else the `id` (or "SIM") followed by a serial made
// of the card's name and a revision ("40-520" -> "40-520,SIM-mx,1.00").
std::string CardIdText(const orvalis::paths::CardEntry& card);

// The rack file's text with each unit's `address`, `serial` or `hostname`
// replaced by the address and session port where it is played.
std::string PointedRack(std::string_view text, const orvalis::paths::RackLayout& rack,
                        const RackUnits& units, const std::vector<UnitEndpoints>& endpoints);

// One line per unit: its rack name, where it plays and its cards.
std::vector<std::string> RackLines(const orvalis::paths::RackLayout& rack, const RackUnits& units,
                                   const std::vector<UnitEndpoints>& endpoints);

}  // namespace sim::play

#endif  // SIM_PLAY_RACK_UNITS_H_
