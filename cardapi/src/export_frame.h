// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The export frame, what every card call and frame function shares (the
// bridge's exports have theirs in bridge/core/export_frame.h), and the
// frame functions.
//
// A card call holds its session's lock (TAVREN_LockSession) from the session
// check to the stored outcome, and the state lock only around a call into
// the local driver. Calls on other sessions run meanwhile; a thread holding
// TAVREN_Lock keeps every other thread's card calls out.
#ifndef KORVA_EXPORT_FRAME_H_
#define KORVA_EXPORT_FRAME_H_

#include <cstdint>

#include "cardapi/src/card_api_state.h"

namespace korva {

// Clears ModuleError and returns the state; without one, sets ModuleError to
// 8197 and returns null.
CardApiState* EnterExport();

// Holds a session's lock for one card call: the session stays open, the
// handle its check reports stays good on this thread, and the call's
// request and reply stay together. result() is TAVREN_LockSession's: 0, or
// the code of a SID that names no open session (nothing is held then).
class SessionCall {
 public:
  explicit SessionCall(uint32_t sid);
  ~SessionCall();
  SessionCall(const SessionCall&) = delete;
  SessionCall& operator=(const SessionCall&) = delete;

  uint32_t result() const { return result_; }

 private:
  uint32_t sid_;
  uint32_t result_;
};

// Stores a card call's outcome on its session: the frame's own code when set,
// else a non-zero call status; nothing on success.
// REQUIRES: the session's lock held (SessionCall); handle from the
// TAVREN_CheckSid of this call.
void StoreOutcome(uint32_t handle, uint32_t last_call_error, uint32_t call_status);

// The last-error lookup: the bridge's layers first, then LastCallError, then
// the session's stored code. Returns 0, 8198 (null out) or the session
// check's code.
uint32_t LastErrorLookup(CardApiState& state, uint32_t sid, uint32_t* out);

// The message for a code: card-API and driver codes from this library's
// table, every other code from the bridge's.
uint32_t MessageForCode(uint32_t code, char* buffer, uint32_t length);

// The message for a status word.
uint32_t StatusMessage(uint32_t status, char* buffer, uint32_t length);

// The five frame exports other than KORVA_GetVersion.
uint32_t IsError(uint32_t sid);
uint32_t GetLastErrorCode(uint32_t sid, uint32_t* code);
uint32_t GetLastErrorMessage(uint32_t sid, char* buffer, uint32_t length);
uint32_t ErrorCodeToMessage(uint32_t code, char* buffer, uint32_t length);
uint32_t StatusCodeToMessage(uint32_t status, char* buffer, uint32_t length);

}  // namespace korva

#endif  // KORVA_EXPORT_FRAME_H_
