// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "core/bridge_state.h"

#include <ctime>

#include "core/lifecycle.h"
#include "core/sessions.h"

namespace tavren {
namespace {

std::atomic<BridgeState*> g_bridge{nullptr};
std::atomic<DeviceServiceState*> g_device_services{nullptr};
std::atomic<uint32_t> g_global_last_error{0};
std::atomic<uint32_t> g_attach_count{0};

// Identifies this library as the owner of its state objects.
const char kModuleTag = 0;

}  // namespace

BridgeState::BridgeState(const void* module)
    : LibraryLock(module), random_(static_cast<uint32_t>(std::time(nullptr))) {}

BridgeState::~BridgeState() {
  // Close every open session, oldest first, as a disconnect would.
  while (sessions.Count() > 0) {
    SessionRecord* oldest = sessions.Get(sessions.Count() - 1);
    CloseSession(*this, oldest->sid);
  }
  sessions.Clear();
  units.Clear();
  services.Clear();
}

bool BridgeState::DrawSid(uint32_t* sid) {
  if (sids_in_use_.all()) return false;
  uint32_t candidate;
  do {
    candidate = random_() & (kSidCount - 1);
  } while (sids_in_use_.test(candidate));
  *sid = candidate;
  return true;
}

void BridgeState::EnterForCaller() {
  Enter();
  caller_owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++caller_depth_;
}

bool BridgeState::LeaveForCaller() {
  if (caller_owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  if (--caller_depth_ == 0) caller_owner_.store(std::thread::id(), std::memory_order_relaxed);
  Leave();
  return true;
}

BridgeState* Bridge() { return g_bridge.load(std::memory_order_acquire); }
DeviceServiceState* DeviceServices() { return g_device_services.load(std::memory_order_acquire); }

uint32_t GlobalLastError() { return g_global_last_error.load(std::memory_order_relaxed); }
void SetGlobalLastError(uint32_t code) {
  g_global_last_error.store(code, std::memory_order_relaxed);
}

void Attach() {
  if (g_attach_count.load(std::memory_order_relaxed) == 0) {
    g_bridge.store(new BridgeState(&kModuleTag), std::memory_order_release);
    g_device_services.store(new DeviceServiceState(&kModuleTag), std::memory_order_release);
    SetGlobalLastError(0);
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
