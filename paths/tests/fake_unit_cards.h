// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A unit's cards as plain state behind UnitCards (paths/unit_cards.h): each
// relay open or closed, the sub-units' words made from them in the one
// layout (client/subunits.h), a log of every call shared by the units of a
// test in the order the calls happened, and failures to script. The tests
// of the switcher and of the rack's moves drive it; no unit, session or
// simulator takes part.
#ifndef PATHS_TESTS_FAKE_UNIT_CARDS_H_
#define PATHS_TESTS_FAKE_UNIT_CARDS_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/subunits.h"
#include "paths/topology.h"
#include "paths/unit_cards.h"

namespace orvalis::paths::testing {

// One log for every fake unit of a test, in the order calls happened.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> Take() {
    const std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

class FakeUnitCards : public UnitCards {
 public:
  // Log lines: "close mx/1 crosspoint 1,4", "open ...", "read ...",
  // "view mx/1", "write mx/1 = 0x00000008", "clear mx".
  FakeUnitCards(const Topology& topology, CallLog& log, uint32_t settle_us = 0)
      : topology_(topology), log_(log), settle_us_(settle_us) {}

  uint32_t SetRelay(const RelayId& relay, bool closed) override {
    if (rendezvous) rendezvous();
    log_.Add((closed ? "close " : "open ") + topology_.RelayText(relay));
    if (relay == fail_set) return set_code;
    if (relay != stuck) state[relay] = closed;
    return 0;
  }
  uint32_t ViewRelay(const RelayId& relay, bool* closed) override {
    log_.Add("read " + topology_.RelayText(relay));
    if (relay == fail_view) return view_code;
    *closed = state[relay];
    return 0;
  }
  uint32_t ViewSub(size_t card, uint32_t sub, std::vector<uint32_t>* words) override {
    log_.Add("view " + SubText(card, sub));
    if (view_sub_code != 0) return view_sub_code;
    const SubUse& use = Use(card, sub);
    words->assign(client::WordsFor(uint64_t{Rows(use)} * Columns(use)), 0u);
    for (const auto& [relay, closed] : state) {
      if (closed && relay.card == card && relay.sub == sub) {
        client::SetBit(*words, client::RelayBit(use.kind, {relay.row, relay.column}, Columns(use)),
                       true);
      }
    }
    return 0;
  }
  // A whole word moves every relay but a stuck one; one that changes the
  // failing relay answers set_code and moves nothing, as SetRelay does.
  uint32_t WriteSub(size_t card, uint32_t sub, std::span<const uint32_t> words) override {
    if (rendezvous) rendezvous();
    std::string text = "write " + SubText(card, sub) + " =";
    for (uint32_t word : words) {
      text += ' ';
      text += std::to_string(word);
    }
    log_.Add(text);
    const SubUse& use = Use(card, sub);
    const auto bit_of = [&](const RelayId& relay) {
      return client::RelayBit(use.kind, {relay.row, relay.column}, Columns(use));
    };
    if (fail_set.card == card && fail_set.sub == sub &&
        client::BitIsSet(words, bit_of(fail_set)) != Closed(fail_set)) {
      return set_code;
    }
    const bool stuck_here = stuck.card == card && stuck.sub == sub;
    const bool stuck_closed = stuck_here && Closed(stuck);
    std::erase_if(state, [&](const auto& entry) {
      return entry.first.card == card && entry.first.sub == sub;
    });
    for (uint32_t bit = 1; bit <= Rows(use) * Columns(use); ++bit) {
      const client::RelayPlace place = client::RelayOfBit(use.kind, bit, Columns(use));
      const RelayId relay{.card = card, .sub = sub, .row = place.row, .column = place.number};
      const bool on = stuck_here && relay == stuck ? stuck_closed : client::BitIsSet(words, bit);
      if (on) state[relay] = true;
    }
    return 0;
  }
  uint32_t ClearCard(size_t card) override {
    log_.Add("clear " + topology_.layout().cards[card].name);
    if (clear_code != 0) return clear_code;
    std::erase_if(state, [&](const auto& entry) { return entry.first.card == card; });
    return 0;
  }
  uint32_t SettleUs(const RelayId&) override { return settle_us_; }

  bool Closed(const RelayId& relay) const {
    const auto found = state.find(relay);
    return found != state.end() && found->second;
  }

  // The relays as the hardware holds them.
  std::map<RelayId, bool> state;
  // Scripted failures: a relay whose SetRelay answers set_code, one that
  // does not move (reads back as it was), one whose ViewRelay answers
  // view_code; ViewSub and ClearCard answering a code.
  RelayId fail_set{.card = 99};
  uint32_t set_code = 14;
  RelayId stuck{.card = 99};
  RelayId fail_view{.card = 99};
  uint32_t view_code = 14;
  uint32_t view_sub_code = 0;
  uint32_t clear_code = 0;
  // Called at the start of every SetRelay and WriteSub.
  std::function<void()> rendezvous;
  // A sub-unit's rows and columns (by card and sub-unit) where they are
  // not the highest row and number its channels name.
  std::map<std::pair<size_t, uint32_t>, std::pair<uint32_t, uint32_t>> sizes;

 private:
  std::string SubText(size_t card, uint32_t sub) const {
    return topology_.layout().cards[card].name + "/" + std::to_string(sub);
  }
  const SubUse& Use(size_t card, uint32_t sub) const {
    for (const SubUse& use : topology_.Subs()) {
      if (use.card == card && use.sub == sub) return use;
    }
    return topology_.Subs().front();
  }
  uint32_t Rows(const SubUse& use) const {
    const auto found = sizes.find({use.card, use.sub});
    if (found != sizes.end()) return found->second.first;
    return use.kind == SubKind::kMatrix ? use.max_row : 1;
  }
  uint32_t Columns(const SubUse& use) const {
    const auto found = sizes.find({use.card, use.sub});
    return found != sizes.end() ? found->second.second : use.max_number;
  }

  const Topology& topology_;
  CallLog& log_;
  uint32_t settle_us_;
};

}  // namespace orvalis::paths::testing

#endif  // PATHS_TESTS_FAKE_UNIT_CARDS_H_
