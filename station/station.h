// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Station: a rack shared by many clients. Each operation of the rack
// (connect, disconnect, can-connect, show, clear, ...) is made for a
// holder, under the lease rules: a closed path belongs to the holder that
// closed it; a connect that needs another holder's path, or a disconnect
// of it, is refused "held-by" with the holder and the path named; a break
// of a lease goes only where the rack allows it; leases of a holder that
// is gone run out after the lease time, and its paths are opened (or kept
// and marked orphaned). Paths found closed belong to "unknown", which any
// client may open, or take by connecting them.
//
// Every result is a JSON object in the shape the protocol sends
// (docs/station.md): the rack library's code, and the status, path,
// relays, holder and details as the C API gives them. What others should
// hear goes to *events.
//
// The station does no I/O of its own; it moves relays only through its
// RackPort.
//
// Thread safety: none; the service calls it from one thread (its rack
// thread).
#ifndef STATION_STATION_H_
#define STATION_STATION_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "paths/rack_layout.h"
#include "station/lease_book.h"
#include "station/rack_port.h"

namespace orvalis::station {

using Json = nlohmann::json;

struct Now {
  SteadyTime steady{};
  WallTime wall{};
  static Now Clock() {
    return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
  }
};

// Something others should hear: a change of a path (to every watcher) or a
// break (to the holder whose lease it was, too).
struct Event {
  Json change;                   // the "changed" notification's params
  HolderId broken_for = kNoOne;  // set for a break: the holder to tell
  std::string log;               // a line for the service's log, or ""
};
using Events = std::vector<Event>;

// "2026-01-04T10:02:03Z".
std::string TimeText(WallTime time);

class Station {
 public:
  Station(RackPort& rack, const paths::StationSettings& settings, Now now);

  const paths::StationSettings& settings() const { return settings_; }

  // A connection of a client begins or ends. key names the holder (keys of
  // different users are kept apart by the caller).
  HolderId Enter(const std::string& key, const Holder& who, bool keep, Now now);
  void Leave(HolderId holder, Now now);
  void Seen(HolderId holder, Now now);
  Json HolderJson(HolderId holder) const;

  Json Channels() const;
  Json CanConnect(HolderId caller, const std::string& a, const std::string& b, Now now,
                  Events* events);
  Json Connect(HolderId caller, const std::string& a, const std::string& b, Now now,
               Events* events);
  // brk: a lease of a live holder is broken, where the rack allows it.
  Json Disconnect(HolderId caller, const std::string& a, const std::string& b, bool brk, Now now,
                  Events* events);
  // Opens the caller's paths and those no one holds (unknown, orphaned);
  // when no other holder has a path, clears every card (the safe state).
  Json Clear(HolderId caller, Now now, Events* events);
  Json Refresh(HolderId caller, Now now, Events* events);
  Json Path(HolderId caller, const std::string& a, const std::string& b, Now now, Events* events);
  Json Show(HolderId caller, Now now, Events* events);

  // Leases that ran out: their paths opened (or kept, orphaned).
  void Tick(Now now, Events* events);

 private:
  // The book made to agree with the relays the rack reports.
  void Sync(Now now, Events* events);
  // The units checked first (a unit that restarted is connected again and
  // read back), so that a claim is made on the relays as they are: the
  // failure's result, or nullopt.
  std::optional<Json> CheckUnits(const std::string& a, const std::string& b,
                                 RackPort::Status* status, Now now, Events* events);
  Json LeaseHolderJson(const Lease& lease, HolderId caller) const;
  Json Change(std::string_view change, const std::string& route, const Json& holder, const Json& by,
              Now now) const;
  // The result of a refusal because another holds `taken`.
  Json HeldBy(HolderId caller, const std::string& a, const std::string& b, const PathKey& taken,
              const std::string& extra) const;
  // The code, and the error when not SARNA_OK.
  Json Outcome(uint32_t code) const;
  bool Mine(HolderId caller, const PathKey& path) const;
  // Opens one path by its key for `by`; the result of the disconnect.
  uint32_t Open(const PathKey& path, std::string_view change, HolderId by, Now now, Events* events);

  RackPort& rack_;
  paths::StationSettings settings_;
  LeaseBook book_;
};

}  // namespace orvalis::station

#endif  // STATION_STATION_H_
