// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The channel names a rack file gives one card's panel: matrix rows and
// columns, multiplexer channels, and switch poles (shown on the switch's
// bit as "A/B"), each marked when it is a source.
//
// Thread safety: pure functions.
#ifndef ORVALIS_APP_RACK_NAMES_H_
#define ORVALIS_APP_RACK_NAMES_H_

#include <optional>
#include <string>

#include "app/card_panel.h"
#include "paths/rack_layout.h"

namespace orvalis {

// What is known of the unit a panel's card sits in, besides its address:
// its serial number and host name as a search reported them (empty when
// not known), for rack units found by serial or host name.
struct UnitNames {
  std::string serial;
  std::string hostname;
};

// The names of the rack's channels on this card: the card whose bus and
// slot match, on the rack unit that is this unit (by address, and port
// when the rack gives one; or by serial number or host name). Empty when
// the rack does not describe the card.
ChannelNames RackChannelNames(const paths::RackLayout& rack, const PanelCard& card,
                              const UnitNames& unit);

// The name the rack file gives the card at the panel's place (matched as
// RackChannelNames matches it), or nullopt.
std::optional<std::string> RackCardName(const paths::RackLayout& rack, const PanelCard& card,
                                        const UnitNames& unit);

}  // namespace orvalis

#endif  // ORVALIS_APP_RACK_NAMES_H_
