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

#include <cstdint>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "paths/topology.h"

namespace orvalis::paths {

// The answers of a check: the one list of them. Each has its name here, its
// name in sarna.h (SARNA_STATUS_<name>, with this list's number: the rack
// library checks both ways at compile time) and the word the front ends
// print; the library's messages, the command line's help and the Python
// package's documentation are made from or checked against this list.
#define ORVALIS_PATH_STATUSES(X)                         \
  X(kAvailable, AVAILABLE, "available")                  \
  X(kExists, EXISTS, "exists")                           \
  X(kNoPath, NO_PATH, "no-path")                         \
  X(kInUse, IN_USE, "in-use")                            \
  X(kSourceConflict, SOURCE_CONFLICT, "source-conflict") \
  X(kExcluded, EXCLUDED, "excluded")                     \
  X(kUnknownChannel, UNKNOWN_CHANNEL, "unknown-channel") \
  X(kNotAnEndpoint, NOT_AN_ENDPOINT, "not-an-endpoint")

enum class Status {
#define ORVALIS_PATH_STATUS_ENUM(name, c_name, word) name,
  ORVALIS_PATH_STATUSES(ORVALIS_PATH_STATUS_ENUM)
#undef ORVALIS_PATH_STATUS_ENUM
};

// The words, by status; as many as the list has statuses.
inline constexpr std::string_view kStatusWords[] = {
#define ORVALIS_PATH_STATUS_WORD(name, c_name, word) std::string_view(word),
    ORVALIS_PATH_STATUSES(ORVALIS_PATH_STATUS_WORD)
#undef ORVALIS_PATH_STATUS_WORD
};
inline constexpr uint32_t kStatusCount = std::size(kStatusWords);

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
