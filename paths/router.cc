// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/router.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <queue>
#include <span>
#include <tuple>

#include "paths/join.h"

namespace orvalis::paths {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();

// A search walks states: a channel, and the multiplexer (if any) whose bit
// the route last came over onto that multiplexer's common, wires walked
// since included (Topology::StateBase). From such a state no other bit of
// that multiplexer may be taken: a multiplexer joins its common to one
// channel at a time.
struct Label {
  uint32_t relays = kUnreached;
  uint32_t hops = 0;
  uint64_t wear = 0;    // the operations of its relays, when ties go to the least worn
  size_t pred = kNone;  // a state
  size_t pred_edge = kNone;
  bool done = false;
};

struct Labels {
  std::vector<Label> states;
  const Topology* topology = nullptr;
};

// The multiplexer whose bits are barred in a state, or Topology::kNoMux.
size_t BarredMux(const Topology& topology, size_t state) {
  const size_t node = topology.NodeOfState(state);
  const size_t k = state - topology.StateBase(node);
  return k == 0 ? Topology::kNoMux : topology.WireMuxes(node)[k - 1];
}

// The state a step arrives in from a state whose barred multiplexer is
// `barred`: over a wire that one stays barred; over a multiplexer's bit
// onto its common, that multiplexer is; over any other relay none is.
size_t NextState(const Topology& topology, size_t barred, const Topology::Step& step) {
  if (!step.wire) {
    const size_t mux = topology.Edges()[step.edge].mux;
    const bool onto_common =
        mux != Topology::kNoMux && topology.Channel(step.to).terminal == Terminal::kCommon;
    barred = onto_common ? mux : Topology::kNoMux;
  }
  const size_t base = topology.StateBase(step.to);
  if (barred == Topology::kNoMux) return base;
  const auto& muxes = topology.WireMuxes(step.to);
  return base + 1 +
         static_cast<size_t>(std::find(muxes.begin(), muxes.end(), barred) - muxes.begin());
}

// Calls visit(step, next state) for each step a route may take from a
// state: edge_ok allows it, and it takes no bit of the multiplexer the
// state bars (unless one_bit is off).
template <typename EdgeOk, typename Visit>
void ForEachStep(const Topology& topology, size_t state, bool one_bit, EdgeOk edge_ok,
                 Visit visit) {
  const size_t barred = one_bit ? BarredMux(topology, state) : Topology::kNoMux;
  for (const Topology::Step& step : topology.Steps(topology.NodeOfState(state))) {
    if (barred != Topology::kNoMux && topology.Edges()[step.edge].mux == barred) continue;
    if (!edge_ok(step.edge)) continue;
    const bool plain =
        !one_bit || (barred == Topology::kNoMux &&
                     (step.wire || topology.Edges()[step.edge].mux == Topology::kNoMux));
    visit(step, plain ? topology.StateBase(step.to) : NextState(topology, barred, step));
  }
}

// Shortest routes to `root`: the fewest relays, then the fewest channels,
// then (when `wear` gives each edge its relay's operations) the fewest
// operations; between equals each channel keeps as its predecessor (its next channel
// toward the root) the one whose name comes first, so the route read from
// any channel toward the root is the one whose names, compared in turn
// from that channel, come first. edge_ok says which edges may be taken;
// pass_ok which channels a route may go on through (the root always does;
// every other channel reached is labelled, and left again only when pass_ok
// allows); one_bit keeps a route to one bit of each multiplexer. With a
// goal the search ends once the goal's route is final.
template <typename EdgeOk, typename PassOk>
Labels Search(const Topology& topology, size_t root, EdgeOk edge_ok, PassOk pass_ok,
              size_t goal = kNone, bool one_bit = true, std::span<const uint64_t> wear = {}) {
  Labels labels{.states = std::vector<Label>(topology.StateCount()), .topology = &topology};
  auto& states = labels.states;
  using Key = std::tuple<uint32_t, uint32_t, uint64_t, size_t>;
  std::priority_queue<Key, std::vector<Key>, std::greater<>> queue;
  const size_t start = topology.StateBase(root);
  states[start].relays = 0;
  queue.emplace(0, 0, 0, start);
  // Between two predecessors of one cost: the smaller name, then the state
  // with fewer bits barred.
  const auto before = [&](size_t x, size_t y) {
    return std::pair(topology.Rank(topology.NodeOfState(x)), x) <
           std::pair(topology.Rank(topology.NodeOfState(y)), y);
  };
  while (!queue.empty()) {
    // Plain names, not a structured binding: the step lambda captures them.
    const uint32_t relays = std::get<0>(queue.top());
    const uint32_t hops = std::get<1>(queue.top());
    const uint64_t worn = std::get<2>(queue.top());
    const size_t state = std::get<3>(queue.top());
    queue.pop();
    Label& here = states[state];
    if (here.done || relays != here.relays || hops != here.hops || worn != here.wear) continue;
    here.done = true;
    const size_t node = topology.NodeOfState(state);
    if (node == goal) break;
    if (node != root && !pass_ok(node)) continue;
    ForEachStep(topology, state, one_bit, edge_ok, [&](const Topology::Step& step, size_t to) {
      Label& next = states[to];
      if (next.done) return;
      const uint32_t r = relays + (step.wire ? 0 : 1);
      const uint32_t h = hops + 1;
      const uint64_t w = worn + (wear.empty() ? 0 : wear[step.edge]);
      if (r == next.relays && h == next.hops && w == next.wear) {
        // A tie: the key stays, only the predecessor may change.
        if (before(state, next.pred)) {
          next.pred = state;
          next.pred_edge = step.edge;
        }
        return;
      }
      if (std::tie(r, h, w) > std::tie(next.relays, next.hops, next.wear)) return;
      next.relays = r;
      next.hops = h;
      next.wear = w;
      next.pred = state;
      next.pred_edge = step.edge;
      queue.emplace(r, h, w, to);
    });
  }
  return labels;
}

// Whether a route joins root and goal, by the same rules as Search (the
// shortest is not needed: a plain walk of the states).
template <typename EdgeOk, typename PassOk>
bool Reaches(const Topology& topology, size_t root, size_t goal, EdgeOk edge_ok, PassOk pass_ok,
             bool one_bit = true) {
  std::vector<bool> seen(topology.StateCount(), false);
  std::vector<size_t> stack = {topology.StateBase(root)};
  seen[stack.back()] = true;
  while (!stack.empty()) {
    const size_t state = stack.back();
    stack.pop_back();
    const size_t node = topology.NodeOfState(state);
    if (node == goal) return true;
    if (node != root && !pass_ok(node)) continue;
    ForEachStep(topology, state, one_bit, edge_ok, [&](const Topology::Step&, size_t to) {
      if (seen[to]) return;
      seen[to] = true;
      stack.push_back(to);
    });
  }
  return false;
}

// The best of a channel's states, or kNone when none was reached.
size_t BestState(const Labels& labels, size_t node) {
  const Topology& topology = *labels.topology;
  size_t best = kNone;
  for (size_t s = topology.StateBase(node); s < topology.StateBase(node + 1); ++s) {
    const Label& label = labels.states[s];
    if (label.relays == kUnreached) continue;
    if (best == kNone || std::tie(label.relays, label.hops, label.wear) <
                             std::tie(labels.states[best].relays, labels.states[best].hops,
                                      labels.states[best].wear)) {
      best = s;
    }
  }
  return best;
}

bool Reached(const Labels& labels, size_t node) { return BestState(labels, node) != kNone; }

uint32_t RelaysTo(const Labels& labels, size_t node) {
  return labels.states[BestState(labels, node)].relays;
}

// The route from node to the search's root, in that order.
Route RouteFrom(const Labels& labels, size_t node) {
  Route route;
  for (size_t at = BestState(labels, node); at != kNone; at = labels.states[at].pred) {
    route.nodes.push_back(labels.topology->NodeOfState(at));
    if (labels.states[at].pred_edge != kNone) route.edges.push_back(labels.states[at].pred_edge);
  }
  return route;
}

Route Reversed(Route route) {
  std::reverse(route.nodes.begin(), route.nodes.end());
  std::reverse(route.edges.begin(), route.edges.end());
  return route;
}

// The route from the search's root to node.
Route RouteTo(const Labels& labels, size_t node) { return Reversed(RouteFrom(labels, node)); }

// Whether a route is a chain of distinct channels taking at most one bit of
// each multiplexer. The search keeps to that, but for a chain that comes
// back to a channel it has passed over a relay (two channels wired to a
// multiplexer's common, joined by a relay of their own): such a route is
// never planned.
bool Sound(const Topology& topology, const Route& route) {
  std::set<size_t> nodes(route.nodes.begin(), route.nodes.end());
  if (nodes.size() != route.nodes.size()) return false;
  std::set<size_t> muxes;
  for (size_t e : route.edges) {
    const size_t mux = topology.Edges()[e].mux;
    if (mux != Topology::kNoMux && !muxes.insert(mux).second) return false;
  }
  return true;
}

const std::string& Name(const Topology& topology, size_t node) {
  return topology.Channel(node).name;
}

size_t Root(std::vector<size_t>& parent, size_t x) {
  while (parent[x] != x) x = parent[x] = parent[parent[x]];
  return x;
}

// Two channels of one exclusion that a plan would have in closed paths at
// once: `candidate` (one of those the plan adds) and `other`.
struct Clash {
  size_t candidate = kNone;
  size_t other = kNone;
};

// Whether channels the plan adds to closed paths (the candidates) make
// some exclusion group hold two channels in closed paths, counting the
// busy channels (those whose net carries a closed path) too.
std::optional<Clash> Excluded(const Topology& topology, const Analysis& analysis,
                              std::span<const size_t> candidates) {
  // Most channels are in no exclusion: nothing to count then.
  if (std::all_of(candidates.begin(), candidates.end(),
                  [&](size_t c) { return topology.GroupsOf(c).empty(); })) {
    return std::nullopt;
  }
  std::vector<size_t> unique(candidates.begin(), candidates.end());
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  struct Count {
    uint32_t added = 0;  // candidates not counted busy already
    std::array<size_t, 2> first = {kNone, kNone};
  };
  std::map<size_t, Count> groups;
  for (size_t c : unique) {
    for (size_t g : topology.GroupsOf(c)) {
      Count& count = groups[g];
      if (!analysis.busy[c]) ++count.added;
      if (count.first[0] == kNone) {
        count.first[0] = c;
      } else if (count.first[1] == kNone) {
        count.first[1] = c;
      }
    }
  }
  for (const auto& [g, count] : groups) {
    if (analysis.group_busy[g] + count.added <= 1) continue;
    Clash clash{.candidate = count.first[0], .other = count.first[1]};
    if (clash.other == kNone) {
      for (size_t member : topology.layout().exclusions[g]) {
        if (member != clash.candidate && analysis.busy[member]) {
          clash.other = member;
          break;
        }
      }
    }
    return clash;
  }
  return std::nullopt;
}

std::string ClashText(const Topology& topology, const Analysis& analysis, const Clash& clash) {
  const std::string& c = Name(topology, clash.candidate);
  if (clash.other == kNone) return c + " is in an exclusion whose channels are in closed paths";
  const std::string& o = Name(topology, clash.other);
  if (analysis.busy[clash.other]) {
    return Join({c, " and ", o, " are in one exclusion, and ", o, " is in a closed path"});
  }
  return Join({c, " and ", o, " are in one exclusion"});
}

// The two ends of a connect or disconnect, or the answer that refuses them.
struct Ends {
  size_t a = 0;
  size_t b = 0;
  std::optional<Status> refused;
  std::string why;
};

Ends FindEnds(const Topology& topology, std::string_view a, std::string_view b) {
  const auto ia = topology.Find(a);
  const auto ib = topology.Find(b);
  if (!ia || !ib) {
    std::string why;
    if (!ia && !ib && a != b) {
      why = Join({a, " and ", b, " are not channels of the rack"});
    } else {
      why = Join({!ia ? a : b, " is not a channel of the rack"});
    }
    return Ends{.refused = Status::kUnknownChannel, .why = std::move(why)};
  }
  if (*ia == *ib) {
    return Ends{.refused = Status::kSameChannel,
                .why = Join({a, " is named twice: a path joins two channels"})};
  }
  for (const size_t end : {*ia, *ib}) {
    if (topology.Channel(end).configuration) {
      return Ends{
          .refused = Status::kNotAnEndpoint,
          .why = Join({Name(topology, end), " is a configuration channel: it only builds paths"})};
    }
  }
  return Ends{.a = *ia, .b = *ib, .refused = std::nullopt, .why = ""};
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

// The closed path whose net a channel is in, as text.
std::string PathThrough(const Topology& topology, const Analysis& analysis, size_t node) {
  for (const ClosedPath& path : analysis.paths) {
    if (analysis.net[path.from] == analysis.net[node]) return RouteText(topology, path.route);
  }
  return "";
}

Plan Refuse(Status status, std::string why) {
  Plan plan;
  plan.status = status;
  plan.why = std::move(why);
  return plan;
}

// A connect's rules that hold whatever the relays are: two sources, or
// two ends of one exclusion.
std::optional<Plan> RefusedWhateverTheRelays(const Topology& topology, const Ends& ends,
                                             std::string_view a, std::string_view b) {
  if (topology.Channel(ends.a).source && topology.Channel(ends.b).source) {
    return Refuse(Status::kSourceConflict, Join({a, " and ", b, " are both sources"}));
  }
  const auto& of_b = topology.GroupsOf(ends.b);
  for (size_t g : topology.GroupsOf(ends.a)) {
    if (std::find(of_b.begin(), of_b.end(), g) != of_b.end()) {
      return Refuse(Status::kExcluded, Join({a, " and ", b, " are in one exclusion"}));
    }
  }
  return std::nullopt;
}

// The channels of the nets these channels are in.
std::vector<size_t> ChannelsOfNets(const Analysis& analysis, const std::vector<size_t>& nodes) {
  std::vector<bool> in(analysis.net.size(), false);
  for (size_t node : nodes) in[analysis.net[node]] = true;
  std::vector<size_t> channels;
  for (size_t node = 0; node < analysis.net.size(); ++node) {
    if (in[analysis.net[node]]) channels.push_back(node);
  }
  return channels;
}

// The first two sources among the channels `in` accepts.
template <typename In>
std::vector<size_t> TwoSources(const Topology& topology, In in) {
  std::vector<size_t> sources;
  for (size_t node = 0; node < topology.ChannelCount() && sources.size() < 2; ++node) {
    if (topology.Channel(node).source && in(node)) sources.push_back(node);
  }
  return sources;
}

// The rules of the two ends' nets as the relays are: the path closed
// already (kExists), sources any route would join, exclusions whose other
// channels are in closed paths.
std::optional<Plan> RefusedByTheEndsNets(const Topology& topology, const Analysis& analysis,
                                         const Ends& ends, std::string_view a, std::string_view b) {
  if (auto route = ClosedBetween(analysis, ends.a, ends.b)) {
    Plan plan;
    plan.status = Status::kExists;
    plan.route = std::move(*route);
    plan.why = Join({RouteText(topology, plan.route), " is closed already"});
    return plan;
  }
  const size_t net_a = analysis.net[ends.a];
  const size_t net_b = analysis.net[ends.b];
  const std::vector<size_t> sources = TwoSources(topology, [&](size_t node) {
    return analysis.net[node] == net_a || analysis.net[node] == net_b;
  });
  if (sources.size() > 1) {
    return Refuse(Status::kSourceConflict, Join({"joining ", a, " and ", b, " would put sources ",
                                                 Name(topology, sources[0]), " and ",
                                                 Name(topology, sources[1]), " in one net"}));
  }
  // The channels of the two ends' nets go into closed paths with them.
  if (const auto clash = Excluded(topology, analysis, ChannelsOfNets(analysis, {ends.a, ends.b}))) {
    return Refuse(Status::kExcluded, ClashText(topology, analysis, *clash));
  }
  return std::nullopt;
}

// What a route of a connect may take as the relays are: a multiplexer's
// bit only when no closed path holds another bit of it; a hop only when it
// is a configuration channel not busy whose net holds no endpoint but the
// two ends, and no channel of an exclusion with them.
class Hops {
 public:
  Hops(const Topology& topology, const Analysis& analysis, const Ends& ends)
      : topology_(topology),
        analysis_(analysis),
        ends_(ends),
        busy_mux_(topology.Subs().size(), false),
        on_paths_(topology.Edges().size(), false) {
    const auto& edges = topology.Edges();
    for (const ClosedPath& path : analysis.paths) {
      for (size_t e : path.route.edges) {
        on_paths_[e] = true;
        if (edges[e].mux != Topology::kNoMux) busy_mux_[edges[e].mux] = true;
      }
    }
  }

  // Multiplexer sub-units with a bit on a closed path: their other bits
  // cannot close without opening it.
  bool MuxFree(size_t e) const {
    const Topology::Edge& edge = topology_.Edges()[e];
    return edge.mux == Topology::kNoMux || on_paths_[e] || !busy_mux_[edge.mux];
  }
  bool Configuration(size_t node) const { return topology_.Channel(node).configuration; }
  // A hop's net holds no closed path and no endpoint but the two ends: a
  // route through it joins nothing else.
  bool Unused(size_t node) const {
    return Configuration(node) && !analysis_.busy[node] && Clean(node);
  }
  bool Allowed(size_t node) const {
    return Unused(node) && !Excluded(topology_, analysis_, std::array{node, ends_.a, ends_.b});
  }
  bool Busy(size_t node) const { return analysis_.busy[node]; }

 private:
  bool Clean(size_t node) const {
    const size_t net = analysis_.net[node];
    const uint32_t count = analysis_.net_end_count[net];
    if (count > 2) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t end = analysis_.net_ends[net][i];
      if (end != ends_.a && end != ends_.b) return false;
    }
    return true;
  }

  const Topology& topology_;
  const Analysis& analysis_;
  const Ends& ends_;
  std::vector<bool> busy_mux_;
  std::vector<bool> on_paths_;
};

// The first channel or multiplexer of the best route with the relays all
// open that another closed path takes: why every path is in use.
Plan InUse(const Topology& topology, const Analysis& analysis, const Hops& hops, const Route& best,
           const std::string& why) {
  const auto& edges = topology.Edges();
  for (size_t i = 0; i < best.edges.size(); ++i) {
    const Topology::Edge& edge = edges[best.edges[i]];
    if (!hops.MuxFree(best.edges[i])) {
      const auto& card = topology.layout().cards[edge.relay.card];
      return Refuse(Status::kInUse,
                    Join({why, " multiplexer ", card.name, "/", std::to_string(edge.relay.sub),
                          ", which another closed path uses"}));
    }
    const size_t hop = best.nodes[i + 1];
    if (i + 1 == best.nodes.size() - 1 || hops.Unused(hop)) continue;
    if (hops.Busy(hop)) {
      return Refuse(Status::kInUse, Join({why, " ", Name(topology, hop), ", which ",
                                          PathThrough(topology, analysis, hop), " uses"}));
    }
    return Refuse(Status::kInUse,
                  Join({why, " ", Name(topology, hop),
                        ", which relays closed on no path join to another endpoint"}));
  }
  return Refuse(Status::kInUse, why + " a configuration channel another closed path uses");
}

// Why no route of a connect may be taken: searched again without the
// exclusions, then without the closed paths, then without the
// multiplexers' rule; the first that reaches says which rule every route
// breaks, and what (the channel or multiplexer and the path that has it).
Plan WhyNoRoute(const Topology& topology, const Analysis& analysis, const Hops& hops,
                const Ends& ends, std::string_view a, std::string_view b) {
  const size_t ia = ends.a;
  const size_t ib = ends.b;
  const auto mux_free = [&](size_t e) { return hops.MuxFree(e); };
  const auto unused = [&](size_t node) { return hops.Unused(node); };
  const auto config = [&](size_t node) { return hops.Configuration(node); };
  const auto any_edge = [](size_t) { return true; };
  if (!topology.layout().exclusions.empty() && Reaches(topology, ib, ia, mux_free, unused)) {
    constexpr std::string_view kExcludedHop =
        " passes a channel of an exclusion whose other channels are in closed paths";
    return Refuse(Status::kExcluded, Join({"every path from ", a, " to ", b, kExcludedHop}));
  }
  // Only closed relays make a channel busy or a net unclean.
  const bool any_closed = !analysis.paths.empty() || !analysis.stray.empty();
  if (any_closed && Reaches(topology, ib, ia, any_edge, config)) {
    return InUse(topology, analysis, hops,
                 RouteFrom(Search(topology, ib, any_edge, config, ia), ia),
                 Join({"every path from ", a, " to ", b, " needs"}));
  }
  const bool any_mux = topology.StateCount() > topology.ChannelCount();
  if (any_mux && Reaches(topology, ib, ia, any_edge, config, false)) {
    constexpr std::string_view kTwoBits =
        " takes two bits of one multiplexer, which joins its common to one channel at a time";
    return Refuse(Status::kNoPath, Join({"every route from ", a, " to ", b, kTwoBits}));
  }
  return Refuse(Status::kNoPath, Join({"no relays and wires join ", a, " and ", b}));
}

// The relays a route's connect moves: its relays not closed, and first,
// to open, the other closed bits of the multiplexers it closes a bit on
// (none of them on a path, or the route would not pass).
void AddMoves(const Topology& topology, const std::set<RelayId>& closed, Plan* plan) {
  for (size_t e : plan->route.edges) {
    const Topology::Edge& edge = topology.Edges()[e];
    if (edge.wire || closed.contains(edge.relay)) continue;
    plan->close.push_back(edge.relay);
    if (edge.mux == Topology::kNoMux) continue;
    for (const RelayId& other : closed) {
      if (other.card == edge.relay.card && other.sub == edge.relay.sub && other != edge.relay) {
        plan->open.push_back(other);
      }
    }
  }
}

// Two sources in the net the route makes (every wire, every relay left
// closed, the route): refused.
std::optional<Plan> RefusedSourcesOfTheNewNet(const Topology& topology,
                                              const std::set<RelayId>& closed, const Plan& plan,
                                              const Ends& ends) {
  std::vector<size_t> parent(topology.ChannelCount());
  std::iota(parent.begin(), parent.end(), size_t{0});
  const auto& edges = topology.Edges();
  const auto join = [&](size_t e) { parent[Root(parent, edges[e].a)] = Root(parent, edges[e].b); };
  for (const auto& [x, y] : topology.layout().wires) parent[Root(parent, x)] = Root(parent, y);
  for (const RelayId& relay : closed) {
    const auto edge = topology.EdgeOf(relay);
    if (edge && std::find(plan.open.begin(), plan.open.end(), relay) == plan.open.end()) {
      join(*edge);
    }
  }
  for (size_t e : plan.route.edges) join(e);
  const size_t net = Root(parent, ends.a);
  const std::vector<size_t> sources =
      TwoSources(topology, [&](size_t node) { return Root(parent, node) == net; });
  if (sources.size() < 2) return std::nullopt;
  return Refuse(
      Status::kSourceConflict,
      Join({RouteText(topology, plan.route), " would put sources ", Name(topology, sources[0]),
            " and ", Name(topology, sources[1]), " in one net"}));
}

}  // namespace

std::string_view StatusWord(Status status) { return kStatusWords[static_cast<size_t>(status)]; }

Analysis Analyze(const Topology& topology, const std::set<RelayId>& closed) {
  const auto& edges = topology.Edges();
  const size_t n = topology.ChannelCount();
  std::vector<bool> edge_closed(edges.size(), false);
  std::vector<bool> touched(n, false);
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  for (const auto& [x, y] : topology.layout().wires) parent[Root(parent, x)] = Root(parent, y);
  for (const RelayId& relay : closed) {
    if (const auto edge = topology.EdgeOf(relay)) {
      edge_closed[*edge] = true;
      touched[edges[*edge].a] = touched[edges[*edge].b] = true;
      parent[Root(parent, edges[*edge].a)] = Root(parent, edges[*edge].b);
    }
  }
  Analysis analysis;
  analysis.net.resize(n);
  analysis.busy.assign(n, false);
  analysis.net_end_count.assign(n, 0);
  analysis.net_ends.assign(n, {kNone, kNone});
  for (size_t node = 0; node < n; ++node) {
    const size_t net = analysis.net[node] = Root(parent, node);
    if (topology.Channel(node).configuration) continue;
    uint32_t& count = analysis.net_end_count[net];
    if (count < 2) analysis.net_ends[net][count] = node;
    ++count;
  }
  std::vector<bool> used(edges.size(), false);
  std::vector<size_t> endpoints;
  for (size_t node = 0; node < n; ++node) {
    if (!topology.Channel(node).configuration) endpoints.push_back(node);
  }
  std::sort(endpoints.begin(), endpoints.end(),
            [&](size_t x, size_t y) { return topology.Rank(x) < topology.Rank(y); });
  std::vector<bool> busy_net(n, false);
  for (size_t from : endpoints) {
    if (!touched[from]) continue;
    const auto labels = Search(
        topology, from, [&](size_t e) { return edges[e].wire || edge_closed[e]; },
        [&](size_t node) { return topology.Channel(node).configuration; });
    for (size_t to : endpoints) {
      if (topology.Rank(to) <= topology.Rank(from) || !Reached(labels, to) ||
          RelaysTo(labels, to) == 0) {
        continue;
      }
      ClosedPath path{.from = from, .to = to, .route = RouteTo(labels, to)};
      for (size_t e : path.route.edges) used[e] = true;
      busy_net[analysis.net[from]] = true;
      analysis.paths.push_back(std::move(path));
    }
  }
  for (size_t node = 0; node < n; ++node) analysis.busy[node] = busy_net[analysis.net[node]];
  analysis.group_busy.assign(topology.layout().exclusions.size(), 0);
  for (size_t g = 0; g < topology.layout().exclusions.size(); ++g) {
    for (size_t member : topology.layout().exclusions[g]) {
      if (analysis.busy[member]) ++analysis.group_busy[g];
    }
  }
  for (const RelayId& relay : closed) {
    const auto edge = topology.EdgeOf(relay);
    if (!edge || !used[*edge]) analysis.stray.push_back(relay);
  }
  return analysis;
}

Plan PlanConnect(const Topology& topology, const std::set<RelayId>& closed,
                 const Analysis& analysis, std::string_view a, std::string_view b,
                 std::span<const uint64_t> wear) {
  // First the rules a request breaks whatever the relays are, then those of
  // the relays as they are: the two ends' nets, the routes, the net the
  // route would make.
  const Ends ends = FindEnds(topology, a, b);
  if (ends.refused) return Refuse(*ends.refused, ends.why);
  if (auto refused = RefusedWhateverTheRelays(topology, ends, a, b)) return std::move(*refused);
  if (auto refused = RefusedByTheEndsNets(topology, analysis, ends, a, b)) {
    return std::move(*refused);
  }
  const Hops hops(topology, analysis, ends);
  // Searched from b, so that the route read from a is the one whose names
  // come first from a.
  const auto labels = Search(
      topology, ends.b, [&](size_t e) { return hops.MuxFree(e); },
      [&](size_t node) { return hops.Allowed(node); }, ends.a, true, wear);
  if (!Reached(labels, ends.a)) return WhyNoRoute(topology, analysis, hops, ends, a, b);
  Plan plan;
  plan.route = RouteFrom(labels, ends.a);
  if (!Sound(topology, plan.route)) {
    return Refuse(Status::kNoPath, Join({"the only route from ", a, " to ", b,
                                         " comes back through a channel it has passed"}));
  }
  if (const auto clash = Excluded(topology, analysis, ChannelsOfNets(analysis, plan.route.nodes))) {
    return Refuse(Status::kExcluded, ClashText(topology, analysis, *clash));
  }
  AddMoves(topology, closed, &plan);
  if (auto refused = RefusedSourcesOfTheNewNet(topology, closed, plan, ends)) {
    return std::move(*refused);
  }
  plan.status = Status::kAvailable;
  return plan;
}

Plan PlanDisconnect(const Topology& topology, const std::set<RelayId>& closed,
                    const Analysis& analysis, std::string_view a, std::string_view b) {
  const Ends ends = FindEnds(topology, a, b);
  if (ends.refused) return Refuse(*ends.refused, ends.why);
  auto route = ClosedBetween(analysis, ends.a, ends.b);
  if (!route) return Refuse(Status::kNoPath, Join({"no closed path joins ", a, " and ", b}));
  const auto& edges = topology.Edges();
  const auto self = [&](const ClosedPath& path) {
    return (path.from == ends.a && path.to == ends.b) || (path.from == ends.b && path.to == ends.a);
  };
  // The relays of the other closed paths stay closed.
  std::vector<bool> others(edges.size(), false);
  for (const ClosedPath& path : analysis.paths) {
    if (self(path)) continue;
    for (size_t e : path.route.edges) others[e] = true;
  }
  Plan plan;
  plan.route = std::move(*route);
  for (size_t e : plan.route.edges) {
    if (!edges[e].wire && !others[e]) plan.open.push_back(edges[e].relay);
  }
  // Opened, the path must be gone; else nothing moves (the refusal keeps
  // the route: the path is closed all the same).
  std::set<RelayId> after = closed;
  for (const RelayId& relay : plan.open) after.erase(relay);
  if (!plan.open.empty() && !ClosedBetween(Analyze(topology, after), ends.a, ends.b)) {
    plan.status = Status::kAvailable;
    return plan;
  }
  plan.open.clear();
  plan.status = Status::kInUse;
  std::string shared;
  for (const ClosedPath& path : analysis.paths) {
    if (self(path) || analysis.net[path.from] != analysis.net[ends.a]) continue;
    shared += (shared.empty() ? "" : ", ") + RouteText(topology, path.route);
  }
  if (!shared.empty()) {
    plan.why = Join({RouteText(topology, plan.route),
                     " cannot open without opening other closed paths: ", shared});
    return plan;
  }
  for (const RelayId& relay : analysis.stray) {
    const auto edge = topology.EdgeOf(relay);
    if (!edge || analysis.net[edges[*edge].a] != analysis.net[ends.a]) continue;
    shared += (shared.empty() ? "" : ", ") + topology.RelayText(relay);
  }
  plan.why = Join({a, " and ", b, " stay joined through relays closed on no path: ", shared});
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
