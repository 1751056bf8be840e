// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The device-service exports. Each checks the state, clears GlobalLastError,
// holds the library gate shared and hands the work to one function of
// device_services.h. GlobalLastError stays 0: the cause of a failure is the
// return value and the session's error code.
#include "bridge/core/bridge_state.h"
#include "bridge/core/device_services.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/messages.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

namespace {

constexpr int32_t kMissingValue = static_cast<int32_t>(kNotInitialized);

}  // namespace

int32_t TAVREN_SbVersion(uint32_t sid) noexcept {
  return ClearedAndLockedWith(
      DeviceServices(),
      [&](BridgeState& state, DeviceServiceState& device)
          REQUIRES_SHARED(state.gate) { return ServerVersion(state, device, sid); },
      kMissingValue);
}

uint32_t TAVREN_SbInfo(uint32_t sid, char* buffer, int32_t size) noexcept {
  return ClearedAndLockedWith(
      DeviceServices(), [&](BridgeState& state, DeviceServiceState& device) REQUIRES_SHARED(
                            state.gate) { return ServerInfo(state, device, sid, buffer, size); });
}

int32_t TAVREN_GetCountCardType(uint32_t sid, uint32_t cardType) noexcept {
  return ClearedAndLockedWith(
      DeviceServices(),
      [&](BridgeState& state, DeviceServiceState& device)
          REQUIRES_SHARED(state.gate) { return CountCardType(state, device, sid, cardType); },
      kMissingValue);
}

uint32_t TAVREN_DeviceLock(uint32_t sid, uint32_t lockArgument) noexcept {
  return ClearedAndLockedWith(
      DeviceServices(), [&](BridgeState& state, DeviceServiceState& device) REQUIRES_SHARED(
                            state.gate) { return LockDevice(state, device, sid, lockArgument); });
}

uint32_t TAVREN_DeviceUnlock(uint32_t sid) noexcept {
  return ClearedAndLockedWith(DeviceServices(), [&](BridgeState& state, DeviceServiceState& device)
                                                    REQUIRES_SHARED(state.gate) {
                                                      return UnlockDevice(state, device, sid);
                                                    });
}
