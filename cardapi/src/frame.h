// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The card call frame and the frame functions: what every export shares.
//
// Lock order: the bridge lock (TAVREN_Lock) first, then the state lock;
// released in the opposite order on every path. Both are recursive, so the
// lookups below may run inside a frame that already holds them.
#ifndef KORVA_FRAME_H_
#define KORVA_FRAME_H_

#include <cstdint>

#include "card_api_state.h"

namespace korva {

// Clears ModuleError and returns the state; without one, sets ModuleError to
// 8197 and returns null.
CardApiState* EnterExport();

// Holds the bridge lock and then the state lock for one scope.
class SCOPED_CAPABILITY CallLocks {
 public:
  explicit CallLocks(CardApiState& state) ACQUIRE(state);
  ~CallLocks() RELEASE();
  CallLocks(const CallLocks&) = delete;
  CallLocks& operator=(const CallLocks&) = delete;

 private:
  CardApiState& state_;
};

// Stores a card call's outcome on its session: the frame's own code when set,
// else a non-zero call status; nothing on success.
// REQUIRES: both locks held; handle from the TAVREN_CheckSid of this call.
void StoreOutcome(uint32_t handle, uint32_t last_call_error, uint32_t call_status);

// The last-error lookup: the bridge's layers first, then LastCallError, then
// the session's stored code. Returns 0, 8198 (null out) or the session
// check's code.
uint32_t LastErrorLookup(CardApiState& state, uint32_t sid, uint32_t* out);

// The message for a code: card-API and driver codes from this library's
// table, every other code from the bridge's.
uint32_t MessageForCode(CardApiState& state, uint32_t code, char* buffer, uint32_t length);

// The message for a status word; takes the state lock alone.
uint32_t StatusMessage(CardApiState& state, uint32_t status, char* buffer, uint32_t length);

// The five frame exports other than KORVA_GetVersion.
uint32_t IsError(uint32_t sid);
uint32_t GetLastErrorCode(uint32_t sid, uint32_t* code);
uint32_t GetLastErrorMessage(uint32_t sid, char* buffer, uint32_t length);
uint32_t ErrorCodeToMessage(uint32_t code, char* buffer, uint32_t length);
uint32_t StatusCodeToMessage(uint32_t status, char* buffer, uint32_t length);

}  // namespace korva

#endif  // KORVA_FRAME_H_
