// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/states.h"

#include <algorithm>
#include <iterator>

#include "paths/join.h"
#include "paths/rack_file.h"

namespace orvalis::paths {
namespace {

// The relays a connect's plan leaves closed.
void Apply(const Plan& plan, std::set<RelayId>* closed) {
  for (const RelayId& relay : plan.open) closed->erase(relay);
  closed->insert(plan.close.begin(), plan.close.end());
}

// std::set_difference needs both ranges sorted alike, which two sets of RelayId are; the result
// keeps that order. {1, 2, 3} less {2, 4} gives 1, 3.
std::vector<RelayId> Minus(const std::set<RelayId>& from, const std::set<RelayId>& less) {
  std::vector<RelayId> out;
  std::set_difference(from.begin(), from.end(), less.begin(), less.end(), std::back_inserter(out));
  return out;
}

// Each pair holds the smaller channel index first, as PlanStates builds its wanted pairs. A path's
// from and to are ordered by name, not by index, so without this the two sets could differ over
// the same paths.
std::set<std::pair<size_t, size_t>> Ends(const Analysis& analysis) {
  std::set<std::pair<size_t, size_t>> ends;
  for (const ClosedPath& path : analysis.paths) {
    ends.emplace(std::min(path.from, path.to), std::max(path.from, path.to));
  }
  return ends;
}

bool IsMultiplexerBit(const Topology& topology, const RelayId& relay) {
  if (relay.row != 0) return false;
  return std::any_of(topology.Subs().begin(), topology.Subs().end(), [&](const SubUse& use) {
    return use.card == relay.card && use.sub == relay.sub && use.kind == SubKind::kMux;
  });
}

}  // namespace

// Each state is planned from an empty set of relays, so neither the other states nor what is
// closed now affects it. The first failure throws, and no plans are returned.
std::vector<StatePlan> PlanStates(const Topology& topology, std::span<const uint64_t> wear) {
  const RackLayout& layout = topology.layout();
  std::vector<StatePlan> plans;
  plans.reserve(layout.states.size());
  for (const StateEntry& state : layout.states) {
    StatePlan plan{.name = state.name, .pairs = {}, .relays = {}};
    std::set<std::pair<size_t, size_t>> wanted;
    for (const StatePair& pair : state.pairs) {
      const std::string& a = layout.channels[pair.a].name;
      const std::string& b = layout.channels[pair.b].name;
      plan.pairs.emplace_back(a, b);
      wanted.emplace(std::min(pair.a, pair.b), std::max(pair.a, pair.b));
      // The analysis is made anew for each pair, since the relays of the pairs before it have
      // changed the nets and the channels in use.
      const Plan connect =
          PlanConnect(topology, plan.relays, Analyze(topology, plan.relays), a, b, wear);
      if (connect.status != Status::kAvailable) {
        // Any status but kAvailable stops the state, kExists included: a state that lists A to B
        // and then B to A fails at the second pair, with this wording in place of the plan's own.
        const std::string why = connect.status == Status::kExists
                                    ? "an earlier pair of the state joins them"
                                    : connect.why;
        throw RackFileError(layout.file, pair.line, pair.column,
                            Join({"state ", state.name, ": ", a, " to ", b, ": ",
                                  StatusWord(connect.status), why.empty() ? "" : ": ", why}));
      }
      Apply(connect, &plan.relays);
    }
    // Each pair was closed beside the ones before it; together they must
    // make those paths and no other.
    const Analysis analysis = Analyze(topology, plan.relays);
    if (const auto made = Ends(analysis); made != wanted) {
      std::string extra;
      for (const auto& [x, y] : made) {
        // Only the surplus pairs are named in the message; the ones the state asked for are passed
        // over.
        if (wanted.contains({x, y})) continue;
        extra += Join(
            {extra.empty() ? "" : ", ", layout.channels[x].name, " to ", layout.channels[y].name});
      }
      throw RackFileError(layout.file, state.line, state.column,
                          Join({"state ", state.name, ": its paths together also join ", extra}));
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

// The match is exact: one more closed relay, even a stray one, and the state is not matched. The
// pointer is into `states`, so it lasts only as long as that vector is neither changed nor
// destroyed.
const StatePlan* MatchState(const std::vector<StatePlan>& states, const std::set<RelayId>& closed) {
  const auto it = std::find_if(states.begin(), states.end(),
                               [&](const StatePlan& state) { return state.relays == closed; });
  return it == states.end() ? nullptr : &*it;
}

// With {1, 2} closed and {2, 3} as the target, 1 opens, 3 closes and 2 is not touched. Equal sets
// give empty lists.
Moves PlanChange(const std::set<RelayId>& closed, const std::set<RelayId>& target) {
  return Moves{.open = Minus(closed, target), .close = Minus(target, closed), .implied = {}};
}

Moves FoldMultiplexerBreaks(const Topology& topology, Moves change) {
  std::vector<RelayId> open;
  for (const RelayId& relay : change.open) {
    // A bit is implied only if the same change closes another on its card and sub-unit. Going from
    // bit 3 to bit 5 of a multiplexer leaves 5 in `close` and moves 3 to `implied`; if nothing
    // there closes, 3 stays in `open` and needs its own call.
    const bool by_close =
        IsMultiplexerBit(topology, relay) &&
        std::any_of(change.close.begin(), change.close.end(), [&](const RelayId& other) {
          return other.card == relay.card && other.sub == relay.sub;
        });
    (by_close ? change.implied : open).push_back(relay);
  }
  change.open = std::move(open);
  return change;
}

ScanPlan PlanScan(const Topology& topology, const std::set<RelayId>& closed,
                  const std::vector<ChannelPair>& pairs, std::span<const uint64_t> wear) {
  ScanPlan plan;
  plan.start = closed;
  // The base: what the scan leaves as it is. A step that must open a stray
  // relay first (another bit of a multiplexer it takes) leaves it open for
  // the steps after it.
  std::set<RelayId> base = closed;
  const Analysis start = Analyze(topology, closed);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto& [a, b] = pairs[k];
    // The base can have lost stray relays to the step before, so only the first step can use the
    // analysis of the start.
    const Analysis analysis = k == 0 ? start : Analyze(topology, base);
    const Plan connect = PlanConnect(topology, base, analysis, a, b, wear);
    if (connect.status != Status::kAvailable) {
      plan.status = connect.status;
      plan.refused = k;
      plan.why = connect.why;
      // A refusal at any step drops the steps already planned, so a caller never holds part of a
      // scan.
      plan.steps.clear();
      return plan;
    }
    // Only the opens reach the base; the closes go into this step alone, so the next step is
    // planned without this path. From a base {1, 9}, a plan that opens 9 and closes 4 gives the
    // step {1, 4} and leaves {1} for the next.
    for (const RelayId& relay : connect.open) base.erase(relay);
    ScanStep step{.pair = pairs[k], .route = connect.route, .relays = base, .closes = {}};
    step.closes.insert(connect.close.begin(), connect.close.end());
    step.relays.insert(connect.close.begin(), connect.close.end());
    plan.steps.push_back(std::move(step));
  }
  // Stray relays opened by a later step stay open in every step after it
  // and at the end; the earlier steps keep them as they were.
  plan.end = base;
  return plan;
}

Moves StepChange(const Topology& topology, const ScanPlan& plan, std::optional<size_t> from,
                 std::optional<size_t> to) {
  // An index given must be below the number of steps, as it is not checked. Between two steps the
  // sets are compared directly, so a relay that both paths use stays closed.
  const std::set<RelayId>& before = from ? plan.steps[*from].relays : plan.start;
  const std::set<RelayId>& after = to ? plan.steps[*to].relays : plan.end;
  return FoldMultiplexerBreaks(topology, PlanChange(before, after));
}

std::set<RelayId> ScanRelays(const ScanPlan& plan) {
  std::set<RelayId> relays;
  // Taken from `closes`, not `relays`: the latter also holds the base, and opening that would
  // break the paths that were closed before the scan.
  for (const ScanStep& step : plan.steps) relays.insert(step.closes.begin(), step.closes.end());
  return relays;
}

}  // namespace orvalis::paths
