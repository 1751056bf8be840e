// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A rack file's channel names on a card's panel.
#include "app/rack_names.h"

#include <gtest/gtest.h>

#include <string>

#include "paths/rack_file.h"

namespace orvalis {
namespace {

// Cards mx and far both sit at bus 1, slot 4, but on different units, so a match on bus and slot
// alone would mix their channels. LOAD_B is listed before LOAD_A, while the label expected for
// their switch begins with pole a: the order in the file must not decide it.
constexpr char kRack[] = R"(
[units]
bench = { address = "10.77.1.1" }
other = { address = "10.77.1.2:9901" }
rf    = { serial = "RF-2002" }

[cards]
mx  = { unit = "bench", bus = 1, slot = 4 }
sw  = { unit = "bench", bus = 1, slot = 3 }
mux = { unit = "rf", bus = 2, slot = 2 }
far = { unit = "other", bus = 1, slot = 4 }

[channels]
DMM_HI  = { card = "mx", sub = 1, row = 1, source = true }
DUT1    = { card = "mx", sub = 1, column = 1 }
BUS_A   = { card = "mx", sub = 1, column = 4, configuration = true }
LOAD_B  = { card = "sw", sub = 1, switch = 3, pole = "b" }
LOAD_A  = { card = "sw", sub = 1, switch = 3, pole = "a", source = true }
MUX_COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE   = { card = "mux", sub = 2, channel = 1 }
FAR     = { card = "far", sub = 1, row = 2 }
)";

// Flattens the names to one string that is compared whole: row 1 of sub-unit 1, a source named
// DMM_HI, becomes "1:2:1=DMM_HI* ". Entries come in the container's own order, which the expected
// strings rely on.
std::string Show(const ChannelNames& names) {
  std::string text;
  for (const auto& [key, label] : names) {
    // The star follows the whole label, so LOAD_A/LOAD_B* tells that the bit has a source, not
    // which pole it is. The space after each entry is part of the expected strings.
    text += std::to_string(key.sub) + ":" + std::to_string(static_cast<int>(key.axis)) + ":" +
            std::to_string(key.index) + "=" + label.name + (label.source ? "*" : "") + " ";
  }
  return text;
}

TEST(RackNamesTest, EachCardGetsItsOwnChannelsByWhereItSits) {
  const paths::RackLayout rack = paths::ParseRack(kRack, "rack.toml");
  // Axis numbers: 0 bit, 1 channel, 2 row, 3 column.
  const struct {
    const char* what;
    PanelCard card;
    UnitNames unit;
    const char* names;
    // A case that leaves this out expects the card to have no name: value_or below turns a missing
    // name into the same empty string.
    const char* card_name = "";
  } cases[] = {
      {"a matrix: its rows and columns, the source marked",
       {"10.77.1.1", 9900, 1, 4},
       {},
       "1:2:1=DMM_HI* 1:3:1=DUT1 1:3:4=BUS_A ",
       "mx"},
      {"a switch: both poles on its bit, pole a first",
       {"10.77.1.1", 9900, 1, 3},
       {},
       "1:0:3=LOAD_A/LOAD_B* ",
       "sw"},
      {"a multiplexer on a unit found by serial: channels, not the common",
       {"10.77.9.9", 9900, 2, 2},
       {"RF-2002", "rf.local"},
       "2:1:1=SCOPE ",
       "mux"},
      {"the same card where the serial is not known", {"10.77.9.9", 9900, 2, 2}, {}, ""},
      {"a unit whose port the rack gives: another port is another unit",
       {"10.77.1.2", 9900, 1, 4},
       {},
       ""},
      {"the same unit on its port", {"10.77.1.2", 9901, 1, 4}, {}, "1:2:2=FAR ", "far"},
      {"a card the rack does not describe", {"10.77.1.1", 9900, 3, 7}, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(RackChannelNames(rack, c.card, c.unit)), c.names) << c.what;
    // The card's own name in the rack, for a shared rack's holders.
    EXPECT_EQ(RackCardName(rack, c.card, c.unit).value_or(""), c.card_name) << c.what;
  }
}

TEST(RackNamesTest, AUnitFoundByHostName) {
  const paths::RackLayout rack = paths::ParseRack(R"(
[units]
bench = { hostname = "bench-switch.local" }
[cards]
sw = { unit = "bench", bus = 1, slot = 3 }
[channels]
LOAD = { card = "sw", sub = 1, switch = 2, pole = "a" }
)",
                                                  "rack.toml");
  // This address and the serial S1 below stand nowhere in the rack, so the host name alone can
  // link the card to unit bench.
  const PanelCard card{"10.77.1.1", 9900, 1, 3};
  EXPECT_EQ(Show(RackChannelNames(rack, card, {"S1", "bench-switch.local"})), "1:0:2=LOAD ");
  EXPECT_EQ(Show(RackChannelNames(rack, card, {"S1", "other.local"})), "");
}

}  // namespace
}  // namespace orvalis
