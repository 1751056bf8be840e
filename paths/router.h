// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What a connect or disconnect may do, decided from the topology and the
// relays that are closed, before any relay moves. Pure functions.
//
// A path joins two channels that are not configuration channels through
// relays and wires; every channel between them is a configuration channel
// that no other closed path uses. Of the paths that may be closed, the one
// with the fewest relays wins, then the one with the fewest channels, then
// the one whose channel names, compared one by one from the first, come
// first.
//
// The closed paths are read back from the closed relays alone (Analyze): a
// path is a chain of closed relays and wires between two endpoint channels
// through configuration channels; closed relays on no such chain are stray.
//
// Thread safety: pure functions of their arguments.
#ifndef PATHS_ROUTER_H_
#define PATHS_ROUTER_H_

#include <set>
#include <string_view>
#include <vector>

#include "paths/topology.h"

namespace orvalis::paths {

// The answers of a check, in the words the front ends print. The engine
// itself never answers kHeldBy: a station service does, for a connect or
// disconnect that needs a path another client holds.
#define ORVALIS_PATH_STATUSES(X)        \
  X(kAvailable, "available")            \
  X(kExists, "exists")                  \
  X(kNoPath, "no-path")                 \
  X(kInUse, "in-use")                   \
  X(kSourceConflict, "source-conflict") \
  X(kExcluded, "excluded")              \
  X(kUnknownChannel, "unknown-channel") \
  X(kNotAnEndpoint, "not-an-endpoint")  \
  X(kHeldBy, "held-by")

enum class Status {
#define ORVALIS_PATH_STATUS_ENUM(name, word) name,
  ORVALIS_PATH_STATUSES(ORVALIS_PATH_STATUS_ENUM)
#undef ORVALIS_PATH_STATUS_ENUM
};

std::string_view StatusWord(Status status);

struct Route {
  std::vector<size_t> nodes;  // from the first channel to the last
  std::vector<size_t> edges;  // edges[i] joins nodes[i] and nodes[i + 1]
};

struct ClosedPath {
  size_t from = 0;  // the endpoint whose name comes first
  size_t to = 0;
  Route route;
};

struct Analysis {
  std::vector<ClosedPath> paths;  // by the names of from, then to
  std::vector<RelayId> stray;     // closed relays on no path, in order
  std::vector<bool> active;       // per channel: on some closed path
};

Analysis Analyze(const Topology& topology, const std::set<RelayId>& closed);

struct Plan {
  Status status = Status::kNoPath;
  Route route;                // the path, for kAvailable, kExists and a disconnect
  std::vector<RelayId> open;  // opened first (read back before any close)
  std::vector<RelayId> close;
};

// What connecting channels a and b takes, or why it is refused.
Plan PlanConnect(const Topology& topology, const std::set<RelayId>& closed,
                 const Analysis& analysis, std::string_view a, std::string_view b);
// What disconnecting them takes: the relays of their closed path, opened.
Plan PlanDisconnect(const Topology& topology, const Analysis& analysis, std::string_view a,
                    std::string_view b);

// The path as text: "DMM_HI->BUS_A->MUX_COM->SCOPE".
std::string RouteText(const Topology& topology, const Route& route);

}  // namespace orvalis::paths

#endif  // PATHS_ROUTER_H_
