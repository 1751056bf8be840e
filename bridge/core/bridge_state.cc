// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/bridge_state.h"

#include <ctime>

namespace tavren {
namespace {

// Counts the state objects made; a per-thread word written under an older
// one reads 0.
std::atomic<uint64_t> g_generation{0};

// GlobalLastError of each thread, read against the current generation.
thread_local struct {
  uint64_t generation = 0;
  uint32_t value = 0;
} t_global_last_error;

}  // namespace

BridgeState::BridgeState(uint64_t generation)
    : library_error(generation), random_(static_cast<uint32_t>(std::time(nullptr))) {}

bool BridgeState::DrawSid(uint32_t* sid) {
  if (sids_in_use_.all()) return false;
  uint32_t candidate;
  do {
    candidate = random_() & (kSidCount - 1);
  } while (sids_in_use_.test(candidate));
  sids_in_use_.set(candidate);
  *sid = candidate;
  return true;
}

uint64_t StartGeneration() { return g_generation.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t GlobalLastError() {
  return t_global_last_error.generation == g_generation.load(std::memory_order_relaxed)
             ? t_global_last_error.value
             : 0;
}

void SetGlobalLastError(uint32_t code) {
  t_global_last_error = {g_generation.load(std::memory_order_relaxed), code};
}

}  // namespace tavren
