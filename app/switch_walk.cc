// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/switch_walk.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/unit_counts.h"

namespace orvalis {

int32_t DelayMs(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), seconds);
  if (error == std::errc::invalid_argument) return 0;
  (void)end;
  if (negative) seconds = -seconds;
  const double ms = std::trunc(seconds * 1000.0);
  // A number beyond 32 bits (or a text that reads as infinity) is held at
  // the nearest limit rather than converted with undefined behaviour.
  if (std::isnan(ms)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(ms, kMin, kMax));
}

bool ConnectionGone(uint32_t code) {
  return code == TAVREN_CONNECTION_CLOSED || code == TAVREN_CONNECTION_LOST ||
         code == TAVREN_SEND_FAILED || code == TAVREN_NOT_CONNECTED;
}

SwitchWalk::SwitchWalk(UnitApi& api, OutputLines& out, SwitchWalkHost& host)
    : api_(api), out_(out), host_(host) {}

SwitchWalk::~SwitchWalk() {
  // The window and its timer go away with the test; only the unit's
  // resources need closing here.
  LeaveCurrentCard();
  CloseSession();
}

void SwitchWalk::Start(const AvailableLXIEntry& unit, bool single_shot) {
  out_.Clear();
  // A start can replace a test whose timer still runs: that test ends as
  // if stopped, without touching the controls.
  StopTimer();
  LeaveCurrentCard();
  CloseSession();

  single_shot_ = single_shot;
  cards_.clear();
  gone_code_ = 0;

  const std::string address(unit.IpAddress, strnlen(unit.IpAddress, sizeof unit.IpAddress));
  uint32_t sid = 0;
  if (api_.Connect(address.c_str(), static_cast<uint32_t>(unit.Value0), kConnectTimeoutMs, &sid) !=
          0 ||
      sid == 0) {
    out_.Add(kNoSession);
    return;
  }
  sid_ = sid;
  host_.ShowControls(WalkControls::kStarted);

  uint32_t count = 0;
  const uint32_t rc = api_.CountFreeCards(sid_, &count);
  if (rc != 0 || count == 0) {
    out_.Add(rc != 0 ? Format("0x%04X %s", static_cast<unsigned>(rc),
                              api_.ErrorCodeToMessage(rc).c_str())
                     : std::string(kNoFreeCards));
    CloseSession();
    return;
  }
  if (!CountWithin(out_, count, kMaxFreeCards, "Unit " + address, "free cards", "a unit")) {
    CloseSession();
    return;
  }
  ReadCards(std::min(count, kMaxCards));

  card_index_ = 0;
  subunit_ = 0;
  bit_ = 0;
  open_next_card_ = true;
  host_.StartTimer(delay_ms_);
  running_ = true;
}

void SwitchWalk::ReadCards(uint32_t count) {
  cards_.assign(count, CardEntry{});
  uint32_t buses[kMaxCards] = {}, slots[kMaxCards] = {};
  api_.FindFreeCards(sid_, count, buses, slots);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t card = 0;
    if (api_.OpenSpecifiedCard(sid_, buses[i], slots[i], &card) != 0) continue;
    uint32_t inputs = 0, outputs = 0;
    if (api_.EnumerateSubs(sid_, card, &inputs, &outputs) == 0) {
      CardEntry& entry = cards_[i];
      entry.bus = buses[i];
      entry.slot = slots[i];
      const std::string name = CardName(entry.bus, entry.slot);
      // A card that claims more sub-units than a card can have keeps none:
      // the walk opens, clears and closes it in one tick.
      if (CountWithin(out_, outputs, kMaxSubunits, name, "output sub-units", "a card")) {
        entry.outputs.resize(outputs);
      }
      for (uint32_t s = 1; s <= entry.outputs.size(); ++s) {
        SubunitInfo& info = entry.outputs[s - 1];
        if (api_.SubInfo(sid_, card, s, 1, &info.type, &info.rows, &info.columns) != 0 ||
            !CountWithin(out_, uint64_t{info.rows} * info.columns, kMaxSubunitBits,
                         Format("%s, sub-unit %u", name.c_str(), s), "bits", "a sub-unit")) {
          info = SubunitInfo{};
        }
      }
    }
    api_.CloseSpecifiedCard(sid_, card);
  }
}

void SwitchWalk::Tick() {
  if (!running_) return;
  // A tick adds at most two lines (a card opened and its first bit).
  for (size_t held = out_.Count(); held > kMaxOutputLines; --held) out_.RemoveFirst();

  if (open_next_card_) {
    // The card whose last bit the previous tick set has had its period.
    if (card_index_ < cards_.size() && cards_[card_index_].card != 0) {
      const uint32_t rc = LeaveCurrentCard();
      card_index_ += 1;
      if (ConnectionGone(rc)) {
        LoseUnit(rc);
        return;
      }
    }
    if (card_index_ >= cards_.size()) {
      if (single_shot_) {
        StopTimer();
        host_.ShowControls(WalkControls::kEnded);
        CloseSession();
        return;
      }
      card_index_ = 0;
    }
    if (const uint32_t rc = OpenCurrentCard(); rc != 0) {
      if (ConnectionGone(rc)) {
        LoseUnit(rc);
        return;
      }
      out_.Add(kOpenFailed);
      StopTimer();
      host_.ShowControls(WalkControls::kAborted);
      CloseSession();
      return;
    }
    subunit_ = 1;
    bit_ = 1;
    open_next_card_ = false;
  }

  CardEntry& entry = cards_[card_index_];
  // A call that finds the unit gone leaves the walk at this bit.
  if (const uint32_t rc = api_.ClearCard(sid_, entry.card); ConnectionGone(rc)) {
    LoseUnit(rc);
    return;
  }
  const bool known = subunit_ >= 1 && subunit_ <= entry.outputs.size();
  const SubunitInfo none;
  const SubunitInfo& sub = known ? entry.outputs[subunit_ - 1] : none;
  bool set = false;
  if (known && sub.type >= 1 && sub.type <= 6) {
    if (const uint32_t rc = api_.OpBit(sid_, entry.card, subunit_, bit_, 1); ConnectionGone(rc)) {
      LoseUnit(rc);
      return;
    }
    set = true;
    out_.Add(Format("Setting sub-unit: %d, Bit: %d", static_cast<int>(subunit_),
                    static_cast<int>(bit_)));
  }

  bit_ += 1;
  if (bit_ > uint64_t{sub.rows} * sub.columns) {
    bit_ = 1;
    subunit_ += 1;
    if (subunit_ > entry.outputs.size()) {
      subunit_ = 1;
      open_next_card_ = true;
      // A bit set in this tick stays on for its period: the next tick
      // leaves the card. Otherwise nothing is on, and the card is left now.
      if (!set) {
        LeaveCurrentCard();
        card_index_ += 1;
      }
    }
  }
}

uint32_t SwitchWalk::OpenCurrentCard() {
  CardEntry& entry = cards_[card_index_];
  uint32_t card = 0;
  if (const uint32_t rc = api_.OpenSpecifiedCard(sid_, entry.bus, entry.slot, &card); rc != 0) {
    return rc;
  }
  entry.card = card;
  char identity[kIdentityCapacity] = {};
  if (api_.CardId(sid_, card, identity, kIdentityCapacity) == 0) {
    out_.Add(Format("Opened card number %d, %s", static_cast<int>(card_index_),
                    std::string(identity, strnlen(identity, sizeof identity)).c_str()));
  } else {
    out_.Add(Format("Opened card number %d", static_cast<int>(card_index_)));
  }
  return 0;
}

void SwitchWalk::LoseUnit(uint32_t code) {
  gone_code_ = code;
  out_.Add(Format("%s: 0x%04X %s", kUnitWentAway, static_cast<unsigned>(code),
                  api_.ErrorCodeToMessage(code).c_str()));
  StopTimer();
  host_.ShowControls(WalkControls::kAborted);
}

uint32_t SwitchWalk::Resume(uint32_t timeout_ms) {
  if (gone_code_ == 0 || sid_ == 0) return TAVREN_NOT_CONNECTED;
  if (const uint32_t rc = api_.Reconnect(sid_, timeout_ms); rc != 0) return rc;
  gone_code_ = 0;
  if (card_index_ < cards_.size() && cards_[card_index_].card != 0) {
    // The number is the old connection's: closing it asks nothing of the unit.
    api_.CloseSpecifiedCard(sid_, cards_[card_index_].card);
    cards_[card_index_].card = 0;
    if (const uint32_t rc = OpenCurrentCard(); rc != 0) {
      if (ConnectionGone(rc)) {
        gone_code_ = rc;
        return rc;
      }
      out_.Add(kOpenFailed);
      host_.ShowControls(WalkControls::kAborted);
      CloseSession();
      return rc;
    }
  }
  host_.ShowControls(WalkControls::kStarted);
  host_.StartTimer(delay_ms_);
  running_ = true;
  return 0;
}

void SwitchWalk::Stop() {
  StopTimer();
  host_.ShowControls(WalkControls::kEnded);
  LeaveCurrentCard();
  CloseSession();
  gone_code_ = 0;
  card_index_ = 0;
  subunit_ = 0;
  bit_ = 0;
  open_next_card_ = true;
}

void SwitchWalk::Quit() {
  StopTimer();
  LeaveCurrentCard();
  CloseSession();
}

void SwitchWalk::StopTimer() {
  if (running_) host_.StopTimer();
  running_ = false;
}

uint32_t SwitchWalk::LeaveCurrentCard() {
  if (card_index_ >= cards_.size() || cards_[card_index_].card == 0) return 0;
  CardEntry& entry = cards_[card_index_];
  uint32_t rc = 0;
  if (gone_code_ == 0) {
    rc = api_.ClearCard(sid_, entry.card);
    if (rc != 0 && !ConnectionGone(rc)) {
      out_.Add(Format("Failed to clear card number %d: 0x%04X %s", static_cast<int>(card_index_),
                      static_cast<unsigned>(rc), api_.ErrorCodeToMessage(rc).c_str()));
    }
  }
  api_.CloseSpecifiedCard(sid_, entry.card);
  entry.card = 0;
  return rc;
}

void SwitchWalk::CloseSession() {
  if (sid_ != 0) api_.Disconnect(sid_);
  sid_ = 0;
}

}  // namespace orvalis
