// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/switcher.h"

#include <algorithm>
#include <map>
#include <thread>

namespace orvalis::paths {
namespace {

// One unit's part of a step and what came of it.
struct UnitStep {
  std::vector<SubMove> moves;
  SwitchResult result;
  std::vector<std::vector<uint32_t>> read;  // per move: its word read back (empty: not read)
  std::vector<RelayId> done;                // relays whose write or set was answered 0
  uint32_t settle_us = 0;
};

void Failed(UnitStep& step, uint32_t code, std::vector<RelayId> relays) {
  step.result.code = code;
  step.result.relay = relays.front();
  step.result.at_fault = std::move(relays);
}

void RunUnit(UnitCards& cards, UnitStep& step) {
  step.read.resize(step.moves.size());
  size_t written = 0;
  for (const SubMove& move : step.moves) {
    step.settle_us = std::max(step.settle_us, cards.SettleUs(move.relays.front()));
    if (move.whole) {
      step.result.moved.insert(step.result.moved.end(), move.relays.begin(), move.relays.end());
      if (const uint32_t code = cards.WriteSub(move.shape.card, move.shape.sub, move.after);
          code != 0) {
        Failed(step, code, move.relays);
        break;
      }
      step.done.insert(step.done.end(), move.relays.begin(), move.relays.end());
    } else {
      bool failed = false;
      for (const RelayId& relay : move.relays) {
        step.result.moved.push_back(relay);
        if (const uint32_t code = cards.SetRelay(relay, move.close); code != 0) {
          Failed(step, code, {relay});
          failed = true;
          break;
        }
        step.done.push_back(relay);
      }
      if (failed) break;
    }
    ++written;
  }
  // Every sub-unit the step wrote, the failed one too, is read back.
  const size_t to_read = std::min(step.moves.size(), written + 1);
  for (size_t i = 0; i < to_read; ++i) {
    const SubMove& move = step.moves[i];
    std::vector<uint32_t> words;
    if (const uint32_t code = cards.ViewSub(move.shape.card, move.shape.sub, &words); code != 0) {
      if (step.result.ok()) Failed(step, code, move.relays);
      return;
    }
    words.resize(move.shape.Words(), 0);
    step.read[i] = std::move(words);
    if (!step.result.ok()) continue;
    const std::vector<RelayId> wrong = Differing(move.shape, step.read[i], move.after);
    if (wrong.empty()) continue;
    // A relay the step set is named before one it meant to leave alone.
    const auto named = std::find_if(wrong.begin(), wrong.end(), [&](const RelayId& relay) {
      return std::find(move.relays.begin(), move.relays.end(), relay) != move.relays.end();
    });
    step.result.mismatch = true;
    step.result.relay = named != wrong.end() ? *named : wrong.front();
    step.result.at_fault = {*step.result.relay};
  }
}

// One step (all opens, or all closes): each unit's sub-units on its own
// thread when more than one unit takes part.
bool RunStep(const Topology& topology, const std::vector<UnitCards*>& units,
             std::span<const SubShape> shapes, const std::vector<RelayId>& relays, bool close,
             std::span<const RelayId> implied, const Settler& settle, SwitchResult* result) {
  if (relays.empty()) return true;
  std::map<size_t, UnitStep> by_unit;
  for (SubMove& move : PlanSubMoves(shapes, result->closed, relays, close, implied)) {
    by_unit[topology.layout().cards[move.shape.card].unit].moves.push_back(std::move(move));
  }
  if (by_unit.size() == 1) {
    auto& [unit, step] = *by_unit.begin();
    RunUnit(*units[unit], step);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(by_unit.size());
    for (auto& [unit, step] : by_unit) {
      threads.emplace_back([&cards = *units[unit], &step = step] { RunUnit(cards, step); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  uint32_t settle_us = 0;
  const size_t toggled_before = result->toggled.size();
  for (auto& [unit, step] : by_unit) {
    result->moved.insert(result->moved.end(), step.result.moved.begin(), step.result.moved.end());
    for (size_t i = 0; i < step.moves.size(); ++i) {
      const SubMove& move = step.moves[i];
      if (step.read[i].empty()) {
        // Not read back: what was set counts as moved; the state stays as
        // it was believed until the caller reads the unit again.
        for (const RelayId& relay : move.relays) {
          if (std::find(step.done.begin(), step.done.end(), relay) != step.done.end()) {
            result->toggled.push_back(relay);
          }
        }
        continue;
      }
      for (const RelayId& relay : Differing(move.shape, move.before, step.read[i])) {
        result->toggled.push_back(relay);
      }
      std::erase_if(result->closed, [&](const RelayId& relay) { return move.shape.Holds(relay); });
      for (const RelayId& relay : RelaysOf(move.shape, step.read[i])) result->closed.insert(relay);
    }
    if (result->ok() && !step.result.ok()) {
      result->code = step.result.code;
      result->mismatch = step.result.mismatch;
      result->relay = step.result.relay;
      result->at_fault = step.result.at_fault;
    }
    settle_us = std::max(settle_us, step.settle_us);
  }
  // Relays that moved settle even when a later one failed.
  const std::vector<RelayId> moved(
      result->toggled.begin() + static_cast<std::ptrdiff_t>(toggled_before), result->toggled.end());
  if (settle_us != 0 || !moved.empty()) settle(std::chrono::microseconds(settle_us), moved);
  return result->ok();
}

}  // namespace

SwitchResult Switch(const Topology& topology, const std::vector<UnitCards*>& units,
                    std::span<const SubShape> shapes, const std::set<RelayId>& closed,
                    const Moves& moves, const Settler& settle) {
  SwitchResult result;
  result.closed = closed;
  if (RunStep(topology, units, shapes, moves.open, false, {}, settle, &result)) {
    RunStep(topology, units, shapes, moves.close, true, moves.implied, settle, &result);
  }
  return result;
}

std::string SwitchFailureText(const Topology& topology, const SwitchResult& result,
                              const CodeText& code_text) {
  if (result.ok() || result.at_fault.empty()) return "";
  std::string relays;
  for (const RelayId& relay : result.at_fault) {
    relays += (relays.empty() ? "" : ", ") + topology.RelayText(relay);
  }
  if (result.mismatch) return relays + ": read back in the wrong state";
  return relays + ": the card library answered " + code_text(result.code);
}

}  // namespace orvalis::paths
