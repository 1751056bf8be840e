// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bridge's exports for state, errors, sessions and remote calls. Each
// checks the state, takes the library lock and hands the work to one
// function of the core.
#include <cstdarg>

#include "core/bridge_state.h"
#include "core/export_frame.h"
#include "core/marshal.h"
#include "core/messages.h"
#include "core/sessions.h"
#include "tavren.h"

using namespace tavren;  // NOLINT(google-build-using-namespace): export file

namespace {

constexpr uint32_t kVersion = 127;

// The last error once GlobalLastError is 0: LibraryError when it is not 0,
// else the code of the session with this SID. A SID that names no open
// session gives kInvalidSession, both as the code and as the result.
uint32_t SessionLevelError(BridgeState& state, uint32_t sid, uint32_t* code) REQUIRES(state) {
  if (state.library_error != 0) {
    *code = state.library_error;
    return 0;
  }
  if (CheckSession(state, sid, nullptr) != 0) {
    *code = kInvalidSession;
    return kInvalidSession;
  }
  *code = state.sessions.Get(FindSession(state, sid))->error_code;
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

// TAVREN_Lock returns with the lock held and TAVREN_Unlock releases a lock
// taken by an earlier call: a pairing across calls that the checker cannot
// follow. An unlock from a thread holding no such lock does nothing, and
// still answers 0: callers get no ownership check.
uint32_t TAVREN_Lock() noexcept {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SetGlobalLastError(0);
  state->EnterForCaller();
  return 0;
}

uint32_t TAVREN_Unlock() noexcept {
  BridgeState* state = Bridge();
  if (state == nullptr) return NotInitialized();
  SetGlobalLastError(0);
  state->LeaveForCaller();
  return 0;
}

uint32_t TAVREN_ErrorCodeToMessage(uint32_t code, char* buffer, int32_t capacity) noexcept {
  BridgeState* state = Bridge();
  if (state == nullptr) {
    CopyText(TextForNumber(TextNumberForCode(kNotInitialized)), buffer, capacity);
    return NotInitialized();
  }
  ScopedEnter lock(*state);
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
  ScopedEnter lock(*state);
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
  ScopedEnter lock(*state);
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
  ScopedEnter lock(*state);
  if (buffer != nullptr && capacity > 0) {
    uint32_t code = 0;
    if (SessionLevelError(*state, sid, &code) == 0) WriteMessage(code, buffer, capacity);
  }
  return state->library_error;
}

uint32_t TAVREN_SetSessionErrorCode(int32_t handle, uint32_t code) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES(state) {
    state.library_error = kInvalidSession;
    SessionRecord* session = state.sessions.Get(handle);
    if (session == nullptr) return state.library_error;
    state.library_error = 0;
    session->error_code = code;
    return code;
  });
}

uint32_t TAVREN_Connect(int32_t /*reserved*/, const char* host, uint32_t port, uint32_t timeoutMs,
                        uint32_t* sid) noexcept {
  return StoredAndLocked([&](BridgeState& state) REQUIRES(state) {
    return OpenSession(state, host, port, timeoutMs, sid);
  });
}

uint32_t TAVREN_Disconnect(uint32_t sid) noexcept {
  return StoredAndLocked([&](BridgeState& state)
                             REQUIRES(state) { return CloseSession(state, sid); });
}

uint32_t TAVREN_CheckSid(uint32_t sid, SessionInfo* info) noexcept {
  return ClearedAndLocked([&](BridgeState& state)
                              REQUIRES(state) { return CheckSession(state, sid, info); });
}

uint32_t TAVREN_GetOption(int32_t handle, int32_t option, int32_t* value) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES(state) {
    return GetSessionOption(state, handle, option, value) ? 1u : 0u;
  });
}

uint32_t TAVREN_SetOption(int32_t handle, int32_t option, int32_t value) noexcept {
  return ClearedAndLocked([&](BridgeState& state) REQUIRES(state) {
    return SetSessionOption(state, handle, option, value) ? 1u : 0u;
  });
}

uint32_t TAVREN_Send(int32_t handle, uint32_t function, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const uint32_t result = ClearedAndLocked([&](BridgeState& state) REQUIRES(state) {
    return SendRequest(state, handle, function, format, args);
  });
  va_end(args);
  return result;
}

uint32_t TAVREN_Recv(int32_t handle, ReplyTranslator translator, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const uint32_t result = ClearedAndLocked([&](BridgeState& state) REQUIRES(state) {
    return ReceiveReply(state, handle, translator, format, args);
  });
  va_end(args);
  return result;
}
