// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/rack.h"

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "korva.h"
#include "lxi/protocol.h"
#include "paths/join.h"
#include "paths/rack_file.h"
#include "rack/src/unit_cache.h"
#include "rack/src/unit_sessions.h"
#include "sarna.h"
#include "tavren.h"

namespace sarna {
namespace {

using orvalis::paths::Join;
using orvalis::paths::RelayId;
using orvalis::paths::SubKind;

void Sleep(std::chrono::microseconds time) { std::this_thread::sleep_for(time); }

std::string CodeText(uint32_t code) {
  std::array<char, 256> text{};
  if (KORVA_ErrorCodeToMessage(code, text.data(), text.size()) != 0) {
    return "code " + std::to_string(code);
  }
  return std::string(text.data()) + " (code " + std::to_string(code) + ")";
}

std::string KindName(uint32_t kind) {
  switch (kind) {
    case static_cast<uint32_t>(SubKind::kMatrix):
      return "matrix";
    case static_cast<uint32_t>(SubKind::kMux):
      return "multiplexer";
    case static_cast<uint32_t>(SubKind::kSwitch):
      return "switch";
    default:
      return "sub-unit of type " + std::to_string(kind);
  }
}

}  // namespace

// One unit: its session and the card calls the switcher makes on it.
struct Rack::Unit : orvalis::paths::UnitCards {
  Unit(Rack& owner, std::string place) : rack(owner), where(std::move(place)) {}
  uint32_t Set(const RelayId& relay, bool closed) override {
    const uint32_t card = rack.cards_[relay.card].number;
    if (relay.row != 0) {
      return KORVA_OpCrosspoint(sid, card, relay.sub, relay.row, relay.column, closed ? 1 : 0);
    }
    return KORVA_OpBit(sid, card, relay.sub, relay.column, closed ? 1 : 0);
  }
  uint32_t Get(const RelayId& relay, bool* closed) override {
    const uint32_t card = rack.cards_[relay.card].number;
    uint32_t state = 0;
    const uint32_t code =
        relay.row != 0 ? KORVA_ViewCrosspoint(sid, card, relay.sub, relay.row, relay.column, &state)
                       : KORVA_ViewBit(sid, card, relay.sub, relay.column, &state);
    *closed = state != 0;
    return code;
  }
  uint32_t SettleUs(const RelayId& relay) override {
    for (const Sub& sub : rack.subs_) {
      if (sub.use.card == relay.card && sub.use.sub == relay.sub) return sub.settle_us;
    }
    return 0;
  }

  Rack& rack;
  std::string where;  // "unit bench (10.77.1.1:9900)"
  uint32_t sid = 0;
  bool connected = false;
};

Rack::Rack(const std::string& path, bool read_only, bool exclusive)
    : topology_([&] {
        try {
          return orvalis::paths::ReadRackFile(path);
        } catch (const orvalis::paths::RackFileError& e) {
          throw Failure{SARNA_FILE_ERROR, e.what()};
        }
      }()),
      read_only_(read_only),
      exclusive_(exclusive) {
  try {
    ConnectUnits();
    OpenCards();
    Update(ReadRelays());
  } catch (...) {
    CloseAll();
    throw;
  }
}

Rack::~Rack() { CloseAll(); }

void Rack::CloseAll() {
  for (const Card& card : cards_) {
    if (card.open) (void)KORVA_CloseSpecifiedCard(units_[card.unit]->sid, card.number);
  }
  for (const auto& unit : units_) {
    if (!unit->connected) continue;
    if (exclusive_) (void)TAVREN_DeviceUnlock(unit->sid);
    (void)TAVREN_Disconnect(unit->sid);
  }
  cards_.clear();
  units_.clear();
}

void Rack::ConnectUnits() {
  std::vector<UnitSession> sessions;
  const UnitsOutcome outcome =
      sarna::ConnectUnits(topology_.layout().units, UnitCache::DefaultPath(), &sessions);
  if (outcome.code != SARNA_OK) throw Failure{outcome.code, outcome.text};
  for (UnitSession& session : sessions) {
    auto unit = std::make_unique<Unit>(*this, std::move(session.where));
    unit->sid = session.sid;
    unit->connected = true;
    units_.push_back(std::move(unit));
    LockUnit(*units_.back());
  }
}

void Rack::LockUnit(const Unit& unit) const {
  if (!exclusive_) return;
  if (const uint32_t code = TAVREN_DeviceLock(unit.sid, kUnitTimeoutMs); code != 0) {
    throw Failure{SARNA_UNIT_CONNECT_FAILED,
                  unit.where + ": taking its device lock: " + CodeText(code)};
  }
}

void Rack::OpenCard(size_t index) {
  const auto& entry = topology_.layout().cards[index];
  Card& card = cards_[index];
  card.unit = entry.unit;
  const Unit& unit = *units_[entry.unit];
  const std::string name = "card " + entry.name + " (" + unit.where + ", bus " +
                           std::to_string(entry.bus) + ", slot " + std::to_string(entry.slot) + ")";
  const uint32_t code =
      read_only_ ? KORVA_OpenSpecifiedCardForRead(unit.sid, entry.bus, entry.slot, &card.number)
                 : KORVA_OpenSpecifiedCard(unit.sid, entry.bus, entry.slot, &card.number);
  if (code != 0) throw Failure{SARNA_CARD_OPEN_FAILED, name + ": " + CodeText(code)};
  card.open = true;
  std::array<char, 256> id{};
  if (const uint32_t c = KORVA_CardId(unit.sid, card.number, id.data(), id.size()); c != 0) {
    throw Failure{SARNA_CARD_CALL_FAILED, name + ": reading its ID: " + CodeText(c)};
  }
  if (std::string(id.data()).rfind(entry.id, 0) != 0) {
    throw Failure{SARNA_CARD_MISMATCH, name + ": its ID is \"" + std::string(id.data()) +
                                           "\", the rack file wants one starting \"" + entry.id +
                                           "\""};
  }
}

void Rack::OpenCards() {
  const auto& entries = topology_.layout().cards;
  cards_.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) OpenCard(i);
  for (const orvalis::paths::SubUse& use : topology_.Subs()) {
    const Card& card = cards_[use.card];
    const uint32_t sid = units_[card.unit]->sid;
    const std::string name = "card " + entries[use.card].name + " sub " + std::to_string(use.sub);
    Sub sub{.use = use};
    uint32_t type = 0;
    if (const uint32_t c =
            KORVA_SubInfo(sid, card.number, use.sub, 1, &type, &sub.rows, &sub.columns);
        c != 0) {
      throw Failure{SARNA_CARD_MISMATCH, name + ": " + CodeText(c)};
    }
    if (type != static_cast<uint32_t>(use.kind)) {
      throw Failure{SARNA_CARD_MISMATCH, name + ": the card reports a " + KindName(type) +
                                             ", the channels need a " +
                                             KindName(static_cast<uint32_t>(use.kind))};
    }
    if (use.max_row > sub.rows || use.max_number > sub.columns) {
      const bool matrix = use.kind == SubKind::kMatrix;
      throw Failure{SARNA_CARD_MISMATCH,
                    name + ": the card reports " +
                        (matrix ? std::to_string(sub.rows) + " rows and " +
                                      std::to_string(sub.columns) + " columns"
                                : std::to_string(sub.columns) +
                                      (use.kind == SubKind::kMux ? " channels" : " switches")) +
                        ", a channel names " +
                        (use.max_row > sub.rows ? "row " + std::to_string(use.max_row)
                                                : std::to_string(use.max_number))};
    }
    if (const uint32_t c = KORVA_SettleTime(sid, card.number, use.sub, &sub.settle_us); c != 0) {
      throw Failure{SARNA_CARD_CALL_FAILED, name + ": reading its settling time: " + CodeText(c)};
    }
    subs_.push_back(sub);
  }
}

std::set<RelayId> Rack::ReadRelays() {
  std::set<RelayId> closed;
  for (const Sub& sub : subs_) {
    const Card& card = cards_[sub.use.card];
    // A card of a unit that is away: none of its relays counts as closed.
    if (!card.open) continue;
    const uint32_t bits = sub.rows * sub.columns;
    std::vector<uint32_t> words((bits + 31) / 32);
    const uint32_t code = KORVA_ViewSub(units_[card.unit]->sid, card.number, sub.use.sub,
                                        words.data(), static_cast<uint32_t>(words.size()));
    if (code != 0) {
      throw Failure{SARNA_CARD_CALL_FAILED, "card " + topology_.layout().cards[sub.use.card].name +
                                                " sub " + std::to_string(sub.use.sub) +
                                                ": reading its relays: " + CodeText(code)};
    }
    for (uint32_t bit = 1; bit <= bits; ++bit) {
      if ((words[(bit - 1) / 32] >> ((bit - 1) % 32) & 1U) == 0) continue;
      RelayId relay{.card = sub.use.card, .sub = sub.use.sub};
      if (sub.use.kind == SubKind::kMatrix) {
        relay.row = (bit - 1) / sub.columns + 1;
        relay.column = (bit - 1) % sub.columns + 1;
      } else {
        relay.column = bit;
      }
      closed.insert(relay);
    }
  }
  return closed;
}

void Rack::Update(std::set<RelayId> closed) {
  closed_ = std::move(closed);
  analysis_ = orvalis::paths::Analyze(topology_, closed_);
}

uint32_t Rack::Recover() {
  // The units whose connection is gone, and the code that says how.
  std::vector<size_t> gone;
  std::vector<uint32_t> gone_codes;
  std::vector<uint32_t> gone_sids;
  for (size_t u = 0; u < units_.size(); ++u) {
    Unit& unit = *units_[u];
    const uint32_t code = TAVREN_CheckConnection(unit.sid);
    if (code == 0) continue;
    gone.push_back(u);
    gone_codes.push_back(code);
    gone_sids.push_back(unit.sid);
    // Whatever the unit held for the old connection went with it: a unit
    // that restarted has every relay open, one that is unreachable cannot
    // say. None of its relays is believed closed any more, and its cards
    // are opened again on the new connection.
    std::set<RelayId> closed = closed_;
    std::erase_if(closed, [&](const RelayId& relay) { return cards_[relay.card].unit == u; });
    Update(std::move(closed));
    for (Card& card : cards_) {
      if (card.unit != u || !card.open) continue;
      (void)KORVA_CloseSpecifiedCard(unit.sid, card.number);
      card.open = false;
    }
  }
  // Absent units are asked side by side: an outage of several costs one
  // time-out, and every one of them is named.
  const std::vector<uint32_t> codes = ReconnectSideBySide(gone_sids, kUnitTimeoutMs);
  std::set<size_t> away;
  uint32_t failed = SARNA_OK;
  std::string failures;
  for (size_t g = 0; g < gone.size(); ++g) {
    if (codes[g] == 0) {
      // A unit's device lock goes with its connection.
      try {
        LockUnit(*units_[gone[g]]);
        continue;
      } catch (const Failure& failure) {
        away.insert(gone[g]);
        failed = failure.code;
        failures += (failures.empty() ? "" : "; ") + failure.text;
        continue;
      }
    }
    away.insert(gone[g]);
    failed = SARNA_UNIT_CONNECT_FAILED;
    failures += (failures.empty() ? "" : "; ") + units_[gone[g]]->where +
                ": the connection was gone (" + CodeText(gone_codes[g]) +
                "); connecting again: " + CodeText(codes[g]);
  }
  // Cards not open: those of a unit just connected again, or of one whose
  // cards could not be opened on an earlier try. A unit still away keeps
  // its cards closed and its relays out until a later call finds it back.
  bool reread = false;
  try {
    for (size_t c = 0; c < cards_.size(); ++c) {
      if (cards_[c].open || away.contains(cards_[c].unit)) continue;
      OpenCard(c);
      reread = true;
    }
    if (reread) Update(ReadRelays());
  } catch (const Failure& failure) {
    if (failed == SARNA_OK) return Fail(failure.code, failure.text);
    failures += "; " + failure.text;
  }
  return failed == SARNA_OK ? SARNA_OK : Fail(failed, failures);
}

uint32_t Rack::Fail(uint32_t code, const std::string& text) {
  last_error_ = text;
  return code;
}

uint32_t Rack::CanConnect(const std::string& a, const std::string& b, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  *status = orvalis::paths::PlanConnect(topology_, closed_, analysis_, a, b).status;
  return SARNA_OK;
}

uint32_t Rack::Move(const orvalis::paths::Plan& plan) {
  std::vector<orvalis::paths::UnitCards*> units;
  for (const auto& unit : units_) units.push_back(unit.get());
  const auto result =
      orvalis::paths::Switch(topology_, units, {.open = plan.open, .close = plan.close}, Sleep);
  if (result.ok()) {
    std::set<RelayId> closed = closed_;
    for (const RelayId& relay : plan.open) closed.erase(relay);
    closed.insert(plan.close.begin(), plan.close.end());
    Update(std::move(closed));
    return SARNA_OK;
  }
  const std::string text = orvalis::paths::SwitchFailureText(topology_, result);
  // A path half made joins what it reaches: the relays this call closed are
  // opened again (as far as the cards let them).
  orvalis::paths::Moves undo;
  for (const RelayId& relay : result.moved) {
    if (std::find(plan.close.begin(), plan.close.end(), relay) != plan.close.end()) {
      undo.open.push_back(relay);
    }
  }
  (void)orvalis::paths::Switch(topology_, units, undo, Sleep);
  // What the relays are now is what the cards say.
  try {
    Update(ReadRelays());
  } catch (const Failure&) {
    // The failure reported is the relay's; the state stays as last known.
  }
  return Fail(result.mismatch ? SARNA_READ_BACK_MISMATCH : SARNA_CARD_CALL_FAILED, text);
}

uint32_t Rack::Connect(const std::string& a, const std::string& b, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = orvalis::paths::PlanConnect(topology_, closed_, analysis_, a, b);
  *status = plan.status;
  if (plan.status != Status::kAvailable) {
    return Fail(SARNA_REFUSED, a + " to " + b + ": " + std::string(StatusWord(plan.status)));
  }
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  return Move(plan);
}

uint32_t Rack::Disconnect(const std::string& a, const std::string& b, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = orvalis::paths::PlanDisconnect(topology_, analysis_, a, b);
  *status = plan.status;
  if (plan.status != Status::kAvailable) {
    return Fail(SARNA_REFUSED, a + " to " + b + ": " + std::string(StatusWord(plan.status)));
  }
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  return Move(plan);
}

uint32_t Rack::DisconnectAll() {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  // Each unit's cards are cleared on the unit's own thread.
  std::vector<std::string> failures(units_.size());
  std::vector<std::thread> threads;
  for (size_t u = 0; u < units_.size(); ++u) {
    threads.emplace_back([this, u, &failures] {
      for (size_t c = 0; c < cards_.size(); ++c) {
        if (cards_[c].unit != u) continue;
        if (const uint32_t code = KORVA_ClearCard(units_[u]->sid, cards_[c].number); code != 0) {
          failures[u] =
              "card " + topology_.layout().cards[c].name + ": clearing: " + CodeText(code);
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t settle_us = 0;
  for (const Sub& sub : subs_) settle_us = std::max(settle_us, sub.settle_us);
  Sleep(std::chrono::microseconds(settle_us));
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      try {
        Update(ReadRelays());
      } catch (const Failure&) {
        // The clearing's failure is the one reported.
      }
      return Fail(SARNA_CARD_CALL_FAILED, failure);
    }
  }
  try {
    Update(ReadRelays());
  } catch (const Failure& failure) {
    return Fail(failure.code, failure.text);
  }
  if (!closed_.empty()) {
    return Fail(SARNA_READ_BACK_MISMATCH,
                topology_.RelayText(*closed_.begin()) + ": still closed after clearing its card");
  }
  return SARNA_OK;
}

uint32_t Rack::Refresh() {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  try {
    Update(ReadRelays());
  } catch (const Failure& failure) {
    return Fail(failure.code, failure.text);
  }
  return SARNA_OK;
}

uint32_t Rack::GetPath(const std::string& a, const std::string& b, std::string* path,
                       std::vector<std::string>* relays) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  // A connect of a closed path is answered "exists", with the path.
  const auto plan = orvalis::paths::PlanConnect(topology_, closed_, analysis_, a, b);
  if (plan.status != Status::kExists) {
    const Status why =
        plan.status == Status::kUnknownChannel || plan.status == Status::kNotAnEndpoint
            ? plan.status
            : Status::kNoPath;
    return Fail(SARNA_REFUSED, a + " to " + b + ": " + std::string(StatusWord(why)));
  }
  *path = orvalis::paths::RouteText(topology_, plan.route);
  relays->clear();
  for (size_t e : plan.route.edges) {
    const auto& edge = topology_.Edges()[e];
    if (!edge.wire) relays->push_back(topology_.RelayText(edge.relay));
  }
  return SARNA_OK;
}

std::vector<std::string> Rack::Paths() {
  const std::lock_guard lock(mutex_);
  // A unit that cannot be reached again leaves its relays out; the failure
  // stays in LastError.
  (void)Recover();
  std::vector<std::string> texts;
  for (const auto& path : analysis_.paths) texts.push_back(RouteText(topology_, path.route));
  return texts;
}

std::vector<std::string> Rack::Stray() {
  const std::lock_guard lock(mutex_);
  // A unit that cannot be reached again leaves its relays out; the failure
  // stays in LastError.
  (void)Recover();
  std::vector<std::string> texts;
  for (const RelayId& relay : analysis_.stray) texts.push_back(topology_.RelayText(relay));
  return texts;
}

std::set<RelayId> Rack::Closed() {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::string Rack::LastError() {
  const std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace sarna
