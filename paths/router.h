// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What a connect or disconnect may do, decided from the topology and the
// relays that are closed, before any relay moves. Pure functions.
//
// A path joins two channels that are not configuration channels through
// relays and wires; every channel between them is a configuration channel
// that no other closed path uses. Closed relays and wires join channels
// into nets, and the rules hold for nets: a configuration channel whose net
// carries a closed path (a wire to one of its hops, say) is in use, and so
// is one whose net holds an endpoint other than the two being joined. A
// route takes at most one bit of a multiplexer. Of the paths that may be
// closed, the one with the fewest relays wins, then the one with the fewest
// channels, then the one whose channel names, compared one by one from the
// first, come first.
//
// A request is checked against the rules that hold whatever the relays are
// before those that depend on them: an unknown name, one channel named
// twice, a configuration channel as an end, two sources, two channels of
// one exclusion; then the closed path that exists, the nets of the two
// ends, the exclusions with closed paths, and last the routes.
//
// The closed paths are read back from the closed relays alone (Analyze): a
// path is a chain of closed relays and wires between two endpoint channels
// through configuration channels; closed relays on no such chain are stray.
//
// Thread safety: pure functions of their arguments.
#ifndef PATHS_ROUTER_H_
#define PATHS_ROUTER_H_

#include <array>
#include <cstdint>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paths/topology.h"

namespace orvalis::paths {

// The answers of a check: the one list of them. Each has its name here, its
// name in sarna.h (SARNA_STATUS_<name>, with this list's number: the rack
// library checks both ways at compile time) and the word the front ends
// print; the library's messages, the command line's help and the Python
// package's documentation are made from or checked against this list. The
// engine itself never answers kHeldBy: a station service does, for a
// connect, disconnect, state or scan that needs a path another client
// holds.
#define ORVALIS_PATH_STATUSES(X)                         \
  X(kAvailable, AVAILABLE, "available")                  \
  X(kExists, EXISTS, "exists")                           \
  X(kNoPath, NO_PATH, "no-path")                         \
  X(kInUse, IN_USE, "in-use")                            \
  X(kSourceConflict, SOURCE_CONFLICT, "source-conflict") \
  X(kExcluded, EXCLUDED, "excluded")                     \
  X(kUnknownChannel, UNKNOWN_CHANNEL, "unknown-channel") \
  X(kNotAnEndpoint, NOT_AN_ENDPOINT, "not-an-endpoint")  \
  X(kSameChannel, SAME_CHANNEL, "same-channel")          \
  X(kHeldBy, HELD_BY, "held-by")                         \
  X(kUnknownState, UNKNOWN_STATE, "unknown-state")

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
  // Per channel: its net (the channel that stands for every channel joined
  // to it by wires and closed relays), and whether that net carries a
  // closed path.
  std::vector<size_t> net;
  std::vector<bool> busy;
  // Per net (indexed by the channel that stands for it): how many channels
  // that are not configuration channels it holds, and the first two.
  std::vector<uint32_t> net_end_count;
  std::vector<std::array<size_t, 2>> net_ends;
  // Per exclusion group: how many of its channels are busy.
  std::vector<uint32_t> group_busy;
};

Analysis Analyze(const Topology& topology, const std::set<RelayId>& closed);

struct Plan {
  Status status = Status::kNoPath;
  Route route;                // the path, for kAvailable, kExists and a disconnect
  std::vector<RelayId> open;  // opened first (read back before any close)
  std::vector<RelayId> close;
  // For a refusal, what breaks the rule, by name: "PIN9 is not a channel of
  // the rack", "METER is named twice", "GEN and DMM_HI are both sources".
  std::string why;
};

// What connecting channels a and b takes, or why it is refused. `wear`,
// when given, holds each edge's operations (Topology::Edges(); 0 for a
// wire): between paths of as many relays and channels the least worn wins,
// before the names decide (a rack's prefer = "least-worn").
Plan PlanConnect(const Topology& topology, const std::set<RelayId>& closed,
                 const Analysis& analysis, std::string_view a, std::string_view b,
                 std::span<const uint64_t> wear = {});
// What disconnecting them takes: the relays of their closed path that no
// other closed path needs, opened. Refused with kInUse when the two ends
// would stay joined (every relay of the path carries other paths too).
Plan PlanDisconnect(const Topology& topology, const std::set<RelayId>& closed,
                    const Analysis& analysis, std::string_view a, std::string_view b);

// The path as text: "DMM_HI->BUS_A->MUX_COM->SCOPE".
std::string RouteText(const Topology& topology, const Route& route);

}  // namespace orvalis::paths

#endif  // PATHS_ROUTER_H_
