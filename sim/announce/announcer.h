// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DNS-SD announcements of the simulated units through a running
// avahi-daemon: for each unit an "_lxi._tcp" service on its session port
// and an address record that makes its host name (hostname.local) resolve
// to its address, as avahi-publish-service and avahi-publish-address do.
//
// Threads: the Avahi client runs on Avahi's own threaded poll; the
// Announcer's public functions may be called from any other thread.
#ifndef SIM_ANNOUNCE_ANNOUNCER_H_
#define SIM_ANNOUNCE_ANNOUNCER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/unit/unit_config.h"
#include "sim/unit/unit_server.h"

namespace sim::announce {

inline constexpr char kLxiServiceType[] = "_lxi._tcp";

// What one unit announces.
struct ServiceRecord {
  std::string instance;   // the service's instance name
  std::string host_name;  // with ".local"
  std::string address;    // dotted IPv4
  uint16_t port = 0;      // the session port
  std::vector<std::string> txt;
};

// The records of every unit: the instance name is "model serial" (cut to
// the 63 bytes of a DNS label), the host name the identity's host name in
// .local, the port the session port the unit actually bound, and the TXT
// strings txtvers=1, Manufacturer, Model, SerialNumber and FirmwareVersion.
// The units and endpoints are in the same order (UnitHost keeps it).
std::vector<ServiceRecord> ServiceRecords(const std::vector<UnitConfig>& units,
                                          const std::vector<UnitEndpoints>& endpoints);

class Announcer {
 public:
  // Connects to the avahi-daemon over the D-Bus system bus and starts
  // publishing. Returns nullptr with the reason when no daemon answers, or
  // when this process is in the machine's own network namespace or uses
  // the machine's own system bus: announcements never reach a real network.
  static std::unique_ptr<Announcer> Start(std::vector<ServiceRecord> records, std::string* error);
  // Withdraws every announcement and stops the client's thread.
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // Waits until no record is pending any more (each is established on the
  // network or has failed for good) or the time has passed. Returns how
  // many are established.
  size_t WaitEstablished(std::chrono::milliseconds timeout);
  // The last failure reported by the daemon, or empty.
  std::string failure() const;

 private:
  struct Impl;
  explicit Announcer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// For unitsim --announce: starts announcing the units, waits up to
// `settle` for the announcements to be established and says on stdout how
// many are ("unitsim announced: ..."), or on stderr why there are none. The
// simulator goes on serving either way. Returns the running announcer or
// nullptr.
std::unique_ptr<Announcer> AnnounceUnits(const std::vector<UnitConfig>& units,
                                         const std::vector<UnitEndpoints>& endpoints,
                                         std::chrono::milliseconds settle);

}  // namespace sim::announce

#endif  // SIM_ANNOUNCE_ANNOUNCER_H_
