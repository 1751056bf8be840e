// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The open rack's count of relay operations: each card's wear ledger read
// when the rack opens, added to after every move, and listed beside the
// card's own count (rack.h).

#include <algorithm>
#include <map>

#include "paths/join.h"
#include "paths/rack_file.h"
#include "rack/src/rack.h"
#include "sarna.h"

namespace sarna {
namespace {

using orvalis::paths::Join;
using orvalis::paths::RelayId;

// Past this share of its rated life, a relay is warned of.
constexpr uint64_t kWarnPercent = 80;

// Finds a sub-unit by the card index and sub-unit number that key the wear counts, where ShapeOf
// starts from a whole relay. A ledger can name a sub-unit the channels don't use, so callers must
// handle nullptr. The pointer leads into `subs` and holds only while that vector is unchanged.
const SubunitShape* ShapeAt(const std::vector<SubunitShape>& subs, size_t card, uint32_t sub) {
  const auto found = std::find_if(subs.begin(), subs.end(), [&](const SubunitShape& s) {
    return s.use.card == card && s.use.sub == sub;
  });
  return found == subs.end() ? nullptr : &*found;
}

// A relay of a ledger by its sub-unit and bit.
RelayId RelayAt(const SubunitShape& shape, uint32_t bit) {
  // The reverse of BitOf. Both callers first check that the bit is within shape.bits(), since a
  // bit past the sub-unit's size is no relay.
  const orvalis::client::RelayPlace place =
      orvalis::client::RelayOfBit(shape.use.kind, bit, shape.columns);
  return RelayId{
      .card = shape.use.card, .sub = shape.use.sub, .row = place.row, .column = place.number};
}

}  // namespace

// Gives wear_ and ledger_failed_ one slot per card, in layout order, which the other methods rely
// on when they index by card. A ledger that can't be read costs its own card a warning and leaves
// the rest to load.
void Rack::LoadWear() {
  const auto& entries = topology_.layout().cards;
  const auto& subs = cards_->subunits();
  wear_.assign(entries.size(), {});
  ledger_failed_.assign(entries.size(), false);
  if (ledger_.folder().empty() && !entries.empty()) {
    warnings_.emplace_back(
        "the relays' operations are not counted: no folder for the wear ledgers (neither "
        "XDG_STATE_HOME nor HOME is set)");
  }
  for (size_t c = 0; c < entries.size(); ++c) {
    std::string error;
    if (!ledger_.Read(keys_[c], &wear_[c], &error)) {
      warnings_.push_back(Join({"card ", entries[c].name, ": its wear ledger ", error}));
      // Remembered so that FlushWear doesn't warn of the same card's ledger again.
      ledger_failed_[c] = true;
      continue;
    }
    const uint64_t life = entries[c].life;
    // Without a rated life there is no share to work out, and the percentage below would divide by
    // zero.
    if (life == 0) continue;
    for (const auto& [place, count] : wear_[c]) {
      // count / life >= 80%, on both sides against overflow.
      if (count / kWarnPercent < life / 100 && count * 100 < life * kWarnPercent) continue;
      const SubunitShape* shape = ShapeAt(subs, c, place.first);
      // The name comes from the topology only for a bit inside a known sub-unit. Otherwise the
      // text falls back to the raw place, such as "mx/2 bit 9".
      const std::string relay = shape != nullptr && place.second <= shape->bits()
                                    ? topology_.RelayText(RelayAt(*shape, place.second))
                                    : Join({entries[c].name, "/", std::to_string(place.first),
                                            " bit ", std::to_string(place.second)});
      // The percentage is cut to a whole number and can pass 100: 875,500 operations of a rated
      // 1,000,000 read as 87%.
      warnings_.push_back(
          Join({"card ", entries[c].name, " (", keys_[c], "): ", relay, " has made ",
                std::to_string(count), " operations, ", std::to_string(count * 100 / life),
                "% of its rated life of ", std::to_string(life)}));
    }
  }
}

// Each relay in `moved` adds one operation whichever way it went, and a relay listed twice adds
// two. The counts are gathered by card first, then added to wear_ at once and to pending_ for the
// next FlushWear. An empty wear_ has no slots to index, hence the early return.
void Rack::CountWear(const std::vector<RelayId>& moved) {
  if (moved.empty() || wear_.empty()) return;
  const auto& subs = cards_->subunits();
  std::map<size_t, WearCounts> counted;
  for (const RelayId& relay : moved) {
    const SubunitShape* shape = ShapeOf(subs, relay);
    // A relay in none of the rack's sub-units has no bit to be counted under.
    if (shape == nullptr) continue;
    ++counted[relay.card][{relay.sub, BitOf(*shape, relay)}];
  }
  for (const auto& [c, counts] : counted) {
    for (const auto& [place, count] : counts) {
      wear_[c][place] += count;
      // No ledger kept: said when the rack opened.
      if (!ledger_.folder().empty()) pending_[c][place] += count;
    }
  }
}

// Hands each card's pending counts to its ledger. One card's failure doesn't keep the others from
// being written.
void Rack::FlushWear() {
  for (const auto& [c, counts] : pending_) {
    std::string error;
    // Add stands first in the condition, so it is tried even for a card whose ledger failed
    // before; the flag only holds back a repeated warning.
    if (!ledger_.Add(keys_[c], counts, &error) && !ledger_failed_[c]) {
      ledger_failed_[c] = true;
      warnings_.push_back(Join({"card ", topology_.layout().cards[c].name,
                                ": its relays' operations are not counted: ", error}));
    }
  }
  // Counts whose Add failed go too and are not tried again at the next flush.
  pending_.clear();
}

// The two lists are emptied only once Recover has succeeded, so a failed recovery leaves the
// caller's lists as they were.
uint32_t Rack::Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) {
  const lxi_common::MutexHold hold(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  cards->clear();
  relays->clear();
  const auto& entries = topology_.layout().cards;
  const auto& subs = cards_->subunits();
  for (size_t c = 0; c < entries.size(); ++c) {
    // The ledger as it is now: another program may have added to it.
    WearCounts counts;
    std::string error;
    // When the read fails, the counts already in memory are listed instead.
    if (ledger_.Read(keys_[c], &counts, &error)) wear_[c] = counts;
    // `counted` is summed from the relays below, while card_ops is what the card itself reports,
    // so the two can be compared.
    CardWear card{.card = entries[c].name,
                  .key = keys_[c],
                  .counted = 0,
                  .card_ops = cards_->OpsCount(c),
                  .life = entries[c].life};
    for (const auto& [place, count] : wear_[c]) {
      card.counted += count;
      RelayWear relay{.card = entries[c].name,
                      .relay = "",
                      .channels = "",
                      .count = count,
                      .life = entries[c].life};
      const SubunitShape* shape = ShapeAt(subs, c, place.first);
      if (shape != nullptr && place.second <= shape->bits()) {
        const RelayId id = RelayAt(*shape, place.second);
        relay.relay = topology_.RelayText(id);
        // A relay that is no edge of the topology keeps an empty `channels`.
        if (const auto edge = topology_.EdgeOf(id)) {
          const auto& e = topology_.Edges()[*edge];
          relay.channels = Join({topology_.Channel(e.a).name, " ", topology_.Channel(e.b).name});
        }
      } else {
        relay.relay = Join({entries[c].name, "/", std::to_string(place.first), " bit ",
                            std::to_string(place.second)});
      }
      relays->push_back(std::move(relay));
    }
    cards->push_back(std::move(card));
  }
  // Most worn first. Equal counts stay in card order: counts 5, 9, 5 become 9, 5, 5 with the two
  // fives in their first order.
  std::stable_sort(relays->begin(), relays->end(),
                   [](const RelayWear& x, const RelayWear& y) { return x.count > y.count; });
  return SARNA_OK;
}

// One count per edge, at the same index as in Edges(). Wires and relays never counted stay at 0.
// An empty result means wear plays no part in the choice of route.
std::vector<uint64_t> Rack::EdgeWear() const {
  if (topology_.layout().prefer != orvalis::paths::Prefer::kLeastWorn || !cards_) return {};
  const auto& subs = cards_->subunits();
  const auto& edges = topology_.Edges();
  std::vector<uint64_t> wear(edges.size(), 0);
  for (size_t e = 0; e < edges.size(); ++e) {
    if (edges[e].wire) continue;
    const RelayId& relay = edges[e].relay;
    const SubunitShape* shape = ShapeOf(subs, relay);
    // Also covers a call before LoadWear has sized wear_.
    if (shape == nullptr || relay.card >= wear_.size()) continue;
    const auto counted = wear_[relay.card].find({relay.sub, BitOf(*shape, relay)});
    if (counted != wear_[relay.card].end()) wear[e] = counted->second;
  }
  return wear;
}

void Rack::PlanStatesByWear() {
  if (topology_.layout().prefer != orvalis::paths::Prefer::kLeastWorn) return;
  try {
    // states_ is assigned only after PlanStates returns, so a throw leaves the earlier routes
    // whole. The wear comes from wear_, so ledgers loaded later have no effect on these routes.
    states_ = orvalis::paths::PlanStates(topology_, EdgeWear());
  } catch (const orvalis::paths::RackFileError& refused) {
    // Pair by pair, the least worn route of one pair may take what a later
    // pair needs: the states keep their routes by name, which close.
    warnings_.push_back(Join({"the states keep their routes by name: by wear ", refused.what()}));
  }
}

// Returns a copy made under the lock and clears nothing, so a second call gives the same warnings
// again.
std::vector<std::string> Rack::Warnings() {
  const lxi_common::MutexHold hold(mutex_);
  return warnings_;
}

}  // namespace sarna
