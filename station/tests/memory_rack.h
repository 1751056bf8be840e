// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A rack in memory for the station's tests: the rack file's topology and a
// set of closed relays, switched by the engine's plans as the rack library
// would switch the cards, with faults on request (units away, a relay that
// fails). No unit, no network.
#ifndef STATION_TESTS_MEMORY_RACK_H_
#define STATION_TESTS_MEMORY_RACK_H_

#include <sarna.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths/rack_file.h"
#include "paths/router.h"
#include "station/rack_port.h"

namespace orvalis::station {

// Matrix rows DMM_HI and GEN (sources) and columns DUT1, DUT2 and BUS_A; a
// cable from BUS_A to the multiplexer's common MUX_COM, whose channels are
// SCOPE and PROBE; a second multiplexer whose common SW_COM is an end of
// its own; a switch with two poles.
inline constexpr const char* kMemoryRackFile = R"(
wires = [["BUS_A", "MUX_COM"]]
[units]
a = { address = "10.77.1.1:9900" }
b = { address = "10.77.1.2:9900" }
[cards]
mx = { unit = "a", bus = 1, slot = 6 }
sw = { unit = "a", bus = 1, slot = 5 }
mux = { unit = "b", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
GEN = { card = "mx", sub = 1, row = 2, source = true }
DUT1 = { card = "mx", sub = 1, column = 1 }
DUT2 = { card = "mx", sub = 1, column = 2 }
BUS_A = { card = "mx", sub = 1, column = 8, configuration = true }
MUX_COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE = { card = "mux", sub = 2, channel = 1 }
PROBE = { card = "mux", sub = 2, channel = 2 }
SW_COM = { card = "mux", sub = 3, common = true }
SW1 = { card = "mux", sub = 3, channel = 1 }
SW2 = { card = "mux", sub = 3, channel = 2 }
LOAD_A = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
)";

class MemoryRack : public RackPort {
 public:
  explicit MemoryRack(const std::string& text) : topology_(paths::ParseRack(text, "rack.toml")) {}

  const paths::Topology& topology() const override { return topology_; }

  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    *status = Plan(a, b).status;
    return SARNA_OK;
  }
  uint32_t Connect(const std::string& a, const std::string& b, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    ++moves;
    std::this_thread::sleep_for(move_time);
    const auto plan = Plan(a, b);
    *status = plan.status;
    if (plan.status != Status::kAvailable) return Fail(SARNA_REFUSED, a + " to " + b + ": refused");
    if (fail_next_move) {
      fail_next_move = false;
      return Fail(SARNA_READ_BACK_MISMATCH, "mx/1 crosspoint 1,1: read back in the wrong state");
    }
    for (const auto& relay : plan.open) closed.erase(relay);
    closed.insert(plan.close.begin(), plan.close.end());
    return SARNA_OK;
  }
  uint32_t Disconnect(const std::string& a, const std::string& b, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    ++moves;
    const auto analysis = paths::Analyze(topology_, closed);
    const auto plan = paths::PlanDisconnect(topology_, closed, analysis, a, b);
    *status = plan.status;
    if (plan.status != Status::kAvailable) {
      return Fail(SARNA_REFUSED,
                  a + " to " + b + ": " + std::string(paths::StatusWord(plan.status)));
    }
    for (const auto& relay : plan.open) closed.erase(relay);
    return SARNA_OK;
  }
  uint32_t DisconnectAll() override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    ++clears;
    closed.clear();
    return SARNA_OK;
  }
  uint32_t Refresh() override { return Check(); }
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr) override {
    const auto plan = Plan(a, b);
    if (plan.status != Status::kExists) {
      const Status why = plan.status == Status::kUnknownChannel ? plan.status : Status::kNoPath;
      if (status != nullptr) *status = why;
      return Fail(SARNA_REFUSED, a + " to " + b + ": " + std::string(paths::StatusWord(why)));
    }
    if (status != nullptr) *status = Status::kExists;
    *path = paths::RouteText(topology_, plan.route);
    relays->clear();
    for (size_t e : plan.route.edges) {
      if (!topology_.Edges()[e].wire)
        relays->push_back(topology_.RelayText(topology_.Edges()[e].relay));
    }
    return SARNA_OK;
  }
  std::vector<std::string> Stray() override {
    std::vector<std::string> texts;
    for (const auto& relay : paths::Analyze(topology_, closed).stray) {
      texts.push_back(topology_.RelayText(relay));
    }
    return texts;
  }
  std::string LastError() override { return last_error_; }
  std::set<paths::RelayId> Closed() override { return closed; }

  // Closes the relays of a path as another program would, behind the
  // service's back.
  void CloseBehind(const std::string& a, const std::string& b) {
    const auto plan = Plan(a, b);
    closed.insert(plan.close.begin(), plan.close.end());
  }

  std::set<paths::RelayId> closed;
  bool units_away = false;
  bool fail_next_move = false;
  std::chrono::milliseconds move_time{0};  // how long a connect takes
  int moves = 0;
  int clears = 0;

 private:
  paths::Plan Plan(const std::string& a, const std::string& b) const {
    return paths::PlanConnect(topology_, closed, paths::Analyze(topology_, closed), a, b);
  }
  uint32_t Check() {
    last_error_.clear();
    if (units_away)
      return Fail(SARNA_UNIT_CONNECT_FAILED, "unit a (10.77.1.1:9900): the connection was gone");
    return SARNA_OK;
  }
  uint32_t Fail(uint32_t code, std::string text) {
    last_error_ = std::move(text);
    return code;
  }

  paths::Topology topology_;
  std::string last_error_;
};

}  // namespace orvalis::station

#endif  // STATION_TESTS_MEMORY_RACK_H_
