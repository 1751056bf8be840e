// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/device_services.h"

#include <cstdarg>

#include "bridge/core/marshal.h"
#include "bridge/core/messages.h"
#include "bridge/core/sessions.h"
#include "common/fair_locks.h"

namespace tavren {
namespace {

// The two codes stay apart because Run copies only last_result into the device state, while Status
// and ValueOrFailure look at both. The exchange runs only when last_result is 0, so at most one of
// them is nonzero.
struct Outcome {
  uint32_t last_result;  // the session check: 0, kInvalidSession, kNotSupportedLocally, ...
  uint32_t call_result;  // the first failure of the send and the receive, or 0
};

// The variadic arguments must match format in number and type, since they reach SendOn as a bare
// va_list. A null format is used for requests without arguments.
uint32_t Send(SessionRecord& session, uint32_t function, const char* format, ...)
    REQUIRES(session.lock) {
  va_list args;
  va_start(args, format);
  const uint32_t result = SendOn(session, function, format, args);
  va_end(args);
  return result;
}

uint32_t Receive(SessionRecord& session, const char* format, ...) REQUIRES(session.lock) {
  va_list args;
  va_start(args, format);
  const uint32_t result = ReceiveOn(session, nullptr, format, args);
  va_end(args);
  return result;
}

// The steps every device service shares: check the SID and the session,
// run the exchange on the session under its lock, and record a failure in
// the session, as TAVREN_SetSessionErrorCode does. exchange(session) sends
// the request and receives the reply; it is a lambda declared
// REQUIRES(session.lock).
template <typename Exchange>
Outcome Run(BridgeState& state, DeviceServiceState& device, uint32_t sid, Exchange exchange)
    REQUIRES_SHARED(state.gate) {
  Outcome outcome{CheckSession(state, sid, nullptr), 0};
  const SessionPtr session = outcome.last_result == 0 ? SessionBySid(state, sid) : nullptr;
  if (session != nullptr) {
    // The check above ran without this lock, so closed, remote and connected are read only once it
    // is held. It stays held through the whole exchange, which keeps another thread's request from
    // slipping between this request and its reply.
    SessionLockHold hold(session->lock);
    if (session->closed) {
      // Closed by another thread since the check.
      outcome.last_result = kInvalidSession;
      state.library_error = kInvalidSession;
    } else {
      // Tested before connected, so a session that is not remote gives kNotSupportedLocally
      // whatever its connection flag says.
      if (!session->remote) {
        outcome.last_result = kNotSupportedLocally;
      } else if (!session->connected) {
        outcome.last_result = kNotConnected;
      } else {
        // Lives only to the end of this block, so the gate is left for the network wait alone and
        // library_error below is written back under it.
        const OutsideGate outside;
        outcome.call_result = exchange.operator()(*session);
      }
      if (const uint32_t failure =
              outcome.last_result != 0 ? outcome.last_result : outcome.call_result;
          failure != 0) {
        // The error exports report library_error ahead of the session's code, so it is cleared
        // here to let this failure show. After a success both are left as they were.
        session->error_code = failure;
        state.library_error = 0;
      }
    }
  }
  // Takes the check's result alone: when the exchange fails this stores 0, and the failure is
  // found in the returned Outcome and the session's error code.
  device.last_result = outcome.last_result;
  return outcome;
}

uint32_t Status(const Outcome& outcome) {
  return outcome.last_result != 0 ? outcome.last_result : outcome.call_result;
}

// Values from 0x80000000 up come out negative, and 0xFFFFFFFF reads the same as a failure.
int32_t ValueOrFailure(const Outcome& outcome, uint32_t value) {
  return Status(outcome) != 0 ? -1 : static_cast<int32_t>(value);
}

}  // namespace

int32_t ServerVersion(BridgeState& state, DeviceServiceState& device, uint32_t sid) {
  uint32_t version = 0;
  const Outcome outcome =
      Run(state, device, sid, [&](SessionRecord& session) REQUIRES(session.lock) {
        const uint32_t sent = Send(session, kServerVersionFunction, nullptr);
        // A failed send returns its own code at once instead of waiting for a reply to a request
        // that did not go out.
        return sent != 0 ? sent : Receive(session, "u", &version);
      });
  return ValueOrFailure(outcome, version);
}

uint32_t ServerInfo(BridgeState& state, DeviceServiceState& device, uint32_t sid, char* buffer,
                    int32_t size) {
  // Rejected before Run, so the SID is not checked and the session's error code stays untouched.
  // It also keeps the cast below in range: a size of -1 would become 4294967295.
  if (buffer == nullptr || size <= 0) {
    device.last_result = kBadArgument;
    return kBadArgument;
  }
  const auto capacity = static_cast<uint32_t>(size);
  const Outcome outcome =
      Run(state, device, sid, [&](SessionRecord& session) REQUIRES(session.lock) {
        const uint32_t sent = Send(session, kServerInfoFunction, "u", capacity);
        // The reply is decoded against the same capacity that the request told the unit.
        return sent != 0 ? sent : Receive(session, "ac", capacity, buffer);
      });
  return Status(outcome);
}

int32_t CountCardType(BridgeState& state, DeviceServiceState& device, uint32_t sid,
                      uint32_t card_type) {
  uint32_t count = 0;
  const Outcome outcome =
      Run(state, device, sid, [&](SessionRecord& session) REQUIRES(session.lock) {
        const uint32_t sent = Send(session, kCountCardTypeFunction, "u", card_type);
        return sent != 0 ? sent : Receive(session, "u", &count);
      });
  return ValueOrFailure(outcome, count);
}

uint32_t LockDevice(BridgeState& state, DeviceServiceState& device, uint32_t sid,
                    uint32_t argument) {
  const Outcome outcome =
      Run(state, device, sid, [&](SessionRecord& session) REQUIRES(session.lock) {
        const uint32_t sent = Send(session, kDeviceLockFunction, "u", argument);
        // No values are expected back, but the reply is still read, so that a failure is seen and
        // the reply is not left for the next call.
        return sent != 0 ? sent : Receive(session, nullptr);
      });
  return Status(outcome);
}

// No record of a held device lock is kept here, so pairing this with LockDevice is up to the
// caller.
uint32_t UnlockDevice(BridgeState& state, DeviceServiceState& device, uint32_t sid) {
  const Outcome outcome =
      Run(state, device, sid, [&](SessionRecord& session) REQUIRES(session.lock) {
        const uint32_t sent = Send(session, kDeviceUnlockFunction, nullptr);
        return sent != 0 ? sent : Receive(session, nullptr);
      });
  return Status(outcome);
}

}  // namespace tavren
