// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bridge's exports for state, errors, sessions and remote calls. Each
// checks the state, holds the library gate shared (TAVREN_Lock: exclusively)
// and hands the work to one function of the core.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "bridge/core/marshal.h"
#include "bridge/core/messages.h"
#include "bridge/core/sessions.h"
#include "bridge/core/trace.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

namespace {

constexpr uint32_t kVersion = 127;

// The last error once GlobalLastError is 0: LibraryError when it is not 0,
// else the code of the session with this SID. A SID that names no open
// session gives kInvalidSession, both as the code and as the result.
uint32_t SessionLevelError(BridgeState& state, uint32_t sid, uint32_t* code)
    REQUIRES_SHARED(state.gate) {
  if (state.library_error != 0) {
    *code = state.library_error;
    return 0;
  }
  SessionInfo info{};
  if (CheckSession(state, sid, &info) != 0) {
    *code = kInvalidSession;
    return kInvalidSession;
  }
  *code = info.ErrorCode;
  return 0;
}

// Writes the code's text into the buffer; a code without a text leaves the
// buffer empty.
void WriteMessage(uint32_t code, char* buffer, int32_t capacity) {
  buffer[0] = '\0';
  CopyText(TextForNumber(TextNumberForCode(code)), buffer, capacity);
}

}  // namespace

uint32_t TAVREN_GetVersion() noexcept { return kVersion; }

// TAVREN_Lock returns with the gate held exclusively and TAVREN_Unlock
// releases a hold taken by an earlier call: a pairing across calls that the
// checker cannot follow. An unlock from a thread holding no such hold does
// nothing, and still answers 0: callers get no ownership check.
uint32_t TAVREN_Lock() noexcept NO_THREAD_SAFETY_ANALYSIS {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SetGlobalLastError(0);
  state->gate.Lock();
  return 0;
}

uint32_t TAVREN_Unlock() noexcept NO_THREAD_SAFETY_ANALYSIS {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SetGlobalLastError(0);
  if (state->gate.Unlock() && !state->HeldByCaller()) ForgetLockedHandles();
  return 0;
}

uint32_t TAVREN_ErrorCodeToMessage(uint32_t code, char* buffer, int32_t capacity) noexcept {
  BridgeState* state = Bridge();
  if (state == nullptr) {
    CopyText(TextForNumber(TextNumberForCode(kNotInitialized)), buffer, capacity);
    return NotInitialized();
  }
  SharedHold hold(state->gate);
  if (buffer == nullptr || capacity <= 0) return kBadArgument;
  WriteMessage(code, buffer, capacity);
  return 0;
}

uint32_t TAVREN_GetLastErrorCode(uint32_t sid, uint32_t* code) noexcept {
  if (const uint32_t global = GlobalLastError(); global != 0) {
    if (code == nullptr) return kBadArgument;
    *code = global;
    return 0;
  }
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SharedHold hold(state->gate);
  if (code == nullptr) return kBadArgument;
  return SessionLevelError(*state, sid, code);
}

uint32_t TAVREN_IsError(uint32_t sid) noexcept {
  if (GlobalLastError() != 0) return 1;
  BridgeState* state = Bridge();
  if (state == nullptr) {
    NotInitialized();
    return 1;
  }
  SharedHold hold(state->gate);
  uint32_t code = 0;
  return (SessionLevelError(*state, sid, &code) != 0 || code != 0) ? 1 : 0;
}

uint32_t TAVREN_GetLastErrorMessage(uint32_t sid, char* buffer, int32_t capacity) noexcept {
  BridgeState* state = Bridge();
  if (state == nullptr) {
    CopyText(TextForNumber(TextNumberForCode(kNotInitialized)), buffer, capacity);
    return NotInitialized();
  }
  SetGlobalLastError(0);
  SharedHold hold(state->gate);
  if (buffer != nullptr && capacity > 0) {
    uint32_t code = 0;
    if (SessionLevelError(*state, sid, &code) == 0) WriteMessage(code, buffer, capacity);
  }
  return state->library_error;
}

uint32_t TAVREN_SetSessionErrorCode(int32_t handle, uint32_t code) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) -> uint32_t {
    state.library_error = kInvalidSession;
    SessionPtr keeper;
    SessionRecord* session = SessionAtHandle(state, handle, &keeper);
    if (session == nullptr) return state.library_error;
    state.library_error = 0;
    session->error_code = code;
    return code;
  });
}

uint32_t TAVREN_Connect(int32_t /*reserved*/, const char* host, uint32_t port, uint32_t timeoutMs,
                        uint32_t* sid) noexcept {
  const trace::Span span;
  const uint32_t result = StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return OpenSession(state, host, port, timeoutMs, sid);
  });
  if (trace::On()) trace::Connect(span, host, port, timeoutMs, sid, result);
  return result;
}

uint32_t TAVREN_Disconnect(uint32_t sid) noexcept {
  const trace::Span span;
  SessionPtr traced;  // kept for the record's address
  const uint32_t result = StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    if (trace::On()) traced = SessionBySid(state, sid);
    return CloseSession(state, sid);
  });
  if (traced != nullptr) {
    trace::Disconnect(span, {sid, traced->host, traced->port}, result);
  } else if (trace::On()) {
    static const std::string kNoHost;
    trace::Disconnect(span, {sid, kNoHost, 0}, result);
  }
  return result;
}

uint32_t TAVREN_Reconnect(uint32_t sid, uint32_t timeoutMs) noexcept {
  return StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return ReconnectSession(state, sid, timeoutMs);
  });
}

uint32_t TAVREN_CheckConnection(uint32_t sid) noexcept {
  return StoredAndLocked([&](BridgeState& state)
                             REQUIRES_SHARED(state.gate) { return CheckConnection(state, sid); });
}

uint32_t TAVREN_GetConnectionCount(uint32_t sid, uint32_t* count) noexcept {
  return StoredAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) -> uint32_t {
    if (count == nullptr) return kBadArgument;
    const SessionPtr session = SessionBySid(state, sid);
    if (session == nullptr) return kInvalidSession;
    *count = session->connections;
    return 0;
  });
}

// The gate's shared hold outlives TAVREN_LockSession when it succeeds, and
// TAVREN_UnlockSession releases it: again a pairing the checker cannot
// follow.
uint32_t TAVREN_LockSession(uint32_t sid) noexcept NO_THREAD_SAFETY_ANALYSIS {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SetGlobalLastError(0);
  // The gate stays held shared with the session's lock, so that TAVREN_Lock
  // waits for the sequence's short parts (its network waits step outside
  // the gate); TAVREN_UnlockSession releases both.
  state->gate.LockShared();
  const uint32_t result = LockSession(*state, sid);
  if (result != 0) state->gate.UnlockShared();
  return result;
}

uint32_t TAVREN_UnlockSession(uint32_t sid) noexcept NO_THREAD_SAFETY_ANALYSIS {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SetGlobalLastError(0);
  if (!UnlockSession(sid)) return kInvalidSession;
  state->gate.UnlockShared();
  return 0;
}

uint32_t TAVREN_CheckSid(uint32_t sid, SessionInfo* info) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return CheckSession(state, sid, info);
  });
}

uint32_t TAVREN_GetOption(int32_t handle, int32_t option, int32_t* value) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return GetSessionOption(state, handle, option, value) ? 1u : 0u;
  });
}

uint32_t TAVREN_SetOption(int32_t handle, int32_t option, int32_t value) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return SetSessionOption(state, handle, option, value) ? 1u : 0u;
  });
}

uint32_t TAVREN_Send(int32_t handle, uint32_t function, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const uint32_t result = ClearedAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return SendRequest(state, handle, function, format, args);
  });
  va_end(args);
  return result;
}

uint32_t TAVREN_Recv(int32_t handle, ReplyTranslator translator, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const uint32_t result = ClearedAndLocked([&](BridgeState& state) REQUIRES_SHARED(state.gate) {
    return ReceiveReply(state, handle, translator, format, args);
  });
  va_end(args);
  return result;
}
