// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// RelayMoves: the rack's relays as its cards last reported them, the path
// engine's rules over them, and the moves that change them. Each move goes
// through the units' cards (paths/unit_cards.h), in the engine's order
// (paths/switcher.h), and what it leaves is what the cards then report:
//
// - A move that fails part-way opens again the relays it closed (as far as
//   the cards let it), reads back every unit it touched, and names the
//   relays of the move left closed and, for each unit that could not be
//   read back, the relays that may be closed there.
// - A unit that cannot be read back loses its relays from the state (none
//   of them is believed closed) and counts as not known until it is read.
// - A unit whose connection went is forgotten the same way (Forget).
//
// No unit, session or file: the rack (rack.h) gives it the units' cards and
// names, and tests give it fakes.
//
// Thread safety: one call at a time (the rack's lock); a call may work
// several units side by side, each through its own UnitCards.
#ifndef RACK_SRC_RELAY_MOVES_H_
#define RACK_SRC_RELAY_MOVES_H_

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paths/router.h"
#include "paths/states.h"
#include "paths/sub_words.h"
#include "paths/switcher.h"
#include "paths/topology.h"
#include "paths/unit_cards.h"
#include "rack/src/relay_words.h"

namespace sarna {

class RelayMoves {
 public:
  // cards[u] and names[u] are unit u's (Topology::layout().units), the name
  // as the rack's texts give it: "unit bench (10.77.1.1:9900)". code_text
  // gives a card library code with its message; sleep waits for relays to
  // settle.
  // REQUIRES: topology, subunits and the cards outlive the object; the
  // subunits are those the cards were checked for, complete before the
  // first call.
  RelayMoves(const orvalis::paths::Topology& topology, const std::vector<SubunitShape>& subunits,
             std::vector<orvalis::paths::UnitCards*> cards, std::vector<std::string> names,
             orvalis::paths::CodeText code_text, orvalis::paths::Sleeper sleep);

  const std::set<orvalis::paths::RelayId>& closed() const { return closed_; }
  const orvalis::paths::Analysis& analysis() const { return analysis_; }
  // Whether unit u's relays are in the state as it last reported them.
  bool known(size_t unit) const { return known_[unit]; }

  // The relays each step of a move changed, handed over while they settle
  // (the rack counts them in its cards' wear ledgers).
  using Counter = std::function<void(const std::vector<orvalis::paths::RelayId>&)>;
  void SetCounter(Counter counter) { counter_ = std::move(counter); }

  // The rules over the relays as they are; `wear` as the router takes it.
  orvalis::paths::Plan PlanConnect(std::string_view a, std::string_view b,
                                   std::span<const uint64_t> wear = {}) const;
  orvalis::paths::Plan PlanDisconnect(std::string_view a, std::string_view b) const;

  // Reads every unit's relays into the state, as the rack opens. Throws the
  // first unit's Failure that cannot be read.
  void Load();
  // Reads these units' relays back from their cards into the state; a unit
  // that cannot be read is forgotten, its failure in *failures ("; "
  // between units). Returns SARNA_OK or the first failure's code.
  uint32_t ReadBack(const std::vector<size_t>& units, std::string* failures);
  // Reads every unit back.
  uint32_t ReadAll(std::string* failures);
  // Forgets unit u's relays (its connection went: a unit that restarted has
  // every relay open, one that cannot be reached cannot say). The paths
  // through it are broken: returns "; the paths through it are broken, left
  // closed on the other units: RELAYS", or "" when none was.
  std::string Forget(size_t unit);

  // Makes a plan of PlanConnect or PlanDisconnect (status kAvailable).
  // Returns SARNA_OK, or the failure's code with its text in *failure.
  uint32_t Move(const orvalis::paths::Plan& plan, std::string* failure);
  // Moves from the relays closed now to `target` (a state's relays, a
  // scan's step): the relays that differ, those to open first. Every state
  // on the way is a part of the old or the new one, so a failure is not
  // undone; its text (the relay; the units that could not be read back and
  // what may be closed on them) goes to *failure, and the state is what
  // the cards read back. fold_multiplexers: a multiplexer's bit to open
  // whose multiplexer closes another is left to that close.
  uint32_t ChangeTo(const std::set<orvalis::paths::RelayId>& target, bool fold_multiplexers,
                    std::string* failure);
  // "closed now: PATH, ...; on no path: RELAY, ..." or "no relay of the
  // rack is closed", from the state.
  std::string ClosedNow() const;
  // Clears every card (each unit's on a thread of its own), waits for the
  // longest settling time and reads every unit back. Returns SARNA_OK when
  // nothing is left closed, else the failure's code with its text in
  // *failure (what failed, what is left closed, what could not be read).
  uint32_t ClearAll(std::string* failure);

  // The relays as a list: "mx/1 crosspoint 1,8, mux/2 bit 1".
  std::string RelayList(const std::vector<orvalis::paths::RelayId>& relays) const;

 private:
  // The rack's sub-units as the switcher takes them.
  std::vector<orvalis::paths::SubShape> Shapes() const;
  // Switches; each step's changed relays go to the counter while they
  // settle.
  orvalis::paths::SwitchResult SwitchMoves(const orvalis::paths::Moves& moves);
  // The relays of the sub-units on unit u, as its cards report them.
  // Throws Failure.
  std::set<orvalis::paths::RelayId> ReadUnit(size_t unit);
  size_t UnitOf(const orvalis::paths::RelayId& relay) const;
  void Update(std::set<orvalis::paths::RelayId> closed);
  // After a move failed part-way: opens again what it closed, reads back
  // the units it touched and says what the relays of the move are now.
  std::string Undo(const orvalis::paths::Plan& plan, const orvalis::paths::SwitchResult& result);
  // "left closed: ..." or "no relay of the path is left closed", then each
  // unit that could not be read back and which relays may be closed on it.
  std::string LeftClosed(const std::vector<orvalis::paths::RelayId>& relays,
                         const std::set<orvalis::paths::RelayId>& maybe_closed,
                         const std::string& unread) const;

  const orvalis::paths::Topology& topology_;
  const std::vector<SubunitShape>& subunits_;
  std::vector<orvalis::paths::UnitCards*> cards_;
  std::vector<std::string> names_;
  orvalis::paths::CodeText code_text_;
  orvalis::paths::Sleeper sleep_;
  Counter counter_;
  std::set<orvalis::paths::RelayId> closed_;
  orvalis::paths::Analysis analysis_;
  std::vector<bool> known_;
};

}  // namespace sarna

#endif  // RACK_SRC_RELAY_MOVES_H_
