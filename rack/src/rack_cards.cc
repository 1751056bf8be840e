// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/rack_cards.h"

#include <utility>

#include "paths/join.h"
#include "rack/src/unit_sessions.h"
#include "sarna.h"

namespace sarna {
namespace {

namespace client = orvalis::client;
namespace paths = orvalis::paths;
using paths::Join;
using paths::RelayId;
using paths::SubKind;

// "rack.toml:12:1: " for a channel or card of the file; "" for one not
// from a file.
std::string PlaceText(const paths::RackLayout& layout, uint32_t line, uint32_t column) {
  if (line == 0) return "";
  return Join({layout.file, ":", std::to_string(line), ":", std::to_string(column), ": "});
}

// A type number that KindOfType does not know is taken as kInput, which has no case here, so it
// reaches the default and is named by its number, as in "sub-unit of type 7".
std::string KindName(uint32_t type) {
  switch (client::KindOfType(type).value_or(client::SubunitKind::kInput)) {
    case SubKind::kMatrix:
      return "matrix";
    case SubKind::kMux:
      return "multiplexer";
    case SubKind::kSwitch:
      return "switch";
    default:
      return "sub-unit of type " + std::to_string(type);
  }
}

// Each word ends in a space so that the caller can append the number directly: "row " and 5 give
// "row 5".
std::string TerminalName(paths::Terminal terminal) {
  switch (terminal) {
    case paths::Terminal::kRow:
      return "row ";
    case paths::Terminal::kColumn:
      return "column ";
    case paths::Terminal::kChannel:
      return "channel ";
    default:
      return "switch ";
  }
}

// "4 rows and 8 columns", "8 channels", "16 switches".
std::string SizeText(SubKind kind, const client::SubunitInfo& info) {
  if (kind == SubKind::kMatrix) {
    return std::to_string(info.rows) + " rows and " + std::to_string(info.columns) + " columns";
  }
  // For these two kinds the card's count stands in columns; rows plays no part in the text.
  return std::to_string(info.columns) + (kind == SubKind::kMux ? " channels" : " switches");
}

}  // namespace

// One unit's cards as the engine reads and moves their relays.
class RackCards::OfUnit : public paths::UnitCards {
 public:
  // The object keeps no unit number: the card indexes it is given are those of the rack file, not
  // counted anew for each unit.
  explicit OfUnit(RackCards& cards) : cards_(cards) {}

  uint32_t SetRelay(const RelayId& relay, bool closed) override {
    client::Card* card = Card(relay.card);
    if (card == nullptr) return client::kNoCardCode;
    // Row 0 marks a relay that is no crosspoint; its column then carries the bit number. Row 2,
    // column 5 sets crosspoint 2,5, while row 0, column 5 sets bit 5.
    if (relay.row != 0) {
      return card->SetCrosspoint(relay.sub, {relay.row, relay.column}, closed).code();
    }
    return card->SetBit(relay.sub, relay.column, closed).code();
  }
  uint32_t ViewRelay(const RelayId& relay, bool* closed) override {
    client::Card* card = Card(relay.card);
    if (card == nullptr) return client::kNoCardCode;
    // When the read fails, *closed becomes false all the same, so the caller must look at the code
    // before the value. With no open card, *closed is left untouched.
    const auto state = relay.row != 0 ? card->ViewCrosspoint(relay.sub, {relay.row, relay.column})
                                      : card->ViewBit(relay.sub, relay.column);
    *closed = state.value_or(false);
    return state.code();
  }
  uint32_t ViewSub(size_t card, uint32_t sub, std::vector<uint32_t>* words) override {
    client::Card* opened = Card(card);
    if (opened == nullptr) return client::kNoCardCode;
    auto read = opened->ViewSub(sub, Words(card, sub));
    // The caller's words are replaced only after a successful read; on failure they keep what they
    // held.
    if (!read.ok()) return read.code();
    *words = std::move(read).value();
    return 0;
  }
  uint32_t WriteSub(size_t card, uint32_t sub, std::span<const uint32_t> words) override {
    client::Card* opened = Card(card);
    if (opened == nullptr) return client::kNoCardCode;
    return opened->WriteSub(sub, words).code();
  }
  uint32_t ClearCard(size_t card) override {
    client::Card* opened = Card(card);
    if (opened == nullptr) return client::kNoCardCode;
    return opened->Clear().code();
  }
  // The time comes from what CheckSubunits stored, with no call to the card. A relay whose
  // sub-unit has no stored shape answers 0.
  uint32_t SettleUs(const RelayId& relay) override {
    const SubunitShape* shape = ShapeOf(cards_.subunits_, relay);
    return shape == nullptr ? 0 : shape->settle_us;
  }

 private:
  // Null stands for a card that is not open, which the calls above turn into kNoCardCode. The
  // pointer holds only until the card is closed or opened again, so it is fetched anew for each
  // call.
  client::Card* Card(size_t index) {
    auto& card = cards_.cards_[index];
    return card ? &*card : nullptr;
  }
  size_t Words(size_t card, uint32_t sub) const {
    const SubunitShape* shape = ShapeOf(cards_.subunits_, {.card = card, .sub = sub});
    return shape == nullptr ? 0 : shape->words();
  }

  RackCards& cards_;
};

// The three vectors get one slot for each card of the layout and keep that size, so a card index
// means the same card in all of them and in layout().cards. No card is opened here.
RackCards::RackCards(const paths::Topology& topology, bool read_only)
    : topology_(topology),
      read_only_(read_only),
      where_(topology.layout().cards.size()),
      ids_(topology.layout().cards.size()),
      cards_(topology.layout().cards.size()) {
  for (size_t u = 0; u < topology.layout().units.size(); ++u) {
    units_.push_back(std::make_unique<OfUnit>(*this));
  }
}

// The cards close before the object (and its sessions) go.
RackCards::~RackCards() { CloseAll(); }

// Reads where_, so the unit's name is missing from the text until Open has stored it.
std::string RackCards::CardName(size_t index) const {
  const paths::CardEntry& entry = topology_.layout().cards[index];
  return Join({"card ", entry.name, " (", where_[index], ", bus ", std::to_string(entry.bus),
               ", slot ", std::to_string(entry.slot), ")"});
}

void RackCards::Open(size_t index, client::Session& session, const std::string& where) {
  const paths::CardEntry& entry = topology_.layout().cards[index];
  // Stored before CardName is called below, which puts it into every failure text of this method.
  where_[index] = where;
  // The former card is closed before the same slot is opened again, and a failure to open then
  // leaves this entry empty.
  cards_[index].reset();
  const std::string name = CardName(index);
  auto card = session.OpenCard({entry.bus, entry.slot},
                               read_only_ ? client::Access::kRead : client::Access::kWrite);
  // The code is the same as for other failures to open; only the text differs, since here the
  // caller can wait or open the rack for reading.
  if (!card.ok() && client::HeldByAnotherClient(card.error())) {
    throw Failure{SARNA_CARD_OPEN_FAILED,
                  name + " is held by another client, another program or another rack or " +
                      "session of this one (" + CodeText(card.error()) +
                      "): switching waits until that client closes the card or ends; opening " +
                      "the rack for reading (SARNA_OPEN_READ_ONLY; orvalis-cli path check, can " +
                      "and show; orvalis.Rack(path, read_only=True)) works meanwhile"};
  }
  if (!card.ok()) throw Failure{SARNA_CARD_OPEN_FAILED, name + ": " + CodeText(card.error())};
  // From here on the card is held in cards_, so each later failure has to reset the entry before
  // it throws, or IsOpen would report a card that was refused.
  auto& opened = cards_[index].emplace(std::move(card).value());
  const auto id = opened.Id();
  if (!id.ok()) {
    cards_[index].reset();
    throw Failure{SARNA_CARD_CALL_FAILED, name + ": reading its ID: " + CodeText(id.error())};
  }
  // Kept before the comparison, so IdText also gives the text of a card that is then refused as a
  // mismatch.
  ids_[index] = *id;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: "AB" accepts "ABC" but not "XAB".
  if (id->rfind(entry.id, 0) != 0) {
    cards_[index].reset();
    throw Failure{
        SARNA_CARD_MISMATCH,
        Join({PlaceText(topology_.layout(), entry.line, entry.column), name, ": its ID is \"", *id,
              "\", the rack file wants one starting \"", entry.id, "\""})};
  }
}

// A closed card and a failed call both give an empty result instead of a Failure, so a missing
// count does not stop the caller.
std::optional<uint32_t> RackCards::OpsCount(size_t index) {
  if (!cards_[index]) return std::nullopt;
  const auto count = cards_[index]->OpsCount();
  if (!count.ok()) return std::nullopt;
  return *count;
}

void RackCards::CheckSubunits() {
  // The list is rebuilt from nothing. If the third sub-unit throws, the shapes of the first two
  // stay in it and the rest are absent.
  subunits_.clear();
  for (const paths::SubUse& use : topology_.Subs()) subunits_.push_back(CheckSubunit(use));
}

// Compares kind, then size, then reads the settling time, and throws at the first thing that is
// wrong. The result carries the size the card reports, not the highest numbers the file uses.
SubunitShape RackCards::CheckSubunit(const paths::SubUse& use) {
  const auto& layout = topology_.layout();
  const std::string name =
      "card " + layout.cards[use.card].name + " sub " + std::to_string(use.sub);
  // A mistake is named by the first channel of the sub-unit it concerns (in
  // the order of the file) and that channel's place.
  const auto first = [&](auto&& wrong) -> const paths::ChannelEntry& {
    const paths::ChannelEntry* found = &layout.channels.front();
    bool any_found = false;
    for (const auto& c : layout.channels) {
      if (c.card != use.card || c.sub != use.sub || !wrong(c)) continue;
      // Pairs compare by line and then by column, so 12:5 comes before 12:9, and both before 13:1.
      if (!any_found || std::pair(c.line, c.column) < std::pair(found->line, found->column)) {
        found = &c;
      }
      any_found = true;
    }
    return *found;  // a sub-unit in use has a channel
  };
  const auto at = [&](const paths::ChannelEntry& c) {
    return PlaceText(layout, c.line, c.column) + "channel " + c.name + ": " + name;
  };
  // Names the place for failures that concern the sub-unit as a whole rather than one channel.
  const auto& any = first([](const auto&) { return true; });
  // The card must be open: the optional is dereferenced without a test.
  client::Card& card = *cards_[use.card];
  const auto info = card.Info(use.sub);
  if (!info.ok()) {
    throw Failure{SARNA_CARD_MISMATCH,
                  at(any) + ": reading its kind and size: " + CodeText(info.error())};
  }
  if (info->type != client::TypeNumber(use.kind)) {
    throw Failure{SARNA_CARD_MISMATCH, at(any) + ": the card reports a " + KindName(info->type) +
                                           ", the channels need a " +
                                           KindName(client::TypeNumber(use.kind))};
  }
  // A card larger than the file needs is accepted. If it reports 4 rows and 8 columns, row 5 and
  // column 9 are both too far, and the one that stands first in the file is named.
  if (use.max_row > info->rows || use.max_number > info->columns) {
    const auto& beyond = first([&](const paths::ChannelEntry& c) {
      return c.terminal == paths::Terminal::kRow ? c.number > info->rows : c.number > info->columns;
    });
    throw Failure{SARNA_CARD_MISMATCH, at(beyond) + ": the card reports " +
                                           SizeText(use.kind, *info) + ", the channel names " +
                                           TerminalName(beyond.terminal) +
                                           std::to_string(beyond.number)};
  }
  const auto settle = card.SettleTimeUs(use.sub);
  if (!settle.ok()) {
    throw Failure{SARNA_CARD_CALL_FAILED,
                  at(any) + ": reading its settling time: " + CodeText(settle.error())};
  }
  return {.use = use, .rows = info->rows, .columns = info->columns, .settle_us = *settle};
}

// The reference stays valid as long as this object lives, however often the unit's cards close and
// open again.
paths::UnitCards& RackCards::UnitCards(size_t unit) { return *units_[unit]; }

// A unit with no cards in the layout counts as open.
bool RackCards::UnitOpen(size_t unit) const {
  for (size_t c = 0; c < cards_.size(); ++c) {
    if (topology_.layout().cards[c].unit == unit && !cards_[c]) return false;
  }
  return true;
}

// Only the cards go: their ID texts, unit names and checked shapes stay, and relay calls answer
// kNoCardCode until Open fills the entries again.
void RackCards::CloseUnit(size_t unit) {
  for (size_t c = 0; c < cards_.size(); ++c) {
    if (topology_.layout().cards[c].unit == unit) cards_[c].reset();
  }
}

void RackCards::CloseAll() {
  // The entries are emptied, not removed, so card indexes stay valid.
  for (auto& card : cards_) card.reset();
}

}  // namespace sarna
