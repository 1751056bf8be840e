// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The session table: opening, finding, checking and closing sessions, the
// per-session options, and the session locks a thread holds across calls.
//
// A session's handle is its position in the table (position 0 is the
// session opened last) at the moment TAVREN_CheckSid reported it. Another
// thread's connect or disconnect moves positions, so a handle is good only
// on a thread that holds the library gate exclusively (TAVREN_Lock), until
// its last release, or, for a session whose lock the calling thread holds
// (TAVREN_LockSession), on that thread until it releases the lock: in both
// cases the thread's own check of the SID ties the handle to the session
// for it, since a call that was waiting on the network when the gate was
// taken may still open or close a session meanwhile.
//
// Every function here runs with the library gate held, shared at least,
// and takes the table lock and the session's lock itself.
#ifndef TAVREN_CORE_SESSIONS_H_
#define TAVREN_CORE_SESSIONS_H_

#include <cstdint>

#include "bridge/core/bridge_state.h"

namespace tavren {

// True for the local system: a null host, the empty text, or "PXI" in any
// mix of upper and lower case.
bool IsLocalHost(const char* host);

// Opens a session; sets LibraryError as it goes and returns it. The ping
// and the connection run without the table lock.
uint32_t OpenSession(BridgeState& state, const char* host, uint32_t port, uint32_t timeout_ms,
                     uint32_t* sid) REQUIRES_SHARED(state.gate);

// Connects an open remote session again to its host and port, keeping its
// SID and receive time-out: the old connection is closed first, and replies
// it still owed are forgotten. Sets and returns LibraryError: 0,
// kInvalidSession, kNotSupportedLocally for a local session, or the
// failure of the connection (the session is then left unconnected, and its
// calls fail with kNotConnected until a reconnect succeeds).
uint32_t ReconnectSession(BridgeState& state, uint32_t sid, uint32_t timeout_ms)
    REQUIRES_SHARED(state.gate);

// Tells, without traffic, whether an open remote session's connection
// still stands. Sets and returns LibraryError: 0; kConnectionClosed or
// kConnectionLost once the connection is known to be gone (later calls on
// the session then report the same); kNotConnected after a reconnect that
// failed; kSendFailed for a stream out of step after a request was cut
// short; kInvalidSession; kNotSupportedLocally for a local session.
uint32_t CheckConnection(BridgeState& state, uint32_t sid) REQUIRES_SHARED(state.gate);

// The position of the first session with this SID, or -1.
int32_t FindSession(const BridgeState& state, uint32_t sid) REQUIRES(state.table);

// The session with this SID, or null.
SessionPtr SessionBySid(BridgeState& state, uint32_t sid) EXCLUDES(state.table);

// The session a handle names for the calling thread: a session it has
// locked and checked under that handle, else the one at that position, or
// null. The record stays alive while the thread's lock on it, or *keeper
// (filled for a session the thread has not locked), holds it.
SessionRecord* SessionAtHandle(BridgeState& state, int32_t handle, SessionPtr* keeper)
    EXCLUDES(state.table);

// Fills info (when not null) for an open SID. Sets and returns LibraryError.
// On a thread that holds the library gate exclusively, the handle reported
// keeps naming this session for that thread until ForgetLockedHandles.
uint32_t CheckSession(BridgeState& state, uint32_t sid, SessionInfo* info)
    REQUIRES_SHARED(state.gate);

// Closes a session and removes it from the table, after any call another
// thread is making on it has ended. Sets and returns LibraryError.
uint32_t CloseSession(BridgeState& state, uint32_t sid) REQUIRES_SHARED(state.gate);

// Called when the thread's last exclusive hold of the gate ends.
void ForgetLockedHandles();

// Takes the lock of the session with this SID for the calling thread, in
// turn with other threads, re-entrantly; the session then stays open and
// no other thread's call runs on it until the matching UnlockSession. Sets
// and returns LibraryError: 0, or kInvalidSession when no such session is
// open (or it was closed while this thread waited).
uint32_t LockSession(BridgeState& state, uint32_t sid) REQUIRES_SHARED(state.gate);
// Releases one hold of the calling thread on the session with this SID;
// false when it holds none.
bool UnlockSession(uint32_t sid);

// Option 0 is the receive time-out of the session's connection, in ms.
bool GetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t* value)
    REQUIRES_SHARED(state.gate);
bool SetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t value)
    REQUIRES_SHARED(state.gate);

}  // namespace tavren

#endif  // TAVREN_CORE_SESSIONS_H_
