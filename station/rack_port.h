// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// RackPort: the station's narrow view of the rack it serves, the calls of
// the rack library's C++ class that the service makes and no more, so
// that the lease rules are tested against a rack in memory
// (tests/memory_rack.h) and the service follows the rack class as it
// changes in one file (sarna_rack_port.cc).
//
// Codes are the rack library's (SARNA_*), statuses the engine's.
//
// Thread safety: the station calls a port from one thread at a time.
#ifndef STATION_RACK_PORT_H_
#define STATION_RACK_PORT_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "paths/router.h"
#include "paths/states.h"
#include "paths/topology.h"
#include "rack/src/rack_front.h"

namespace orvalis::station {

class RackPort {
 public:
  virtual ~RackPort() = default;
  using Status = paths::Status;

  virtual const paths::Topology& topology() const = 0;
  // As SARNA_CanConnect, SARNA_Connect, SARNA_Disconnect: the code, and
  // the status in *status. Each first checks the units (a unit that
  // restarted is connected again and its relays read back).
  virtual uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) = 0;
  virtual uint32_t Connect(const std::string& a, const std::string& b, Status* status) = 0;
  virtual uint32_t Disconnect(const std::string& a, const std::string& b, Status* status) = 0;
  // The safe state: every card of the rack cleared.
  virtual uint32_t DisconnectAll() = 0;
  virtual uint32_t Refresh() = 0;
  // A closed path from a, its relays ("mx/1 crosspoint 1,4") and (when
  // not null) its channels from a; status (when not null): kExists, or why
  // not.
  virtual uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                           std::vector<std::string>* relays, Status* status = nullptr,
                           std::vector<std::string>* channels = nullptr) = 0;
  // The path the last successful Connect closed or Disconnect opened: its
  // text, relays and channels from its first end; SARNA_NO_SUCH_ENTRY
  // otherwise.
  virtual uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                            std::vector<std::string>* channels) = 0;
  virtual std::vector<std::string> Stray() = 0;
  // The details of the last failure or refusal.
  virtual std::string LastError() = 0;
  // The relays the rack holds closed, as last read back or moved.
  virtual std::set<paths::RelayId> Closed() = 0;

  // Named states, by name, as checked when the rack opened.
  virtual const std::vector<paths::StatePlan>& States() const = 0;
  // As SARNA_ApplyState and SARNA_CurrentState ("" for none).
  virtual uint32_t ApplyState(const std::string& name, Status* status) = 0;
  virtual uint32_t CurrentState(std::string* name) = 0;
  // A scan, as SARNA_ScanBegin, SARNA_ScanNext and SARNA_ScanEnd, without
  // a dwell: a client waits its own, so that no dwell holds up the rack.
  // Any answer of ScanNext but SARNA_OK means the scan is over, its relays
  // opened (as far as the cards let them).
  virtual uint32_t ScanBegin(const std::vector<paths::ChannelPair>& pairs, Status* status) = 0;
  virtual uint32_t ScanNext(uint32_t* step) = 0;
  virtual uint32_t ScanEnd() = 0;
  // As SARNA_Wear and SARNA_Warnings.
  virtual uint32_t Wear(std::vector<sarna::CardWear>* cards,
                        std::vector<sarna::RelayWear>* relays) = 0;
  virtual std::vector<std::string> Warnings() = 0;
};

}  // namespace orvalis::station

#endif  // STATION_RACK_PORT_H_
