// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/lifecycle.h"

#include <atomic>
#include <cstdint>

#include "bridge/core/bridge_state.h"
#include "bridge/core/sessions.h"

namespace tavren {
namespace {

std::atomic<BridgeState*> g_bridge{nullptr};
std::atomic<DeviceServiceState*> g_device_services{nullptr};
std::atomic<uint32_t> g_attach_count{0};

// Closes every open session, oldest first, as a disconnect would. Runs at
// the last detach, when no call can be running any more: it takes the
// table lock and each session's lock as a disconnect does, but not the
// gate, which a thread that never released TAVREN_Lock may still hold.
void CloseEverySession(BridgeState& state) NO_THREAD_SAFETY_ANALYSIS {
  while (true) {
    uint32_t oldest;
    {
      MutexHold table(state.table);
      if (state.sessions.Count() == 0) return;
      oldest = state.sessions.Get(state.sessions.Count() - 1)->sid;
    }
    CloseSession(state, oldest);
  }
}

}  // namespace

BridgeState* Bridge() { return g_bridge.load(std::memory_order_acquire); }
DeviceServiceState* DeviceServices() { return g_device_services.load(std::memory_order_acquire); }

void Attach() {
  if (g_attach_count.load(std::memory_order_relaxed) == 0) {
    // Every thread's last errors start from 0 with the new state.
    g_bridge.store(new BridgeState(StartGeneration()), std::memory_order_release);
    g_device_services.store(new DeviceServiceState(), std::memory_order_release);
  }
  g_attach_count.fetch_add(1, std::memory_order_relaxed);
}

void Detach() {
  if (g_attach_count.load(std::memory_order_relaxed) == 1) {
    delete g_device_services.exchange(nullptr, std::memory_order_acq_rel);
    BridgeState* state = g_bridge.exchange(nullptr, std::memory_order_acq_rel);
    if (state != nullptr) CloseEverySession(*state);
    delete state;
  }
  if (g_attach_count.load(std::memory_order_relaxed) > 0) {
    g_attach_count.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace tavren
