// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/claims.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvalis::station {
namespace {

using paths::Analysis;
using paths::ClosedPath;
using paths::RelayId;
using paths::Status;
using paths::Topology;

PathKey KeyOfPath(const Topology& topology, const ClosedPath& path) {
  return KeyOf(topology.Channel(path.from).name, topology.Channel(path.to).name);
}

std::set<RelayId> Without(std::set<RelayId> closed, const std::vector<RelayId>& relays) {
  for (const RelayId& relay : relays) closed.erase(relay);
  return closed;
}

Status StatusWith(const Topology& topology, const std::set<RelayId>& closed, std::string_view a,
                  std::string_view b, paths::Route* route = nullptr) {
  const Analysis analysis = paths::Analyze(topology, closed);
  auto plan = paths::PlanConnect(topology, closed, analysis, a, b);
  if (route != nullptr) *route = std::move(plan.route);
  return plan.status;
}

// Whether a route would need what a closed path uses: one of its channels
// between the ends, or a bit of a multiplexer it has a bit of.
bool Needs(const Topology& topology, const paths::Route& route, const ClosedPath& path) {
  const auto inner = [](const std::vector<size_t>& nodes) {
    return nodes.size() <= 2 ? std::vector<size_t>{}
                             : std::vector<size_t>(nodes.begin() + 1, nodes.end() - 1);
  };
  const std::vector<size_t> mine = inner(route.nodes);
  const std::vector<size_t> theirs = inner(path.route.nodes);
  for (size_t n : mine) {
    if (std::find(path.route.nodes.begin(), path.route.nodes.end(), n) != path.route.nodes.end()) {
      return true;
    }
  }
  for (size_t n : theirs) {
    if (std::find(route.nodes.begin(), route.nodes.end(), n) != route.nodes.end()) return true;
  }
  for (size_t e : route.edges) {
    const size_t mux = topology.Edges()[e].mux;
    if (mux == Topology::kNoMux) continue;
    for (size_t f : path.route.edges) {
      if (topology.Edges()[f].mux == mux) return true;
    }
  }
  return false;
}

}  // namespace

std::map<PathKey, std::string> ClosedPaths(const Topology& topology, const Analysis& analysis) {
  std::map<PathKey, std::string> paths;
  for (const ClosedPath& path : analysis.paths) {
    paths.emplace(KeyOfPath(topology, path), paths::RouteText(topology, path.route));
  }
  return paths;
}

std::vector<RelayId> PathRelays(const Topology& topology, const ClosedPath& path) {
  std::vector<RelayId> relays;
  for (size_t e : path.route.edges) {
    if (!topology.Edges()[e].wire) relays.push_back(topology.Edges()[e].relay);
  }
  return relays;
}

std::map<PathKey, std::vector<std::string>> ClosedChannels(const Topology& topology,
                                                           const Analysis& analysis) {
  std::map<PathKey, std::vector<std::string>> channels;
  for (const ClosedPath& path : analysis.paths) {
    std::vector<std::string>& names = channels[KeyOfPath(topology, path)];
    for (size_t node : path.route.nodes) names.push_back(topology.Channel(node).name);
  }
  return channels;
}

Claim ClaimOf(const Topology& topology, const std::set<RelayId>& closed, std::string_view a,
              std::string_view b, const std::function<bool(const PathKey&)>& mine) {
  const Analysis analysis = paths::Analyze(topology, closed);
  const auto plan = paths::PlanConnect(topology, closed, analysis, a, b);
  Claim claim{.status = plan.status, .taken = std::nullopt};
  if (plan.status == Status::kExists) {
    const PathKey key = KeyOf(std::string(a), std::string(b));
    if (!mine(key)) claim.taken = key;
    return claim;
  }
  if (plan.status != Status::kInUse) return claim;

  std::vector<const ClosedPath*> others;
  std::vector<RelayId> their_relays;
  for (const ClosedPath& path : analysis.paths) {
    if (mine(KeyOfPath(topology, path))) continue;
    others.push_back(&path);
    const auto relays = PathRelays(topology, path);
    their_relays.insert(their_relays.end(), relays.begin(), relays.end());
  }
  if (others.empty()) return claim;
  // Were the others' paths open, would the connect go through, and by which
  // route? Then the first of them that the route needs is the one taken.
  paths::Route route;
  if (StatusWith(topology, Without(closed, their_relays), a, b, &route) != Status::kAvailable) {
    return claim;
  }
  for (const ClosedPath* path : others) {
    if (Needs(topology, route, *path)) {
      claim.taken = KeyOfPath(topology, *path);
      return claim;
    }
  }
  // No route shares a channel or a multiplexer with them (a net joined by a
  // wire, say): the first whose opening alone lets the connect through,
  // else the first of them.
  for (const ClosedPath* path : others) {
    if (StatusWith(topology, Without(closed, PathRelays(topology, *path)), a, b) ==
        Status::kAvailable) {
      claim.taken = KeyOfPath(topology, *path);
      return claim;
    }
  }
  claim.taken = KeyOfPath(topology, *others.front());
  return claim;
}

}  // namespace orvalis::station
