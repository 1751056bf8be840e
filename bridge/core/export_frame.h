// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The frame every bridge export shares: find the library state or report it
// missing, hold the library gate shared, run one function of the core and
// record the result where the export's contract says. Holding the gate
// shared lets exports run side by side; TAVREN_Lock, which holds it
// exclusively, keeps them out. The core steps outside the gate for its
// network waits (OutsideGate), so TAVREN_Lock never waits for one.
//
// An export that finds no state records kNotInitialized in GlobalLastError
// and returns its "missing" value: kNotInitialized itself for a status, the
// same number for a count, 0 for a yes/no answer.
#ifndef TAVREN_CORE_EXPORT_FRAME_H_
#define TAVREN_CORE_EXPORT_FRAME_H_

#include <cstdint>
#include <type_traits>

#include "bridge/core/bridge_state.h"
#include "bridge/core/messages.h"
#include "common/thread_annotations.h"

namespace tavren {

// Records result as GlobalLastError and returns it.
inline uint32_t Stored(uint32_t result) {
  SetGlobalLastError(result);
  return result;
}

// What an export gives when the library is not loaded.
inline uint32_t NotInitialized() { return Stored(kNotInitialized); }

// Whether an export clears GlobalLastError before it takes the lock.
enum class LastError { kKept, kCleared };

// Runs work(state) with the library gate held shared and returns its result.
// work is a lambda declared REQUIRES_SHARED(state.gate); it is called through
// operator() because clang maps the lambda's lock requirement onto the right
// argument only in that form.
template <LastError kOnEntry, typename Work,
          typename Result = std::invoke_result_t<Work, BridgeState&>>
Result Locked(Work work, Result missing = static_cast<Result>(kNotInitialized)) {
  BridgeState* state = Bridge();
  if (state == nullptr) {
    NotInitialized();
    return missing;
  }
  if constexpr (kOnEntry == LastError::kCleared) SetGlobalLastError(0);
  SharedHold hold(state->gate);
  return work.operator()(*state);
}

// Locked for the exports that clear GlobalLastError on entry.
template <typename Work, typename Result = std::invoke_result_t<Work, BridgeState&>>
Result ClearedAndLocked(Work work, Result missing = static_cast<Result>(kNotInitialized)) {
  return Locked<LastError::kCleared>(work, missing);
}

// Locked for the exports whose result is also their GlobalLastError.
template <typename Work>
uint32_t StoredAndLocked(Work work) {
  return Stored(Locked<LastError::kKept>(work));
}

// ClearedAndLocked for work that also needs a second state, which it locks
// itself: work(state, inner) is declared REQUIRES_SHARED(state.gate).
template <typename Inner, typename Work,
          typename Result = std::invoke_result_t<Work, BridgeState&, Inner&>>
Result ClearedAndLockedWith(Inner* inner, Work work,
                            Result missing = static_cast<Result>(kNotInitialized)) {
  BridgeState* state = Bridge();
  if (state == nullptr || inner == nullptr) {
    NotInitialized();
    return missing;
  }
  SetGlobalLastError(0);
  SharedHold hold(state->gate);
  return work.operator()(*state, *inner);
}

}  // namespace tavren

#endif  // TAVREN_CORE_EXPORT_FRAME_H_
