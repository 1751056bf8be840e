// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/channel_table.h"

#include "paths/terminal_text.h"
#include "rack/src/messages.h"

namespace sarna {

// Fills one SarnaChannel per topology node, walking in node order but storing each at its rank, so
// the table comes out sorted with no sort step.
std::vector<SarnaChannel> ChannelTable(const orvalis::paths::Topology& topology) {
  std::vector<SarnaChannel> table(topology.ChannelCount());
  for (size_t node = 0; node < topology.ChannelCount(); ++node) {
    const auto& c = topology.Channel(node);
    const auto& card = topology.layout().cards[c.card];
    // Ranks must be distinct and below ChannelCount(): a shared rank would overwrite one channel
    // and leave another row blank.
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

}  // namespace sarna
