// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/lease_book.h"

#include <algorithm>

namespace orvalis::station {
namespace {

// Ties three maps together: a client's key leads to a holder id, the id to a record of connections
// and last contact, and a path to its lease, which names the holder by id. Enter, Leave and Seen
// keep the records current, while Grant, Release and Reconcile change the leases. Expired and
// Silent compare the caller's time with the last contact and change nothing, so a holder past its
// time still counts as live until the caller releases its paths or marks it orphaned. Tidy then
// drops the records nothing needs.
const Holder& UnknownHolder() {
  static const Holder unknown{.user = "unknown", .host = "", .program = "", .pid = 0};
  return unknown;
}

}  // namespace

// A holder with a user alone prints without "@", so the unknown holder reads "unknown". Otherwise
// empty parts drop out: alice, bench1, no program and pid 4121 give "alice@bench1 pid 4121".
std::string HolderText(const Holder& holder) {
  if (holder.host.empty() && holder.program.empty() && holder.pid == 0) {
    return holder.user.empty() ? "unknown" : holder.user;
  }
  std::string text = holder.user + "@" + holder.host;
  if (!holder.program.empty()) text += " " + holder.program;
  if (holder.pid != 0) text += " pid " + std::to_string(holder.pid);
  return text;
}

// Sorting makes both directions one key: ("SCOPE", "DMM_HI") gives {"DMM_HI", "SCOPE"}. The lease
// methods look a key up as given, so an unsorted pair would miss its lease.
PathKey KeyOf(const std::string& a, const std::string& b) {
  return a < b ? PathKey{a, b} : PathKey{b, a};
}

std::string_view StateWord(HolderState state) {
  switch (state) {
    case HolderState::kLive:
      return "live";
    case HolderState::kKept:
      return "kept";
    case HolderState::kOrphaned:
      return "orphaned";
    case HolderState::kUnknown:
      break;
  }
  return "unknown";
}

HolderId LeaseBook::Enter(const std::string& key, const Holder& who, bool keep, SteadyTime now) {
  // A known key leaves the map untouched and yields its old id. Ids start at 1, so none equals
  // kNoOne.
  auto [at, fresh] = by_key_.emplace(key, next_);
  if (fresh) {
    holders_.emplace(next_, Record{.key = key, .who = who, .keep = keep});
    ++next_;
  }
  Record& record = holders_.at(at->second);
  record.who = who;
  // Once asked for, keep stays on for the life of the record, even if a later connection enters
  // without it.
  record.keep = record.keep || keep;
  record.orphaned = false;
  ++record.connections;
  record.last_seen = now;
  return at->second;
}

void LeaseBook::Leave(HolderId holder, SteadyTime now) {
  const auto at = holders_.find(holder);
  if (at == holders_.end()) return;
  // The count is unsigned: going below 0 would wrap to a huge number and the holder would never
  // expire.
  if (at->second.connections > 0) --at->second.connections;
  // The lease time therefore runs from the disconnect, not from the last message before it.
  at->second.last_seen = now;
}

void LeaseBook::Seen(HolderId holder, SteadyTime now) {
  const auto at = holders_.find(holder);
  if (at == holders_.end()) return;
  at->second.last_seen = now;
  at->second.orphaned = false;
}

const Holder& LeaseBook::Who(HolderId holder) const {
  const auto at = holders_.find(holder);
  return at == holders_.end() ? UnknownHolder() : at->second.who;
}

HolderState LeaseBook::State(HolderId holder) const {
  const auto at = holders_.find(holder);
  if (at == holders_.end()) return HolderState::kUnknown;
  // Tested before keep, so a kept holder that was marked orphaned reports orphaned.
  if (at->second.orphaned) return HolderState::kOrphaned;
  return at->second.keep ? HolderState::kKept : HolderState::kLive;
}

bool LeaseBook::Alive(HolderId holder) const {
  const HolderState state = State(holder);
  return state == HolderState::kLive || state == HolderState::kKept;
}

void LeaseBook::Grant(const PathKey& path, HolderId holder, const std::string& route,
                      WallTime now) {
  // Replaces any lease already on the path. The taker is a copy, so it outlives a later change of
  // name or the holder's record.
  leases_[path] = Lease{.holder = holder, .taker = Who(holder), .route = route, .taken = now};
}

void LeaseBook::Release(const PathKey& path) { leases_.erase(path); }

const Lease* LeaseBook::Find(const PathKey& path) const {
  const auto at = leases_.find(path);
  return at == leases_.end() ? nullptr : &at->second;
}

std::vector<PathKey> LeaseBook::PathsOf(HolderId holder) const {
  std::vector<PathKey> paths;
  for (const auto& [path, lease] : leases_) {
    if (lease.holder == holder) paths.push_back(path);
  }
  return paths;
}

std::vector<HolderId> LeaseBook::Expired(SteadyTime now) const {
  std::vector<HolderId> expired;
  for (const auto& [id, record] : holders_) {
    if (record.keep || record.orphaned || record.connections > 0) continue;
    // Silence of exactly ttl_ counts as expired, matching the >= in Silent.
    if (now - record.last_seen < ttl_) continue;
    const bool holds = std::any_of(leases_.begin(), leases_.end(), [id = id](const auto& entry) {
      return entry.second.holder == id;
    });
    if (holds) expired.push_back(id);
  }
  return expired;
}

void LeaseBook::SetBusy(HolderId holder, bool busy) {
  const auto at = holders_.find(holder);
  if (at != holders_.end()) at->second.busy = busy;
}

bool LeaseBook::Silent(HolderId holder, SteadyTime now) const {
  const auto at = holders_.find(holder);
  if (at == holders_.end()) return true;
  return at->second.connections == 0 && now - at->second.last_seen >= ttl_;
}

void LeaseBook::MarkOrphaned(HolderId holder) {
  const auto at = holders_.find(holder);
  if (at != holders_.end()) at->second.orphaned = true;
}

LeaseBook::Difference LeaseBook::Reconcile(const std::map<PathKey, std::string>& closed,
                                           WallTime now) {
  Difference difference;
  // Erasing yields the next entry, so the loop steps forward itself only when a lease stays.
  for (auto at = leases_.begin(); at != leases_.end();) {
    const auto still = closed.find(at->first);
    if (still == closed.end()) {
      difference.gone.emplace_back(at->first, at->second);
      at = leases_.erase(at);
      continue;
    }
    at->second.route = still->second;
    ++at;
  }
  // Each lease left now has a closed path, so a path without one was closed outside the book. Its
  // time is when it was found, not when it closed.
  for (const auto& [path, route] : closed) {
    if (leases_.contains(path)) continue;
    leases_[path] = Lease{.holder = kNoOne, .taker = UnknownHolder(), .route = route, .taken = now};
    difference.found.push_back(path);
  }
  return difference;
}

void LeaseBook::Tidy() {
  for (auto at = holders_.begin(); at != holders_.end();) {
    const HolderId id = at->first;
    const bool holds = std::any_of(leases_.begin(), leases_.end(),
                                   [id](const auto& entry) { return entry.second.holder == id; });
    // A kept holder's record goes with its last lease; it comes back on the
    // next hello of its key.
    if (at->second.connections == 0 && !holds && !at->second.busy) {
      // The key is read from the record, so this comes before the record's erase. Both entries
      // must go: a key left behind would make the next Enter throw at holders_.at.
      by_key_.erase(at->second.key);
      at = holders_.erase(at);
    } else {
      ++at;
    }
  }
}

}  // namespace orvalis::station
