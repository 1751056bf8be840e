// The device-service exports. Each checks the state, clears GlobalLastError,
// takes the library lock and then the device-service lock, and hands the
// work to one function of device_services.h. GlobalLastError stays 0: the
// cause of a failure is the return value and the session's error code.
#include "core/bridge_state.h"
#include "core/messages.h"
#include "discovery/device_services.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

namespace {

// Runs call(bridge, device) under both locks, or reports the missing state.
template <typename Call>
auto UnderBothLocks(Call call, decltype(call(std::declval<BridgeState&>(),
                                             std::declval<DeviceServiceState&>())) missing) {
  BridgeState* state = Bridge();
  DeviceServiceState* device = DeviceServices();
  if (state == nullptr || device == nullptr) {
    SetGlobalLastError(kNotInitialized);
    return missing;
  }
  SetGlobalLastError(0);
  ScopedEnter library_lock(*state);
  ScopedEnter device_lock(*device);
  return call(*state, *device);
}

constexpr int32_t kMissingValue = static_cast<int32_t>(kNotInitialized);

}  // namespace

int32_t TAVREN_SbVersion(uint32_t sid) noexcept {
  return UnderBothLocks(
      [&](BridgeState& state, DeviceServiceState& device) {
        return ServerVersion(state, device, sid);
      },
      kMissingValue);
}

uint32_t TAVREN_SbInfo(uint32_t sid, char* buffer, int32_t size) noexcept {
  return UnderBothLocks(
      [&](BridgeState& state, DeviceServiceState& device) {
        return ServerInfo(state, device, sid, buffer, size);
      },
      static_cast<uint32_t>(kNotInitialized));
}

int32_t TAVREN_GetCountCardType(uint32_t sid, uint32_t cardType) noexcept {
  return UnderBothLocks(
      [&](BridgeState& state, DeviceServiceState& device) {
        return CountCardType(state, device, sid, cardType);
      },
      kMissingValue);
}

uint32_t TAVREN_DeviceLock(uint32_t sid, uint32_t lockArgument) noexcept {
  return UnderBothLocks(
      [&](BridgeState& state, DeviceServiceState& device) {
        return LockDevice(state, device, sid, lockArgument);
      },
      static_cast<uint32_t>(kNotInitialized));
}

uint32_t TAVREN_DeviceUnlock(uint32_t sid) noexcept {
  return UnderBothLocks(
      [&](BridgeState& state, DeviceServiceState& device) {
        return UnlockDevice(state, device, sid);
      },
      static_cast<uint32_t>(kNotInitialized));
}
