// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A rack as its file describes it: the units, the cards on them, the named
// channels (each one terminal of a matrix, multiplexer or switch sub-unit),
// the wires between channels, the exclusion groups and the named states
// (whole configurations: the pairs of channels joined in each). Plain
// values, made by ParseRack (rack_file.h) and turned into a graph by
// Topology (topology.h); the states are checked against the rules by
// PlanStates (states.h).
//
// Numbering: sub-units, rows, columns, multiplexer channels and switches
// count from 1, as the card library numbers them. Cards and channels keep
// the line and column the file names them at, so that a mistake found when
// the cards are checked names its place as a mistake in the file does.
//
// Thread safety: plain values.
#ifndef PATHS_RACK_LAYOUT_H_
#define PATHS_RACK_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/subunits.h"

namespace orvalis::paths {

// A stretch of the rack file's text: lines and columns from 1, the end
// one past the last character.
struct TextSpan {
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
};

// Where a unit is: an address (with an optional port, 0 for none), or a
// serial number or host name that discovery finds.
struct UnitEntry {
  enum class Find { kAddress, kSerial, kHostname };
  std::string name;
  Find find = Find::kAddress;
  std::string text;   // the address, serial or host name
  uint32_t port = 0;  // kAddress only; 0: asked of the unit
  // The key and value that say where (`address = "10.77.1.1"`), so that a
  // copy of the file can point the unit elsewhere.
  TextSpan where;
};

struct CardEntry {
  std::string name;
  size_t unit = 0;  // index into RackLayout::units
  uint32_t bus = 0;
  uint32_t slot = 0;
  std::string id;     // the start of the card's ID text; empty: not checked
  uint64_t life = 0;  // the rated operations of each of its relays; 0: not given
  uint32_t line = 0;  // where the file names it (0: not from a file)
  uint32_t column = 0;
};

// The sub-unit kinds, numbered as the card library reports them
// (client/subunits.h); a rack uses switches, multiplexers and matrices.
using SubKind = client::SubunitKind;

// One terminal of a sub-unit.
enum class Terminal {
  kRow,      // matrix row `number`
  kColumn,   // matrix column `number`
  kCommon,   // multiplexer common
  kChannel,  // multiplexer channel `number`
  kPoleA,    // pole a of switch `number`
  kPoleB,    // pole b of switch `number`
};

SubKind KindOf(Terminal terminal);

struct ChannelEntry {
  std::string name;
  size_t card = 0;  // index into RackLayout::cards
  uint32_t sub = 0;
  Terminal terminal = Terminal::kRow;
  uint32_t number = 0;  // row, column, channel or switch; 0 for a common
  bool source = false;
  bool configuration = false;
  uint32_t line = 0;  // where the file names it (0: not from a file)
  uint32_t column = 0;
};

// A named state: the pairs of channels it joins, in the file's order, each
// with the place the file gives it (line and column from 1).
struct StatePair {
  size_t a = 0;  // channel indexes
  size_t b = 0;
  uint32_t line = 0;
  uint32_t column = 0;
};

struct StateEntry {
  std::string name;
  std::vector<StatePair> pairs;
  uint32_t line = 0;
  uint32_t column = 0;
};

// How ties between equal paths are broken: by the channels' names alone,
// or first by the relays' wear (the fewest operations), then by name.
enum class Prefer { kNames, kLeastWorn };

// How a station service shares the rack (the [station] table; docs/station.md).
struct StationSettings {
  // "unix:PATH" or "tcp:HOST:PORT": programs reach the rack through the
  // service there instead of the units. Empty: the units directly.
  std::string service;
  // A TCP service's token, for the clients (a relative path is from the
  // rack file's folder). Empty: SARNA_TOKEN_FILE, if set.
  std::string token_file;
  // A TCP service's certificate, or its CA's, that the clients trust (a
  // relative path is from the rack file's folder). Empty: SARNA_TLS_CA, if
  // set, else the system's CA store.
  std::string tls_ca;
  bool exclusive = false;         // the service takes each unit's device lock
  bool allow_break = false;       // `break = true`: a lease may be broken
  uint32_t lease_ttl_ms = 10000;  // how long a client's leases outlive it
  bool keep_orphans = false;      // `orphans = "keep"`: a dead client's paths stay
};

struct RackLayout {
  std::string file;  // the name the rack file was read under, for messages
  StationSettings station;
  std::vector<UnitEntry> units;
  std::vector<CardEntry> cards;
  std::vector<ChannelEntry> channels;
  std::vector<std::pair<size_t, size_t>> wires;  // channel indexes
  std::vector<std::vector<size_t>> exclusions;   // channel indexes
  std::vector<StateEntry> states;                // by name
  Prefer prefer = Prefer::kNames;
};

}  // namespace orvalis::paths

#endif  // PATHS_RACK_LAYOUT_H_
