// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/direct_rack.h"

#include "paths/terminal_text.h"
#include "rack/src/messages.h"

namespace sarna {

// Gives a rack on its own units its channel table, and RackFront its default answers for holders
// and changes. DirectRack overrides none of the three, so its callers get these codes and the out
// parameters stay untouched.
uint32_t RackFront::PathHolder(uint32_t, SarnaHolder*) { return SARNA_NOT_SERVED; }
uint32_t RackFront::LastHolder(SarnaHolder*, std::string*) { return SARNA_NO_SUCH_ENTRY; }
uint32_t RackFront::NextChange(uint32_t, SarnaChange*) { return SARNA_NOT_SERVED; }

std::vector<SarnaChannel> ChannelTable(const orvalis::paths::Topology& topology) {
  std::vector<SarnaChannel> table(topology.ChannelCount());
  for (size_t node = 0; node < topology.ChannelCount(); ++node) {
    const auto& c = topology.Channel(node);
    const auto& card = topology.layout().cards[c.card];
    // The rank, not the node number, is the row: a node 0 of rank 2 lands in table[2].
    SarnaChannel& channel = table[topology.Rank(node)];
    channel = SarnaChannel{};
    CopyText(c.name, channel.Name, sizeof channel.Name);
    CopyText(topology.layout().units[card.unit].name, channel.Unit, sizeof channel.Unit);
    CopyText(card.name, channel.Card, sizeof channel.Card);
    channel.Sub = c.sub;
    CopyText(orvalis::paths::TerminalText(c), channel.Terminal, sizeof channel.Terminal);
    channel.Source = c.source ? 1 : 0;
    channel.Configuration = c.configuration ? 1 : 0;
  }
  return table;
}

// rack_ must stay declared before channels_, whose table is built from its topology.
DirectRack::DirectRack(orvalis::paths::RackLayout layout, bool read_only)
    : rack_(std::move(layout), read_only, false, RackContext::Library()),
      channels_(ChannelTable(rack_.topology())) {}

}  // namespace sarna
