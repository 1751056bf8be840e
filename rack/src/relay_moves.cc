// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/relay_moves.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <thread>
#include <utility>

#include "paths/join.h"
#include "rack/src/failure.h"
#include "sarna.h"

namespace sarna {

namespace paths = orvalis::paths;
using paths::Join;
using paths::RelayId;

// known_ is sized from the member cards_, not from the parameter, which has been moved from by
// then; this needs cards_ to be declared before known_. Every unit starts as not known until Load
// or ReadBack has read it.
RelayMoves::RelayMoves(const paths::Topology& topology, const std::vector<SubunitShape>& subunits,
                       std::vector<paths::UnitCards*> cards, std::vector<std::string> names,
                       paths::CodeText code_text, paths::Sleeper sleep)
    : topology_(topology),
      subunits_(subunits),
      cards_(std::move(cards)),
      names_(std::move(names)),
      code_text_(std::move(code_text)),
      sleep_(std::move(sleep)),
      known_(cards_.size(), false) {}

// Only works out a plan from closed_ and analysis_; nothing switches until the plan is given to
// Move. A plan made before another move describes relays that may since have changed.
paths::Plan RelayMoves::PlanConnect(std::string_view a, std::string_view b,
                                    std::span<const uint64_t> wear) const {
  return paths::PlanConnect(topology_, closed_, analysis_, a, b, wear);
}

// Built anew for each switch from the referenced subunits_, leaving out the settling times.
std::vector<paths::SubShape> RelayMoves::Shapes() const {
  std::vector<paths::SubShape> shapes;
  shapes.reserve(subunits_.size());
  for (const SubunitShape& sub : subunits_) {
    shapes.push_back({.card = sub.use.card,
                      .sub = sub.use.sub,
                      .kind = sub.use.kind,
                      .rows = sub.rows,
                      .columns = sub.columns});
  }
  return shapes;
}

// Switches starting from closed_ but doesn't store the outcome: each caller must pass the result's
// `closed` to Update, or the state falls behind the cards.
paths::SwitchResult RelayMoves::SwitchMoves(const paths::Moves& moves) {
  return paths::Switch(topology_, cards_, Shapes(), closed_, moves,
                       [this](std::chrono::microseconds settle, const std::vector<RelayId>& moved) {
                         // Counted first: the rack's sleep writes the counts while the
                         // relays settle.
                         if (counter_) counter_(moved);
                         // Runs with or without a counter; the test above is there because calling
                         // an empty std::function throws.
                         sleep_(settle);
                       });
}

paths::Plan RelayMoves::PlanDisconnect(std::string_view a, std::string_view b) const {
  return paths::PlanDisconnect(topology_, closed_, analysis_, a, b);
}

std::string RelayMoves::RelayList(const std::vector<RelayId>& relays) const {
  std::string text;
  for (const RelayId& relay : relays) {
    text += (text.empty() ? "" : ", ") + topology_.RelayText(relay);
  }
  return text;
}

// Looks at the card alone, so a RelayId with nothing else filled in will do, as ReadUnit uses it.
size_t RelayMoves::UnitOf(const RelayId& relay) const {
  return topology_.layout().cards[relay.card].unit;
}

// The one place closed_ is replaced, so that analysis_ is always worked out from the same set.
// Planning, Forget and ClosedNow read both and need them to agree.
void RelayMoves::Update(std::set<RelayId> closed) {
  closed_ = std::move(closed);
  analysis_ = paths::Analyze(topology_, closed_);
}

// Leaves the state alone. The first sub-unit that can't be read throws, and what was gathered from
// the others is dropped, so a caller gets the whole unit or nothing.
std::set<RelayId> RelayMoves::ReadUnit(size_t unit) {
  std::set<RelayId> closed;
  for (const SubunitShape& sub : subunits_) {
    if (UnitOf({.card = sub.use.card}) != unit) continue;
    std::vector<uint32_t> words;
    if (const uint32_t code = cards_[unit]->ViewSub(sub.use.card, sub.use.sub, &words); code != 0) {
      throw Failure{SARNA_CARD_CALL_FAILED, "card " + topology_.layout().cards[sub.use.card].name +
                                                " sub " + std::to_string(sub.use.sub) +
                                                ": reading its relays: " + code_text_(code)};
    }
    // No relay is lost as a duplicate here, because each RelayId carries its card and sub-unit.
    closed.merge(ClosedRelays(sub, words));
  }
  return closed;
}

// The set is gathered aside and put in place only after the last unit was read, so a throw leaves
// closed_ as it was.
void RelayMoves::Load() {
  std::set<RelayId> closed;
  for (size_t u = 0; u < cards_.size(); ++u) {
    closed.merge(ReadUnit(u));
    known_[u] = true;
  }
  Update(std::move(closed));
}

// A unit that fails doesn't stop the ones after it. `failures` is added to, not replaced, and only
// the first code is returned.
uint32_t RelayMoves::ReadBack(const std::vector<size_t>& units, std::string* failures) {
  uint32_t first = SARNA_OK;
  // Starting from a copy keeps the relays of units not asked for.
  std::set<RelayId> closed = closed_;
  for (const size_t u : units) {
    // Dropped before the read: a merge only adds, so a relay that has opened since would otherwise
    // stay in the set, and a failed read must leave none of the unit's relays behind.
    std::erase_if(closed, [&](const RelayId& relay) { return UnitOf(relay) == u; });
    try {
      closed.merge(ReadUnit(u));
      known_[u] = true;
    } catch (const Failure& failure) {
      known_[u] = false;
      if (first == SARNA_OK) first = failure.code;
      *failures += Join(
          {failures->empty() ? "" : "; ", names_[u], " cannot be read back (", failure.text, ")"});
    }
  }
  Update(std::move(closed));
  return first;
}

uint32_t RelayMoves::ReadAll(std::string* failures) {
  // Every unit's index in order: 0, 1, 2 for three units.
  std::vector<size_t> all(cards_.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return ReadBack(all, failures);
}

std::string RelayMoves::Forget(size_t unit) {
  // The relays the unit's paths hold on the other units.
  std::vector<RelayId> elsewhere;
  const auto& edges = topology_.Edges();
  // The paths must be searched before Update below, since the new analysis no longer has the paths
  // through this unit. With a path over units 0 and 1, Forget(0) drops unit 0's relays and returns
  // those on unit 1, which stay in closed_.
  for (const auto& path : analysis_.paths) {
    const bool through =
        std::any_of(path.route.edges.begin(), path.route.edges.end(),
                    [&](size_t e) { return !edges[e].wire && UnitOf(edges[e].relay) == unit; });
    if (!through) continue;
    for (size_t e : path.route.edges) {
      // A wire has no relay to ask for a unit, so it is ruled out first. The search keeps a relay
      // shared by two paths from being listed twice.
      if (!edges[e].wire && UnitOf(edges[e].relay) != unit &&
          std::find(elsewhere.begin(), elsewhere.end(), edges[e].relay) == elsewhere.end()) {
        elsewhere.push_back(edges[e].relay);
      }
    }
  }
  std::set<RelayId> closed = closed_;
  std::erase_if(closed, [&](const RelayId& relay) { return UnitOf(relay) == unit; });
  Update(std::move(closed));
  known_[unit] = false;
  if (elsewhere.empty()) return "";
  return "; the paths through it are broken, left closed on the other units: " +
         RelayList(elsewhere);
}

uint32_t RelayMoves::Move(const paths::Plan& plan, std::string* failure) {
  const auto result = SwitchMoves({.open = plan.open, .close = plan.close, .implied = {}});
  // What the cards read back is the state from now on.
  Update(result.closed);
  // On failure Undo switches from closed_, so it depends on the Update just made.
  if (result.ok()) return SARNA_OK;
  *failure = paths::SwitchFailureText(topology_, result, code_text_) + Undo(plan, result);
  return result.mismatch ? SARNA_READ_BACK_MISMATCH : SARNA_CARD_CALL_FAILED;
}

std::string RelayMoves::Undo(const paths::Plan& plan, const paths::SwitchResult& result) {
  // A path half made joins what it reaches: the relays this call closed are
  // opened again (as far as the cards let them).
  paths::Moves undo;
  // Only relays the plan meant to close are opened again; those it opened stay open. If the plan
  // opens A and closes B and C, and A and B moved before the failure, the undo opens B alone.
  for (const RelayId& relay : result.moved) {
    if (std::find(plan.close.begin(), plan.close.end(), relay) != plan.close.end()) {
      undo.open.push_back(relay);
    }
  }
  const auto undone = SwitchMoves(undo);
  Update(undone.closed);
  // What the relays are now is what the cards say: every unit the move
  // touched is read back. Of a unit that cannot be, the relays that were
  // closed before the call or that it moved may be closed.
  std::vector<RelayId> relays = plan.open;
  relays.insert(relays.end(), plan.close.begin(), plan.close.end());
  std::set<RelayId> maybe_closed(plan.open.begin(), plan.open.end());
  for (const RelayId& relay : result.moved) maybe_closed.insert(relay);
  // Must come before ReadBack, which takes the relays of an unreadable unit out of closed_ and
  // with them the record that they were closed.
  for (const RelayId& relay : relays) {
    if (closed_.contains(relay)) maybe_closed.insert(relay);
  }
  std::vector<size_t> touched;
  touched.reserve(relays.size());
  for (const RelayId& relay : relays) touched.push_back(UnitOf(relay));
  // Sorted first because std::unique drops only neighbouring repeats: units 2, 0, 2 become 0, 2.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::string unread;
  (void)ReadBack(touched, &unread);
  return LeftClosed(relays, maybe_closed, unread);
}

// A relay on a known unit is judged by closed_, one on an unknown unit by maybe_closed, so
// ReadBack must have run first. Each part starts with "; " because the text is added to the
// failure's own.
std::string RelayMoves::LeftClosed(const std::vector<RelayId>& relays,
                                   const std::set<RelayId>& maybe_closed,
                                   const std::string& unread) const {
  std::vector<RelayId> closed;
  std::map<size_t, std::vector<RelayId>> unknown;
  for (const RelayId& relay : relays) {
    const size_t u = UnitOf(relay);
    if (known_[u]) {
      if (closed_.contains(relay)) closed.push_back(relay);
    } else if (maybe_closed.contains(relay)) {
      unknown[u].push_back(relay);
    }
  }
  // "No relay is left closed" is said only if no unit leaves a doubt. With nothing known closed
  // but some relays in doubt, this part is empty and the lines below tell the rest.
  std::string text = closed.empty() && unknown.empty()
                         ? "; no relay of the path is left closed"
                         : (closed.empty() ? "" : "; left closed: " + RelayList(closed));
  if (!unread.empty()) text += "; " + unread;
  for (const auto& [u, list] : unknown) {
    text += Join({"; on ", names_[u], " these may be closed: ", RelayList(list)});
  }
  return text;
}

uint32_t RelayMoves::ChangeTo(const std::set<RelayId>& target, bool fold_multiplexers,
                              std::string* failure) {
  // With A and B closed and a target of B and C, A is to open and C to close, and B is not
  // touched.
  paths::Moves moves = paths::PlanChange(closed_, target);
  if (fold_multiplexers) moves = paths::FoldMultiplexerBreaks(topology_, moves);
  // Already at the target: no card is called and *failure is not written.
  if (moves.empty()) return SARNA_OK;
  const auto result = SwitchMoves(moves);
  Update(result.closed);
  if (result.ok()) return SARNA_OK;
  *failure = paths::SwitchFailureText(topology_, result, code_text_);
  // What is closed is what the cards say: every unit the change touched is
  // read back again.
  std::vector<size_t> touched;
  // The implied relays count as well, so a unit whose relay appears only in that list is still
  // read back.
  for (const auto* list : {&moves.open, &moves.close, &moves.implied}) {
    for (const RelayId& relay : *list) touched.push_back(UnitOf(relay));
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::string unread;
  (void)ReadBack(touched, &unread);
  if (!unread.empty()) *failure += "; " + unread;
  // Of a unit that could not be read back, the relays closed as it was
  // last read and those the change closed may be closed.
  for (const size_t u : touched) {
    // A known unit needs no guess, as its relays are in closed_ as just read.
    if (known_[u]) continue;
    std::set<RelayId> maybe;
    // Taken from result.closed because ReadBack has already removed this unit's relays from
    // closed_.
    for (const RelayId& relay : result.closed) {
      if (UnitOf(relay) == u) maybe.insert(relay);
    }
    for (const RelayId& relay : result.moved) {
      // A relay that moved in order to open is not added here. The set keeps one that is also in
      // result.closed from being named twice.
      const bool closing =
          std::find(moves.close.begin(), moves.close.end(), relay) != moves.close.end();
      if (closing && UnitOf(relay) == u) maybe.insert(relay);
    }
    const std::vector<RelayId> list(maybe.begin(), maybe.end());
    if (!list.empty()) {
      *failure += Join({"; on ", names_[u], " these may be closed: ", RelayList(list)});
    }
  }
  return result.mismatch ? SARNA_READ_BACK_MISMATCH : SARNA_CARD_CALL_FAILED;
}

// Names whole paths first, then the closed relays that belong to none. The opening words of the
// second part depend on whether any path was named.
std::string RelayMoves::ClosedNow() const {
  if (closed_.empty()) return "no relay of the rack is closed";
  std::string text;
  for (const auto& path : analysis_.paths) {
    text += Join({text.empty() ? "closed now: " : ", ", RouteText(topology_, path.route)});
  }
  if (!analysis_.stray.empty()) {
    text += Join(
        {text.empty() ? "closed now, on no path: " : "; on no path: ", RelayList(analysis_.stray)});
  }
  return text;
}

uint32_t RelayMoves::ClearAll(std::string* failure) {
  // Kept because ReadAll replaces closed_; the difference between the two tells which relays
  // opened.
  const std::set<RelayId> before = closed_;
  // Each unit's cards are cleared on the unit's own thread.
  const auto& cards = topology_.layout().cards;
  // One slot per unit, all made before the first thread starts, so each thread writes its own
  // string and no lock is needed.
  std::vector<std::string> failures(cards_.size());
  std::vector<std::thread> threads;
  for (size_t u = 0; u < cards_.size(); ++u) {
    // `u` is captured by value because the loop goes on changing it. The references stay valid
    // because every thread is joined before this method returns.
    threads.emplace_back([this, u, &cards, &failures] {
      for (size_t c = 0; c < cards.size(); ++c) {
        if (cards[c].unit != u) continue;
        if (const uint32_t code = cards_[u]->ClearCard(c); code != 0) {
          failures[u] =
              Join({"card ", cards[c].name, " (", names_[u], "): clearing: ", code_text_(code)});
          // The first card that fails ends the work on its unit; the other units' threads carry
          // on.
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t settle_us = 0;
  // One wait covers all: with settling times of 3000 and 10000 microseconds it is 10000. It is
  // done even after a failure, since other cards may have been cleared.
  for (const SubunitShape& sub : subunits_) settle_us = std::max(settle_us, sub.settle_us);
  sleep_(std::chrono::microseconds(settle_us));
  // Whatever failed, what is left closed is what the cards say.
  std::string unread;
  const uint32_t read = ReadAll(&unread);
  // The relays found open that were closed moved: counted.
  std::vector<RelayId> opened;
  for (const RelayId& relay : before) {
    // A relay of a unit that couldn't be read is missing from closed_ without having been seen to
    // open, so it must not be counted.
    if (!closed_.contains(relay) && known_[UnitOf(relay)]) opened.push_back(relay);
  }
  if (counter_ && !opened.empty()) counter_(opened);
  std::string failed;
  for (const std::string& text : failures) {
    if (!text.empty()) failed += (failed.empty() ? "" : "; ") + text;
  }
  // All three are needed: cards can accept the clearing and still report a closed relay, and a
  // unit that can't be read adds nothing to closed_.
  if (failed.empty() && read == SARNA_OK && closed_.empty()) return SARNA_OK;
  std::string text = failed;
  const std::vector<RelayId> left(closed_.begin(), closed_.end());
  if (!left.empty()) text += Join({text.empty() ? "" : "; ", "left closed: ", RelayList(left)});
  if (!unread.empty()) text += (text.empty() ? "" : "; ") + unread;
  *failure = text;
  // A failed clearing comes before a failed read. The mismatch is what remains: every call
  // succeeded, yet a relay still reads as closed.
  return !failed.empty()    ? SARNA_CARD_CALL_FAILED
         : read != SARNA_OK ? read
                            : SARNA_READ_BACK_MISMATCH;
}

}  // namespace sarna
