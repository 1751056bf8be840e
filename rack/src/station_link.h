// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// StationLink: the rack library's connection to a station service: the
// protocol's lines (station/wire.h) over a Unix domain socket or TCP (TLS,
// the service's certificate checked before the token goes), one call at a time with its answer
// matched by id, and the notifications the service pushes kept in order for whoever waits on them.
// A connection found lost is made again on the next call, with the same hello (the same lease key:
// the service keeps a client's leases for its lease time), and the watch asked again.
//
// Thread safety: Call may be called from any thread (calls run one at a
// time); NextNotification from another thread at the same time.
#ifndef RACK_SRC_STATION_LINK_H_
#define RACK_SRC_STATION_LINK_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "paths/service_address.h"

namespace sarna {

using Json = nlohmann::json;

// "" where this build reaches a TCP service (over TLS); else why it does
// not, in a user's words (a build without OpenSSL: the Windows tree).
std::string TcpUnreachable();

class StationLink {
 public:
  // Connects (TCP: over TLS, the service's certificate checked against
  // tls_ca, or the system's CA store for "", and against the address's
  // host), sends the token (TCP), says hello with these params and checks
  // the protocol version. Throws Failure (SARNA_SERVICE_FAILED).
  StationLink(const orvalis::paths::ServiceAddress& address, std::string token, std::string tls_ca,
              Json hello);
  ~StationLink();
  StationLink(const StationLink&) = delete;
  StationLink& operator=(const StationLink&) = delete;

  // The method's result. Throws Failure: SARNA_SERVICE_FAILED when the
  // service cannot be reached, the connection is lost mid-call (the
  // service then completes or undoes the call whole), no answer comes in
  // time, or the service answers a JSON-RPC error.
  Json Call(std::string_view method, const Json& params = Json::object())
      EXCLUDES(call_mutex_, mutex_);

  // Asks the service for its changes (once; again after a reconnect) and
  // waits at most `wait` for the next notification. nullopt after the
  // wait. Throws Failure when the connection is lost.
  std::optional<Json> NextNotification(std::chrono::milliseconds wait) EXCLUDES(mutex_);

  // The service's answer to the last hello (its lease time, its rules).
  Json hello() EXCLUDES(call_mutex_);
  // "unix:/run/orvalis/bench.sock".
  std::string where() const { return address_.Text(); }

 private:
  struct Wire;
  // A connection made anew, hello said (and the watch asked again).
  void Connect() REQUIRES(call_mutex_) EXCLUDES(mutex_);
  void OnLine(uint64_t generation, const std::string& line) EXCLUDES(mutex_);
  void OnLost(uint64_t generation, const std::string& why) EXCLUDES(mutex_);
  // One request and its answer on the current wire.
  Json Exchange(std::string_view method, const Json& params) REQUIRES(call_mutex_) EXCLUDES(mutex_);
  [[noreturn]] void Fail(const std::string& what) const;

  orvalis::paths::ServiceAddress address_;
  std::string token_;
  std::string tls_ca_;
  Json hello_params_;
  Json hello_reply_ GUARDED_BY(call_mutex_);

  lxi_common::Mutex call_mutex_;  // one call at a time; taken before mutex_
  // Its thread reports what it reads under mutex_.
  std::unique_ptr<Wire> wire_ GUARDED_BY(call_mutex_);

  lxi_common::Mutex mutex_;
  lxi_common::CondVar arrived_;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  int64_t next_id_ GUARDED_BY(mutex_) = 0;
  std::map<int64_t, Json> replies_ GUARDED_BY(mutex_);
  std::deque<Json> notices_ GUARDED_BY(mutex_);
  bool overflowed_ GUARDED_BY(mutex_) = false;
  bool lost_ GUARDED_BY(mutex_) = true;
  std::string lost_why_ GUARDED_BY(mutex_);
  bool want_watch_ GUARDED_BY(mutex_) = false;
};

}  // namespace sarna

#endif  // RACK_SRC_STATION_LINK_H_
