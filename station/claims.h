// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What a connect would take from whom: the path engine's own plan, and,
// where the rules refuse a connect because every route needs what closed
// paths use, which of those paths are another holder's. Pure functions
// over the topology and the relays, so that a lease's rules are tested
// without a unit.
//
// Thread safety: pure functions of their arguments.
#ifndef STATION_CLAIMS_H_
#define STATION_CLAIMS_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "paths/router.h"
#include "paths/topology.h"
#include "station/lease_book.h"

namespace orvalis::station {

// The closed paths of an analysis, by their ends, with their routes.
std::map<PathKey, std::string> ClosedPaths(const paths::Topology& topology,
                                           const paths::Analysis& analysis);

// The relays of a closed path (its wires left out).
std::vector<paths::RelayId> PathRelays(const paths::Topology& topology,
                                       const paths::ClosedPath& path);

// The channels of each closed path of an analysis, from its end whose name
// comes first.
std::map<PathKey, std::vector<std::string>> ClosedChannels(const paths::Topology& topology,
                                                           const paths::Analysis& analysis);

struct Claim {
  paths::Status status = paths::Status::kNoPath;  // the rules' answer
  // A closed path that is not the caller's and that the connect needs: the
  // path itself (the rules say it exists), or one whose configuration
  // channels or multiplexer the connect would need (the rules say in-use).
  std::optional<PathKey> taken;
};

// `mine` says whether a closed path is the caller's.
Claim ClaimOf(const paths::Topology& topology, const std::set<paths::RelayId>& closed,
              std::string_view a, std::string_view b,
              const std::function<bool(const PathKey&)>& mine);

}  // namespace orvalis::station

#endif  // STATION_CLAIMS_H_
