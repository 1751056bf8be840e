// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/topology.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

namespace orvalis::paths {

// Builds the lookup tables once, in the Topology constructor, so that later queries only read
// them. Channels are grouped by card and sub-unit, each group yields its relay edges, the wires
// follow, and each edge is entered in the step lists of both its ends. The search states come
// last, since they need the sub-units found on the way. Channels, edges and sub-units refer to one
// another by vector index, so those vectors keep their order once filled.
SubKind KindOf(Terminal terminal) {
  switch (terminal) {
    case Terminal::kRow:
    case Terminal::kColumn:
      return SubKind::kMatrix;
    case Terminal::kCommon:
    case Terminal::kChannel:
      return SubKind::kMux;
    case Terminal::kPoleA:
    case Terminal::kPoleB:
      break;
  }
  return SubKind::kSwitch;
}

// RankChannels has to run before the steps are sorted by rank_, and steps_ and groups_ need their
// full size before edges and exclusions index into them.
Topology::Topology(RackLayout entry) : layout_(std::move(entry)) {
  const size_t n = layout_.channels.size();
  RankChannels();
  steps_.resize(n);
  groups_.resize(n);
  // The channels of each sub-unit, by terminal, give its relays.
  std::map<std::pair<size_t, uint32_t>, std::vector<size_t>> by_sub;
  for (size_t i = 0; i < n; ++i) {
    by_sub[{layout_.channels[i].card, layout_.channels[i].sub}].push_back(i);
  }
  for (const auto& [key, members] : by_sub) AddSubunit(key.first, key.second, members);
  for (const auto& [a, b] : layout_.wires) AddEdge(a, b, true, RelayId{}, kNoMux);
  for (auto& steps : steps_) {
    // Two edges may join the same pair of channels; the lower edge id then goes first. Wires are
    // added after the relays, so a relay precedes a parallel wire.
    std::sort(steps.begin(), steps.end(), [&](const Step& x, const Step& y) {
      return std::tie(rank_[x.to], x.edge) < std::tie(rank_[y.to], y.edge);
    });
  }
  for (size_t g = 0; g < layout_.exclusions.size(); ++g) {
    for (size_t member : layout_.exclusions[g]) groups_[member].push_back(g);
  }
  AddSearchStates();
}

void Topology::RankChannels() {
  const size_t n = layout_.channels.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return layout_.channels[x].name < layout_.channels[y].name;
  });
  rank_.resize(n);
  // Inverts the sorted order: for names C, A, B, order is 1, 2, 0 and rank_ becomes 2, 0, 1.
  for (size_t i = 0; i < n; ++i) rank_[order[i]] = i;
  for (size_t i = 0; i < n; ++i) by_name_.emplace(layout_.channels[i].name, i);
}

void Topology::AddSubunit(size_t card, uint32_t sub, const std::vector<size_t>& members) {
  // The first member decides the kind for the whole sub-unit. The list is never empty, as a group
  // exists only once a channel is put in it.
  SubUse use{.card = card, .sub = sub, .kind = KindOf(layout_.channels[members[0]].terminal)};
  for (size_t x : members) {
    const ChannelEntry& c = layout_.channels[x];
    if (c.terminal == Terminal::kRow) {
      use.max_row = std::max(use.max_row, c.number);
    } else {
      use.max_number = std::max(use.max_number, c.number);
    }
  }
  subs_.push_back(use);
  // Taken after the push, so it is this sub-unit's own index in subs_.
  const size_t mux = use.kind == SubKind::kMux ? subs_.size() - 1 : kNoMux;
  // The terminals each relay joins to: a row's columns, a common's
  // channels, pole a's pole b of the same switch (by number), in the
  // order of the file.
  std::vector<size_t> columns;
  std::vector<size_t> channels;
  std::map<uint32_t, size_t> poles_b;
  for (size_t y : members) {
    const ChannelEntry& c = layout_.channels[y];
    if (c.terminal == Terminal::kColumn) columns.push_back(y);
    if (c.terminal == Terminal::kChannel) channels.push_back(y);
    if (c.terminal == Terminal::kPoleB) poles_b.emplace(c.number, y);
  }
  for (size_t x : members) {
    const ChannelEntry& cx = layout_.channels[x];
    if (cx.terminal == Terminal::kRow) {
      for (size_t y : columns) {
        AddEdge(
            x, y, false,
            RelayId{
                .card = card, .sub = sub, .row = cx.number, .column = layout_.channels[y].number},
            mux);
      }
    } else if (cx.terminal == Terminal::kCommon) {
      for (size_t y : channels) {
        AddEdge(x, y, false,
                RelayId{.card = card, .sub = sub, .row = 0, .column = layout_.channels[y].number},
                mux);
      }
    } else if (cx.terminal == Terminal::kPoleA) {
      // A pole a whose number has no pole b gets no edge.
      if (const auto b = poles_b.find(cx.number); b != poles_b.end()) {
        AddEdge(x, b->second, false,
                RelayId{.card = card, .sub = sub, .row = 0, .column = cx.number}, mux);
      }
    }
  }
}

void Topology::AddSearchStates() {
  const size_t n = layout_.channels.size();
  // The channels joined by wires alone, and the multiplexer commons among
  // them.
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  // Finds the representative of a wired group, halving the path as it climbs so later lookups stay
  // short.
  const auto root = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (const auto& [a, b] : layout_.wires) parent[root(a)] = root(b);
  std::map<size_t, std::vector<size_t>> commons;
  for (size_t i = 0; i < n; ++i) {
    if (layout_.channels[i].terminal != Terminal::kCommon) continue;
    for (size_t m = 0; m < subs_.size(); ++m) {
      if (subs_[m].card == layout_.channels[i].card && subs_[m].sub == layout_.channels[i].sub) {
        commons[root(i)].push_back(m);
      }
    }
  }
  wire_muxes_.resize(n);
  // Runs after all unions, when roots are final; every channel of a wired group gets the same
  // list.
  for (size_t i = 0; i < n; ++i) {
    if (const auto it = commons.find(root(i)); it != commons.end()) wire_muxes_[i] = it->second;
  }
  // Running totals: with 0, 2 and 1 multiplexers on three channels, the bases are 0, 1, 4 and the
  // end 6, and state_node_ reads 0, 1, 1, 1, 2, 2.
  state_base_.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    state_base_[i + 1] = state_base_[i] + 1 + wire_muxes_[i].size();
    state_node_.insert(state_node_.end(), 1 + wire_muxes_[i].size(), i);
  }
}

void Topology::AddEdge(size_t a, size_t b, bool wire, RelayId relay, size_t mux) {
  const size_t id = edges_.size();
  edges_.push_back(Edge{.a = a, .b = b, .wire = wire, .relay = relay, .mux = mux});
  const auto id32 = static_cast<uint32_t>(id);
  steps_[a].push_back(Step{.edge = id32, .to = static_cast<uint32_t>(b), .wire = wire});
  steps_[b].push_back(Step{.edge = id32, .to = static_cast<uint32_t>(a), .wire = wire});
  // Wires all carry the same default RelayId, so they stay out of the relay lookup. For a repeated
  // relay the first edge is kept.
  if (!wire) edge_of_.emplace(relay, id);
}

std::optional<size_t> Topology::Find(std::string_view name) const {
  const auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::optional<size_t> Topology::EdgeOf(const RelayId& relay) const {
  const auto it = edge_of_.find(relay);
  if (it == edge_of_.end()) return std::nullopt;
  return it->second;
}

std::string Topology::RelayText(const RelayId& relay) const {
  // The card index is not checked here; it must be within the layout's cards.
  std::string text = layout_.cards[relay.card].name + "/" + std::to_string(relay.sub);
  if (relay.row != 0) {
    return text + " crosspoint " + std::to_string(relay.row) + "," + std::to_string(relay.column);
  }
  return text + " bit " + std::to_string(relay.column);
}

}  // namespace orvalis::paths
