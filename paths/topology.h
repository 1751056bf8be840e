// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack as a graph: its channels are the nodes; each relay that joins
// two named channels (a matrix crosspoint between a row and a column, a
// multiplexer bit between the common and a channel, a switch bit between
// its two poles) and each wire is an edge.
//
// A relay is named by its card, sub-unit and position (RelayId): a matrix
// crosspoint by row and column, a multiplexer or switch bit by its number
// (row 0). Relays of a sub-unit whose terminals are not both named have no
// edge: when found closed they belong to no path.
//
// Thread safety: immutable after construction.
#ifndef PATHS_TOPOLOGY_H_
#define PATHS_TOPOLOGY_H_

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "paths/rack_layout.h"

namespace orvalis::paths {

struct RelayId {
  size_t card = 0;
  uint32_t sub = 0;
  uint32_t row = 0;     // matrix row; 0 for a multiplexer or switch bit
  uint32_t column = 0;  // matrix column, or the bit's number
  auto operator<=>(const RelayId&) const = default;
};

// One sub-unit of the rack's cards, as its channels use it.
struct SubUse {
  size_t card = 0;
  uint32_t sub = 0;
  SubKind kind = SubKind::kSwitch;
  uint32_t max_row = 0;     // matrices: the highest row a channel names
  uint32_t max_number = 0;  // the highest column, multiplexer channel or switch
};

class Topology {
 public:
  static constexpr size_t kNoMux = static_cast<size_t>(-1);
  struct Edge {
    size_t a = 0;
    size_t b = 0;
    bool wire = false;
    RelayId relay;        // for a relay
    size_t mux = kNoMux;  // a multiplexer's bit: its sub-unit's index in Subs()
  };
  // Where an edge leads from one node.
  // 32-bit numbers keep the steps of a node close together in memory: a
  // search walks every one of them.
  struct Step {
    uint32_t edge = 0;
    uint32_t to = 0;
    bool wire = false;
  };

  explicit Topology(RackLayout entry);

  const RackLayout& layout() const { return layout_; }
  size_t ChannelCount() const { return layout_.channels.size(); }
  const ChannelEntry& Channel(size_t node) const { return layout_.channels[node]; }
  std::optional<size_t> Find(std::string_view name) const;
  // The order of channel names: ties between paths go to the smaller.
  size_t Rank(size_t node) const { return rank_[node]; }

  const std::vector<Edge>& Edges() const { return edges_; }
  // The steps from a node, in the order of the channel they lead to.
  const std::vector<Step>& Steps(size_t node) const { return steps_[node]; }
  std::optional<size_t> EdgeOf(const RelayId& relay) const;
  const std::vector<SubUse>& Subs() const { return subs_; }
  // The exclusion groups a channel is in (indexes into layout().exclusions).
  const std::vector<size_t>& GroupsOf(size_t node) const { return groups_[node]; }
  // The multiplexers (indexes into Subs()) whose common a channel is joined
  // to by wires alone, its own common included: a route that came over one
  // of their bits may not leave over another until it takes another relay.
  const std::vector<size_t>& WireMuxes(size_t node) const { return wire_muxes_[node]; }
  // A route search's states: a channel with no multiplexer bit to keep
  // from (state StateBase(node)), or with the bits of WireMuxes(node)[k]
  // barred (StateBase(node) + 1 + k). StateCount() of them in all.
  size_t StateBase(size_t node) const { return state_base_[node]; }
  size_t StateCount() const { return state_base_.back(); }
  size_t NodeOfState(size_t state) const { return state_node_[state]; }

  // "mx/1 crosspoint 1,4" or "mux/2 bit 1".
  std::string RelayText(const RelayId& relay) const;

 private:
  // The channels by name: their ranks and the map.
  void RankChannels();
  // One sub-unit the channels use, and the relays that join its terminals.
  void AddSubunit(size_t card, uint32_t sub, const std::vector<size_t>& members);
  // The channels joined by wires alone to multiplexer commons, and the
  // search's states they make.
  void AddSearchStates();
  void AddEdge(size_t a, size_t b, bool wire, RelayId relay, size_t mux);

  RackLayout layout_;
  std::unordered_map<std::string, size_t> by_name_;
  std::vector<size_t> rank_;
  std::vector<Edge> edges_;
  std::vector<std::vector<Step>> steps_;
  std::map<RelayId, size_t> edge_of_;
  std::vector<SubUse> subs_;
  std::vector<std::vector<size_t>> groups_;
  std::vector<std::vector<size_t>> wire_muxes_;
  std::vector<size_t> state_base_;  // per channel, and the count at the end
  std::vector<size_t> state_node_;
};

}  // namespace orvalis::paths

#endif  // PATHS_TOPOLOGY_H_
