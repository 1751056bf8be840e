// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/topology.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

namespace orvalis::paths {

// One terminal settles the kind of its whole sub-unit: the constructor asks about just the first
// channel, so the channels of a sub-unit must agree in kind.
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

// The order of steps matters: rank_ must be filled before the steps are sorted, and steps_ sized
// before AddEdge appends to it.
Topology::Topology(RackLayout entry) : layout_(std::move(entry)) {
  const size_t n = layout_.channels.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return layout_.channels[x].name < layout_.channels[y].name;
  });
  rank_.resize(n);
  // Inverts order. Channels named C, A, B give order 1, 2, 0, and so ranks 2, 0, 1.
  for (size_t i = 0; i < n; ++i) rank_[order[i]] = i;
  // emplace keeps the first index if a name occurs twice.
  for (size_t i = 0; i < n; ++i) by_name_.emplace(layout_.channels[i].name, i);
  steps_.resize(n);
  groups_.resize(n);

  // The channels of each sub-unit, by terminal, give its relays.
  std::map<std::pair<size_t, uint32_t>, std::vector<size_t>> by_sub;
  // The map sorts by card, then sub-unit, which fixes the order of Subs() and of the relays' edge
  // numbers.
  for (size_t i = 0; i < n; ++i) {
    by_sub[{layout_.channels[i].card, layout_.channels[i].sub}].push_back(i);
  }
  for (const auto& [key, members] : by_sub) {
    SubUse use{.card = key.first,
               .sub = key.second,
               .kind = KindOf(layout_.channels[members[0]].terminal)};
    for (size_t x : members) {
      const ChannelEntry& c = layout_.channels[x];
      if (c.terminal == Terminal::kRow) {
        use.max_row = std::max(use.max_row, c.number);
      } else {
        use.max_number = std::max(use.max_number, c.number);
      }
    }
    subs_.push_back(use);
    // Ordered pairs are tried, so a relay is found from one side only: with R a row and C a
    // column, (R, C) gives the edge, while (C, R) and a channel paired with itself are skipped.
    for (size_t x : members) {
      for (size_t y : members) {
        const ChannelEntry& cx = layout_.channels[x];
        const ChannelEntry& cy = layout_.channels[y];
        RelayId relay{.card = key.first, .sub = key.second};
        if (cx.terminal == Terminal::kRow && cy.terminal == Terminal::kColumn) {
          relay.row = cx.number;
          relay.column = cy.number;
        } else if ((cx.terminal == Terminal::kCommon && cy.terminal == Terminal::kChannel) ||
                   (cx.terminal == Terminal::kPoleA && cy.terminal == Terminal::kPoleB &&
                    cx.number == cy.number)) {
          relay.column = cy.number;
        } else {
          continue;
        }
        // use was pushed just above, so size() - 1 is its index in Subs().
        AddEdge(x, y, false, relay, use.kind == SubKind::kMux ? subs_.size() - 1 : kNoMux);
      }
    }
  }
  for (const auto& [a, b] : layout_.wires) AddEdge(a, b, true, RelayId{}, kNoMux);
  for (auto& steps : steps_) {
    // The edge number breaks ties between parallel edges to the same channel: a relay, added
    // before the wires, comes ahead of a wire.
    std::sort(steps.begin(), steps.end(), [&](const Step& x, const Step& y) {
      return std::tie(rank_[x.to], x.edge) < std::tie(rank_[y.to], y.edge);
    });
  }
  for (size_t g = 0; g < layout_.exclusions.size(); ++g) {
    for (size_t member : layout_.exclusions[g]) groups_[member].push_back(g);
  }
}

void Topology::AddEdge(size_t a, size_t b, bool wire, RelayId relay, size_t mux) {
  const size_t id = edges_.size();
  edges_.push_back(Edge{.a = a, .b = b, .wire = wire, .relay = relay, .mux = mux});
  // Step holds 32-bit numbers, so edge and channel counts must fit in them.
  const auto id32 = static_cast<uint32_t>(id);
  steps_[a].push_back(Step{.edge = id32, .to = static_cast<uint32_t>(b), .wire = wire});
  steps_[b].push_back(Step{.edge = id32, .to = static_cast<uint32_t>(a), .wire = wire});
  // Wires are left out: they share the default RelayId, which would otherwise be found as a relay.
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

// The card indexes the layout unchecked, so the relay must name a card of this rack.
std::string Topology::RelayText(const RelayId& relay) const {
  std::string text = layout_.cards[relay.card].name + "/" + std::to_string(relay.sub);
  if (relay.row != 0) {
    return text + " crosspoint " + std::to_string(relay.row) + "," + std::to_string(relay.column);
  }
  return text + " bit " + std::to_string(relay.column);
}

}  // namespace orvalis::paths
