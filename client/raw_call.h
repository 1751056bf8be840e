// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A remote call made by hand: a request with any function number and
// format, and its reply, on a session's handle, for callers that drive the
// card functions from their table (app/remote_call) rather than through
// the card library's exports. WithCallHandle holds the session to this
// thread (TAVREN_LockSession) from the check of its SID to the end of the
// call, so that the handle stays good and the request and its reply are
// never interleaved with another thread's; calls on other sessions go on.
//
// Not through UnitApi: the bridge's TAVREN_Send and TAVREN_Recv take
// variable arguments, which no virtual method can pass on.
#ifndef CLIENT_RAW_CALL_H_
#define CLIENT_RAW_CALL_H_

#include <tavren.h>

#include <cstddef>
#include <cstdint>

namespace orvalis::client {

// The most payload one message carries, in bytes.
inline constexpr size_t kMessagePayloadCapacity = TAVREN_MESSAGE_CAPACITY;

// The handle of a session locked to this thread, valid inside its
// WithCallHandle alone.
class CallHandle {
 public:
  // TAVREN_Send: the request, its arguments encoded by `format`.
  template <typename... Arguments>
  uint32_t Send(uint32_t function, const char* format, Arguments... arguments) const {
    return TAVREN_Send(handle_, function, format, arguments...);
  }
  // TAVREN_Recv: the reply, its results decoded by `format` into `places`.
  template <typename... Places>
  uint32_t Receive(const char* format, Places... places) const {
    return TAVREN_Recv(handle_, nullptr, format, places...);
  }

 private:
  template <typename Call>
  friend uint32_t WithCallHandle(uint32_t sid, Call&& call);
  explicit CallHandle(int32_t handle) : handle_(handle) {}
  int32_t handle_;
};

// Runs `call(handle)` on session `sid` while the session is this thread's.
// Returns the code of the lock, of the SID's check, or what `call` returns.
template <typename Call>
uint32_t WithCallHandle(uint32_t sid, Call&& call) {
  if (const uint32_t code = TAVREN_LockSession(sid); code != 0) return code;
  SessionInfo session{};
  uint32_t code = TAVREN_CheckSid(sid, &session);
  if (code == 0) code = call(CallHandle(static_cast<int32_t>(session.Handle)));
  TAVREN_UnlockSession(sid);
  return code;
}

}  // namespace orvalis::client

#endif  // CLIENT_RAW_CALL_H_
