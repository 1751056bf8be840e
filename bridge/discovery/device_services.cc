// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "discovery/device_services.h"

#include <cstdarg>

#include "core/marshal.h"
#include "core/messages.h"
#include "core/sessions.h"

namespace tavren {
namespace {

// Keeps the two stages of a service apart. The exchange runs only after last_result is 0, so at
// most one field is nonzero: {kNotConnected, 0} means nothing was sent, {0, code} that the
// exchange itself failed.
struct Outcome {
  uint32_t last_result;  // the session check: 0, kInvalidSession, kNotSupportedLocally, ...
  uint32_t call_result;  // the first failure of the send and the receive, or 0
};

// Packs the arguments for SendRequest. They pass through C varargs, so each must have exactly the
// type its format letter expects ("u" goes with a uint32_t); a null format goes with no arguments.
uint32_t Send(BridgeState& state, int32_t handle, uint32_t function, const char* format, ...)
    REQUIRES(state) {
  va_list args;
  va_start(args, format);
  const uint32_t result = SendRequest(state, handle, function, format, args);
  va_end(args);
  return result;
}

// The counterpart of Send for the reply: results are written through the pointers passed here, so
// "u" needs a uint32_t* that outlives the call.
uint32_t Receive(BridgeState& state, int32_t handle, const char* format, ...) REQUIRES(state) {
  va_list args;
  va_start(args, format);
  const uint32_t result = ReceiveReply(state, handle, nullptr, format, args);
  va_end(args);
  return result;
}

// Stores a code as the session's error, as TAVREN_SetSessionErrorCode does.
void RecordSessionError(BridgeState& state, int32_t handle, uint32_t code) REQUIRES(state) {
  // Set first so that it stands if the handle finds no session; a successful store puts it back to
  // 0.
  state.library_error = kInvalidSession;
  SessionRecord* session = state.sessions.Get(handle);
  if (session == nullptr) return;
  state.library_error = 0;
  session->error_code = code;
}

// The steps every device service shares: check the SID and the session,
// run the exchange on the session's handle, and record a failure in the
// session. exchange(state, handle) sends the request and receives the reply;
// it is a lambda declared REQUIRES on its state.
template <typename Exchange>
Outcome Run(BridgeState& state, DeviceServiceState& device, uint32_t sid, Exchange exchange)
    REQUIRES(state, device) {
  SessionInfo info{};
  device.last_result = CheckSession(state, sid, &info);
  // Nothing is recorded in a session here: without a passed check, info.Handle cannot be relied on
  // to name one.
  if (device.last_result != 0) return {device.last_result, 0};

  const auto handle = static_cast<int32_t>(info.Handle);
  uint32_t call_result = 0;
  // Tested before the connection, so a local session gets kNotSupportedLocally whatever its
  // Connected field says.
  if (info.Remote == 0) {
    device.last_result = kNotSupportedLocally;
  } else if (info.Connected == 0) {
    device.last_result = kNotConnected;
  } else {
    device.last_result = 0;
    call_result = exchange.operator()(state, handle);
  }
  // A failed exchange leaves device.last_result at 0 and shows only in call_result. When both are
  // 0, this step leaves the session's error code as it was.
  if (device.last_result != 0) {
    RecordSessionError(state, handle, device.last_result);
  } else if (call_result != 0) {
    RecordSessionError(state, handle, call_result);
  }
  return {device.last_result, call_result};
}

uint32_t Status(const Outcome& outcome) {
  return outcome.last_result != 0 ? outcome.last_result : outcome.call_result;
}

// Folds both stages into one number: {0, 0} with value 7 gives 7, while a nonzero code in either
// field gives -1 and the value is dropped.
int32_t ValueOrFailure(const Outcome& outcome, uint32_t value) {
  return Status(outcome) != 0 ? -1 : static_cast<int32_t>(value);
}

}  // namespace

int32_t ServerVersion(BridgeState& state, DeviceServiceState& device, uint32_t sid) {
  uint32_t version = 0;
  const Outcome outcome =
      Run(state, device, sid, [&](BridgeState& bridge, int32_t handle) REQUIRES(bridge) {
        const uint32_t sent = Send(bridge, handle, kServerVersionFunction, nullptr);
        // A failed send ends the exchange with its own code, so no reply is awaited for a request
        // that did not go out.
        return sent != 0 ? sent : Receive(bridge, handle, "u", &version);
      });
  return ValueOrFailure(outcome, version);
}

uint32_t ServerInfo(BridgeState& state, DeviceServiceState& device, uint32_t sid, char* buffer,
                    int32_t size) {
  // Set ahead of the argument test, which returns it without touching a session; past the test,
  // Run overwrites it with the session check's result.
  device.last_result = kBadArgument;
  if (buffer == nullptr || size <= 0) return device.last_result;
  // The cast relies on the test above: a size of -1 would turn into 4294967295.
  const auto capacity = static_cast<uint32_t>(size);
  const Outcome outcome =
      Run(state, device, sid, [&](BridgeState& bridge, int32_t handle) REQUIRES(bridge) {
        const uint32_t sent = Send(bridge, handle, kServerInfoFunction, "u", capacity);
        // The capacity sent in the request is also passed to the receive, ahead of the buffer it
        // describes.
        return sent != 0 ? sent : Receive(bridge, handle, "ac", capacity, buffer);
      });
  return Status(outcome);
}

int32_t CountCardType(BridgeState& state, DeviceServiceState& device, uint32_t sid,
                      uint32_t card_type) {
  uint32_t count = 0;
  const Outcome outcome =
      Run(state, device, sid, [&](BridgeState& bridge, int32_t handle) REQUIRES(bridge) {
        const uint32_t sent = Send(bridge, handle, kCountCardTypeFunction, "u", card_type);
        return sent != 0 ? sent : Receive(bridge, handle, "u", &count);
      });
  // A count of 0 is a valid answer, distinct from the -1 of a failure.
  return ValueOrFailure(outcome, count);
}

uint32_t LockDevice(BridgeState& state, DeviceServiceState& device, uint32_t sid,
                    uint32_t argument) {
  const Outcome outcome =
      Run(state, device, sid, [&](BridgeState& bridge, int32_t handle) REQUIRES(bridge) {
        const uint32_t sent = Send(bridge, handle, kDeviceLockFunction, "u", argument);
        // The reply carries no values to unpack, but it is still received, since its failure
        // becomes the result.
        return sent != 0 ? sent : Receive(bridge, handle, nullptr);
      });
  return Status(outcome);
}

uint32_t UnlockDevice(BridgeState& state, DeviceServiceState& device, uint32_t sid) {
  const Outcome outcome =
      Run(state, device, sid, [&](BridgeState& bridge, int32_t handle) REQUIRES(bridge) {
        const uint32_t sent = Send(bridge, handle, kDeviceUnlockFunction, nullptr);
        return sent != 0 ? sent : Receive(bridge, handle, nullptr);
      });
  return Status(outcome);
}

}  // namespace tavren
