// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/bridge_state.h"

#include <ctime>

#include "bridge/core/lifecycle.h"
#include "bridge/core/sessions.h"

namespace tavren {
namespace {

std::atomic<BridgeState*> g_bridge{nullptr};
std::atomic<DeviceServiceState*> g_device_services{nullptr};
std::atomic<uint32_t> g_attach_count{0};
// Counts the state objects made; a per-thread word written under an older
// one reads 0.
std::atomic<uint64_t> g_generation{0};

// GlobalLastError of each thread, read against the current generation.
thread_local struct {
  uint64_t generation = 0;
  uint32_t value = 0;
} t_global_last_error;

// Identifies this library as the owner of its state objects.
const char kModuleTag = 0;

}  // namespace

BridgeState::BridgeState(const void* module, uint64_t generation)
    : LibraryLock(module),
      library_error(generation),
      random_(static_cast<uint32_t>(std::time(nullptr))) {}

// Runs when the library unloads, when no call can be running any more.
BridgeState::~BridgeState() NO_THREAD_SAFETY_ANALYSIS {
  // Close every open session, oldest first, as a disconnect would.
  while (sessions.Count() > 0) {
    const SessionRecord* oldest = sessions.Get(sessions.Count() - 1);
    CloseSession(*this, oldest->sid);
  }
  sessions.Clear();
  units.Clear();
  services.Clear();
}

int BridgeState::Enter() NO_THREAD_SAFETY_ANALYSIS {
  gate_.Lock();
  return 0;
}

int BridgeState::Leave() NO_THREAD_SAFETY_ANALYSIS {
  gate_.Unlock();
  return 0;
}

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

BridgeState* Bridge() { return g_bridge.load(std::memory_order_acquire); }
DeviceServiceState* DeviceServices() { return g_device_services.load(std::memory_order_acquire); }

uint32_t GlobalLastError() {
  return t_global_last_error.generation == g_generation.load(std::memory_order_relaxed)
             ? t_global_last_error.value
             : 0;
}

void SetGlobalLastError(uint32_t code) {
  t_global_last_error = {g_generation.load(std::memory_order_relaxed), code};
}

void Attach() {
  if (g_attach_count.load(std::memory_order_relaxed) == 0) {
    // Every thread's last errors start from 0 with the new state.
    const uint64_t generation = g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    g_bridge.store(new BridgeState(&kModuleTag, generation), std::memory_order_release);
    g_device_services.store(new DeviceServiceState(&kModuleTag), std::memory_order_release);
  }
  g_attach_count.fetch_add(1, std::memory_order_relaxed);
}

void Detach() {
  if (g_attach_count.load(std::memory_order_relaxed) == 1) {
    delete g_device_services.exchange(nullptr, std::memory_order_acq_rel);
    delete g_bridge.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (g_attach_count.load(std::memory_order_relaxed) > 0) {
    g_attach_count.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace tavren
