// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/rack_file.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "paths/join.h"

namespace orvalis::paths {
namespace {

constexpr int64_t kMaxNumber = 0xFFFF;
constexpr size_t kMaxName = 63;
constexpr uint64_t kMaxRelays = uint64_t{1} << 20;
// A relay's rated life: mechanical relays are rated for up to a few
// thousand million operations; reed relays for more.
constexpr int64_t kMaxLife = int64_t{1} << 50;

class Reader {
 public:
  explicit Reader(const std::string& file) : file_(file) {}

  [[noreturn]] void Fail(const toml::source_region& where, const std::string& what) const {
    throw RackFileError(file_, where.begin.line, where.begin.column, what);
  }

  const toml::table& Table(const toml::node& node, const std::string& what) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) Fail(node.source(), what + " must be a table");
    return *table;
  }

  // Keys other than the allowed ones are mistakes (a misspelt key would
  // otherwise be ignored silently).
  void OnlyKeys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                const std::string& what) const {
    for (const auto& [key, value] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
        Fail(key.source(), what + ": unknown key \"" + std::string(key.str()) + "\"");
      }
    }
  }

  std::string Text(const toml::node& node, const std::string& what) const {
    const auto* value = node.as_string();
    if (value == nullptr) Fail(node.source(), what + " must be a string");
    if (value->get().empty()) Fail(node.source(), what + " must not be empty");
    return value->get();
  }

  uint32_t Number(const toml::node& node, const std::string& what, int64_t low) const {
    const auto* value = node.as_integer();
    if (value == nullptr) Fail(node.source(), what + " must be an integer");
    if (value->get() < low || value->get() > kMaxNumber) {
      Fail(node.source(),
           what + " must be from " + std::to_string(low) + " to " + std::to_string(kMaxNumber));
    }
    return static_cast<uint32_t>(value->get());
  }

  bool Flag(const toml::node& node, const std::string& what) const {
    const auto* value = node.as_boolean();
    if (value == nullptr) Fail(node.source(), what + " must be true or false");
    return value->get();
  }

  const toml::node& Need(const toml::table& table, std::string_view key,
                         const std::string& what) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) Fail(table.source(), what + ": \"" + std::string(key) + "\" is missing");
    return *node;
  }

  // Channel names stay printable in a path's text ("A->B") and on a command
  // line.
  void CheckName(const toml::key& key, const std::string& what) const {
    if (key.str().size() > kMaxName) {
      Fail(key.source(), what + " \"" + std::string(key.str()) + "\": a name is at most " +
                             std::to_string(kMaxName) + " characters");
    }
    for (const char c : key.str()) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '-';
      if (!ok) {
        Fail(key.source(), what + " \"" + std::string(key.str()) +
                               "\": a name is letters, digits, '_', '.' and '-'");
      }
    }
  }

 private:
  std::string file_;
};

void ReadUnits(const Reader& r, const toml::table& units, RackLayout* rack) {
  for (const auto& [key, value] : units) {
    const std::string what = "unit " + std::string(key.str());
    r.CheckName(key, "unit");
    const toml::table& t = r.Table(value, what);
    r.OnlyKeys(t, {"address", "serial", "hostname"}, what);
    if (t.size() != 1) r.Fail(t.source(), what + ": give one of address, serial or hostname");
    UnitEntry unit{
        .name = std::string(key.str()), .find = UnitEntry::Find::kAddress, .text = "", .port = 0};
    if (const toml::node* address = t.get("address")) {
      const std::string text = r.Text(*address, what + ": address");
      const size_t colon = text.find(':');
      unit.text = text.substr(0, colon);
      if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        const bool digits =
            !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535) {
          r.Fail(address->source(),
                 Join({what, ": the port of \"", text, "\" must be 1 to 65535"}));
        }
        unit.port = static_cast<uint32_t>(std::stoul(port));
      }
      if (unit.text.empty()) r.Fail(address->source(), what + ": the address is empty");
    } else if (const toml::node* serial = t.get("serial")) {
      unit.find = UnitEntry::Find::kSerial;
      unit.text = r.Text(*serial, what + ": serial");
    } else {
      unit.find = UnitEntry::Find::kHostname;
      unit.text = r.Text(*t.get("hostname"), what + ": hostname");
    }
    rack->units.push_back(std::move(unit));
  }
}

void ReadCards(const Reader& r, const toml::table& cards, RackLayout* rack) {
  std::map<std::tuple<size_t, uint32_t, uint32_t>, std::string> places;
  for (const auto& [key, value] : cards) {
    const std::string what = "card " + std::string(key.str());
    r.CheckName(key, "card");
    const toml::table& t = r.Table(value, what);
    r.OnlyKeys(t, {"unit", "bus", "slot", "id", "life"}, what);
    CardEntry card{.name = std::string(key.str()), .unit = 0, .bus = 0, .slot = 0, .id = ""};
    const toml::node& unit = r.Need(t, "unit", what);
    const std::string unit_name = r.Text(unit, what + ": unit");
    const auto found = std::find_if(rack->units.begin(), rack->units.end(),
                                    [&](const UnitEntry& u) { return u.name == unit_name; });
    if (found == rack->units.end()) {
      r.Fail(unit.source(), Join({what, ": unit \"", unit_name, "\" is not in [units]"}));
    }
    card.unit = static_cast<size_t>(found - rack->units.begin());
    card.bus = r.Number(r.Need(t, "bus", what), what + ": bus", 0);
    card.slot = r.Number(r.Need(t, "slot", what), what + ": slot", 0);
    if (const toml::node* id = t.get("id")) card.id = r.Text(*id, what + ": id");
    if (const toml::node* life = t.get("life")) {
      const auto* number = life->as_integer();
      if (number == nullptr || number->get() < 1 || number->get() > kMaxLife) {
        r.Fail(life->source(), what + ": life must be an integer from 1 to " +
                                   std::to_string(kMaxLife) + " (operations of each relay)");
      }
      card.life = static_cast<uint64_t>(number->get());
    }
    const auto [at, fresh] = places.emplace(std::tuple{card.unit, card.bus, card.slot}, card.name);
    if (!fresh) {
      r.Fail(t.source(), what + ": bus " + std::to_string(card.bus) + ", slot " +
                             std::to_string(card.slot) + " is card " + at->second + " already");
    }
    rack->cards.push_back(std::move(card));
  }
}

void ReadChannels(const Reader& r, const toml::table& channels, RackLayout* rack) {
  std::map<std::tuple<size_t, uint32_t, Terminal, uint32_t>, std::string> terminals;
  std::map<std::pair<size_t, uint32_t>, SubKind> kinds;
  for (const auto& [key, value] : channels) {
    const std::string what = "channel " + std::string(key.str());
    r.CheckName(key, "channel");
    const toml::table& t = r.Table(value, what);
    r.OnlyKeys(t,
               {"card", "sub", "row", "column", "common", "channel", "switch", "pole", "source",
                "configuration"},
               what);
    ChannelEntry channel{.name = std::string(key.str())};
    const toml::node& card = r.Need(t, "card", what);
    const std::string card_name = r.Text(card, what + ": card");
    const auto found = std::find_if(rack->cards.begin(), rack->cards.end(),
                                    [&](const CardEntry& c) { return c.name == card_name; });
    if (found == rack->cards.end()) {
      r.Fail(card.source(), Join({what, ": card \"", card_name, "\" is not in [cards]"}));
    }
    channel.card = static_cast<size_t>(found - rack->cards.begin());
    channel.sub = r.Number(r.Need(t, "sub", what), what + ": sub", 1);

    int forms = 0;
    if (const toml::node* row = t.get("row")) {
      ++forms;
      channel.terminal = Terminal::kRow;
      channel.number = r.Number(*row, what + ": row", 1);
    }
    if (const toml::node* column = t.get("column")) {
      ++forms;
      channel.terminal = Terminal::kColumn;
      channel.number = r.Number(*column, what + ": column", 1);
    }
    if (const toml::node* common = t.get("common")) {
      if (!r.Flag(*common, what + ": common")) {
        r.Fail(common->source(), what + ": common can only be true");
      }
      ++forms;
      channel.terminal = Terminal::kCommon;
    }
    if (const toml::node* number = t.get("channel")) {
      ++forms;
      channel.terminal = Terminal::kChannel;
      channel.number = r.Number(*number, what + ": channel", 1);
    }
    const toml::node* pole = t.get("pole");
    if (const toml::node* sw = t.get("switch")) {
      ++forms;
      channel.number = r.Number(*sw, what + ": switch", 1);
      if (pole == nullptr) {
        r.Fail(t.source(), what + ": a switch channel needs pole = \"a\" or \"b\"");
      }
      const std::string side = r.Text(*pole, what + ": pole");
      if (side != "a" && side != "b") {
        r.Fail(pole->source(), what + ": pole must be \"a\" or \"b\"");
      }
      channel.terminal = side == "a" ? Terminal::kPoleA : Terminal::kPoleB;
    } else if (pole != nullptr) {
      r.Fail(pole->source(), what + ": pole goes with switch");
    }
    if (forms != 1) {
      r.Fail(t.source(), what + ": give one of row, column, common, channel or switch");
    }
    if (const toml::node* source = t.get("source")) {
      channel.source = r.Flag(*source, what + ": source");
    }
    if (const toml::node* configuration = t.get("configuration")) {
      channel.configuration = r.Flag(*configuration, what + ": configuration");
    }

    const SubKind kind = KindOf(channel.terminal);
    const auto [k, new_sub] = kinds.emplace(std::pair{channel.card, channel.sub}, kind);
    if (!new_sub && k->second != kind) {
      r.Fail(t.source(), Join({what, ": card ", card_name, " sub ", std::to_string(channel.sub),
                               " is used as another kind of sub-unit by an earlier channel"}));
    }
    const auto [at, fresh] = terminals.emplace(
        std::tuple{channel.card, channel.sub, channel.terminal, channel.number}, channel.name);
    if (!fresh) r.Fail(t.source(), what + ": the same terminal as channel " + at->second);
    rack->channels.push_back(std::move(channel));
  }
}

// A list of channel names, as a wire or an exclusion gives it.
std::vector<size_t> ChannelList(const Reader& r, const toml::node& node, const RackLayout& rack,
                                const std::string& what) {
  const toml::array* list = node.as_array();
  if (list == nullptr) r.Fail(node.source(), what + " must be a list of channel names");
  std::vector<size_t> members;
  for (const toml::node& item : *list) {
    const std::string name = r.Text(item, what + ": a channel name");
    const auto found = std::find_if(rack.channels.begin(), rack.channels.end(),
                                    [&](const ChannelEntry& c) { return c.name == name; });
    if (found == rack.channels.end()) {
      r.Fail(item.source(), Join({what, ": channel \"", name, "\" is not in [channels]"}));
    }
    const auto index = static_cast<size_t>(found - rack.channels.begin());
    if (std::find(members.begin(), members.end(), index) != members.end()) {
      r.Fail(item.source(), Join({what, ": channel \"", name, "\" twice"}));
    }
    members.push_back(index);
  }
  return members;
}

// [states]: each a list of pairs of channels, as connect takes them.
void ReadStates(const Reader& r, const toml::table& states, RackLayout* rack) {
  for (const auto& [key, value] : states) {
    r.CheckName(key, "state");
    const std::string what = "state " + std::string(key.str());
    const toml::array* list = value.as_array();
    if (list == nullptr) {
      r.Fail(value.source(), what + " must be a list of pairs of channels, [[\"A\", \"B\"], ...]");
    }
    StateEntry state{.name = std::string(key.str()),
                     .pairs = {},
                     .line = key.source().begin.line,
                     .column = key.source().begin.column};
    for (const toml::node& pair : *list) {
      const auto ends = ChannelList(r, pair, *rack, what + ": a pair");
      if (ends.size() != 2) r.Fail(pair.source(), what + ": a pair joins two channels");
      state.pairs.push_back(StatePair{.a = ends[0],
                                      .b = ends[1],
                                      .line = pair.source().begin.line,
                                      .column = pair.source().begin.column});
    }
    rack->states.push_back(std::move(state));
  }
}

}  // namespace

RackLayout ParseRack(std::string_view text, const std::string& file) {
  toml::table document;
  try {
    document = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    throw RackFileError(file, e.source().begin.line, e.source().begin.column,
                        std::string(e.description()));
  }
  const Reader r(file);
  r.OnlyKeys(document, {"wires", "exclusions", "units", "cards", "channels", "states", "prefer"},
             "rack");
  RackLayout rack;
  rack.file = file;
  const auto section = [&](const char* name) -> const toml::table& {
    const toml::node* node = document.get(name);
    if (node == nullptr) {
      throw RackFileError(file, 1, 1, std::string("the rack has no [") + name + "] table");
    }
    return r.Table(*node, name);
  };
  ReadUnits(r, section("units"), &rack);
  ReadCards(r, section("cards"), &rack);
  ReadChannels(r, section("channels"), &rack);
  // The graph holds a relay for every row and column named on one matrix:
  // a file naming thousands of each would take gigabytes.
  std::map<std::pair<size_t, uint32_t>, std::pair<uint64_t, uint64_t>> matrix_ends;
  for (const ChannelEntry& c : rack.channels) {
    if (c.terminal == Terminal::kRow) ++matrix_ends[{c.card, c.sub}].first;
    if (c.terminal == Terminal::kColumn) ++matrix_ends[{c.card, c.sub}].second;
  }
  uint64_t relays = 0;
  for (const auto& [sub, ends] : matrix_ends) relays += ends.first * ends.second;
  if (relays > kMaxRelays) {
    r.Fail(section("channels").source(),
           Join({"the channels name ", std::to_string(relays),
                 " crosspoints between them; a rack holds at most ", std::to_string(kMaxRelays)}));
  }
  if (const toml::node* wires = document.get("wires")) {
    const toml::array* list = wires->as_array();
    if (list == nullptr) r.Fail(wires->source(), "wires must be a list of pairs of channels");
    for (const toml::node& wire : *list) {
      const auto ends = ChannelList(r, wire, rack, "a wire");
      if (ends.size() != 2) r.Fail(wire.source(), "a wire joins two channels");
      rack.wires.emplace_back(ends[0], ends[1]);
    }
  }
  if (const toml::node* exclusions = document.get("exclusions")) {
    const toml::array* list = exclusions->as_array();
    if (list == nullptr) {
      r.Fail(exclusions->source(), "exclusions must be a list of lists of channels");
    }
    for (const toml::node& group : *list) {
      auto members = ChannelList(r, group, rack, "an exclusion");
      if (members.size() < 2) r.Fail(group.source(), "an exclusion names two channels or more");
      rack.exclusions.push_back(std::move(members));
    }
  }
  if (const toml::node* states = document.get("states")) {
    ReadStates(r, r.Table(*states, "states"), &rack);
  }
  if (const toml::node* prefer = document.get("prefer")) {
    const std::string word = r.Text(*prefer, "prefer");
    if (word != "names" && word != "least-worn") {
      r.Fail(prefer->source(), "prefer must be \"names\" or \"least-worn\"");
    }
    rack.prefer = word == "least-worn" ? Prefer::kLeastWorn : Prefer::kNames;
  }
  return rack;
}

RackLayout ReadRackFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RackFileError(path, 0, 0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseRack(text.str(), path);
}

}  // namespace orvalis::paths
