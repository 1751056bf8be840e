// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/switcher.h"

#include <algorithm>
#include <map>
#include <thread>

namespace orvalis::paths {
namespace {

struct UnitStep {
  std::vector<RelayId> relays;
  SwitchResult result;
  uint32_t settle_us = 0;
};

void RunUnit(UnitCards& cards, bool close, UnitStep& step) {
  for (const RelayId& relay : step.relays) {
    step.settle_us = std::max(step.settle_us, cards.SettleUs(relay));
    step.result.moved.push_back(relay);
    if (const uint32_t code = cards.SetRelay(relay, close); code != 0) {
      step.result.code = code;
      step.result.relay = relay;
      return;
    }
  }
  for (const RelayId& relay : step.relays) {
    bool state = !close;
    if (const uint32_t code = cards.ViewRelay(relay, &state); code != 0) {
      step.result.code = code;
      step.result.relay = relay;
      return;
    }
    if (state != close) {
      step.result.mismatch = true;
      step.result.relay = relay;
      return;
    }
  }
}

// One step (all opens, or all closes): each unit's relays on its own thread
// when more than one unit takes part.
bool RunStep(const Topology& topology, const std::vector<UnitCards*>& units,
             const std::vector<RelayId>& relays, bool close, const Sleeper& sleep,
             SwitchResult* result) {
  if (relays.empty()) return true;
  std::map<size_t, UnitStep> by_unit;
  for (const RelayId& relay : relays) {
    by_unit[topology.layout().cards[relay.card].unit].relays.push_back(relay);
  }
  if (by_unit.size() == 1) {
    auto& [unit, step] = *by_unit.begin();
    RunUnit(*units[unit], close, step);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(by_unit.size());
    for (auto& [unit, step] : by_unit) {
      threads.emplace_back(
          [&cards = *units[unit], close, &step = step] { RunUnit(cards, close, step); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  uint32_t settle_us = 0;
  for (auto& [unit, step] : by_unit) {
    result->moved.insert(result->moved.end(), step.result.moved.begin(), step.result.moved.end());
    if (result->ok() && !step.result.ok()) {
      result->code = step.result.code;
      result->mismatch = step.result.mismatch;
      result->relay = step.result.relay;
    }
    settle_us = std::max(settle_us, step.settle_us);
  }
  // Relays that moved settle even when a later one failed.
  if (settle_us != 0) sleep(std::chrono::microseconds(settle_us));
  return result->ok();
}

}  // namespace

SwitchResult Switch(const Topology& topology, const std::vector<UnitCards*>& units,
                    const Moves& moves, const Sleeper& sleep) {
  SwitchResult result;
  if (RunStep(topology, units, moves.open, false, sleep, &result)) {
    RunStep(topology, units, moves.close, true, sleep, &result);
  }
  return result;
}

std::string SwitchFailureText(const Topology& topology, const SwitchResult& result,
                              const CodeText& code_text) {
  if (result.ok() || !result.relay) return "";
  const std::string relay = topology.RelayText(*result.relay);
  if (result.mismatch) return relay + ": read back in the wrong state";
  return relay + ": the card library answered " + code_text(result.code);
}

}  // namespace orvalis::paths
