// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/rack_names.h"

namespace orvalis {
namespace {

// Text is compared exactly, so another spelling of the same address does not match. A rack entry
// with port 0 accepts the card at whatever port it has. A serial or host name that is not known
// matches no entry, not even one whose text is empty too.
bool SameUnit(const paths::UnitEntry& entry, const PanelCard& card, const UnitNames& unit) {
  switch (entry.find) {
    case paths::UnitEntry::Find::kAddress:
      return entry.text == card.address && (entry.port == 0 || entry.port == card.port);
    case paths::UnitEntry::Find::kSerial:
      return !unit.serial.empty() && entry.text == unit.serial;
    case paths::UnitEntry::Find::kHostname:
      return !unit.hostname.empty() && entry.text == unit.hostname;
  }
  return false;
}

// Where a channel shows on the panel; false for a multiplexer's common,
// which has no control of its own.
bool KeyOf(const paths::ChannelEntry& channel, ChannelKey* key) {
  // Written before the terminal is looked at, so the key is half filled when this returns false
  // and must then be dropped.
  key->sub = channel.sub;
  key->index = channel.number;
  switch (channel.terminal) {
    case paths::Terminal::kRow:
      key->axis = ChannelAxis::kRow;
      return true;
    case paths::Terminal::kColumn:
      key->axis = ChannelAxis::kColumn;
      return true;
    case paths::Terminal::kChannel:
      key->axis = ChannelAxis::kChannel;
      return true;
    case paths::Terminal::kPoleA:
    case paths::Terminal::kPoleB:
      // Both poles get the same key, which is what lets RackChannelNames join their names in one
      // label.
      key->axis = ChannelAxis::kBit;
      return true;
    case paths::Terminal::kCommon:
      return false;
  }
  return false;
}

// `entry.unit` indexes the rack's units unchecked, so the layout must hold valid indices.
bool SameCard(const paths::RackLayout& rack, const paths::CardEntry& entry, const PanelCard& card,
              const UnitNames& unit) {
  return entry.bus == card.bus && entry.slot == card.slot &&
         SameUnit(rack.units[entry.unit], card, unit);
}

}  // namespace

std::optional<std::string> RackCardName(const paths::RackLayout& rack, const PanelCard& card,
                                        const UnitNames& unit) {
  // The first match in the rack's order wins.
  for (const paths::CardEntry& entry : rack.cards) {
    if (SameCard(rack, entry, card, unit)) return entry.name;
  }
  return std::nullopt;
}

ChannelNames RackChannelNames(const paths::RackLayout& rack, const PanelCard& card,
                              const UnitNames& unit) {
  ChannelNames names;
  for (const paths::ChannelEntry& channel : rack.channels) {
    if (!SameCard(rack, rack.cards[channel.card], card, unit)) continue;
    ChannelKey key;
    if (!KeyOf(channel, &key)) continue;
    // Makes an empty label the first time a key is seen, so it comes after both skips: a skipped
    // channel leaves no entry.
    ChannelLabel& label = names[key];
    // A switch's two poles share its bit: pole a's name first.
    if (label.name.empty()) {
      label.name = channel.name;
    } else if (channel.terminal == paths::Terminal::kPoleA) {
      // Pole b came first: "OUT" already there and pole a's "IN" give "IN/OUT", the same as in the
      // other order.
      label.name = channel.name + "/" + label.name;
    } else {
      label.name += "/" + channel.name;
    }
    // One source pole marks the whole bit.
    label.source = label.source || channel.source;
  }
  return names;
}

}  // namespace orvalis
