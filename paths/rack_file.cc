// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/rack_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <system_error>
#include <tuple>

#include "paths/join.h"
#include "paths/rack_file_ascii.h"
#include "paths/service_address.h"
#include "paths/toml_parser.h"

namespace orvalis::paths {
namespace {

// Turns a rack description in TOML into a RackLayout, or throws RackFileError with the place and
// the reason of the first mistake met. ReadRackFile loads the bytes, ParseRack wraps them in an
// AsciiRackText, and ParseAsciiRack parses that text and walks the document. The tables are read
// in the order units, cards, channels, because each refers by name to the one before; Names
// carries the name-to-index maps from one step to the next. Wires, exclusions and states come
// last, since they refer to channels. A Reader does the type and range checks and maps the
// parser's places back to columns in the file.
constexpr int64_t kMaxNumber = 0xFFFF;
constexpr size_t kMaxName = 63;
// This is 1,048,576. The limit is inclusive: 1024 rows by 1024 columns on one matrix just fit, and
// one more column is refused.
constexpr uint64_t kMaxRelays = uint64_t{1} << 20;
// A relay's rated life: mechanical relays are rated for up to a few
// thousand million operations; reed relays for more.
constexpr int64_t kMaxLife = int64_t{1} << 50;
// Every pair of every state is planned when the rack opens, each against
// the pairs before it: a bench's states hold a few pairs each.
constexpr size_t kMaxStatePairs = 256;
// This bound counts over the whole file, so four states of 256 pairs each use it up.
constexpr size_t kMaxAllStatePairs = 1024;

// Reads the parsed document. The parser's places are in the text it was
// given; each is mapped back to the file's.
class Reader {
 public:
  // The file name is copied but the text is held by reference, so the AsciiRackText must outlive
  // the Reader.
  Reader(const std::string& file, const AsciiRackText& ascii) : file_(file), ascii_(ascii) {}

  // The line and column in the file of a place the parser names.
  std::pair<uint32_t, uint32_t> At(const toml::source_position& where) const {
    // Only the column is translated; the parser's line number is used as it stands.
    return {where.line, ascii_.ColumnInFile(where.line, where.column)};
  }

  // Never returns, which is what lets callers test a pointer, call Fail, and then dereference the
  // pointer without an else branch.
  [[noreturn]] void Fail(const toml::source_region& where, const std::string& what) const {
    const auto [line, column] = At(where.begin);
    throw RackFileError(file_, line, column, what);
  }

  // The reference points into the parsed document and is good only as long as that document lives.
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
      // The search is linear, which suits lists of a few keys. The error is placed at the key
      // itself, not at its table.
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
        Fail(key.source(), what + ": unknown key \"" + std::string(key.str()) + "\"");
      }
    }
  }

  std::string Text(const toml::node& node, const std::string& what) const {
    const auto* value = node.as_string();
    if (value == nullptr) Fail(node.source(), what + " must be a string");
    // An empty string is refused here, so callers get at least one character and need no check of
    // their own.
    if (value->get().empty()) Fail(node.source(), what + " must not be empty");
    return value->get();
  }

  uint32_t Number(const toml::node& node, const std::string& what, int64_t low) const {
    // No conversion takes place: 1.0 and "1" are refused just as a missing number would be,
    // because neither is a TOML integer.
    const auto* value = node.as_integer();
    if (value == nullptr) Fail(node.source(), what + " must be an integer");
    if (value->get() < low || value->get() > kMaxNumber) {
      Fail(node.source(),
           what + " must be from " + std::to_string(low) + " to " + std::to_string(kMaxNumber));
    }
    // The cast loses nothing: the value is at most 65535, and the callers here pass 0 or 1 as the
    // lower bound, so it is not negative.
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
    // An absent key has no place of its own, so the error points at the table that should hold it.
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
      // Written as explicit ranges, the test does not depend on the locale, and a byte above 0x7F
      // fails whether char is signed or not. Spaces and '>' are refused too.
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
  // Not owned; see the constructor.
  const AsciiRackText& ascii_;
};

// The indexes of names already read, so that a name is found in one look.
struct Names {
  // Each map gives an entry's position in the vector of the same name in RackLayout. Positions
  // stay right while those vectors grow, where pointers to their elements would not.
  std::map<std::string, size_t, std::less<>> units;
  std::map<std::string, size_t, std::less<>> cards;
  std::map<std::string, size_t, std::less<>> channels;
};

// Fills names->units, which ReadCards needs. toml++ keeps a table's keys sorted, so units get
// their indexes in order of name and not of their place in the file.
void ReadUnits(const Reader& r, const toml::table& units, RackLayout* rack, Names* names) {
  for (const auto& [key, value] : units) {
    const std::string what = "unit " + std::string(key.str());
    r.CheckName(key, "unit");
    const toml::table& t = r.Table(value, what);
    r.OnlyKeys(t, {"address", "serial", "hostname"}, what);
    // Together with OnlyKeys this proves that exactly one of the three keys is present. The last
    // branch below relies on it when it dereferences "hostname" without a test.
    if (t.size() != 1) r.Fail(t.source(), what + ": give one of address, serial or hostname");
    UnitEntry unit{.name = std::string(key.str()),
                   .find = UnitEntry::Find::kAddress,
                   .text = "",
                   .port = 0,
                   .where = {}};
    // The one key the table holds, and its value.
    for (const auto& [where_key, where_value] : t) {
      // The recorded range runs from the start of the key to the end of its value, so it covers
      // the whole setting. The loop body runs once, as the table's size was checked above.
      const auto [line, column] = r.At(where_key.source().begin);
      const auto [end_line, end_column] = r.At(where_value.source().end);
      unit.where = {line, column, end_line, end_column};
    }
    if (const toml::node* address = t.get("address")) {
      const std::string text = r.Text(*address, what + ": address");
      const size_t colon = text.find(':');
      unit.text = text.substr(0, colon);
      if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        // Five digits at most keep std::stoul from throwing: the largest value it can see is
        // 99999, which the range test then refuses. The length and digit tests must therefore come
        // before the conversion.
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
    // The index is taken before push_back, so it is the position the unit is about to get. The
    // name must also be copied here, before the unit is moved from.
    names->units.emplace(unit.name, rack->units.size());
    rack->units.push_back(std::move(unit));
  }
}

void ReadCards(const Reader& r, const toml::table& cards, RackLayout* rack, Names* names) {
  // Who sits where, keyed by unit index, bus and slot, so that two cards cannot claim one place.
  // The value is the card's name, for the error message.
  std::map<std::tuple<size_t, uint32_t, uint32_t>, std::string> places;
  for (const auto& [key, value] : cards) {
    const std::string what = "card " + std::string(key.str());
    r.CheckName(key, "card");
    const toml::table& t = r.Table(value, what);
    r.OnlyKeys(t, {"unit", "bus", "slot", "id", "life"}, what);
    CardEntry card{.name = std::string(key.str()),
                   .unit = 0,
                   .bus = 0,
                   .slot = 0,
                   .id = "",
                   .life = 0,
                   .line = key.source().begin.line,
                   .column = r.At(key.source().begin).second};
    const toml::node& unit = r.Need(t, "unit", what);
    const std::string unit_name = r.Text(unit, what + ": unit");
    const auto found = names->units.find(unit_name);
    if (found == names->units.end()) {
      r.Fail(unit.source(), Join({what, ": unit \"", unit_name, "\" is not in [units]"}));
    }
    // From here on the card refers to its unit by index into rack->units, and the name is no
    // longer needed.
    card.unit = found->second;
    card.bus = r.Number(r.Need(t, "bus", what), what + ": bus", 0);
    card.slot = r.Number(r.Need(t, "slot", what), what + ": slot", 0);
    if (const toml::node* id = t.get("id")) card.id = r.Text(*id, what + ": id");
    if (const toml::node* life = t.get("life")) {
      const auto* number = life->as_integer();
      // The upper bound is not kMaxNumber, so Number cannot be used. As the least accepted life is
      // 1, a stored 0 can only mean that the file gave none.
      if (number == nullptr || number->get() < 1 || number->get() > kMaxLife) {
        r.Fail(life->source(), what + ": life must be an integer from 1 to " +
                                   std::to_string(kMaxLife) + " (operations of each relay)");
      }
      card.life = static_cast<uint64_t>(number->get());
    }
    // When the place is taken, emplace inserts nothing and returns the earlier entry, so
    // at->second names the card already there.
    const auto [at, fresh] = places.emplace(std::tuple{card.unit, card.bus, card.slot}, card.name);
    if (!fresh) {
      r.Fail(t.source(), what + ": bus " + std::to_string(card.bus) + ", slot " +
                             std::to_string(card.slot) + " is card " + at->second + " already");
    }
    names->cards.emplace(card.name, rack->cards.size());
    rack->cards.push_back(std::move(card));
  }
}

// A channel's terminal: exactly one of row, column, common, channel or
// switch (with its pole).
void ReadTerminal(const Reader& r, const toml::table& t, const std::string& what,
                  ChannelEntry* channel) {
  // Counts the kinds of terminal given. Each block may overwrite what an earlier one stored, which
  // does no harm, because any count but one is refused at the end: row = 1 with column = 2 counts
  // two.
  int forms = 0;
  if (const toml::node* row = t.get("row")) {
    ++forms;
    channel->terminal = Terminal::kRow;
    channel->number = r.Number(*row, what + ": row", 1);
  }
  if (const toml::node* column = t.get("column")) {
    ++forms;
    channel->terminal = Terminal::kColumn;
    channel->number = r.Number(*column, what + ": column", 1);
  }
  if (const toml::node* common = t.get("common")) {
    // common = false is refused, not treated as absent. A common carries no number, so
    // channel->number keeps its default.
    if (!r.Flag(*common, what + ": common")) {
      r.Fail(common->source(), what + ": common can only be true");
    }
    ++forms;
    channel->terminal = Terminal::kCommon;
  }
  if (const toml::node* number = t.get("channel")) {
    ++forms;
    channel->terminal = Terminal::kChannel;
    channel->number = r.Number(*number, what + ": channel", 1);
  }
  // Looked up before the switch so that a pole without a switch can be refused as well; it would
  // otherwise have no effect.
  const toml::node* pole = t.get("pole");
  if (const toml::node* sw = t.get("switch")) {
    ++forms;
    channel->number = r.Number(*sw, what + ": switch", 1);
    if (pole == nullptr) {
      r.Fail(t.source(), what + ": a switch channel needs pole = \"a\" or \"b\"");
    }
    const std::string side = r.Text(*pole, what + ": pole");
    if (side != "a" && side != "b") {
      r.Fail(pole->source(), what + ": pole must be \"a\" or \"b\"");
    }
    // The two poles of one switch are different terminals: switch 3 pole "a" and switch 3 pole "b"
    // can be two channels.
    channel->terminal = side == "a" ? Terminal::kPoleA : Terminal::kPoleB;
  } else if (pole != nullptr) {
    r.Fail(pole->source(), what + ": pole goes with switch");
  }
  // Catches both none and several. A pole alone has failed already, so it never reaches this
  // count.
  if (forms != 1) {
    r.Fail(t.source(), what + ": give one of row, column, common, channel or switch");
  }
}

// One channel of [channels]: its card and sub-unit, its terminal and roles.
ChannelEntry ReadChannel(const Reader& r, const toml::key& key, const toml::node& value,
                         const Names& names) {
  const std::string what = "channel " + std::string(key.str());
  r.CheckName(key, "channel");
  const toml::table& t = r.Table(value, what);
  r.OnlyKeys(t,
             {"card", "sub", "row", "column", "common", "channel", "switch", "pole", "source",
              "configuration"},
             what);
  ChannelEntry channel{.name = std::string(key.str()),
                       .line = key.source().begin.line,
                       .column = r.At(key.source().begin).second};
  const toml::node& card = r.Need(t, "card", what);
  const std::string card_name = r.Text(card, what + ": card");
  // The cards must have been read by now; a channel naming a card not in the map is refused at the
  // value of its "card" key.
  const auto found = names.cards.find(card_name);
  if (found == names.cards.end()) {
    r.Fail(card.source(), Join({what, ": card \"", card_name, "\" is not in [cards]"}));
  }
  channel.card = found->second;
  // Sub-units, like rows, columns, channels and switches, count from 1, while bus and slot count
  // from 0.
  channel.sub = r.Number(r.Need(t, "sub", what), what + ": sub", 1);
  ReadTerminal(r, t, what, &channel);
  if (const toml::node* source = t.get("source")) {
    channel.source = r.Flag(*source, what + ": source");
  }
  if (const toml::node* configuration = t.get("configuration")) {
    channel.configuration = r.Flag(*configuration, what + ": configuration");
  }
  return channel;
}

void ReadChannels(const Reader& r, const toml::table& channels, RackLayout* rack, Names* names) {
  // The channel that holds each terminal, keyed by card, sub-unit, terminal and number. Commons
  // all carry the same default number, so a second common on one sub-unit collides with the first,
  // as it should.
  std::map<std::tuple<size_t, uint32_t, Terminal, uint32_t>, std::string> terminals;
  // The kind each sub-unit of a card was given by the first channel read on it; later channels
  // must agree.
  std::map<std::pair<size_t, uint32_t>, SubKind> kinds;
  for (const auto& [key, value] : channels) {
    ChannelEntry channel = ReadChannel(r, key, value, *names);
    const std::string what = "channel " + channel.name;
    // The dereference needs no test, because ReadChannel has already failed if the value is not a
    // table.
    const toml::table& t = *value.as_table();
    // One sub-unit is of one kind, and one terminal is one channel's.
    const SubKind kind = KindOf(channel.terminal);
    const auto [k, new_sub] = kinds.emplace(std::pair{channel.card, channel.sub}, kind);
    if (!new_sub && k->second != kind) {
      r.Fail(t.source(), Join({what, ": card ", rack->cards[channel.card].name, " sub ",
                               std::to_string(channel.sub),
                               " is used as another kind of sub-unit by an earlier channel"}));
    }
    const auto [at, fresh] = terminals.emplace(
        std::tuple{channel.card, channel.sub, channel.terminal, channel.number}, channel.name);
    if (!fresh) r.Fail(t.source(), what + ": the same terminal as channel " + at->second);
    names->channels.emplace(channel.name, rack->channels.size());
    rack->channels.push_back(std::move(channel));
  }
}

// The [station] table: how a station service shares the rack.
void ReadStation(const Reader& r, const toml::table& t, StationSettings* station) {
  // Every key is optional. One that is absent leaves the field as StationSettings had it.
  const std::string what = "station";
  r.OnlyKeys(t, {"service", "token-file", "tls-ca", "exclusive", "break", "lease-ttl", "orphans"},
             what);
  if (const toml::node* service = t.get("service")) {
    station->service = r.Text(*service, what + ": service");
    std::string why;
    // The address is parsed only to check it; the layout keeps the text as written.
    if (!ParseServiceAddress(station->service, &why)) r.Fail(service->source(), what + ": " + why);
  }
  if (const toml::node* token = t.get("token-file")) {
    station->token_file = r.Text(*token, what + ": token-file");
  }
  if (const toml::node* ca = t.get("tls-ca")) {
    station->tls_ca = r.Text(*ca, what + ": tls-ca");
  }
  if (const toml::node* exclusive = t.get("exclusive")) {
    station->exclusive = r.Flag(*exclusive, what + ": exclusive");
  }
  if (const toml::node* allow = t.get("break")) {
    station->allow_break = r.Flag(*allow, what + ": break");
  }
  if (const toml::node* ttl = t.get("lease-ttl")) {
    // toml++ converts a whole number here, so lease-ttl = 5 is accepted as well as 5.0.
    const std::optional<double> seconds = ttl->value<double>();
    // The range is tested in the negated form because TOML allows nan: every comparison with it is
    // false, so the negation refuses it.
    if (!seconds || !(*seconds >= 0.1 && *seconds <= 3600)) {
      r.Fail(ttl->source(), what + ": lease-ttl must be a number of seconds from 0.1 to 3600");
    }
    // Seconds become milliseconds: 0.1 gives 100 and 3600 gives 3600000, which fits 32 bits.
    // Rounding matters, since a product a hair under a whole number would lose a millisecond if
    // truncated.
    station->lease_ttl_ms = static_cast<uint32_t>(std::lround(*seconds * 1000));
  }
  if (const toml::node* orphans = t.get("orphans")) {
    const std::string how = r.Text(*orphans, what + ": orphans");
    if (how != "open" && how != "keep") {
      r.Fail(orphans->source(), what + ": orphans must be \"open\" or \"keep\"");
    }
    station->keep_orphans = how == "keep";
  }
}

// A list of channel names, as a wire or an exclusion gives it.
std::vector<size_t> ChannelList(const Reader& r, const toml::node& node, const Names& names,
                                const std::string& what) {
  // Shared by wires, exclusions and pairs of states. It keeps the order of the list but sets no
  // length, so each caller checks the size it needs.
  const toml::array* list = node.as_array();
  if (list == nullptr) r.Fail(node.source(), what + " must be a list of channel names");
  std::vector<size_t> members;
  std::map<size_t, bool> seen;
  for (const toml::node& item : *list) {
    const std::string name = r.Text(item, what + ": a channel name");
    const auto found = names.channels.find(name);
    if (found == names.channels.end()) {
      r.Fail(item.source(), Join({what, ": channel \"", name, "\" is not in [channels]"}));
    }
    // Duplicates are found by index: ["A", "B", "A"] fails at the third item. A wire or a pair
    // from a channel to itself is refused by this same test.
    if (!seen.emplace(found->second, true).second) {
      r.Fail(item.source(), Join({what, ": channel \"", name, "\" twice"}));
    }
    members.push_back(found->second);
  }
  return members;
}

// [states]: each a list of pairs of channels, as connect takes them.
void ReadStates(const Reader& r, const toml::table& states, const Names& names, RackLayout* rack) {
  // Runs on across the states and is not reset for each.
  size_t all_pairs = 0;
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
                     .column = r.At(key.source().begin).second};
    for (const toml::node& pair : *list) {
      // Both limits are tested before the pair is read, so the error points at the first pair too
      // many, the 257th of a state, and no work is spent on it. A state with an empty list passes.
      if (state.pairs.size() == kMaxStatePairs) {
        r.Fail(pair.source(),
               what + ": a state joins at most " + std::to_string(kMaxStatePairs) + " pairs");
      }
      if (all_pairs == kMaxAllStatePairs) {
        r.Fail(pair.source(),
               "the states join at most " + std::to_string(kMaxAllStatePairs) + " pairs in all");
      }
      ++all_pairs;
      const auto ends = ChannelList(r, pair, names, what + ": a pair");
      if (ends.size() != 2) r.Fail(pair.source(), what + ": a pair joins two channels");
      state.pairs.push_back(StatePair{.a = ends[0],
                                      .b = ends[1],
                                      .line = pair.source().begin.line,
                                      .column = r.At(pair.source().begin).second});
    }
    rack->states.push_back(std::move(state));
  }
}

}  // namespace

RackLayout ParseRack(std::string_view text, const std::string& file) {
  // The temporary lives until the call returns, which covers the Reader that refers to it.
  return ParseAsciiRack(AsciiRackText(text, file), file);
}

RackLayout ParseAsciiRack(const AsciiRackText& ascii, const std::string& file) {
  const Reader r(file, ascii);
  toml::table document;
  try {
    document = toml::parse(ascii.text(), file);
  } catch (const toml::parse_error& e) {
    // The parser may name the place after a line end it has read (a string
    // or a table's name left open): that is the line's end.
    const toml::source_position& where = e.source().begin;
    const uint32_t column =
        std::min(ascii.ColumnInFile(where.line, where.column), ascii.LineEndInFile(where.line));
    throw RackFileError(file, where.line, column, std::string(e.description()));
  }
  // Checked before any section is read, so a misspelt table name is reported as unknown and not as
  // a missing section.
  r.OnlyKeys(document,
             {"wires", "exclusions", "units", "cards", "channels", "station", "states", "prefer"},
             "rack");
  RackLayout rack;
  rack.file = file;
  Names names;
  const auto section = [&](const char* name) -> const toml::table& {
    const toml::node* node = document.get(name);
    if (node == nullptr) {
      throw RackFileError(file, 1, 1, std::string("the rack has no [") + name + "] table");
    }
    return r.Table(*node, name);
  };
  if (const toml::node* station = document.get("station")) {
    ReadStation(r, r.Table(*station, "station"), &rack.station);
  }
  // These three calls must stay in this order: each looks names up in the map the one before has
  // filled.
  ReadUnits(r, section("units"), &rack, &names);
  ReadCards(r, section("cards"), &rack, &names);
  ReadChannels(r, section("channels"), &rack, &names);
  // The graph holds a relay for every row and column named on one matrix:
  // a file naming thousands of each would take gigabytes.
  std::map<std::pair<size_t, uint32_t>, std::pair<uint64_t, uint64_t>> matrix_ends;
  // Counts the rows and columns of each matrix, keyed by card and sub-unit. Repeated terminals
  // were refused in ReadChannels, so these are counts of different rows and columns.
  for (const ChannelEntry& c : rack.channels) {
    if (c.terminal == Terminal::kRow) ++matrix_ends[{c.card, c.sub}].first;
    if (c.terminal == Terminal::kColumn) ++matrix_ends[{c.card, c.sub}].second;
  }
  uint64_t relays = 0;
  // A matrix has rows times columns relays: 8 rows and 40 columns add 320. A matrix with only rows
  // named adds none. Counts are below 65536 each, so a product fits well within 64 bits.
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
      const auto ends = ChannelList(r, wire, names, "a wire");
      // The size must be checked before ends[0] and ends[1] are read, as the list may be empty or
      // hold one name.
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
      auto members = ChannelList(r, group, names, "an exclusion");
      // One channel alone has nothing to exclude. There is no upper bound on the group here.
      if (members.size() < 2) r.Fail(group.source(), "an exclusion names two channels or more");
      rack.exclusions.push_back(std::move(members));
    }
  }
  if (const toml::node* states = document.get("states")) {
    ReadStates(r, r.Table(*states, "states"), names, &rack);
  }
  if (const toml::node* prefer = document.get("prefer")) {
    const std::string word = r.Text(*prefer, "prefer");
    if (word != "names" && word != "least-worn") {
      r.Fail(prefer->source(), "prefer must be \"names\" or \"least-worn\"");
    }
    // Only the two words accepted above reach this line, so anything but "least-worn" is "names".
    // Without the key, the layout's own default stands.
    rack.prefer = word == "least-worn" ? Prefer::kLeastWorn : Prefer::kNames;
  }
  return rack;
}

RackLayout ReadRackFile(const std::string& path) {
  // The system's reason when the file cannot be read: "No such file or
  // directory", "Permission denied", "Is a directory".
  const auto unreadable = [&](int error) {
    return RackFileError(path, 0, 0, "cannot be read: " + std::generic_category().message(error));
  };
  // Cleared first, so that a value left by some earlier call is not taken for the reason of this
  // failure.
  errno = 0;
  // Binary mode leaves line ends as they are in the file. On Linux a directory can be opened this
  // way and fails only at the first read, which the ferror test below picks up.
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw unreadable(errno);
  std::string text;
  std::array<char, 1 << 16> buffer{};
  size_t n = 0;
  // One byte past the bound is enough to refuse (a device or a pipe may
  // never end).
  while (text.size() <= kMaxRackFileBytes &&
         (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    // The loop stops after the block that crosses the bound, so the text can exceed it by up to
    // 65536 bytes. Nothing is refused for its size in this function; the text goes on to
    // ParseRack.
    text.append(buffer.data(), n);
  }
  // errno is saved before fclose, which may change it. fread returns 0 both at the end and on an
  // error, and ferror tells the two apart.
  const int error = std::ferror(in) != 0 ? errno : 0;
  (void)std::fclose(in);
  // Thrown only after the file is closed, so a failed read does not leak the stream, and a partly
  // read text is never parsed.
  if (error != 0) throw unreadable(error);
  return ParseRack(text, path);
}

}  // namespace orvalis::paths
