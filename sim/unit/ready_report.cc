// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/unit/ready_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/unit/event_loops.h"

namespace sim {

// Renders where the units listen, as a sentence for people or JSON for programs, and works out how
// many descriptors a host starts with. The functions share no state and open nothing, so the
// caller gathers the endpoints, port and counts first. The sentence has three shapes: totals alone
// for no units, shared ports named once, or a list per unit.
std::string ReadyLine(const std::vector<UnitEndpoints>& units, uint16_t udp_port,
                      uint64_t descriptors) {
  auto same_ports = [&](const UnitEndpoints& u) {
    const UnitEndpoints& first = units.front();
    return u.session_port == first.session_port && u.echo_port == first.echo_port &&
           u.http_port == first.http_port;
  };
  const bool one = units.size() == 1;
  std::string line = "unitsim ready: " + std::to_string(units.size()) + (one ? " unit" : " units");
  const std::string tail = ", udp port " + std::to_string(udp_port) + ", " +
                           std::to_string(descriptors) + " descriptors";
  // Must come before the all_of test, which is true for an empty list and would lead to front() on
  // no units.
  if (units.empty()) return line + tail;
  if (std::all_of(units.begin(), units.end(), same_ports)) {
    const UnitEndpoints& first = units.front();
    return line + (one ? " at " : " from ") + first.address + ", session port " +
           std::to_string(first.session_port) + ", echo port " + std::to_string(first.echo_port) +
           ", http port " + std::to_string(first.http_port) + tail;
  }
  line += tail + "; ports (session/echo/http):";
  for (const UnitEndpoints& u : units) {
    line += " " + u.address + " " + std::to_string(u.session_port) + "/" +
            std::to_string(u.echo_port) + "/" + std::to_string(u.http_port) + ",";
  }
  // Drops the comma after the last unit; the list is not empty here, so there is one.
  line.pop_back();
  return line;
}

std::string PortsJson(const std::vector<UnitEndpoints>& units, uint16_t udp_port) {
  nlohmann::json list = nlohmann::json::array();
  for (const UnitEndpoints& u : units) {
    list.push_back({{"address", u.address},
                    {"session_port", u.session_port},
                    {"echo_port", u.echo_port},
                    {"http_port", u.http_port}});
  }
  return nlohmann::json{{"udp_port", udp_port}, {"units", list}}.dump(1) + "\n";
}

uint64_t DescriptorsNeeded(uint64_t units, uint64_t loops) {
  // For 4 units and 2 loops: 12 + 6 + 1 + 3 = 22.
  return 3 * units + kDescriptorsPerLoop * loops + 1 + 3;
}

}  // namespace sim
