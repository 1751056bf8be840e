// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/rack.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "paths/join.h"
#include "paths/rack_file.h"
#include "rack/src/unit_cache.h"
#include "sarna.h"

namespace sarna {
namespace {

namespace client = orvalis::client;
namespace paths = orvalis::paths;
using lxi_common::MutexHold;
using paths::Join;
using paths::RelayId;

paths::RackLayout ReadLayout(const std::string& path) {
  try {
    return paths::ReadRackFile(path);
  } catch (const paths::RackFileError& e) {
    throw Failure{SARNA_FILE_ERROR, e.what()};
  }
}

// The relays of a route, by name: "mx/1 crosspoint 1,4".
std::vector<std::string> RouteRelays(const paths::Topology& topology, const paths::Route& route) {
  std::vector<std::string> relays;
  for (size_t e : route.edges) {
    const auto& edge = topology.Edges()[e];
    if (!edge.wire) relays.push_back(topology.RelayText(edge.relay));
  }
  return relays;
}

}  // namespace

namespace {

// Waits `time`: the system's sleep wakes late by its timer slack (50 us by
// default, a fifth of a multiplexer's settling time); the last stretch is
// waited out on the clock.
void WaitOut(std::chrono::microseconds time) {
  constexpr auto kSlack = std::chrono::microseconds(150);
  const auto until = std::chrono::steady_clock::now() + time;
  if (time > kSlack) std::this_thread::sleep_until(until - kSlack);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

RackContext RackContext::Library() {
  static client::LibraryUnitApi api;
  return {.api = &api,
          .cache_file = UnitCache::DefaultPath(),
          .wear_folder = WearLedger::DefaultFolder(),
          .sleep = WaitOut};
}

Rack::Rack(const std::string& path, bool read_only, bool exclusive)
    : Rack(ReadLayout(path), read_only, exclusive, RackContext::Library()) {}

Rack::Rack(paths::RackLayout layout, bool read_only, bool exclusive, RackContext context)
    : topology_(std::move(layout)),
      read_only_(read_only),
      exclusive_(exclusive),
      context_(std::move(context)),
      ledger_(context_.wear_folder) {
  try {
    // Every state is checked before anything opens.
    states_ = paths::PlanStates(topology_);
  } catch (const paths::RackFileError& e) {
    throw Failure{SARNA_FILE_ERROR, e.what()};
  }
  const MutexHold hold(mutex_);
  try {
    Open();
  } catch (...) {
    Close();
    throw;
  }
}

Rack::~Rack() {
  const MutexHold hold(mutex_);
  // A scan under way when the rack closes stops: its relays open.
  if (scan_) {
    std::string failure;
    (void)FinishScan(&failure);
  }
  Close();
}

void Rack::Close() {
  moves_.reset();
  if (cards_) cards_->CloseAll();
  if (exclusive_) {
    for (UnitSession& unit : sessions_) {
      if (unit.session.is_open()) (void)unit.session.UnlockDevice();
    }
  }
  sessions_.clear();
  cards_.reset();
}

void Rack::LockUnit(size_t unit) {
  if (!exclusive_) return;
  if (const auto locked = sessions_[unit].session.LockDevice(kUnitTimeoutMs); !locked.ok()) {
    throw Failure{SARNA_UNIT_CONNECT_FAILED, sessions_[unit].where + ": taking its device lock: " +
                                                 sarna::CodeText(locked.error())};
  }
}

std::string Rack::CodeText(uint32_t code) const { return sarna::CodeText(*context_.api, code); }

void Rack::Open() {
  const UnitsOutcome outcome =
      ConnectUnits(*context_.api, topology_.layout().units, context_.cache_file, &sessions_);
  if (outcome.code != SARNA_OK) throw Failure{outcome.code, outcome.text};
  for (size_t u = 0; u < sessions_.size(); ++u) LockUnit(u);
  cards_ = std::make_unique<RackCards>(topology_, read_only_);
  for (size_t c = 0; c < topology_.layout().cards.size(); ++c) OpenCard(c);
  cards_->CheckSubunits();
  std::vector<paths::UnitCards*> units;
  std::vector<std::string> names;
  for (size_t u = 0; u < sessions_.size(); ++u) {
    units.push_back(&cards_->UnitCards(u));
    names.push_back(sessions_[u].where);
  }
  moves_ = std::make_unique<RelayMoves>(
      topology_, cards_->subunits(), std::move(units), std::move(names),
      [this](uint32_t code) { return CodeText(code); },
      [this](std::chrono::microseconds settle) { SettleUnderLock(settle); });
  moves_->Load();
  keys_.clear();
  for (size_t c = 0; c < topology_.layout().cards.size(); ++c) {
    keys_.push_back(WearLedger::CardKey(cards_->IdText(c)));
  }
  // The moves' counts reach the ledgers while their relays settle, on the
  // thread that holds the rack's lock for the move.
  moves_->SetCounter([this](const std::vector<RelayId>& moved) { CountWearUnderLock(moved); });
  LoadWear();
  PlanStatesByWear();
}

void Rack::CountWearUnderLock(const std::vector<RelayId>& moved) NO_THREAD_SAFETY_ANALYSIS {
  CountWear(moved);
}

void Rack::SettleUnderLock(std::chrono::microseconds settle) NO_THREAD_SAFETY_ANALYSIS {
  if (pending_.empty()) {
    context_.sleep(settle);
    return;
  }
  // Written while the relays settle: only what is left of the settling
  // time is waited for after.
  const auto until = std::chrono::steady_clock::now() + settle;
  FlushWear();
  const auto left =
      std::chrono::ceil<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
  if (left > std::chrono::microseconds::zero()) context_.sleep(left);
}

void Rack::OpenCard(size_t index) {
  const size_t unit = topology_.layout().cards[index].unit;
  cards_->Open(index, sessions_[unit].session, sessions_[unit].where);
}

std::vector<Rack::Gone> Rack::ForgetGone(std::vector<size_t>* reread) {
  std::vector<Gone> gone;
  for (size_t u = 0; u < sessions_.size(); ++u) {
    const auto connection = sessions_[u].session.CheckConnection();
    if (connection.ok()) {
      if (!moves_->known(u)) reread->push_back(u);
      continue;
    }
    // Whatever the unit held for the old connection went with it: none of
    // its relays is believed closed any more, and its cards are opened
    // again on the new connection.
    gone.push_back(
        {.unit = u, .how = sarna::CodeText(connection.error()), .broken = moves_->Forget(u)});
    cards_->CloseUnit(u);
  }
  return gone;
}

uint32_t Rack::Recover() {
  std::vector<size_t> reread;  // units whose relays were not read back since a failure
  const std::vector<Gone> gone = ForgetGone(&reread);
  // Absent units are asked side by side: an outage of several costs one
  // time-out, and every one of them is named.
  std::vector<client::Session*> sessions;
  sessions.reserve(gone.size());
  for (const Gone& unit : gone) sessions.push_back(&sessions_[unit.unit].session);
  const auto results = ReconnectSideBySide(sessions, kUnitTimeoutMs);
  std::set<size_t> away;
  uint32_t first = SARNA_OK;
  std::string failures;
  const auto failed = [&](uint32_t code, const std::string& text) {
    if (first == SARNA_OK) first = code;
    failures += (failures.empty() ? "" : "; ") + text;
  };
  for (size_t g = 0; g < gone.size(); ++g) {
    const size_t u = gone[g].unit;
    if (results[g].ok()) {
      // A unit's device lock goes with its connection.
      try {
        LockUnit(u);
      } catch (const Failure& failure) {
        away.insert(u);
        failed(failure.code, failure.text);
        continue;
      }
      reread.push_back(u);
      continue;
    }
    away.insert(u);
    failed(SARNA_UNIT_CONNECT_FAILED,
           Join({sessions_[u].where, ": the connection was gone (", gone[g].how,
                 "); connecting again: ", sarna::CodeText(results[g].error()), gone[g].broken}));
  }
  // Cards not open: those of a unit just connected again, or of one whose
  // cards could not be opened on an earlier try. A unit still away keeps
  // its cards closed and its relays out until a later call finds it back.
  for (size_t c = 0; c < topology_.layout().cards.size(); ++c) {
    const size_t u = topology_.layout().cards[c].unit;
    if (cards_->IsOpen(c) || away.contains(u)) continue;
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
  if (const uint32_t code = moves_->ReadBack(reread, &unread); code != SARNA_OK) {
    failed(code, unread);
  }
  return first == SARNA_OK ? SARNA_OK : Fail(first, failures);
}

// Returns the code it was given, so a caller can record the details and return in one statement.
// The caller must hold mutex_.
uint32_t Rack::Fail(uint32_t code, const std::string& text) {
  last_error_ = text;
  return code;
}

uint32_t Rack::Refuse(const std::string& a, const std::string& b, const paths::Plan& plan) {
  return Fail(SARNA_REFUSED, Join({a, " to ", b, ": ", StatusWord(plan.status),
                                   plan.why.empty() ? "" : ": ", plan.why}));
}

bool Rack::Writable() {
  if (!read_only_) return true;
  (void)Fail(SARNA_READ_ONLY, "the rack was opened for reading only");
  return false;
}

uint32_t Rack::Move(const paths::Plan& plan) {
  std::string failure;
  const uint32_t code = moves_->Move(plan, &failure);
  FlushWear();  // what a failure's undoing moved, too
  if (code != SARNA_OK) return Fail(code, failure);
  last_path_ = paths::RouteText(topology_, plan.route);
  for (size_t node : plan.route.nodes) last_channels_.push_back(topology_.Channel(node).name);
  last_relays_ = RouteRelays(topology_, plan.route);
  return SARNA_OK;
}

uint32_t Rack::CanConnect(const std::string& a, const std::string& b, Status* status) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = moves_->PlanConnect(a, b, EdgeWear());
  *status = plan.status;
  // What a connect would be refused for is said as a refusal is.
  if (plan.status != Status::kAvailable) (void)Refuse(a, b, plan);
  return SARNA_OK;
}

uint32_t Rack::Connect(const std::string& a, const std::string& b, Status* status) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  last_path_.clear();
  last_channels_.clear();
  last_relays_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = moves_->PlanConnect(a, b, EdgeWear());
  *status = plan.status;
  if (plan.status != Status::kAvailable) return Refuse(a, b, plan);
  if (!Writable()) return SARNA_READ_ONLY;
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  return Move(plan);
}

uint32_t Rack::Disconnect(const std::string& a, const std::string& b, Status* status) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  last_path_.clear();
  last_channels_.clear();
  last_relays_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = moves_->PlanDisconnect(a, b);
  *status = plan.status;
  if (plan.status != Status::kAvailable) return Refuse(a, b, plan);
  if (!Writable()) return SARNA_READ_ONLY;
  if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, kScanUnderWayText);
  return Move(plan);
}

uint32_t Rack::DisconnectAll() {
  const MutexHold hold(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  if (!Writable()) return SARNA_READ_ONLY;
  // Clearing ends a scan: nothing it closed stays closed.
  scan_.reset();
  std::string failure;
  const uint32_t code = moves_->ClearAll(&failure);
  FlushWear();
  if (code != SARNA_OK) return Fail(code, failure);
  return SARNA_OK;
}

uint32_t Rack::Refresh() {
  const MutexHold hold(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  std::string unread;
  if (const uint32_t code = moves_->ReadAll(&unread); code != SARNA_OK) return Fail(code, unread);
  return SARNA_OK;
}

uint32_t Rack::GetPath(const std::string& a, const std::string& b, std::string* path,
                       std::vector<std::string>* relays, Status* status,
                       std::vector<std::string>* channels) {
  const MutexHold hold(mutex_);
  last_error_.clear();
  if (const uint32_t code = Recover(); code != SARNA_OK) return code;
  const auto plan = moves_->PlanDisconnect(a, b);
  // A closed path that shares its relays with others is closed all the same.
  if (plan.status != Status::kAvailable && plan.status != Status::kInUse) {
    if (status != nullptr) *status = plan.status;
    return Refuse(a, b, plan);
  }
  if (status != nullptr) *status = Status::kExists;
  *path = paths::RouteText(topology_, plan.route);
  *relays = RouteRelays(topology_, plan.route);
  if (channels != nullptr) {
    channels->clear();
    for (size_t node : plan.route.nodes) channels->push_back(topology_.Channel(node).name);
  }
  return SARNA_OK;
}

uint32_t Rack::LastPath(std::string* path, std::vector<std::string>* relays,
                        std::vector<std::string>* channels) {
  const MutexHold hold(mutex_);
  if (last_path_.empty()) return SARNA_NO_SUCH_ENTRY;
  *path = last_path_;
  if (relays != nullptr) *relays = last_relays_;
  if (channels != nullptr) *channels = last_channels_;
  return SARNA_OK;
}

std::vector<std::string> Rack::Paths() {
  const MutexHold hold(mutex_);
  // A unit that cannot be reached again leaves its relays out; the failure
  // stays in LastError.
  last_error_.clear();
  (void)Recover();
  std::vector<std::string> texts;
  for (const auto& path : moves_->analysis().paths) {
    texts.push_back(RouteText(topology_, path.route));
  }
  return texts;
}

uint32_t Rack::PathChannels(size_t path, std::vector<std::string>* channels) {
  const MutexHold hold(mutex_);
  const auto& paths = moves_->analysis().paths;
  if (path >= paths.size()) return SARNA_NO_SUCH_ENTRY;
  channels->clear();
  for (size_t node : paths[path].route.nodes) channels->push_back(topology_.Channel(node).name);
  return SARNA_OK;
}

std::vector<std::string> Rack::Stray() {
  const MutexHold hold(mutex_);
  // A unit that cannot be reached again leaves its relays out; the failure
  // stays in LastError.
  last_error_.clear();
  (void)Recover();
  std::vector<std::string> texts;
  for (const RelayId& relay : moves_->analysis().stray) texts.push_back(topology_.RelayText(relay));
  return texts;
}

std::set<RelayId> Rack::Closed() {
  const MutexHold hold(mutex_);
  return moves_->closed();
}

std::string Rack::LastError() {
  const MutexHold hold(mutex_);
  return last_error_;
}

}  // namespace sarna
