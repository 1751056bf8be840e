// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The open rack's count of relay operations: each card's wear ledger read
// when the rack opens, added to after every move, and listed beside the
// card's own count (rack.h).

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "korva.h"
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

}  // namespace

void Rack::LoadWear() {
  wear_.assign(cards_.size(), {});
  ledger_failed_.assign(cards_.size(), false);
  const auto shapes = Shapes();
  const auto& entries = topology_.layout().cards;
  for (size_t c = 0; c < cards_.size(); ++c) {
    std::string error;
    if (!ledger_.Read(cards_[c].key, &wear_[c], &error)) {
      warnings_.push_back(Join({"card ", entries[c].name, ": its wear ledger ", error}));
      ledger_failed_[c] = true;
      continue;
    }
    const uint64_t life = entries[c].life;
    if (life == 0) continue;
    for (const auto& [place, count] : wear_[c]) {
      if (count / kWarnPercent < life / 100 &&
          count * 100 < life * kWarnPercent) {  // both sides, against overflow
        continue;
      }
      // Plain names, not a structured binding: the lambda below captures them.
      const uint32_t sub = place.first;
      const uint32_t bit = place.second;
      const auto shape = std::find_if(shapes.begin(), shapes.end(),
                                      [&](const auto& s) { return s.card == c && s.sub == sub; });
      const std::string relay =
          shape != shapes.end() && bit <= shape->Bits()
              ? topology_.RelayText(orvalis::paths::RelayOfBit(*shape, bit))
              : Join({entries[c].name, "/", std::to_string(sub), " bit ", std::to_string(bit)});
      warnings_.push_back(
          Join({"card ", entries[c].name, " (", cards_[c].key, "): ", relay, " has made ",
                std::to_string(count), " operations, ", std::to_string(count * 100 / life),
                "% of its rated life of ", std::to_string(life)}));
    }
  }
}

void Rack::CountWear(const std::vector<RelayId>& toggled) {
  if (toggled.empty()) return;
  const auto shapes = Shapes();
  std::map<size_t, WearCounts> moved;
  for (const RelayId& relay : toggled) {
    const auto shape =
        std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.Holds(relay); });
    if (shape == shapes.end()) continue;
    ++moved[relay.card][{relay.sub, orvalis::paths::BitOfRelay(*shape, relay)}];
  }
  for (const auto& [c, counts] : moved) {
    for (const auto& [place, count] : counts) wear_[c][place] += count;
    std::string error;
    if (!ledger_.Add(cards_[c].key, counts, &error) && !ledger_failed_[c]) {
      ledger_failed_[c] = true;
      warnings_.push_back(Join({"card ", topology_.layout().cards[c].name,
                                ": its relays' operations are not counted: ", error}));
    }
  }
}

uint32_t Rack::Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  cards->clear();
  relays->clear();
  const auto shapes = Shapes();
  const auto& entries = topology_.layout().cards;
  for (size_t c = 0; c < cards_.size(); ++c) {
    // The ledger as it is now: another program may have added to it.
    WearCounts counts;
    std::string error;
    if (ledger_.Read(cards_[c].key, &counts, &error)) wear_[c] = counts;
    CardWear card{.card = entries[c].name,
                  .key = cards_[c].key,
                  .counted = 0,
                  .card_ops = std::nullopt,
                  .life = entries[c].life};
    uint32_t ops = 0;
    if (cards_[c].open && KORVA_CardOpsCount(SidOf(cards_[c].unit), cards_[c].number, &ops) == 0) {
      card.card_ops = ops;
    }
    for (const auto& [place, count] : wear_[c]) {
      card.counted += count;
      // Plain names, not a structured binding: the lambda below captures them.
      const uint32_t sub = place.first;
      const uint32_t bit = place.second;
      RelayWear relay{.card = entries[c].name,
                      .relay = "",
                      .channels = "",
                      .count = count,
                      .life = entries[c].life};
      const auto shape = std::find_if(shapes.begin(), shapes.end(),
                                      [&](const auto& s) { return s.card == c && s.sub == sub; });
      if (shape != shapes.end() && bit <= shape->Bits()) {
        const RelayId id = orvalis::paths::RelayOfBit(*shape, bit);
        relay.relay = topology_.RelayText(id);
        if (const auto edge = topology_.EdgeOf(id)) {
          const auto& e = topology_.Edges()[*edge];
          relay.channels = Join({topology_.Channel(e.a).name, " ", topology_.Channel(e.b).name});
        }
      } else {
        relay.relay =
            Join({entries[c].name, "/", std::to_string(sub), " bit ", std::to_string(bit)});
      }
      relays->push_back(std::move(relay));
    }
    cards->push_back(std::move(card));
  }
  std::stable_sort(relays->begin(), relays->end(),
                   [](const RelayWear& x, const RelayWear& y) { return x.count > y.count; });
  return SARNA_OK;
}

std::vector<uint64_t> Rack::EdgeWear() const {
  if (topology_.layout().prefer != orvalis::paths::Prefer::kLeastWorn) return {};
  const auto shapes = Shapes();
  const auto& edges = topology_.Edges();
  std::vector<uint64_t> wear(edges.size(), 0);
  for (size_t e = 0; e < edges.size(); ++e) {
    if (edges[e].wire) continue;
    const RelayId& relay = edges[e].relay;
    const auto shape =
        std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.Holds(relay); });
    if (shape == shapes.end() || relay.card >= wear_.size()) continue;
    const auto counted =
        wear_[relay.card].find({relay.sub, orvalis::paths::BitOfRelay(*shape, relay)});
    if (counted != wear_[relay.card].end()) wear[e] = counted->second;
  }
  return wear;
}

void Rack::PlanStatesByWear() {
  if (topology_.layout().prefer != orvalis::paths::Prefer::kLeastWorn) return;
  try {
    states_ = orvalis::paths::PlanStates(topology_, EdgeWear());
  } catch (const orvalis::paths::RackFileError& refused) {
    // Pair by pair, the least worn route of one pair may take what a later
    // pair needs: the states keep their routes by name, which close.
    warnings_.push_back(Join({"the states keep their routes by name: by wear ", refused.what()}));
  }
}

std::vector<std::string> Rack::Warnings() {
  const std::lock_guard lock(mutex_);
  return warnings_;
}

}  // namespace sarna
