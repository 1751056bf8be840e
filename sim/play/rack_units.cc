// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/play/rack_units.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>

namespace sim::play {
namespace {

namespace paths = orvalis::paths;

// Only a full dotted quad makes inet_pton return 1; a host name or a short form such as "10.1"
// gives false, and UnitsOfRack then picks the address itself.
bool Dotted(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1;
}

// The card type code the unit counts a card under: the number its ID text
// starts with ("40-520" is type 40), else 0.
uint32_t TypeOf(const std::string& id) {
  uint32_t type = 0;
  // At most six digits are read, so the largest result is 999999 and the multiplication cannot
  // overflow. "40-520" goes 4, 40 and stops at the dash; an id that starts with a letter, or an
  // empty one, stays 0.
  for (size_t i = 0; i < id.size() && i < 6 && id[i] >= '0' && id[i] <= '9'; ++i) {
    type = type * 10 + static_cast<uint32_t>(id[i] - '0');
  }
  return type;
}

// What the channels need of one sub-unit: its kind and the largest row,
// column, channel or switch they name.
struct Need {
  paths::SubKind kind = paths::SubKind::kSwitch;
  // Stays 0 until a channel names a row; Design raises it to 1 where a matrix needs it.
  uint32_t rows = 0;
  uint32_t columns = 0;  // also multiplexer channels and switches
};

// Design casts one enum to the other by number. Renumbering either would still compile there and
// give sub-units of the wrong kind, so the build stops here instead.
static_assert(static_cast<uint32_t>(SubKind::kSwitch) ==
                  static_cast<uint32_t>(paths::SubKind::kSwitch) &&
              static_cast<uint32_t>(SubKind::kMux) == static_cast<uint32_t>(paths::SubKind::kMux) &&
              static_cast<uint32_t>(SubKind::kMatrix) ==
                  static_cast<uint32_t>(paths::SubKind::kMatrix));

SubUnitDesign Design(const Need* need, uint32_t settle_us) {
  SubUnitDesign s;
  s.settle_us = settle_us;
  if (need == nullptr) return s;  // a sub-unit no channel uses: an 8-way switch
  // The rack's kinds are numbered as the card library reports them, as the
  // model's are; a matrix has rows, a multiplexer and a switch one.
  s.kind = static_cast<SubKind>(static_cast<uint32_t>(need->kind));
  // A matrix whose channels name only columns has rows == 0 here and still gets one row. The same
  // floor on columns covers a matrix of which only rows are named.
  s.rows = need->kind == paths::SubKind::kMatrix ? std::max(need->rows, 1u) : 1;
  s.columns = std::max(need->columns, 1u);
  return s;
}

// The order of the units in the file (the layout keeps them by name).
std::vector<size_t> FileOrder(const paths::RackLayout& rack) {
  // Indices are sorted, not the units themselves, because CardEntry::unit and RackUnits::entries
  // refer to positions in rack.units.
  std::vector<size_t> order(rack.units.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const paths::TextSpan& x = rack.units[a].where;
    const paths::TextSpan& y = rack.units[b].where;
    return std::pair(x.line, x.column) < std::pair(y.line, y.column);
  });
  return order;
}

// The byte offset of a line and column (columns count characters, as the
// rack reader gives them) in a UTF-8 text.
size_t Offset(std::string_view text, uint32_t line, uint32_t column) {
  size_t at = 0;
  for (uint32_t l = 1; l < line && at < text.size(); ++at) {
    if (text[at] == '\n') ++l;
  }
  // A column past the end of its line stops at the newline, so an edit does not run into the next
  // line. In "éa=", column 3 is offset 3: the two bytes of "é" count as one column, then "a" as
  // one.
  for (uint32_t c = 1; c < column && at < text.size() && text[at] != '\n'; ++c) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

std::string CardIdText(const paths::CardEntry& card) {
  if (card.id.find(',') != std::string::npos) return card.id;
  return (card.id.empty() ? std::string("SIM") : card.id) + ",SIM-" + card.name + ",1.00";
}

// Works in two passes: the channels are first folded into one Need per card and sub-unit, then the
// units are built in file order, which decides the addresses of those that do not bring their own.
RackUnits UnitsOfRack(const paths::RackLayout& rack, const std::string& file,
                      const RackPlay& play) {
  std::map<std::pair<size_t, uint32_t>, Need> needs;  // by card and sub-unit
  for (const paths::ChannelEntry& c : rack.channels) {
    // The first channel of a sub-unit creates its entry and later ones widen it: channels naming
    // rows 2 and 4 and column 7 of a matrix make it 4 by 7. The kind is that of the last channel
    // seen.
    Need& need = needs[{c.card, c.sub}];
    need.kind = paths::KindOf(c.terminal);
    if (c.terminal == paths::Terminal::kRow) {
      need.rows = std::max(need.rows, c.number);
    } else {
      need.columns = std::max(need.columns, c.number);
    }
  }
  const std::string rack_name = std::filesystem::path(file).filename().string();
  RackUnits result;
  result.host.udp_port = HostConfig{}.udp_port;
  std::string previous;
  for (const size_t index : FileOrder(rack)) {
    const paths::UnitEntry& entry = rack.units[index];
    UnitConfig unit;
    const bool dotted = entry.find == paths::UnitEntry::Find::kAddress && Dotted(entry.text);
    unit.address = dotted             ? entry.text
                   : previous.empty() ? NextAddress(play.first_address, 0)
                                      : NextAddress(previous, 1);
    previous = unit.address;
    // Port 0 stands for a rack entry without a port, and the unit keeps UnitConfig's default.
    if (entry.port != 0) unit.session_port = static_cast<uint16_t>(entry.port);
    unit.identity.serial = "SIM-" + entry.name;
    unit.identity.hostname = entry.name;
    // The text the rack finds the unit by replaces the made-up one, so that a program looking for
    // that serial or host name meets it.
    if (entry.find == paths::UnitEntry::Find::kSerial) unit.identity.serial = entry.text;
    if (entry.find == paths::UnitEntry::Find::kHostname) unit.identity.hostname = entry.text;
    unit.identity.description = "Simulated unit " + entry.name + " of " + rack_name;
    unit.info = "Unit " + entry.name + " of " + rack_name + ", simulated";
    unit.cards.clear();
    for (size_t c = 0; c < rack.cards.size(); ++c) {
      const paths::CardEntry& card = rack.cards[c];
      // card.unit is an index into rack.units, so it is compared with the layout index and not
      // with the position in the file.
      if (card.unit != index) continue;
      CardDesign design{
          .type = TypeOf(card.id), .bus = card.bus, .slot = card.slot, .id = CardIdText(card)};
      uint32_t subs = 0;
      // The highest sub-unit number in use sets how many are made. Channels on 1 and 3 give three
      // outputs, the second being Design's default, because an output's place in the vector is its
      // sub-unit number less one.
      for (const auto& [key, need] : needs) {
        if (key.first == c) subs = std::max(subs, key.second);
      }
      for (uint32_t sub = 1; sub <= subs; ++sub) {
        const auto found = needs.find({c, sub});
        design.outputs.push_back(
            Design(found == needs.end() ? nullptr : &found->second, play.settle_us));
      }
      unit.cards.push_back(std::move(design));
    }
    // Addresses are compared without their ports, so two units at one address are refused even on
    // different ports. A chosen address can also meet one written later in the file, which is why
    // each new unit is checked against those before it.
    for (size_t other = 0; other < result.host.units.size(); ++other) {
      if (result.host.units[other].address == unit.address) {
        throw std::runtime_error("units " + rack.units[result.entries[other]].name + " and " +
                                 entry.name + " would both play at " + unit.address +
                                 ": one unit per address");
      }
    }
    // Both vectors grow together: host.units[i] and entries[i] must describe the same unit, since
    // PointedRack and RackLines look up the rack entry through that index.
    result.host.units.push_back(std::move(unit));
    result.entries.push_back(index);
  }
  return result;
}

std::string PointedRack(std::string_view text, const paths::RackLayout& rack,
                        const RackUnits& units, const std::vector<UnitEndpoints>& endpoints) {
  struct Edit {
    size_t from, to;
    std::string with;
  };
  std::vector<Edit> edits;
  // Endpoints are matched to units by position, so they must come in the order of units.host;
  // units beyond the shorter list keep their text.
  for (size_t i = 0; i < units.entries.size() && i < endpoints.size(); ++i) {
    const paths::TextSpan& at = rack.units[units.entries[i]].where;
    // The offsets are all taken from the unedited text, and the end is exclusive. The span is
    // replaced whole, key and value together, so `serial = "X1"` can become an `address` line.
    edits.push_back({Offset(text, at.line, at.column), Offset(text, at.end_line, at.end_column),
                     "address = \"" + endpoints[i].address + ":" +
                         std::to_string(endpoints[i].session_port) + "\""});
  }
  // From the end, so that each edit leaves the offsets before it as they are.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.from > b.from; });
  std::string result(text);
  for (const Edit& e : edits) result.replace(e.from, e.to - e.from, e.with);
  return result;
}

std::vector<std::string> RackLines(const paths::RackLayout& rack, const RackUnits& units,
                                   const std::vector<UnitEndpoints>& endpoints) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < units.entries.size() && i < endpoints.size(); ++i) {
    const paths::UnitEntry& entry = rack.units[units.entries[i]];
    std::string line =
        "unit " + entry.name + " at " + endpoints[i].address + ":" +
        std::to_string(endpoints[i].session_port) + " (the rack's " +
        (entry.find == paths::UnitEntry::Find::kSerial     ? "serial "
         : entry.find == paths::UnitEntry::Find::kHostname ? "host name "
                                                           : "address ") +
        entry.text + (entry.port != 0 ? std::string(":").append(std::to_string(entry.port)) : "") +
        "): ";
    bool first = true;
    for (const paths::CardEntry& card : rack.cards) {
      if (card.unit != units.entries[i]) continue;
      if (!first) line += ", ";
      line += card.name;
      line += ' ';
      line += std::to_string(card.bus);
      line += '.';
      line += std::to_string(card.slot);
      line += " \"";
      line += CardIdText(card);
      line += '"';
      first = false;
    }
    // Still true after the loop means that no card of the rack belongs to this unit.
    if (first) line += "no cards";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace sim::play
