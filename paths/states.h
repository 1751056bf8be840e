// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Whole configurations of a rack: its named states, checked when the rack
// opens, the moves between configurations, and the steps of a scan. Pure
// functions over the router's rules (router.h).
//
// A state is the paths its pairs make, closed pair by pair in the order the
// file lists them, from a rack with every relay open, by the rules of a
// connect: the same rack gives a state the same relays every time. A state
// that cannot be closed so is refused with the place of the pair at fault
// and the rule that refuses it.
//
// A change from one configuration to another moves only the relays that
// differ: those closed now and not in the new one open first (the break),
// then those of the new one not closed now close (the make). Every relay
// that is part of neither leaves the new configuration's relays as they
// are: applying the state the hardware is in moves nothing. The hardware
// is in a state when the relays closed on the rack's sub-units are exactly
// the state's.
//
// A scan visits pairs one at a time beside the paths closed when it starts
// (the base): each step's path is planned against the base alone, so each
// step's configuration is the base and that one path. A step that the
// rules refuse refuses the whole scan before anything moves.
//
// Thread safety: pure functions of their arguments.
#ifndef PATHS_STATES_H_
#define PATHS_STATES_H_

#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "paths/router.h"
#include "paths/switcher.h"
#include "paths/topology.h"

namespace orvalis::paths {

using ChannelPair = std::pair<std::string, std::string>;

struct StatePlan {
  std::string name;
  std::vector<ChannelPair> pairs;  // as the file names them
  std::set<RelayId> relays;        // closed in the state
};

// Every state of the rack, by name, with its relays. Throws RackFileError
// at the place of the first pair that cannot be closed with those before
// it, naming the state, the pair and the rule ("rack.toml:12:19: state
// dut1: GEN to DUT1: source-conflict").
// `wear` as PlanConnect takes it (router.h).
std::vector<StatePlan> PlanStates(const Topology& topology, std::span<const uint64_t> wear = {});

// The first state (by name) whose relays are exactly `closed`, if any.
const StatePlan* MatchState(const std::vector<StatePlan>& states, const std::set<RelayId>& closed);

// From the relays closed now to `target`: the ones that differ (Moves,
// switcher.h: those to open first, then those to close).
Moves PlanChange(const std::set<RelayId>& closed, const std::set<RelayId>& target);

// The same change with every bit to open that the close of another bit of
// its multiplexer opens moved from `open` to `implied`: the card's own
// break before make (a multiplexer joins its common to one channel at a
// time) opens it, so no call opens it first. A scan's step over a
// multiplexer is then one call per sub-unit.
Moves FoldMultiplexerBreaks(const Topology& topology, Moves change);

struct ScanStep {
  ChannelPair pair;
  Route route;
  std::set<RelayId> relays;  // closed during the step: the base and the step's path
  std::set<RelayId> closes;  // the relays of the path that the step itself closes
};

struct ScanPlan {
  Status status = Status::kAvailable;
  size_t refused = 0;  // for a refusal: the step refused (from 0)
  std::string why;     // and what breaks the rule (Plan::why)
  std::vector<ScanStep> steps;
  std::set<RelayId> start;  // closed when the scan starts
  std::set<RelayId> end;    // closed once it is over: the base, less stray relays opened
};

// The steps of a scan of `pairs` from the relays closed now, or the first
// step the rules refuse (its status; no steps then).
ScanPlan PlanScan(const Topology& topology, const std::set<RelayId>& closed,
                  const std::vector<ChannelPair>& pairs, std::span<const uint64_t> wear = {});

// The move into step `to` from step `from`; no `from`: from the start; no
// `to`: to the end (every relay the scan closed open again). Multiplexer
// breaks folded.
Moves StepChange(const Topology& topology, const ScanPlan& plan, std::optional<size_t> from,
                 std::optional<size_t> to);

// Every relay some step of the scan closes: what a scan that stops opens.
std::set<RelayId> ScanRelays(const ScanPlan& plan);

}  // namespace orvalis::paths

#endif  // PATHS_STATES_H_
