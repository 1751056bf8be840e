// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// RemoteRack: a rack opened through a station service. Each call is one
// request to the service (station/wire.h), whose answer carries the code,
// the status and the details the rack there gave, so that a program sees
// what a rack opened directly would answer, and, where another client
// holds what it asked for, the status "held-by" with the holder named.
//
// The program names itself to the service: its user, host, program and
// process id, and a lease key, random for each rack (or $SARNA_LEASE);
// with SARNA_OPEN_KEEP_LEASES the terminal session's (or $SARNA_LEASE),
// and its paths stay held after it closes.
//
// Thread safety: as RackFront's.
#ifndef RACK_SRC_REMOTE_RACK_H_
#define RACK_SRC_REMOTE_RACK_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "paths/service_address.h"
#include "rack/src/rack_front.h"
#include "rack/src/station_link.h"

namespace sarna {

struct RemoteOptions {
  orvalis::paths::ServiceAddress address;
  std::string token;   // a TCP service's
  std::string tls_ca;  // the certificate file a TCP service's must chain to; "": the system's
  bool read_only = false;
  bool keep = false;
};

class RemoteRack final : public RackFront {
 public:
  // Connects and says hello, then reads the channel table. Throws Failure.
  explicit RemoteRack(const RemoteOptions& options);
  // A scan under way is stopped, its relays opened, as a rack opened
  // directly does when it closes.
  ~RemoteRack() override;
  RemoteRack(const RemoteRack&) = delete;
  RemoteRack& operator=(const RemoteRack&) = delete;

  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) override;
  uint32_t Connect(const std::string& a, const std::string& b, Status* status) override;
  uint32_t Disconnect(const std::string& a, const std::string& b, bool brk,
                      Status* status) override;
  uint32_t DisconnectAll() override;
  uint32_t Refresh() override;
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr) override;
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                    std::vector<std::string>* channels) override;
  std::vector<std::string> Paths(bool again) override;
  std::vector<std::string> Stray(bool again) override;
  uint32_t PathChannels(size_t path, std::vector<std::string>* channels) override;
  const std::vector<SarnaChannel>& Channels() override { return channels_; }
  std::string LastError() override;
  uint32_t PathHolder(uint32_t index, SarnaHolder* holder) override;
  uint32_t LastHolder(SarnaHolder* holder, std::string* path) override;
  uint32_t NextChange(uint32_t timeout_ms, SarnaChange* change) override;

  // The service's named states (read once, on the first call), states
  // applied and scans made by the service for this client, under its
  // leases; a scan's dwell is waited here, so that no client's dwell holds
  // up the service's rack.
  const std::vector<orvalis::paths::StatePlan>& States() override;
  uint32_t ApplyState(const std::string& name, Status* status) override;
  uint32_t CurrentState(std::string* name) override;
  uint32_t ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs, uint32_t dwell_us,
                     Status* status) override;
  uint32_t ScanNext(uint32_t* step) override;
  uint32_t ScanEnd() override;
  uint32_t Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) override;
  std::vector<std::string> Warnings() override;

 private:
  // A connect's or disconnect's answer, its path kept for LastPath.
  uint32_t Move(std::string_view method, const Json& params, Status* status) REQUIRES(mutex_);
  // What a rack opened for reading answers a change.
  uint32_t ReadOnly() REQUIRES(mutex_);
  // A call whose answer is the rack's code; the details and the holder of
  // a refusal kept for LastError and LastHolder.
  uint32_t Ask(std::string_view method, const Json& params, Json* result, Status* status)
      REQUIRES(mutex_);
  void Show() REQUIRES(mutex_);

  StationLink link_;
  bool read_only_;
  std::vector<SarnaChannel> channels_;  // by name; fixed after the constructor
  lxi_common::Mutex mutex_;             // the rack's calls, one at a time
  std::string last_error_ GUARDED_BY(mutex_);
  std::optional<std::pair<SarnaHolder, std::string>> last_holder_ GUARDED_BY(mutex_);
  bool shown_ GUARDED_BY(mutex_) = false;
  std::vector<std::string> paths_ GUARDED_BY(mutex_);
  std::vector<SarnaHolder> holders_ GUARDED_BY(mutex_);
  std::vector<std::string> stray_ GUARDED_BY(mutex_);
  // The last move's path: its text, relays and channels.
  struct MovedPath {
    std::string text;
    std::vector<std::string> relays;
    std::vector<std::string> channels;
  };
  std::optional<MovedPath> last_path_ GUARDED_BY(mutex_);
  std::optional<std::vector<orvalis::paths::StatePlan>> states_ GUARDED_BY(mutex_);
  bool scanning_ GUARDED_BY(mutex_) = false;  // a scan of this client's under way
  uint32_t dwell_us_ GUARDED_BY(mutex_) = 0;
  size_t scan_steps_ GUARDED_BY(mutex_) = 0;    // its steps
  size_t scan_visited_ GUARDED_BY(mutex_) = 0;  // those it has moved into
};

// A holder as the protocol gives it ({"user", "host", "program", "pid",
// "state", "since", "own"}).
SarnaHolder HolderFromJson(const Json& holder);

}  // namespace sarna

#endif  // RACK_SRC_REMOTE_RACK_H_
