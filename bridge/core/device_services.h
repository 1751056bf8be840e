// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Device services: the five remote calls about a unit as a whole (server
// version, information text, count of cards of a type, device lock and
// unlock). Each is one request and one reply on an open network session.
//
// Every function here expects the caller to hold the library gate (shared
// at least); the exchange runs under the session's lock alone. The call's
// status is kept in DeviceServiceState::last_result; a failure after the SID
// check is also recorded as the session's error code.
#ifndef TAVREN_CORE_DEVICE_SERVICES_H_
#define TAVREN_CORE_DEVICE_SERVICES_H_

#include <cstdint>

#include "bridge/core/bridge_state.h"
#include "lxi/protocol.h"

namespace tavren {

// Function ids of the device services on the wire.
using lxi::protocol::kCountCardTypeFunction;
using lxi::protocol::kDeviceLockFunction;
using lxi::protocol::kDeviceUnlockFunction;
using lxi::protocol::kServerInfoFunction;
using lxi::protocol::kServerVersionFunction;

// The version the unit reports, or -1 on any failure.
int32_t ServerVersion(BridgeState& state, DeviceServiceState& device, uint32_t sid)
    REQUIRES_SHARED(state.gate);

// The unit's information text into buffer (size bytes, always terminated on
// success). Returns 0 or the failure's code.
uint32_t ServerInfo(BridgeState& state, DeviceServiceState& device, uint32_t sid, char* buffer,
                    int32_t size) REQUIRES_SHARED(state.gate);

// The number of cards of card_type in the unit, or -1 on any failure.
int32_t CountCardType(BridgeState& state, DeviceServiceState& device, uint32_t sid,
                      uint32_t card_type) REQUIRES_SHARED(state.gate);

// Asks the unit for exclusive access; argument goes to the unit unchanged.
uint32_t LockDevice(BridgeState& state, DeviceServiceState& device, uint32_t sid, uint32_t argument)
    REQUIRES_SHARED(state.gate);
uint32_t UnlockDevice(BridgeState& state, DeviceServiceState& device, uint32_t sid)
    REQUIRES_SHARED(state.gate);

}  // namespace tavren

#endif  // TAVREN_CORE_DEVICE_SERVICES_H_
