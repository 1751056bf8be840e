// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A rack in memory for the station's tests: the rack file's topology and a
// set of closed relays, switched by the engine's plans as the rack library
// would switch the cards, with faults on request (units away, a relay that
// fails). No unit, no network.
#ifndef STATION_TESTS_MEMORY_RACK_H_
#define STATION_TESTS_MEMORY_RACK_H_

#include <sarna.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths/rack_file.h"
#include "paths/router.h"
#include "paths/states.h"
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
[states]
idle = []
meter_dut1 = [["DMM_HI", "DUT1"]]
gen_dut2 = [["GEN", "DUT2"], ["LOAD_A", "LOAD_B"]]
meter_scope = [["DMM_HI", "SCOPE"]]
)";

// Each switching call plans against `closed`, builds the full set of relays that should be closed
// afterwards and hands it to MoveTo, which counts the wear. Tests set the faults and read the
// counters through the public fields. There is no lock here, so calls must not overlap.
class MemoryRack : public RackPort {
 public:
  explicit MemoryRack(const std::string& text)
      : topology_(paths::ParseRack(text, "rack.toml")), states_(paths::PlanStates(topology_)) {}

  const paths::Topology& topology() const override { return topology_; }

  // Plans and moves nothing. A pair that cannot be connected still returns SARNA_OK, with the
  // verdict in *status.
  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    *status = Plan(a, b).status;
    return SARNA_OK;
  }
  uint32_t Connect(const std::string& a, const std::string& b, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    // Returned before `moves` is counted and before *status is written, so the caller's status
    // keeps its old value.
    if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, sarna::kScanUnderWayText);
    ++moves;
    // The wait comes before the plan, so a connect that is then refused takes move_time too.
    std::this_thread::sleep_for(move_time);
    const auto plan = Plan(a, b);
    *status = plan.status;
    if (plan.status != Status::kAvailable) return Fail(SARNA_REFUSED, a + " to " + b + ": refused");
    // Strikes once, before any relay moves: `closed`, the wear and the last path stay as they
    // were. A refused plan returns earlier and leaves the fault armed for the next move.
    if (fail_next_move) {
      fail_next_move = false;
      return Fail(SARNA_READ_BACK_MISMATCH, "mx/1 crosspoint 1,1: read back in the wrong state");
    }
    // Worked on a copy, since MoveTo needs the old set to compare with. DMM_HI to SCOPE on an open
    // rack adds two relays, mx/1 crosspoint 1,8 and mux/2 bit 1.
    std::set<paths::RelayId> target = closed;
    for (const auto& relay : plan.open) target.erase(relay);
    target.insert(plan.close.begin(), plan.close.end());
    MoveTo(target);
    Moved(plan.route);
    return SARNA_OK;
  }
  uint32_t Disconnect(const std::string& a, const std::string& b, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, sarna::kScanUnderWayText);
    // Counts the attempt, so a disconnect refused below is in `moves` as well. Neither move_time
    // nor fail_next_move applies here.
    ++moves;
    const auto analysis = paths::Analyze(topology_, closed);
    const auto plan = paths::PlanDisconnect(topology_, closed, analysis, a, b);
    *status = plan.status;
    if (plan.status != Status::kAvailable) {
      return Fail(SARNA_REFUSED,
                  a + " to " + b + ": " + std::string(paths::StatusWord(plan.status)));
    }
    std::set<paths::RelayId> target = closed;
    for (const auto& relay : plan.open) target.erase(relay);
    // After a disconnect, LastPath gives the path just opened.
    Moved(plan.route);
    MoveTo(target);
    return SARNA_OK;
  }
  uint32_t DisconnectAll() override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    ++clears;
    // Dropped without FinishScan: the empty target below opens the scan's relays along with all
    // others.
    scan_.reset();
    MoveTo({});
    return SARNA_OK;
  }
  // There are no cards to read back, so what remains is whether the units can be reached.
  uint32_t Refresh() override { return Check(); }
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr,
                   std::vector<std::string>* channels = nullptr) override {
    const auto plan = Plan(a, b);
    // A connect plan doubles as the lookup: kExists means the pair is already joined, and the
    // plan's route is that path. Other outcomes are reported as kNoPath, except an unknown
    // channel, which keeps its own status.
    if (plan.status != Status::kExists) {
      const Status why = plan.status == Status::kUnknownChannel ? plan.status : Status::kNoPath;
      if (status != nullptr) *status = why;
      return Fail(SARNA_REFUSED, a + " to " + b + ": " + std::string(paths::StatusWord(why)));
    }
    if (status != nullptr) *status = Status::kExists;
    *path = paths::RouteText(topology_, plan.route);
    relays->clear();
    for (size_t e : plan.route.edges) {
      // A wire is an edge without a relay. DMM_HI->BUS_A->MUX_COM->SCOPE has three edges but lists
      // two relays, as BUS_A to MUX_COM is a cable.
      if (!topology_.Edges()[e].wire)
        relays->push_back(topology_.RelayText(topology_.Edges()[e].relay));
    }
    if (channels != nullptr) {
      channels->clear();
      for (size_t node : plan.route.nodes) channels->push_back(topology_.Channel(node).name);
    }
    return SARNA_OK;
  }
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                    std::vector<std::string>* channels) override {
    // Empty until a connect or disconnect succeeds; states and scans do not set it.
    if (last_path_.empty()) return SARNA_NO_SUCH_ENTRY;
    *path = last_path_;
    *relays = last_relays_;
    channels->clear();
    size_t start = 0;
    // Splits the text at its arrows. For "DMM_HI->SCOPE" the arrow is at 6, so DMM_HI is taken and
    // start becomes 8; the next find gives npos, and substr takes the rest, SCOPE, before the
    // break.
    for (size_t at = path->find("->");; at = path->find("->", start)) {
      channels->push_back(path->substr(start, at - start));
      if (at == std::string::npos) break;
      start = at + 2;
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

  const std::vector<paths::StatePlan>& States() const override { return states_; }
  uint32_t ApplyState(const std::string& name, Status* status) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    const auto state = std::find_if(states_.begin(), states_.end(),
                                    [&](const paths::StatePlan& s) { return s.name == name; });
    // The name is looked up before the scan is considered, so an unknown state is reported as such
    // even while a scan is under way.
    if (state == states_.end()) {
      *status = Status::kUnknownState;
      return Fail(SARNA_REFUSED, "state " + name + ": unknown-state");
    }
    *status = Status::kAvailable;
    if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, sarna::kScanUnderWayText);
    ++moves;
    // The state's relays are the whole target: whatever else is closed opens. Going from
    // meter_scope to meter_dut1 opens both relays of the path to SCOPE.
    MoveTo(state->relays);
    return SARNA_OK;
  }
  uint32_t CurrentState(std::string* name) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    // Relays that match no state give an empty name and still SARNA_OK.
    const paths::StatePlan* state = paths::MatchState(states_, closed);
    *name = state != nullptr ? state->name : "";
    return SARNA_OK;
  }
  uint32_t ScanBegin(const std::vector<paths::ChannelPair>& pairs, Status* status) override {
    if (scan_) return Fail(SARNA_SCAN_UNDER_WAY, sarna::kScanUnderWayText);
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    // All steps are planned here, before any relay moves, so a refusal at a late step leaves the
    // rack untouched. plan.refused counts from zero: 1 is reported as "step 2".
    auto plan = paths::PlanScan(topology_, closed, pairs);
    *status = plan.status;
    if (plan.status != Status::kAvailable) {
      return Fail(SARNA_REFUSED, "step " + std::to_string(plan.refused + 1) + ": " +
                                     std::string(paths::StatusWord(plan.status)));
    }
    scan_ = std::move(plan);
    // Nothing has moved yet; the first ScanNext makes step 0.
    next_step_ = 0;
    return SARNA_OK;
  }
  uint32_t ScanNext(uint32_t* step) override {
    if (!scan_) return Fail(SARNA_NO_SUCH_ENTRY, "no scan is under way on this rack");
    // A failure ends the scan, so the call after it finds no scan under way.
    if (const uint32_t code = Check(); code != SARNA_OK) {
      FinishScan();
      return code;
    }
    // The end is found by the call after the last step: two steps give 0, 1, then
    // SARNA_NO_SUCH_ENTRY. Until that call the last step's relays stay closed.
    if (next_step_ == scan_->steps.size()) {
      FinishScan();
      return SARNA_NO_SUCH_ENTRY;
    }
    if (fail_next_move) {
      fail_next_move = false;
      FinishScan();
      return Fail(SARNA_READ_BACK_MISMATCH, "mx/1 crosspoint 1,1: read back in the wrong state");
    }
    ++moves;
    // A step's relays are a whole target, not a difference, so the step before is opened by the
    // same move.
    MoveTo(scan_->steps[next_step_].relays);
    *step = static_cast<uint32_t>(next_step_++);
    return SARNA_OK;
  }
  uint32_t ScanEnd() override {
    // Ending when no scan is under way is no error.
    if (scan_) FinishScan();
    return SARNA_OK;
  }
  // Each relay's count of moves made through this rack.
  uint32_t Wear(std::vector<sarna::CardWear>* cards,
                std::vector<sarna::RelayWear>* relays) override {
    if (const uint32_t code = Check(); code != SARNA_OK) return code;
    cards->clear();
    relays->clear();
    uint64_t total = 0;
    // Relays that have never moved have no entry and are not listed.
    for (const auto& [relay, count] : wear_) {
      relays->push_back({.card = topology_.layout().cards[relay.card].name,
                         .relay = topology_.RelayText(relay),
                         .channels = "",
                         .count = count,
                         .life = 0});
      total += count;
    }
    cards->push_back(
        {.card = "mx", .key = "40-531-022 1", .counted = total, .card_ops = 7, .life = 0});
    return SARNA_OK;
  }
  std::vector<std::string> Warnings() override { return warnings; }

  // Closes the relays of a path as another program would, behind the
  // service's back.
  void CloseBehind(const std::string& a, const std::string& b) {
    const auto plan = Plan(a, b);
    // Goes past MoveTo and Moved, so the wear, `moves` and the last path do not show it.
    closed.insert(plan.close.begin(), plan.close.end());
  }

  std::set<paths::RelayId> closed;
  bool units_away = false;
  // Cleared by the connect or scan step that fails on it.
  bool fail_next_move = false;
  std::chrono::milliseconds move_time{0};  // how long a connect takes
  std::vector<std::string> warnings;
  // Connects and disconnects attempted, refused ones included, plus states applied and scan steps
  // made. DisconnectAll counts in `clears` instead.
  int moves = 0;
  int clears = 0;

 private:
  paths::Plan Plan(const std::string& a, const std::string& b) const {
    return paths::PlanConnect(topology_, closed, paths::Analyze(topology_, closed), a, b);
  }
  uint32_t Check() {
    // Clears the last call's text, so Check must run before a call sets an error of its own.
    last_error_.clear();
    if (units_away)
      return Fail(SARNA_UNIT_CONNECT_FAILED, "unit a (10.77.1.1:9900): the connection was gone");
    return SARNA_OK;
  }
  uint32_t Fail(uint32_t code, std::string text) {
    last_error_ = std::move(text);
    return code;
  }

  // The relays set to `target`, each one that moves counted.
  void MoveTo(const std::set<paths::RelayId>& target) {
    // Both loops compare with the old set, so `closed` is assigned last. From {A, B} to {B, C}, A
    // and C gain one each and B none.
    for (const auto& relay : closed) {
      if (!target.contains(relay)) ++wear_[relay];
    }
    for (const auto& relay : target) {
      if (!closed.contains(relay)) ++wear_[relay];
    }
    closed = target;
  }
  // The path a connect or disconnect moved, for LastPath.
  void Moved(const paths::Route& route) {
    last_path_ = paths::RouteText(topology_, route);
    last_relays_.clear();
    for (size_t e : route.edges) {
      if (!topology_.Edges()[e].wire) {
        last_relays_.push_back(topology_.RelayText(topology_.Edges()[e].relay));
      }
    }
  }
  void FinishScan() {
    std::set<paths::RelayId> target = closed;
    // Needs a scan under way, and reads its relays before the reset discards them. Closed relays
    // that are not the scan's stay closed.
    for (const auto& relay : paths::ScanRelays(*scan_)) target.erase(relay);
    scan_.reset();
    MoveTo(target);
  }

  // Declared before states_: members are built in this order, and the states are planned from the
  // finished topology.
  paths::Topology topology_;
  std::vector<paths::StatePlan> states_;
  std::string last_error_;
  std::string last_path_;
  std::vector<std::string> last_relays_;
  std::optional<paths::ScanPlan> scan_;
  // Index of the step the next ScanNext makes, up to steps.size(); it has meaning while scan_
  // holds a plan.
  size_t next_step_ = 0;
  std::map<paths::RelayId, uint64_t> wear_;
};

}  // namespace orvalis::station

#endif  // STATION_TESTS_MEMORY_RACK_H_
