// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/unit_list.h"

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
#include "cli/src/table.h"
#include "client/discovery.h"

namespace orvalis::cli {

namespace {

// The value of `key` in a TXT record line (" key=value key=value", with
// "\ " for a space and "\\" for a backslash inside a value).
std::string TxtValue(const std::string& line, const std::string& key) {
  std::vector<std::string> pairs(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      pairs.back() += line[++i];
    } else if (line[i] == ' ') {
      pairs.emplace_back();
    } else {
      pairs.back() += line[i];
    }
  }
  for (const std::string& pair : pairs) {
    if (pair.size() > key.size() && pair.compare(0, key.size(), key) == 0 &&
        pair[key.size()] == '=') {
      return pair.substr(key.size() + 1);
    }
  }
  return "";
}

}  // namespace

uint32_t AddressOrder(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : UINT32_MAX;
}

void FoundUnits::AddService(const LxiServiceInfo& record) {
  const std::string address = Text(record.HostAddress, sizeof record.HostAddress);
  const std::string name = Text(record.ServiceName, sizeof record.ServiceName);
  Found& found = At(address, name);
  const std::string txt = Text(record.TxtText, sizeof record.TxtText);
  found.name = name;
  if (found.port == 0) found.port = record.Port;
  if (found.model.empty()) found.model = TxtValue(txt, "Model");
  if (found.serial.empty()) found.serial = TxtValue(txt, "SerialNumber");
  if (found.hostname.empty()) {
    // "simunit-1.local." names the DNS root with its last dot; people and
    // the echo reply's host names leave it out.
    found.hostname = Text(record.HostTarget, sizeof record.HostTarget);
    if (found.hostname.size() > 1 && found.hostname.ends_with('.')) found.hostname.pop_back();
  }
  found.methods.insert("dns-sd");
}

Json FoundUnits::ToJson() const {
  Json list = Json::array();
  for (const auto& [key, f] : units_) {
    list.push_back({{"address", f.address},
                    {"port", f.port},
                    {"name", f.name},
                    {"model", f.model},
                    {"serial", f.serial},
                    {"hostname", f.hostname},
                    {"description", f.description},
                    {"methods", f.methods}});
  }
  return list;
}

void FoundUnits::Print(bool with_methods) const {
  Table table({"ADDRESS", "PORT", "MODEL", "SERIAL", "HOSTNAME", "DESCRIPTION"});
  if (with_methods) table.AddColumn("FOUND BY");
  for (const auto& [key, f] : units_) {
    std::vector<std::string> row = {f.address,  std::to_string(f.port),
                                    f.model,    f.serial,
                                    f.hostname, f.description.empty() ? f.name : f.description};
    if (with_methods) {
      std::string methods;
      for (const std::string& m : f.methods) methods += (methods.empty() ? "" : ",") + m;
      row.push_back(methods);
    }
    table.AddRow(std::move(row));
  }
  if (units_.empty()) {
    std::cout << kNoUnits << '\n';
  } else {
    table.Print(std::cout);
  }
}

void AddEchoes(FoundUnits& units, const std::vector<AvailableLXIEntry>& found,
               const std::string& method) {
  for (const AvailableLXIEntry& entry : found) units.AddEcho(entry, method);
}

uint32_t Broadcast(const FindOptions& options, FoundUnits& units) {
  const auto found = client::EchoBroadcast(Library(), options.port, options.window_ms);
  if (found.ok()) AddEchoes(units, *found, "broadcast");
  return found.code();
}

uint32_t BrowseDnsSd(const FindOptions& options, FoundUnits& units) {
  const auto found =
      client::BrowseServices(Library(), options.type, static_cast<uint32_t>(options.window_ms));
  if (found.ok()) {
    for (const LxiServiceInfo& record : *found) units.AddService(record);
  }
  return found.code();
}

// The echo broadcast and the DNS-SD browse started together, their units
// merged by address. The library runs one search at a time, so the browse
// waits for the broadcast's window (or the other way round). A search that
// fails is reported; what the other found stays.
int SearchAll(const FindOptions& options, FoundUnits& units, uint32_t* broadcast_rc,
              uint32_t* browse_rc) {
  FoundUnits browsed;
  uint32_t rc = 0;
  uint32_t browse_rc_value = 0;
  {
    Progress progress("searching");
    std::thread browse([&] { browse_rc_value = BrowseDnsSd(options, browsed); });
    rc = Broadcast(options, units);
    browse.join();
  }
  units.Merge(browsed);
  if (broadcast_rc != nullptr) *broadcast_rc = rc;
  if (browse_rc != nullptr) *browse_rc = browse_rc_value;
  int status = kExitOk;
  if (rc != 0) status = Failed("echo broadcast", rc);
  if (browse_rc_value != 0) status = BrowseFailed(browse_rc_value);
  return status;
}

int BrowseFailed(uint32_t rc) {
  const int status = Failed("DNS-SD browse", rc);
  // The library fails a browse with this code only when it cannot start
  // one: no DNS-SD daemon answers.
  if (rc == TAVREN_DNS_SERVICE_FAILED) {
    ReportError(
        "no DNS-SD service is running (avahi-daemon); start it with 'sudo systemctl start "
        "avahi-daemon', or in the lab with 'scripts/lab run --dns-sd -- orvalis-cli ...'");
  }
  return status;
}

}  // namespace orvalis::cli
