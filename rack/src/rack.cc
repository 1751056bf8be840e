// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/rack.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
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

// Waits until `until`: the system's sleep wakes late by its timer slack
// (50 us by default), a fifth of a multiplexer's settling time; the last
// stretch is waited out on the clock.
void WaitUntil(std::chrono::steady_clock::time_point until) {
  constexpr auto kSlack = std::chrono::microseconds(150);
  if (const auto now = std::chrono::steady_clock::now(); until - now > kSlack) {
    std::this_thread::sleep_until(until - kSlack);
  }
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// Relays as a list: "mx/1 crosspoint 1,8, mux/2 bit 1".
std::string RelayList(const orvalis::paths::Topology& topology,
                      const std::vector<RelayId>& relays) {
  std::string text;
  for (const RelayId& relay : relays) {
    text += (text.empty() ? "" : ", ") + topology.RelayText(relay);
  }
  return text;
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
  uint32_t WriteSub(const orvalis::paths::SubShape& shape,
                    std::span<const uint32_t> words) override {
    return KORVA_WriteSub(sid, rack.cards_[shape.card].number, shape.sub, words.data(),
                          static_cast<uint32_t>(words.size()));
  }
  uint32_t ViewSub(const orvalis::paths::SubShape& shape, std::span<uint32_t> words) override {
    return KORVA_ViewSub(sid, rack.cards_[shape.card].number, shape.sub, words.data(),
                         static_cast<uint32_t>(words.size()));
  }
  uint32_t SettleUs(const orvalis::paths::SubShape& shape) override {
    for (const Sub& sub : rack.subs_) {
      if (sub.use.card == shape.card && sub.use.sub == shape.sub) return sub.settle_us;
    }
    return 0;
  }

  Rack& rack;
  std::string where;  // "unit bench (10.77.1.1:9900)"
  uint32_t sid = 0;
  bool connected = false;
  // Its relays are in the state as it last reported them; when not, the
  // state holds none of them and the next call reads them first.
  bool known = false;
};

Rack::Rack(const std::string& path, bool read_only)
    : topology_([&] {
        try {
          return orvalis::paths::ReadRackFile(path);
        } catch (const orvalis::paths::RackFileError& e) {
          throw Failure{SARNA_FILE_ERROR, e.what()};
        }
      }()),
      read_only_(read_only),
      ledger_(WearLedger::DefaultFolder()) {
  try {
    // Every state is checked before anything opens.
    states_ = orvalis::paths::PlanStates(topology_);
  } catch (const orvalis::paths::RackFileError& e) {
    throw Failure{SARNA_FILE_ERROR, e.what()};
  }
  try {
    ConnectUnits();
    OpenCards();
    LoadWear();
    PlanStatesByWear();
    std::set<RelayId> closed;
    for (size_t u = 0; u < units_.size(); ++u) {
      closed.merge(ReadUnit(u));
      units_[u]->known = true;
    }
    Update(std::move(closed));
  } catch (...) {
    CloseAll();
    throw;
  }
}

Rack::~Rack() {
  // A scan under way when the rack closes stops: its relays open.
  if (scan_) {
    std::string failure;
    (void)FinishScan(&failure);
  }
  CloseAll();
}

void Rack::CloseAll() {
  for (const Card& card : cards_) {
    if (card.open) (void)KORVA_CloseSpecifiedCard(units_[card.unit]->sid, card.number);
  }
  for (const auto& unit : units_) {
    if (unit->connected) (void)TAVREN_Disconnect(unit->sid);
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
  if (code == TAVREN_SERVER_CARD_IN_USE_BY_OTHER) {
    // The unit hands a card to one client at a time.
    throw Failure{SARNA_CARD_OPEN_FAILED,
                  name + " is held by another client, another program or another rack or " +
                      "session of this one (" + UnitCodeText(code) +
                      "): switching waits until that client closes the card or ends; opening " +
                      "the rack for reading (SARNA_OPEN_READ_ONLY; orvalis-cli path check, can " +
                      "and show; orvalis.Rack(path, read_only=True)) works meanwhile"};
  }
  if (code != 0) throw Failure{SARNA_CARD_OPEN_FAILED, name + ": " + UnitCodeText(code)};
  card.open = true;
  std::array<char, 256> id{};
  if (const uint32_t c = KORVA_CardId(unit.sid, card.number, id.data(), id.size()); c != 0) {
    throw Failure{SARNA_CARD_CALL_FAILED, name + ": reading its ID: " + UnitCodeText(c)};
  }
  card.key = WearLedger::CardKey(id.data());
  if (std::string(id.data()).rfind(entry.id, 0) != 0) {
    throw Failure{SARNA_CARD_MISMATCH, Place(entry.line, entry.column) + name + ": its ID is \"" +
                                           std::string(id.data()) +
                                           "\", the rack file wants one starting \"" + entry.id +
                                           "\""};
  }
}

void Rack::OpenCards() {
  const auto& entries = topology_.layout().cards;
  cards_.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) OpenCard(i);
  const auto& channels = topology_.layout().channels;
  for (const orvalis::paths::SubUse& use : topology_.Subs()) {
    const Card& card = cards_[use.card];
    const uint32_t sid = units_[card.unit]->sid;
    const std::string name = "card " + entries[use.card].name + " sub " + std::to_string(use.sub);
    // The channels on the sub-unit, in the order of the file: a mistake
    // is named by the first channel it concerns and that channel's place.
    const auto first = [&](auto&& wrong) -> const orvalis::paths::ChannelEntry& {
      const orvalis::paths::ChannelEntry* found = &channels.front();
      bool any_found = false;
      for (const auto& c : channels) {
        if (c.card != use.card || c.sub != use.sub || !wrong(c)) continue;
        if (!any_found || std::pair(c.line, c.column) < std::pair(found->line, found->column)) {
          found = &c;
        }
        any_found = true;
      }
      return *found;  // a sub-unit in use has a channel
    };
    const auto at = [&](const orvalis::paths::ChannelEntry& c) {
      return Place(c.line, c.column) + "channel " + c.name + ": " + name;
    };
    const auto& any = first([](const auto&) { return true; });
    Sub sub{.use = use};
    uint32_t type = 0;
    if (const uint32_t c =
            KORVA_SubInfo(sid, card.number, use.sub, 1, &type, &sub.rows, &sub.columns);
        c != 0) {
      throw Failure{SARNA_CARD_MISMATCH,
                    at(any) + ": reading its kind and size: " + UnitCodeText(c)};
    }
    if (type != static_cast<uint32_t>(use.kind)) {
      throw Failure{SARNA_CARD_MISMATCH, at(any) + ": the card reports a " + KindName(type) +
                                             ", the channels need a " +
                                             KindName(static_cast<uint32_t>(use.kind))};
    }
    if (use.max_row > sub.rows || use.max_number > sub.columns) {
      const bool matrix = use.kind == SubKind::kMatrix;
      const auto& beyond = first([&](const orvalis::paths::ChannelEntry& c) {
        return c.terminal == orvalis::paths::Terminal::kRow ? c.number > sub.rows
                                                            : c.number > sub.columns;
      });
      std::string named;
      switch (beyond.terminal) {
        case orvalis::paths::Terminal::kRow:
          named = "row ";
          break;
        case orvalis::paths::Terminal::kColumn:
          named = "column ";
          break;
        case orvalis::paths::Terminal::kChannel:
          named = "channel ";
          break;
        default:
          named = "switch ";
          break;
      }
      throw Failure{SARNA_CARD_MISMATCH,
                    at(beyond) + ": the card reports " +
                        (matrix ? std::to_string(sub.rows) + " rows and " +
                                      std::to_string(sub.columns) + " columns"
                                : std::to_string(sub.columns) +
                                      (use.kind == SubKind::kMux ? " channels" : " switches")) +
                        ", the channel names " + named + std::to_string(beyond.number)};
    }
    if (const uint32_t c = KORVA_SettleTime(sid, card.number, use.sub, &sub.settle_us); c != 0) {
      throw Failure{SARNA_CARD_CALL_FAILED,
                    at(any) + ": reading its settling time: " + UnitCodeText(c)};
    }
    subs_.push_back(sub);
  }
}

std::string Rack::Place(uint32_t line, uint32_t column) const {
  if (line == 0) return "";
  return Join(
      {topology_.layout().file, ":", std::to_string(line), ":", std::to_string(column), ": "});
}

size_t Rack::UnitOf(const RelayId& relay) const {
  return topology_.layout().cards[relay.card].unit;
}

std::set<RelayId> Rack::ReadUnit(size_t unit) {
  std::set<RelayId> closed;
  for (const Sub& sub : subs_) {
    const Card& card = cards_[sub.use.card];
    if (card.unit != unit) continue;
    if (!card.open) throw Failure{SARNA_CARD_OPEN_FAILED, "its cards are not open"};
    const orvalis::paths::SubShape shape{.card = sub.use.card,
                                         .sub = sub.use.sub,
                                         .kind = sub.use.kind,
                                         .rows = sub.rows,
                                         .columns = sub.columns};
    std::vector<uint32_t> words(shape.Words());
    const uint32_t code = KORVA_ViewSub(units_[card.unit]->sid, card.number, sub.use.sub,
                                        words.data(), static_cast<uint32_t>(words.size()));
    if (code != 0) {
      throw Failure{SARNA_CARD_CALL_FAILED, "card " + topology_.layout().cards[sub.use.card].name +
                                                " sub " + std::to_string(sub.use.sub) +
                                                ": reading its relays: " + UnitCodeText(code)};
    }
    for (const RelayId& relay : orvalis::paths::RelaysOf(shape, words)) closed.insert(relay);
  }
  return closed;
}

uint32_t Rack::ReadBack(const std::vector<size_t>& units, std::string* failures) {
  uint32_t first = SARNA_OK;
  std::set<RelayId> closed = closed_;
  for (const size_t u : units) {
    std::erase_if(closed, [&](const RelayId& relay) { return UnitOf(relay) == u; });
    try {
      closed.merge(ReadUnit(u));
      units_[u]->known = true;
    } catch (const Failure& failure) {
      units_[u]->known = false;
      if (first == SARNA_OK) first = failure.code;
      *failures += Join({failures->empty() ? "" : "; ", units_[u]->where, " cannot be read back (",
                         failure.text, ")"});
    }
  }
  Update(std::move(closed));
  return first;
}

void Rack::Update(std::set<RelayId> closed) {
  closed_ = std::move(closed);
  analysis_ = orvalis::paths::Analyze(topology_, closed_);
}

uint32_t Rack::Recover() {
  // The units whose connection is gone, and the code that says how; the
  // units whose relays were not read back since a failure.
  std::vector<size_t> gone;
  std::vector<uint32_t> gone_codes;
  std::vector<uint32_t> gone_sids;
  std::vector<std::string> broken;  // per unit gone: its paths' relays elsewhere
  std::vector<size_t> reread;
  for (size_t u = 0; u < units_.size(); ++u) {
    Unit& unit = *units_[u];
    const uint32_t code = TAVREN_CheckConnection(unit.sid);
    if (code == 0) {
      if (!unit.known) reread.push_back(u);
      continue;
    }
    gone.push_back(u);
    gone_codes.push_back(code);
    gone_sids.push_back(unit.sid);
    // Whatever the unit held for the old connection went with it: a unit
    // that restarted has every relay open, one that is unreachable cannot
    // say. None of its relays is believed closed any more, and its cards
    // are opened again on the new connection. The paths it carried are
    // broken: their relays on the other units are named.
    std::vector<RelayId> elsewhere;
    const auto& edges = topology_.Edges();
    for (const auto& path : analysis_.paths) {
      const bool through =
          std::any_of(path.route.edges.begin(), path.route.edges.end(),
                      [&](size_t e) { return !edges[e].wire && UnitOf(edges[e].relay) == u; });
      if (!through) continue;
      for (size_t e : path.route.edges) {
        if (!edges[e].wire && UnitOf(edges[e].relay) != u &&
            std::find(elsewhere.begin(), elsewhere.end(), edges[e].relay) == elsewhere.end()) {
          elsewhere.push_back(edges[e].relay);
        }
      }
    }
    broken.push_back(elsewhere.empty() ? ""
                                       : "; the paths through it are broken, left closed on the "
                                         "other units: " +
                                             RelayList(topology_, elsewhere));
    std::set<RelayId> closed = closed_;
    std::erase_if(closed, [&](const RelayId& relay) { return UnitOf(relay) == u; });
    Update(std::move(closed));
    unit.known = false;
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
  uint32_t first = SARNA_OK;
  std::string failures;
  const auto failed = [&](uint32_t code, const std::string& text) {
    if (first == SARNA_OK) first = code;
    failures += (failures.empty() ? "" : "; ") + text;
  };
  for (size_t g = 0; g < gone.size(); ++g) {
    if (codes[g] == 0) {
      reread.push_back(gone[g]);
      continue;
    }
    away.insert(gone[g]);
    failed(SARNA_UNIT_CONNECT_FAILED,
           units_[gone[g]]->where + ": the connection was gone (" + UnitCodeText(gone_codes[g]) +
               "); connecting again: " + UnitCodeText(codes[g]) + broken[g]);
  }
  // Cards not open: those of a unit just connected again, or of one whose
  // cards could not be opened on an earlier try. A unit still away keeps
  // its cards closed and its relays out until a later call finds it back.
  for (size_t c = 0; c < cards_.size(); ++c) {
    const size_t u = cards_[c].unit;
    if (cards_[c].open || away.contains(u)) continue;
    try {
      OpenCard(c);
    } catch (const Failure& failure) {
      failed(failure.code, failure.text);
      away.insert(u);
      continue;
    }
    if (std::find(reread.begin(), reread.end(), u) == reread.end()) reread.push_back(u);
  }
  std::erase_if(reread, [&](size_t u) { return away.contains(u); });
  std::sort(reread.begin(), reread.end());
  std::string unread;
  if (const uint32_t code = ReadBack(reread, &unread); code != SARNA_OK) failed(code, unread);
  return first == SARNA_OK ? SARNA_OK : Fail(first, failures);
}

uint32_t Rack::Fail(uint32_t code, const std::string& text) {
  last_error_ = text;
  return code;
}

uint32_t Rack::CanConnect(const std::string& a, const std::string& b, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = orvalis::paths::PlanConnect(topology_, closed_, analysis_, a, b, EdgeWear());
  *status = plan.status;
  // What a connect would be refused for is said as a refusal is.
  if (plan.status != Status::kAvailable) (void)Refuse(a, b, plan);
  return SARNA_OK;
}

uint32_t Rack::Refuse(const std::string& a, const std::string& b,
                      const orvalis::paths::Plan& plan) {
  return Fail(SARNA_REFUSED, Join({a, " to ", b, ": ", StatusWord(plan.status),
                                   plan.why.empty() ? "" : ": ", plan.why}));
}

orvalis::paths::SwitchResult Rack::SwitchMoves(const orvalis::paths::Moves& moves) {
  std::vector<orvalis::paths::UnitCards*> units;
  units.reserve(units_.size());
  for (const auto& unit : units_) units.push_back(unit.get());
  const std::vector<orvalis::paths::SubShape> shapes = Shapes();
  // Each step's operations are counted while its relays settle.
  return orvalis::paths::Switch(
      topology_, units, shapes, closed_, moves,
      [this](std::chrono::microseconds settle, const std::vector<RelayId>& moved) {
        const auto until = std::chrono::steady_clock::now() + settle;
        CountWear(moved);
        WaitUntil(until);
      });
}

uint32_t Rack::SidOf(size_t unit) const { return units_[unit]->sid; }
const std::string& Rack::Where(size_t unit) const { return units_[unit]->where; }
bool Rack::Known(size_t unit) const { return units_[unit]->known; }

uint32_t Rack::Move(const orvalis::paths::Plan& plan) {
  const auto result = SwitchMoves({.open = plan.open, .close = plan.close, .implied = {}});
  if (result.ok()) {
    Update(result.closed);
    last_path_ = orvalis::paths::RouteText(topology_, plan.route);
    for (size_t e : plan.route.edges) {
      const auto& edge = topology_.Edges()[e];
      if (!edge.wire) last_relays_.push_back(topology_.RelayText(edge.relay));
    }
    return SARNA_OK;
  }
  const std::string text = orvalis::paths::SwitchFailureText(topology_, result, UnitCodeText);
  // A path half made joins what it reaches: the relays this call closed are
  // opened again (as far as the cards let them).
  orvalis::paths::Moves undo;
  for (const RelayId& relay : result.moved) {
    if (std::find(plan.close.begin(), plan.close.end(), relay) != plan.close.end()) {
      undo.open.push_back(relay);
    }
  }
  Update(result.closed);
  (void)SwitchMoves(undo);
  // What the relays are now is what the cards say: every unit the move
  // touched is read back. Of a unit that cannot be, the relays that were
  // closed before the call or that it moved may be closed.
  std::vector<RelayId> relays = plan.open;
  relays.insert(relays.end(), plan.close.begin(), plan.close.end());
  std::set<RelayId> maybe_closed(plan.open.begin(), plan.open.end());
  for (const RelayId& relay : result.moved) maybe_closed.insert(relay);
  for (const RelayId& relay : relays) {
    if (closed_.contains(relay)) maybe_closed.insert(relay);
  }
  std::vector<size_t> touched;
  touched.reserve(relays.size());
  for (const RelayId& relay : relays) touched.push_back(UnitOf(relay));
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::string unread;
  (void)ReadBack(touched, &unread);
  return Fail(result.mismatch ? SARNA_READ_BACK_MISMATCH : SARNA_CARD_CALL_FAILED,
              text + LeftClosed(relays, maybe_closed, unread));
}

std::string Rack::LeftClosed(const std::vector<RelayId>& relays,
                             const std::set<RelayId>& maybe_closed, const std::string& unread) {
  std::vector<RelayId> closed;
  std::map<size_t, std::vector<RelayId>> unknown;
  for (const RelayId& relay : relays) {
    const size_t u = UnitOf(relay);
    if (units_[u]->known) {
      if (closed_.contains(relay)) closed.push_back(relay);
    } else if (maybe_closed.contains(relay)) {
      unknown[u].push_back(relay);
    }
  }
  std::string text = closed.empty() && unknown.empty()
                         ? "; no relay of the path is left closed"
                         : (closed.empty() ? "" : "; left closed: " + RelayList(topology_, closed));
  if (!unread.empty()) text += "; " + unread;
  for (const auto& [u, list] : unknown) {
    text += Join({"; on ", units_[u]->where, " these may be closed: ", RelayList(topology_, list)});
  }
  return text;
}

uint32_t Rack::Connect(const std::string& a, const std::string& b, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  last_path_.clear();
  last_relays_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = orvalis::paths::PlanConnect(topology_, closed_, analysis_, a, b, EdgeWear());
  *status = plan.status;
  if (plan.status != Status::kAvailable) return Refuse(a, b, plan);
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  return Move(plan);
}

uint32_t Rack::Disconnect(const std::string& a, const std::string& b, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  last_path_.clear();
  last_relays_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = orvalis::paths::PlanDisconnect(topology_, closed_, analysis_, a, b);
  *status = plan.status;
  if (plan.status != Status::kAvailable) return Refuse(a, b, plan);
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  return Move(plan);
}

uint32_t Rack::DisconnectAll() {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  if (read_only_) return Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  // Clearing ends a scan: nothing it closed stays closed.
  scan_.reset();
  const std::set<RelayId> before = closed_;
  // Each unit's cards are cleared on the unit's own thread.
  std::vector<std::string> failures(units_.size());
  std::vector<std::thread> threads;
  for (size_t u = 0; u < units_.size(); ++u) {
    threads.emplace_back([this, u, &failures] {
      for (size_t c = 0; c < cards_.size(); ++c) {
        if (cards_[c].unit != u) continue;
        if (const uint32_t code = KORVA_ClearCard(units_[u]->sid, cards_[c].number); code != 0) {
          failures[u] = Join({"card ", topology_.layout().cards[c].name, " (", units_[u]->where,
                              "): clearing: ", UnitCodeText(code)});
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  uint32_t settle_us = 0;
  for (const Sub& sub : subs_) settle_us = std::max(settle_us, sub.settle_us);
  Sleep(std::chrono::microseconds(settle_us));
  // Whatever failed, what is left closed is what the cards say.
  std::vector<size_t> all(units_.size());
  std::iota(all.begin(), all.end(), size_t{0});
  std::string unread;
  const uint32_t read = ReadBack(all, &unread);
  std::vector<RelayId> opened;
  for (const RelayId& relay : before) {
    if (!closed_.contains(relay) && units_[UnitOf(relay)]->known) opened.push_back(relay);
  }
  CountWear(opened);
  std::string failed;
  for (const std::string& failure : failures) {
    if (!failure.empty()) failed += (failed.empty() ? "" : "; ") + failure;
  }
  if (failed.empty() && read == SARNA_OK && closed_.empty()) return SARNA_OK;
  std::string text = failed;
  const std::vector<RelayId> left(closed_.begin(), closed_.end());
  if (!left.empty()) {
    text += Join({text.empty() ? "" : "; ", "left closed: ", RelayList(topology_, left)});
  }
  if (!unread.empty()) text += (text.empty() ? "" : "; ") + unread;
  const uint32_t code = !failed.empty()    ? SARNA_CARD_CALL_FAILED
                        : read != SARNA_OK ? read
                                           : SARNA_READ_BACK_MISMATCH;
  return Fail(code, text);
}

uint32_t Rack::Refresh() {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  std::vector<size_t> all(units_.size());
  std::iota(all.begin(), all.end(), size_t{0});
  std::string unread;
  if (const uint32_t code = ReadBack(all, &unread); code != SARNA_OK) return Fail(code, unread);
  return SARNA_OK;
}

uint32_t Rack::GetPath(const std::string& a, const std::string& b, std::string* path,
                       std::vector<std::string>* relays, Status* status) {
  const std::lock_guard lock(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = orvalis::paths::PlanDisconnect(topology_, closed_, analysis_, a, b);
  // A closed path that shares its relays with others is closed all the same.
  if (plan.status != Status::kAvailable && plan.status != Status::kInUse) {
    if (status != nullptr) *status = plan.status;
    return Refuse(a, b, plan);
  }
  if (status != nullptr) *status = Status::kExists;
  *path = orvalis::paths::RouteText(topology_, plan.route);
  relays->clear();
  for (size_t e : plan.route.edges) {
    const auto& edge = topology_.Edges()[e];
    if (!edge.wire) relays->push_back(topology_.RelayText(edge.relay));
  }
  return SARNA_OK;
}

uint32_t Rack::LastPath(std::string* path, std::vector<std::string>* relays) {
  const std::lock_guard lock(mutex_);
  if (last_path_.empty()) return SARNA_NO_SUCH_ENTRY;
  *path = last_path_;
  *relays = last_relays_;
  return SARNA_OK;
}

std::vector<std::string> Rack::Paths() {
  const std::lock_guard lock(mutex_);
  // A unit that cannot be reached again leaves its relays out; the failure
  // stays in LastError.
  last_error_.clear();
  (void)Recover();
  std::vector<std::string> texts;
  for (const auto& path : analysis_.paths) texts.push_back(RouteText(topology_, path.route));
  return texts;
}

std::vector<std::string> Rack::Stray() {
  const std::lock_guard lock(mutex_);
  // A unit that cannot be reached again leaves its relays out; the failure
  // stays in LastError.
  last_error_.clear();
  (void)Recover();
  std::vector<std::string> texts;
  for (const RelayId& relay : analysis_.stray) texts.push_back(topology_.RelayText(relay));
  return texts;
}

std::string Rack::LastError() {
  const std::lock_guard lock(mutex_);
  return last_error_;
}

}  // namespace sarna
