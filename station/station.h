// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Station: a rack shared by many clients. Each operation of the rack
// (connect, disconnect, can-connect, show, clear, states, scans, ...) is
// made for a holder, under the lease rules: a closed path belongs to the
// holder that closed it; a connect that needs another holder's path, or a
// disconnect of it, is refused "held-by" with the holder and the path
// named; a break of a lease goes only where the rack allows it; leases of
// a holder that is gone run out after the lease time, and its paths are
// opened (or kept and marked orphaned). Paths found closed belong to
// "unknown", which any client may open, or take by connecting them.
//
// A state is the whole rack's configuration: applying one opens every
// path outside it, so a state change that would open or take over a path
// of another live holder is refused "held-by", and moves nothing; the
// paths it closes are the caller's. The current state is the rack's (the
// same answer for every client), with the one holder of all its paths.
// A scan holds the rack for its client while it is under way (the rack
// refuses the others' changes, naming the scan's holder); each step's path
// is the scan's holder's, and a scan whose holder has been gone for the
// lease time is stopped, every relay it closed opened. The watchers hear
// of states, scans and at most kStepNoticesPerSecond steps a second.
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
#include "paths/states.h"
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

  // The named states and their pairs.
  Json States() const;
  Json ApplyState(HolderId caller, const std::string& name, Now now, Events* events);
  // The state the relays are in, and the holder of all its paths.
  Json CurrentState(HolderId caller, Now now, Events* events);
  Json ScanBegin(HolderId caller, const std::vector<paths::ChannelPair>& pairs, Now now,
                 Events* events);
  Json ScanNext(HolderId caller, Now now, Events* events);
  Json ScanEnd(HolderId caller, Now now, Events* events);
  Json Wear(HolderId caller, Now now, Events* events);
  Json Warnings(HolderId caller, Now now);

  // Leases that ran out: their paths opened (or kept, orphaned); a scan
  // whose holder is gone stopped; a step held back from the watchers told.
  void Tick(Now now, Events* events);

 private:
  // A scan under way: its holder, its pairs, and what the watchers heard.
  struct ScanUnderWay {
    HolderId holder = kNoOne;
    std::vector<paths::ChannelPair> pairs;
    size_t visited = 0;             // steps moved into
    SteadyTime told{};              // when the watchers last heard of a step
    bool told_any = false;          // whether they heard of one
    size_t untold = 0;              // steps since then they did not hear of
    std::optional<Json> held_back;  // the latest of those
  };
  // What a move the caller made opened (the leases released) and closed
  // (granted to the caller).
  struct Taken {
    std::vector<Lease> opened;
    std::vector<std::string> closed;
  };
  Taken TakeMoves(HolderId caller, Now now);
  // The changes of a move: each path opened and closed, by the caller.
  void MovesTold(const Taken& taken, HolderId caller, Now now, Events* events) const;
  // Who the service itself is, as a holder: what opens an expired lease.
  static Json ServiceJson();
  // "a scan is under way on this rack: ... (the scan of HOLDER, at step K
  // of N)".
  std::string ScanBusyText() const;
  // A refusal for a change while another client's scan is under way, or
  // nullopt.
  std::optional<Json> ScanInTheWay(HolderId caller) const;
  // A code of the rack's with the scan's holder added to its words when
  // the rack refused for another client's scan.
  Json ScanOutcome(uint32_t code, HolderId caller) const;
  // The rack's scan is over (done, stopped, failed, expired, cleared): the
  // book brought to its relays, the watchers told.
  void ScanOver(std::string_view why, HolderId by, Now now, Events* events);
  // A step told to the watchers, or held back when one was told less than
  // a tenth of a second ago; Tick tells what was held back.
  void StepTold(Json change, Now now, Events* events);
  void HeldBackTold(Now now, Events* events, bool now_or_never);
  // The lease a state change would open or take over from another live
  // holder, with how, or nullopt.
  std::optional<std::pair<PathKey, std::string>> StateInTheWay(HolderId caller,
                                                               const paths::StatePlan& state);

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
  // The result of a refusal because another holds `taken`: "WHAT: held-by
  // HOLDER (ROUTE, since TIME)EXTRA".
  Json HeldBy(HolderId caller, const std::string& what, const PathKey& taken,
              const std::string& extra) const;
  // The code, and the error when not SARNA_OK.
  Json Outcome(uint32_t code) const;
  bool Mine(HolderId caller, const PathKey& path) const;
  // Opens the path between a and b for `by`; the result of the disconnect.
  uint32_t Open(const std::string& a, const std::string& b, std::string_view change, HolderId by,
                Now now, Events* events);

  RackPort& rack_;
  paths::StationSettings settings_;
  LeaseBook book_;
  std::optional<ScanUnderWay> scan_;
};

}  // namespace orvalis::station

#endif  // STATION_STATION_H_
