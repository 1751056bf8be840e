// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What unitsim tells its user once every listener is bound: the ready line,
// and the same ports as JSON for programs; and how many descriptors a host
// of N units needs.
//
// Thread safety: free functions of plain values.
#ifndef SIM_UNIT_READY_REPORT_H_
#define SIM_UNIT_READY_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sim/unit/unit_server.h"

namespace sim {

// One line, starting "unitsim ready: ". When every unit has the same ports
// it names them once; otherwise (ports picked by the kernel) it lists each
// unit's address and its session/echo/http ports.
std::string ReadyLine(const std::vector<UnitEndpoints>& units, uint16_t udp_port,
                      uint64_t descriptors);

// {"udp_port": P, "units": [{"address": A, "session_port": P, "echo_port": P,
// "http_port": P}, ...]}, the field names of the unit description.
std::string PortsJson(const std::vector<UnitEndpoints>& units, uint16_t udp_port);

// Descriptors a host of `units` units with `loops` event loops needs
// before any client connects: three listeners per unit, three per loop,
// the UDP responder and the standard streams. Each connection then holds
// one more.
uint64_t DescriptorsNeeded(uint64_t units, uint64_t loops);

}  // namespace sim

#endif  // SIM_UNIT_READY_REPORT_H_
