// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// LeaseBook: who holds which closed path of a shared rack. A holder is a
// client as it named itself (user, host, program, process id) under a
// lease key; its leases last while one of its connections lives, or for
// the lease time after its last message (a client that reconnects with the
// same key keeps them), or for good when it asked to keep them (the
// command line, whose every command is a connection of its own). Paths
// found closed that no client took (the service just started, or another
// program moved relays) belong to no one: holder "unknown".
//
// The book keeps no relays and moves none: the station asks it who holds
// a path, gives it the paths the rack reports closed, and opens what it
// says has run out.
//
// Thread safety: none; the station calls it from one thread.
#ifndef STATION_LEASE_BOOK_H_
#define STATION_LEASE_BOOK_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::station {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A client as it named itself, checked where the transport can check it
// (the user and process of a Unix socket's peer).
struct Holder {
  std::string user;
  std::string host;
  std::string program;
  uint32_t pid = 0;
  bool operator==(const Holder&) const = default;
};

// "alice@bench1 test_socket pid 4121"; "unknown" for no one's.
std::string HolderText(const Holder& holder);

// A closed path by its two ends, the name that comes first first.
using PathKey = std::pair<std::string, std::string>;
PathKey KeyOf(const std::string& a, const std::string& b);

using HolderId = uint64_t;
inline constexpr HolderId kNoOne = 0;  // the holder "unknown"

enum class HolderState {
  kLive,      // connected, or within its lease time
  kKept,      // keeps its leases after its connections end
  kOrphaned,  // ran out; its paths were kept (orphans = "keep")
  kUnknown,   // no one's
};
std::string_view StateWord(HolderState state);

struct Lease {
  HolderId holder = kNoOne;
  Holder taker;       // as it named itself when it took the path
  std::string route;  // "DMM_HI->BUS_A->MUX_COM->SCOPE"
  WallTime taken{};
};

class LeaseBook {
 public:
  explicit LeaseBook(std::chrono::milliseconds ttl) : ttl_(ttl) {}

  // A connection of the holder under `key` begins (the holder is made when
  // the key is new; its name is the latest the client gave). Keys are the
  // client's; the caller keeps users' keys apart.
  HolderId Enter(const std::string& key, const Holder& who, bool keep, SteadyTime now);
  // One of its connections ended.
  void Leave(HolderId holder, SteadyTime now);
  // A message came from it.
  void Seen(HolderId holder, SteadyTime now);

  const Holder& Who(HolderId holder) const;
  HolderState State(HolderId holder) const;
  // Whether the holder's leases still stand (live or kept).
  bool Alive(HolderId holder) const;

  void Grant(const PathKey& path, HolderId holder, const std::string& route, WallTime now);
  void Release(const PathKey& path);
  const Lease* Find(const PathKey& path) const;
  const std::map<PathKey, Lease>& leases() const { return leases_; }
  std::vector<PathKey> PathsOf(HolderId holder) const;

  // Holders whose leases ran out by now: no connection, not kept, silent
  // for the lease time, holding paths, not orphaned already.
  std::vector<HolderId> Expired(SteadyTime now) const;
  // A holder busy with something beyond its paths (a scan under way) is
  // kept in the book while it is, whether it holds a path or not.
  void SetBusy(HolderId holder, bool busy);
  // Whether the holder has had no connection for the lease time (or is
  // not in the book): kept or not, what it does is over.
  bool Silent(HolderId holder, SteadyTime now) const;
  void MarkOrphaned(HolderId holder);

  // What the rack reports closed: each path with its route. Leases of
  // paths no longer closed go (returned, with their leases); closed paths
  // no one holds become the unknown holder's (returned).
  struct Difference {
    std::vector<std::pair<PathKey, Lease>> gone;
    std::vector<PathKey> found;
  };
  Difference Reconcile(const std::map<PathKey, std::string>& closed, WallTime now);

  // Forgets holders that have neither connections nor leases, nor are
  // busy.
  void Tidy();

 private:
  struct Record {
    std::string key;
    Holder who;
    bool keep = false;
    bool orphaned = false;
    bool busy = false;
    uint32_t connections = 0;
    SteadyTime last_seen{};
  };
  std::chrono::milliseconds ttl_;
  HolderId next_ = 1;
  std::map<HolderId, Record> holders_;
  std::map<std::string, HolderId> by_key_;
  std::map<PathKey, Lease> leases_;
};

}  // namespace orvalis::station

#endif  // STATION_LEASE_BOOK_H_
