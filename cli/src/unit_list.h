// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The units the searches find (echo broadcast, sweep, direct echo, DNS-SD),
// merged by address and printed as a list or a JSON document.

#ifndef CLI_SRC_UNIT_LIST_H_
#define CLI_SRC_UNIT_LIST_H_

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/unit_search.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "client/unit_api.h"

namespace orvalis::cli {

uint32_t AddressOrder(const std::string& address);

struct Found {
  std::string address;
  int32_t port = 0;
  std::string name, model, serial, hostname, description;
  std::set<std::string> methods;
};

// Units by address, in address order.
class FoundUnits {
 public:
  Found& At(const std::string& address, const std::string& fallback_key) {
    const std::string key = address.empty() ? "~" + fallback_key : address;
    Found& found = units_[{AddressOrder(address), key}];
    found.address = address;
    return found;
  }
  void AddEcho(const AvailableLXIEntry& entry, const std::string& method) {
    const std::string address = Text(entry.IpAddress, sizeof entry.IpAddress);
    Found& found = At(address, address);
    const auto fields = SplitIdentity(entry.Identity);
    found.port = entry.Value0;
    found.model = fields[0];
    found.serial = fields[1];
    found.hostname = fields[2];
    found.description = fields[6];
    found.methods.insert(method);
  }
  void AddService(const LxiServiceInfo& record);
  // Adds another search's units: fields already known stay, methods join.
  void Merge(const FoundUnits& other) {
    for (const auto& [key, theirs] : other.units_) {
      Found& ours = units_[key];
      if (ours.address.empty()) ours.address = theirs.address;
      if (ours.port == 0) ours.port = theirs.port;
      for (auto [mine, their] : {std::pair{&ours.name, &theirs.name},
                                 {&ours.model, &theirs.model},
                                 {&ours.serial, &theirs.serial},
                                 {&ours.hostname, &theirs.hostname},
                                 {&ours.description, &theirs.description}}) {
        if (mine->empty()) *mine = *their;
      }
      ours.methods.insert(theirs.methods.begin(), theirs.methods.end());
    }
  }
  Json ToJson() const;
  void Print(bool with_methods) const;
  size_t size() const { return units_.size(); }
  // The units as UNIT arguments, in address order: ADDRESS:PORT for a unit
  // that answered the broadcast (its echo reply names its session port),
  // the address alone for one found by DNS-SD only (whose record names its
  // web port), and none for a service whose address did not resolve.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& [key, f] : units_) {
      if (f.address.empty()) continue;
      targets.push_back(f.methods.contains("broadcast") ? f.address + ":" + std::to_string(f.port)
                                                        : f.address);
    }
    return targets;
  }

 private:
  std::map<std::pair<uint32_t, std::string>, Found> units_;
};

// Each unit an echo search found, as found by `method`.
void AddEchoes(FoundUnits& units, const std::vector<AvailableLXIEntry>& found,
               const std::string& method);

// The echo broadcast and the DNS-SD browse of the options: 0 and their
// units in `units`, or the search's code.
uint32_t Broadcast(const FindOptions& options, FoundUnits& units);

uint32_t BrowseDnsSd(const FindOptions& options, FoundUnits& units);

// The echo broadcast and the DNS-SD browse started together, their units
// merged by address. The library runs one search at a time, so the browse
// waits for the broadcast's window (or the other way round). A search that
// fails is reported; what the other found stays. The two results go to
// broadcast_rc and browse_rc where given.
int SearchAll(const FindOptions& options, FoundUnits& units, uint32_t* broadcast_rc = nullptr,
              uint32_t* browse_rc = nullptr);

// Reports a failed DNS-SD browse, and what to do when no daemon answered.
int BrowseFailed(uint32_t rc);

}  // namespace orvalis::cli

#endif  // CLI_SRC_UNIT_LIST_H_
