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

namespace {

// The walk sets bits of sub-units of types 1 to 6; a resistor's and an
// unknown type's bits are counted but left alone.
bool Operated(const SubunitInfo& sub) {
  return sub.type >= client::TypeNumber(client::SubunitKind::kInput) &&
         sub.type <= client::TypeNumber(client::SubunitKind::kPsu);
}

}  // namespace

bool ConnectionGone(uint32_t code) {
  return code == TAVREN_CONNECTION_CLOSED || code == TAVREN_CONNECTION_LOST ||
         code == TAVREN_SEND_FAILED || code == TAVREN_NOT_CONNECTED;
}

SwitchWalk::SwitchWalk(client::UnitApi& api, OutputLines& out, SwitchWalkHost& host)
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
  auto session = client::Session::Connect(api_, address, static_cast<uint32_t>(unit.Value0),
                                          client::kConnectTimeoutMs);
  if (!session.ok() || session->sid() == 0) {
    out_.Add(kNoSession);
    return;
  }
  session_.emplace(std::move(session).value());
  host_.ShowControls(WalkControls::kStarted);

  const auto count = session_->CountFreeCards();
  if (!count.ok() || *count == 0) {
    out_.Add(!count.ok() ? Format("0x%04X %s", static_cast<unsigned>(count.code()),
                                  session_->BridgeMessage(count.code()).c_str())
                         : std::string(kNoFreeCards));
    CloseSession();
    return;
  }
  if (!CountWithin(out_, *count, kMaxFreeCards, "Unit " + address, "free cards", "a unit")) {
    CloseSession();
    return;
  }
  ReadCards(std::min(*count, client::kMaxCards));

  card_index_ = 0;
  subunit_ = 0;
  bit_ = 0;
  open_next_card_ = true;
  host_.StartTimer(delay_ms_);
  running_ = true;
}

void SwitchWalk::ReadCards(uint32_t count) {
  cards_.assign(count, CardEntry{});
  // Its result is not looked at: a card that is not where the list says
  // does not open and keeps no sub-units.
  const auto places =
      session_->FindFreeCards(count).value_or(std::vector<client::CardPlace>(count));
  for (uint32_t i = 0; i < count; ++i) {
    auto card = session_->OpenCard(places[i]);
    if (!card.ok()) continue;
    const auto counts = card->CountSubunits();
    if (!counts.ok()) continue;
    CardEntry& entry = cards_[i];
    entry.bus = places[i].bus;
    entry.slot = places[i].slot;
    const std::string name = CardName(entry.bus, entry.slot);
    // A card that claims more sub-units than a card can have keeps none:
    // the walk opens, clears and closes it in one tick.
    if (CountWithin(out_, counts->outputs, kMaxSubunits, name, "output sub-units", "a card")) {
      entry.outputs.resize(counts->outputs);
    }
    for (uint32_t s = 1; s <= entry.outputs.size(); ++s) {
      const auto info = card->Info(s, client::Direction::kOutput);
      entry.outputs[s - 1] =
          info.ok() && CountWithin(out_, info->bits(), kMaxSubunitBits,
                                   Format("%s, sub-unit %u", name.c_str(), s), "bits", "a sub-unit")
              ? *info
              : SubunitInfo{};
    }
  }
}

void SwitchWalk::Tick() {
  if (!running_) return;
  // A tick adds at most two lines (a card opened and its first bit).
  for (size_t held = out_.Count(); held > kMaxOutputLines; --held) out_.RemoveFirst();

  if (open_next_card_) {
    // The card whose last bit the previous tick set has had its period.
    if (open_card_) {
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
  if (const uint32_t rc = open_card_->Clear().code(); ConnectionGone(rc)) {
    LoseUnit(rc);
    return;
  }
  const bool known = subunit_ >= 1 && subunit_ <= entry.outputs.size();
  const SubunitInfo none;
  const SubunitInfo& sub = known ? entry.outputs[subunit_ - 1] : none;
  bool set = false;
  if (known && Operated(sub)) {
    const auto done = open_card_->SetBit(subunit_, bit_, true);
    if (ConnectionGone(done.code())) {
      LoseUnit(done.code());
      return;
    }
    // A bit the card refused is said so, never as set; the walk goes on.
    set = done.ok();
    out_.Add(set ? Format("Setting sub-unit: %d, Bit: %d", static_cast<int>(subunit_),
                          static_cast<int>(bit_))
                 : Format("Failed to set sub-unit: %d, Bit: %d: 0x%04X %s",
                          static_cast<int>(subunit_), static_cast<int>(bit_),
                          static_cast<unsigned>(done.code()), done.message().c_str()));
  }

  bit_ += 1;
  if (bit_ > sub.bits()) {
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
  const CardEntry& entry = cards_[card_index_];
  auto card = session_->OpenCard({entry.bus, entry.slot});
  if (!card.ok()) return card.code();
  open_card_.emplace(std::move(card).value());
  if (const auto identity = open_card_->Id(client::kIdentityCapacity); identity.ok()) {
    out_.Add(Format("Opened card number %d, %s", static_cast<int>(card_index_), identity->c_str()));
  } else {
    out_.Add(Format("Opened card number %d", static_cast<int>(card_index_)));
  }
  return 0;
}

void SwitchWalk::LoseUnit(uint32_t code) {
  gone_code_ = code;
  out_.Add(Format("%s: 0x%04X %s", kUnitWentAway, static_cast<unsigned>(code),
                  session_->BridgeMessage(code).c_str()));
  StopTimer();
  host_.ShowControls(WalkControls::kAborted);
}

uint32_t SwitchWalk::Resume(uint32_t timeout_ms) {
  if (gone_code_ == 0 || !session_) return TAVREN_NOT_CONNECTED;
  if (const uint32_t rc = session_->Reconnect(timeout_ms).code(); rc != 0) return rc;
  gone_code_ = 0;
  if (open_card_) {
    // The number is the old connection's: closing it asks nothing of the unit.
    open_card_.reset();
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
  if (!open_card_) return 0;
  uint32_t rc = 0;
  if (gone_code_ == 0) {
    const auto clear = open_card_->Clear();
    rc = clear.code();
    if (rc != 0 && !ConnectionGone(rc)) {
      out_.Add(Format("Failed to clear card number %d: 0x%04X %s", static_cast<int>(card_index_),
                      static_cast<unsigned>(rc), session_->BridgeMessage(rc).c_str()));
    }
  }
  open_card_.reset();
  return rc;
}

void SwitchWalk::CloseSession() {
  open_card_.reset();
  session_.reset();
}

}  // namespace orvalis
