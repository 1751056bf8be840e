// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The session table: opening, finding, checking and closing sessions, and
// the per-session options. A session's handle is its position in the table
// (position 0 is the session opened last), good only while the library lock
// is held.
//
// Every function here expects the caller to hold the library lock.
#ifndef TAVREN_CORE_SESSIONS_H_
#define TAVREN_CORE_SESSIONS_H_

#include <cstdint>

#include "core/bridge_state.h"

namespace tavren {

// True for the local system: a null host, the empty text, or "PXI" in any
// mix of upper and lower case.
bool IsLocalHost(const char* host);

// Opens a session; sets LibraryError as it goes and returns it.
uint32_t OpenSession(BridgeState& state, const char* host, uint32_t port, uint32_t timeout_ms,
                     uint32_t* sid) REQUIRES(state);

// The position of the first session with this SID, or -1.
int32_t FindSession(const BridgeState& state, uint32_t sid) REQUIRES(state);

// Fills info (when not null) for an open SID. Sets and returns LibraryError.
uint32_t CheckSession(BridgeState& state, uint32_t sid, SessionInfo* info) REQUIRES(state);

// Closes a session and removes it from the table. Sets and returns
// LibraryError.
uint32_t CloseSession(BridgeState& state, uint32_t sid) REQUIRES(state);

// Option 0 is the receive time-out of the session's connection, in ms.
bool GetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t* value)
    REQUIRES(state);
bool SetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t value)
    REQUIRES(state);

}  // namespace tavren

#endif  // TAVREN_CORE_SESSIONS_H_
