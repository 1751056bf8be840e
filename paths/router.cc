// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/router.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <span>
#include <tuple>

namespace orvalis::paths {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

struct Label {
  uint32_t relays = std::numeric_limits<uint32_t>::max();
  uint32_t hops = 0;
  size_t pred = kNone;
  size_t pred_edge = kNone;
  bool done = false;
};

// Shortest routes to `root`: the fewest relays, then the fewest channels;
// between equals each channel keeps as its predecessor (its next channel
// toward the root) the one whose name comes first, so the route read from
// any channel toward the root is the one whose names, compared in turn
// from that channel, come first. edge_ok says which edges may be taken;
// pass_ok which channels a route may go on through (the root always does;
// every other channel reached is labelled, and left again only when pass_ok
// allows). With a goal the search ends once the goal's route is final.
template <typename EdgeOk, typename PassOk>
std::vector<Label> Search(const Topology& topology, size_t root, EdgeOk edge_ok, PassOk pass_ok,
                          size_t goal = kNone) {
  std::vector<Label> labels(topology.ChannelCount());
  using Key = std::tuple<uint32_t, uint32_t, size_t>;
  std::priority_queue<Key, std::vector<Key>, std::greater<>> queue;
  labels[root].relays = 0;
  queue.emplace(0, 0, root);
  while (!queue.empty()) {
    const auto [relays, hops, node] = queue.top();
    queue.pop();
    Label& here = labels[node];
    if (here.done || relays != here.relays || hops != here.hops) continue;
    here.done = true;
    if (node == goal) break;
    if (node != root && !pass_ok(node)) continue;
    for (const Topology::Step& step : topology.Steps(node)) {
      Label& next = labels[step.to];
      if (next.done || !edge_ok(step.edge)) continue;
      const uint32_t r = relays + (step.wire ? 0 : 1);
      const uint32_t h = hops + 1;
      if (r == next.relays && h == next.hops) {
        // A tie: the key stays, only the predecessor may change.
        if (topology.Rank(node) < topology.Rank(next.pred)) {
          next.pred = node;
          next.pred_edge = step.edge;
        }
        continue;
      }
      if (std::tie(r, h) > std::tie(next.relays, next.hops)) continue;
      next.relays = r;
      next.hops = h;
      next.pred = node;
      next.pred_edge = step.edge;
      queue.emplace(r, h, step.to);
    }
  }
  return labels;
}

// Whether a route joins root and goal, by the same rules as Search (the
// shortest is not needed: a plain walk).
template <typename EdgeOk, typename PassOk>
bool Reaches(const Topology& topology, size_t root, size_t goal, EdgeOk edge_ok, PassOk pass_ok) {
  std::vector<bool> seen(topology.ChannelCount(), false);
  std::vector<size_t> stack = {root};
  seen[root] = true;
  while (!stack.empty()) {
    const size_t node = stack.back();
    stack.pop_back();
    if (node == goal) return true;
    if (node != root && !pass_ok(node)) continue;
    for (const Topology::Step& step : topology.Steps(node)) {
      if (seen[step.to] || !edge_ok(step.edge)) continue;
      seen[step.to] = true;
      stack.push_back(step.to);
    }
  }
  return false;
}

// The route from node to the search's root, in that order.
Route RouteFrom(const std::vector<Label>& labels, size_t node) {
  Route route;
  for (size_t at = node; at != kNone; at = labels[at].pred) {
    route.nodes.push_back(at);
    if (labels[at].pred_edge != kNone) route.edges.push_back(labels[at].pred_edge);
  }
  return route;
}

Route Reversed(Route route) {
  std::reverse(route.nodes.begin(), route.nodes.end());
  std::reverse(route.edges.begin(), route.edges.end());
  return route;
}

// The route from the search's root to node.
Route RouteTo(const std::vector<Label>& labels, size_t node) {
  return Reversed(RouteFrom(labels, node));
}

bool Reached(const std::vector<Label>& labels, size_t node) {
  return labels[node].relays != std::numeric_limits<uint32_t>::max();
}

// Whether some exclusion group holds two channels of the closed paths and
// the candidates, one of them a candidate.
bool Excluded(const Topology& topology, const std::vector<bool>& active,
              std::span<const size_t> candidates) {
  for (size_t c : candidates) {
    for (size_t g : topology.GroupsOf(c)) {
      size_t count = 0;
      for (size_t member : topology.layout().exclusions[g]) {
        const bool candidate =
            std::find(candidates.begin(), candidates.end(), member) != candidates.end();
        if (candidate || active[member]) ++count;
      }
      if (count > 1) return true;
    }
  }
  return false;
}

// The two ends of a connect or disconnect, or the answer that refuses them.
struct Ends {
  size_t a = 0;
  size_t b = 0;
  std::optional<Status> refused;
};

Ends FindEnds(const Topology& topology, std::string_view a, std::string_view b) {
  const auto ia = topology.Find(a);
  const auto ib = topology.Find(b);
  if (!ia || !ib) return Ends{.refused = Status::kUnknownChannel};
  if (topology.Channel(*ia).configuration || topology.Channel(*ib).configuration) {
    return Ends{.refused = Status::kNotAnEndpoint};
  }
  return Ends{.a = *ia, .b = *ib, .refused = std::nullopt};
}

// The closed path between a and b, as a route from a.
std::optional<Route> ClosedBetween(const Analysis& analysis, size_t a, size_t b) {
  for (const ClosedPath& path : analysis.paths) {
    if ((path.from == a && path.to == b) || (path.from == b && path.to == a)) {
      return path.from == a ? path.route : Reversed(path.route);
    }
  }
  return std::nullopt;
}

size_t Root(std::vector<size_t>& parent, size_t x) {
  while (parent[x] != x) x = parent[x] = parent[parent[x]];
  return x;
}

}  // namespace

std::string_view StatusWord(Status status) { return kStatusWords[static_cast<size_t>(status)]; }

Analysis Analyze(const Topology& topology, const std::set<RelayId>& closed) {
  const auto& edges = topology.Edges();
  std::vector<bool> edge_closed(edges.size(), false);
  std::vector<bool> touched(topology.ChannelCount(), false);
  for (const RelayId& relay : closed) {
    if (const auto edge = topology.EdgeOf(relay)) {
      edge_closed[*edge] = true;
      touched[edges[*edge].a] = touched[edges[*edge].b] = true;
    }
  }
  Analysis analysis;
  analysis.active.assign(topology.ChannelCount(), false);
  std::vector<bool> used(edges.size(), false);
  std::vector<size_t> endpoints;
  for (size_t node = 0; node < topology.ChannelCount(); ++node) {
    if (!topology.Channel(node).configuration) endpoints.push_back(node);
  }
  std::sort(endpoints.begin(), endpoints.end(),
            [&](size_t x, size_t y) { return topology.Rank(x) < topology.Rank(y); });
  for (size_t from : endpoints) {
    if (!touched[from]) continue;
    const auto labels = Search(
        topology, from, [&](size_t e) { return edges[e].wire || edge_closed[e]; },
        [&](size_t n) { return topology.Channel(n).configuration; });
    for (size_t to : endpoints) {
      if (topology.Rank(to) <= topology.Rank(from) || !Reached(labels, to) ||
          labels[to].relays == 0) {
        continue;
      }
      ClosedPath path{.from = from, .to = to, .route = RouteTo(labels, to)};
      for (size_t e : path.route.edges) used[e] = true;
      for (size_t n : path.route.nodes) analysis.active[n] = true;
      analysis.paths.push_back(std::move(path));
    }
  }
  for (const RelayId& relay : closed) {
    const auto edge = topology.EdgeOf(relay);
    if (!edge || !used[*edge]) analysis.stray.push_back(relay);
  }
  return analysis;
}

Plan PlanConnect(const Topology& topology, const std::set<RelayId>& closed,
                 const Analysis& analysis, std::string_view a, std::string_view b) {
  Plan plan;
  const Ends ends = FindEnds(topology, a, b);
  if (ends.refused) {
    plan.status = *ends.refused;
    return plan;
  }
  const size_t ia = ends.a;
  const size_t ib = ends.b;
  if (ia == ib) {
    plan.status = Status::kNoPath;
    return plan;
  }
  if (auto route = ClosedBetween(analysis, ia, ib)) {
    plan.status = Status::kExists;
    plan.route = std::move(*route);
    return plan;
  }
  if (Excluded(topology, analysis.active, std::array{ia, ib})) {
    plan.status = Status::kExcluded;
    return plan;
  }

  const auto& edges = topology.Edges();
  // Multiplexer sub-units with a bit on a closed path: their other bits
  // cannot close without opening it.
  std::vector<bool> busy_mux(topology.Subs().size(), false);
  std::vector<bool> on_paths(edges.size(), false);
  for (const ClosedPath& path : analysis.paths) {
    for (size_t e : path.route.edges) {
      on_paths[e] = true;
      if (edges[e].mux != Topology::kNoMux) busy_mux[edges[e].mux] = true;
    }
  }
  const auto mux_free = [&](size_t e) {
    return edges[e].mux == Topology::kNoMux || on_paths[e] || !busy_mux[edges[e].mux];
  };
  const auto config = [&](size_t n) { return topology.Channel(n).configuration; };
  const auto unused = [&](size_t n) { return config(n) && !analysis.active[n]; };
  const auto allowed = [&](size_t n) {
    return unused(n) && !Excluded(topology, analysis.active, std::array{n, ia, ib});
  };

  // Searched from b, so that the route read from a is the one whose names
  // come first from a.
  auto labels = Search(topology, ib, mux_free, allowed, ia);
  if (!Reached(labels, ia)) {
    // Why not: walked again without the exclusions (when there are any),
    // then without the closed paths (when there are any).
    if (!topology.layout().exclusions.empty() && Reaches(topology, ib, ia, mux_free, unused)) {
      plan.status = Status::kExcluded;
    } else if (!analysis.paths.empty() &&
               Reaches(
                   topology, ib, ia, [](size_t) { return true; }, config)) {
      plan.status = Status::kInUse;
    } else {
      plan.status = Status::kNoPath;
    }
    return plan;
  }
  plan.route = RouteFrom(labels, ia);
  if (Excluded(topology, analysis.active, plan.route.nodes)) {
    plan.status = Status::kExcluded;
    return plan;
  }

  // Relays to open first: other closed bits of the multiplexers the route
  // closes a bit on (none of them on a path, or the route would not pass).
  for (size_t e : plan.route.edges) {
    const Topology::Edge& edge = edges[e];
    if (edge.wire || closed.contains(edge.relay)) continue;
    plan.close.push_back(edge.relay);
    if (edge.mux == Topology::kNoMux) continue;
    for (const RelayId& other : closed) {
      if (other.card == edge.relay.card && other.sub == edge.relay.sub && other != edge.relay) {
        plan.open.push_back(other);
      }
    }
  }

  // The net the route makes: every wire, every relay left closed, the route.
  std::vector<size_t> parent(topology.ChannelCount());
  std::iota(parent.begin(), parent.end(), size_t{0});
  const auto join = [&](size_t e) { parent[Root(parent, edges[e].a)] = Root(parent, edges[e].b); };
  for (const auto& [x, y] : topology.layout().wires) parent[Root(parent, x)] = Root(parent, y);
  for (const RelayId& relay : closed) {
    const auto edge = topology.EdgeOf(relay);
    if (edge && std::find(plan.open.begin(), plan.open.end(), relay) == plan.open.end()) {
      join(*edge);
    }
  }
  for (size_t e : plan.route.edges) join(e);
  size_t sources = 0;
  const size_t net = Root(parent, ia);
  for (size_t n = 0; n < topology.ChannelCount(); ++n) {
    if (topology.Channel(n).source && Root(parent, n) == net) ++sources;
  }
  plan.status = sources > 1 ? Status::kSourceConflict : Status::kAvailable;
  if (plan.status != Status::kAvailable) {
    plan.open.clear();
    plan.close.clear();
  }
  return plan;
}

Plan PlanDisconnect(const Topology& topology, const Analysis& analysis, std::string_view a,
                    std::string_view b) {
  Plan plan;
  const Ends ends = FindEnds(topology, a, b);
  if (ends.refused) {
    plan.status = *ends.refused;
    return plan;
  }
  auto route = ClosedBetween(analysis, ends.a, ends.b);
  if (!route) {
    plan.status = Status::kNoPath;
    return plan;
  }
  plan.status = Status::kAvailable;
  plan.route = std::move(*route);
  for (size_t e : plan.route.edges) {
    if (!topology.Edges()[e].wire) plan.open.push_back(topology.Edges()[e].relay);
  }
  return plan;
}

std::string RouteText(const Topology& topology, const Route& route) {
  std::string text;
  for (size_t node : route.nodes) {
    if (!text.empty()) text += "->";
    text += topology.Channel(node).name;
  }
  return text;
}

}  // namespace orvalis::paths
