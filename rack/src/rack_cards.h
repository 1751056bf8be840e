// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack's cards on their units' sessions: each card the rack file names
// opened on its unit (for writing, or for reading only) and checked against
// the file (its ID text; the kind and size of every sub-unit its channels
// use) with each such sub-unit's settling time read; a unit's cards closed
// when its connection goes and opened again when it is back. UnitCards(u)
// is how the path engine and the rack's moves read and move the relays of
// unit u's cards (paths/unit_cards.h).
//
// A failure is thrown as a Failure whose text names the card, and for a
// sub-unit the channel it concerns with its place in the file
// ("rack.toml:15:1: channel BUS_A: card mx sub 1: ...").
//
// REQUIRES: the sessions outlive the cards opened on them.
// Thread safety: the calls of one unit's UnitCards may run beside those of
// another unit's; everything else runs one call at a time.
#ifndef RACK_SRC_RACK_CARDS_H_
#define RACK_SRC_RACK_CARDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/card.h"
#include "client/session.h"
#include "paths/topology.h"
#include "paths/unit_cards.h"
#include "rack/src/failure.h"
#include "rack/src/relay_words.h"

namespace sarna {

class RackCards {
 public:
  // REQUIRES: topology outlives the object.
  RackCards(const orvalis::paths::Topology& topology, bool read_only);
  ~RackCards();
  RackCards(const RackCards&) = delete;
  RackCards& operator=(const RackCards&) = delete;

  // Opens card `index` of the rack file on the session of its unit, which
  // `where` names ("unit bench (10.77.1.1:9900)"), and checks its ID.
  // Throws Failure; the card is then not open.
  void Open(size_t index, orvalis::client::Session& session, const std::string& where);
  // Checks every sub-unit the channels use on the open cards: its kind and
  // size, and reads its settling time. Throws Failure.
  void CheckSubunits();

  bool IsOpen(size_t index) const { return cards_[index].has_value(); }
  // Whether every card on the unit is open.
  bool UnitOpen(size_t unit) const;
  // Closes the cards of one unit (its connection went), or of every unit.
  void CloseUnit(size_t unit);
  void CloseAll();

  // The sub-units the channels use, checked, in the order of
  // Topology::Subs(); empty before CheckSubunits.
  const std::vector<SubunitShape>& subunits() const { return subunits_; }
  // The relays of unit `unit`'s cards.
  orvalis::paths::UnitCards& UnitCards(size_t unit);
  // Card `index`'s ID text as it was read when it opened ("" before).
  const std::string& IdText(size_t index) const { return ids_[index]; }
  // The operations the card counts itself (KORVA_CardOpsCount); none when
  // it is not open or cannot say.
  std::optional<uint32_t> OpsCount(size_t index);

 private:
  class OfUnit;
  // "card mx (unit bench (10.77.1.1:9900), bus 1, slot 4)".
  std::string CardName(size_t index) const;
  SubunitShape CheckSubunit(const orvalis::paths::SubUse& use);

  const orvalis::paths::Topology& topology_;
  bool read_only_;
  std::vector<std::string> where_;  // per card: its unit, as Open named it
  std::vector<std::string> ids_;    // per card: its ID text, once read
  std::vector<std::optional<orvalis::client::Card>> cards_;
  std::vector<SubunitShape> subunits_;
  std::vector<std::unique_ptr<OfUnit>> units_;
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_CARDS_H_
