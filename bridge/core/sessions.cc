// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/sessions.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/core/messages.h"
#include "bridge/core/ping.h"
#include "common/fair_locks.h"
#include "common/socket_platform.h"

namespace tavren {
namespace {

constexpr int32_t kReceiveTimeoutOption = TAVREN_OPTION_RECEIVE_TIMEOUT;

// Keep-alive on session connections: an idle session learns within about
// eight seconds that its unit is gone, so its next call fails at once.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 1;
constexpr int kKeepAliveProbes = 3;

// Looks a host up and pings the address it gives, outside the library
// gate. A host name is looked up once: the reachability check and the
// connection then both go to that address. 0 when the host answered;
// kOutOfDescriptors when the look-up or the check had no descriptor to ask
// with (the unit is not to blame for that); otherwise kHostUnavailable.
uint32_t Reachable(const char* host, uint32_t timeout_ms, std::string* address) {
  const OutsideGate outside;
  bool out_of_descriptors = false;
  if (!ResolveIpv4(host, address, &out_of_descriptors)) {
    return out_of_descriptors ? kOutOfDescriptors : kHostUnavailable;
  }
  switch (Ping(address->c_str(), timeout_ms)) {
    case PingResult::kAnswered:
      return 0;
    case PingResult::kNoSocket:
      return kOutOfDescriptors;
    case PingResult::kUnanswered:
      break;
  }
  return kHostUnavailable;
}

// A connect that failed: for want of a descriptor for its socket, or at
// the unit.
uint32_t ConnectFailure(const BufferedSocket& socket) {
  return lxi_common::OutOfDescriptors(socket.open_error()) ? kOutOfDescriptors : kConnectFailed;
}

// Connects a session's socket to its port at the address, outside the
// library gate.
bool ConnectSocket(SessionRecord& record, const std::string& address, uint32_t timeout_ms)
    REQUIRES(record.lock) {
  const OutsideGate outside;
  if (!record.socket.Connect(address.c_str(), record.port, timeout_ms)) return false;
  record.socket.EnableKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes);
  return true;
}

bool EqualsIgnoringCase(const char* text, const char* upper) {
  for (; *text != '\0' && *upper != '\0'; ++text, ++upper) {
    const char c = (*text >= 'a' && *text <= 'z') ? static_cast<char>(*text - 'a' + 'A') : *text;
    if (c != *upper) return false;
  }
  return *text == *upper;
}

// The sessions whose locks this thread holds, each with the handle this
// thread's last check of its SID reported.
struct Pin {
  SessionPtr record;
  uint32_t depth;
  int32_t handle;  // -1 until the thread checks the SID
};
thread_local std::vector<Pin> t_pins;

Pin* PinOf(const SessionRecord* record) {
  for (Pin& pin : t_pins) {
    if (pin.record.get() == record) return &pin;
  }
  return nullptr;
}

// The sessions this thread checked while holding the library gate
// exclusively, under the handles it was told. A call that was waiting on
// the network when the gate was taken may still open or close a session,
// which moves positions in the table; these handles stay where they were
// until the thread's last TAVREN_Unlock.
struct LockedHandle {
  int32_t handle;
  SessionPtr record;
};
thread_local std::vector<LockedHandle> t_locked_handles;

}  // namespace

bool IsLocalHost(const char* host) {
  return host == nullptr || *host == '\0' || EqualsIgnoringCase(host, "PXI");
}

uint32_t OpenSession(BridgeState& state, const char* host, uint32_t port, uint32_t timeout_ms,
                     uint32_t* sid) {
  state.library_error = kBadArgument;
  if (sid == nullptr) return state.library_error;
  const bool remote = !IsLocalHost(host);
  std::string address;
  if (remote) {
    state.library_error = Reachable(host, timeout_ms, &address);
    if (state.library_error != 0) return state.library_error;
  }

  state.library_error = kInvalidSession;
  uint32_t new_sid;
  {
    // Drawn and marked used at once, so that a connect running beside this
    // one cannot draw it too.
    MutexHold table(state.table);
    if (!state.DrawSid(&new_sid)) return state.library_error;
  }
  *sid = new_sid;

  auto record = std::make_shared<SessionRecord>();
  record->port = port;
  record->remote = remote;
  record->sid = new_sid;
  if (remote) {
    record->host = host;
    record->host_length = static_cast<uint32_t>(record->host.size() + 1);
    // No other thread can reach the record before it is in the table.
    SessionLockHold hold(record->lock);
    record->socket.SetReceiveTimeout(timeout_ms);
    if (!ConnectSocket(*record, address, timeout_ms)) {
      MutexHold table(state.table);
      state.ReleaseSid(new_sid);
      state.library_error = ConnectFailure(record->socket);
      return state.library_error;
    }
    record->connected = true;
    record->connections = 1;
  }
  MutexHold table(state.table);
  state.sessions.Push(std::move(record));
  state.library_error = 0;
  return state.library_error;
}

namespace {

// kInvalidSession for a session closed meanwhile, kNotSupportedLocally
// for a local one, else 0: what a remote-only operation checks once it
// holds the session's lock.
uint32_t RemoteOnly(const SessionRecord& record) REQUIRES(record.lock) {
  if (record.closed) return kInvalidSession;
  if (!record.remote) return kNotSupportedLocally;
  return 0;
}

// The code a call would give on a session whose connection is gone or out
// of step, else 0.
uint32_t ConnectionCode(const SessionRecord& record) REQUIRES(record.lock) {
  switch (record.replies.loss()) {
    case MessageResult::kClosed:
      return kConnectionClosed;
    case MessageResult::kLost:
      return kConnectionLost;
    default:
      if (!record.socket.connected()) return kNotConnected;
      if (record.replies.broken()) return kSendFailed;  // a request cut short
      return 0;
  }
}

}  // namespace

uint32_t ReconnectSession(BridgeState& state, uint32_t sid, uint32_t timeout_ms) {
  const SessionPtr record = SessionBySid(state, sid);
  if (record == nullptr) return state.library_error = kInvalidSession;
  // Waits for a call another thread is making on the session.
  SessionLockHold hold(record->lock);
  state.library_error = RemoteOnly(*record);
  if (state.library_error != 0) return state.library_error;
  // The old connection goes whatever happens next: its stream may be out of
  // step, and its unit may have forgotten it.
  record->socket.Close();
  record->replies = ReplyStream();
  std::string address;
  state.library_error = Reachable(record->host.c_str(), timeout_ms, &address);
  if (state.library_error != 0) return state.library_error;
  if (!ConnectSocket(*record, address, timeout_ms)) {
    return state.library_error = ConnectFailure(record->socket);
  }
  record->connections = record->connections + 1;
  record->error_code = 0;
  return state.library_error = 0;
}

uint32_t CheckConnection(BridgeState& state, uint32_t sid) {
  const SessionPtr record = SessionBySid(state, sid);
  if (record == nullptr) return state.library_error = kInvalidSession;
  // Waits for a call another thread is making on the session: its socket
  // is that call's until then.
  SessionLockHold hold(record->lock);
  state.library_error = RemoteOnly(*record);
  if (state.library_error != 0) return state.library_error;
  if (record->replies.loss() == MessageResult::kOk && record->socket.connected()) {
    switch (record->socket.Hangup()) {
      case ReadOutcome::kClosed:
        record->replies.MarkBroken(MessageResult::kClosed);
        break;
      case ReadOutcome::kLost:
        record->replies.MarkBroken(MessageResult::kLost);
        break;
      default:
        break;
    }
  }
  // A connection found gone stays gone for every later call, as when a
  // call finds it so.
  state.library_error = ConnectionCode(*record);
  if (state.library_error != 0) record->error_code = state.library_error;
  return state.library_error;
}

int32_t FindSession(const BridgeState& state, uint32_t sid) {
  for (int32_t position = 0; position < state.sessions.Count(); ++position) {
    if (state.sessions.Get(position)->sid == sid) return position;
  }
  return -1;
}

SessionPtr SessionBySid(BridgeState& state, uint32_t sid) {
  MutexHold table(state.table);
  return state.sessions.Share(FindSession(state, sid));
}

SessionRecord* SessionAtHandle(BridgeState& state, int32_t handle, SessionPtr* keeper) {
  for (auto pin = t_pins.rbegin(); pin != t_pins.rend(); ++pin) {
    if (pin->handle >= 0 && pin->handle == handle) return pin->record.get();
  }
  for (const LockedHandle& locked : t_locked_handles) {
    if (locked.handle == handle) return locked.record.get();
  }
  MutexHold table(state.table);
  *keeper = state.sessions.Share(handle);
  return keeper->get();
}

uint32_t CheckSession(BridgeState& state, uint32_t sid, SessionInfo* info) {
  state.library_error = kInvalidSession;
  SessionRecord* record;
  int32_t position;
  const bool library_locked = state.HeldByCaller();
  {
    // The record is read under the table lock: a thread that does not hold
    // its session's lock may see it closed and freed right after.
    MutexHold table(state.table);
    position = FindSession(state, sid);
    if (position < 0) return state.library_error;
    record = state.sessions.Get(position);
    if (library_locked) {
      std::erase_if(t_locked_handles, [&](const LockedHandle& locked) {
        return locked.handle == position || locked.record.get() == record;
      });
      t_locked_handles.push_back({position, state.sessions.Share(position)});
    }
    if (info != nullptr) {
      info->Host = record->remote ? record->host.data() : nullptr;
      info->HostLength = record->host_length;
      info->Connected = record->connected ? 1 : 0;
      info->Port = record->port;
      info->Remote = record->remote ? 1 : 0;
      info->Sid = record->sid;
      info->Handle = static_cast<uint32_t>(position);
      info->ErrorCode = record->error_code;
    }
  }
  state.library_error = 0;
  // Only compared from here on.
  if (Pin* pin = PinOf(record); pin != nullptr) pin->handle = position;
  return state.library_error;
}

uint32_t CloseSession(BridgeState& state, uint32_t sid) {
  state.library_error = kInvalidSession;
  const SessionPtr record = SessionBySid(state, sid);
  if (record == nullptr) return state.library_error;
  // Waits for a call that another thread is making on the session.
  SessionLockHold hold(record->lock);
  if (record->closed) return state.library_error;
  {
    MutexHold table(state.table);
    state.sessions.Remove(state.sessions.PositionOf(record.get()));
    state.ReleaseSid(sid);
  }
  record->socket.Close();
  record->error_code = 0;
  // A thread still holding the record (its lock taken, or waiting for it)
  // finds it closed.
  record->closed = true;
  state.library_error = 0;
  return state.library_error;
}

void ForgetLockedHandles() { t_locked_handles.clear(); }

// The hold outlives this function: UnlockSession releases it.
uint32_t LockSession(BridgeState& state, uint32_t sid) NO_THREAD_SAFETY_ANALYSIS {
  state.library_error = kInvalidSession;
  SessionPtr record = SessionBySid(state, sid);
  if (record == nullptr) return state.library_error;
  if (Pin* pin = PinOf(record.get()); pin != nullptr) {
    ++pin->depth;
  } else {
    record->lock.Lock();
    if (record->closed) {
      record->lock.Unlock();
      return state.library_error;
    }
    t_pins.push_back({std::move(record), 1, -1});
  }
  state.library_error = 0;
  return state.library_error;
}

bool UnlockSession(uint32_t sid) NO_THREAD_SAFETY_ANALYSIS {
  for (auto pin = t_pins.rbegin(); pin != t_pins.rend(); ++pin) {
    if (pin->record->sid != sid) continue;
    if (--pin->depth == 0) {
      pin->record->lock.Unlock();
      t_pins.erase(std::next(pin).base());
    }
    return true;
  }
  return false;
}

bool GetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t* value) {
  SessionPtr keeper;
  SessionRecord* record = SessionAtHandle(state, handle, &keeper);
  if (record == nullptr || option != kReceiveTimeoutOption || value == nullptr) return false;
  SessionLockHold hold(record->lock);
  if (record->closed || !record->socket.open()) return false;
  uint32_t ms;
  if (!record->socket.GetReceiveTimeout(&ms)) return false;
  *value = static_cast<int32_t>(ms);
  return true;
}

bool SetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t value) {
  SessionPtr keeper;
  SessionRecord* record = SessionAtHandle(state, handle, &keeper);
  if (record == nullptr || option != kReceiveTimeoutOption) return false;
  SessionLockHold hold(record->lock);
  if (record->closed || !record->socket.open()) return false;
  return record->socket.SetReceiveTimeout(static_cast<uint32_t>(value));
}

}  // namespace tavren
