// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "core/sessions.h"

#include <cstring>
#include <string>

#include "core/messages.h"
#include "discovery/ping.h"

namespace tavren {
namespace {

constexpr int32_t kReceiveTimeoutOption = TAVREN_OPTION_RECEIVE_TIMEOUT;

bool EqualsIgnoringCase(const char* text, const char* upper) {
  for (; *text != '\0' && *upper != '\0'; ++text, ++upper) {
    const char c = (*text >= 'a' && *text <= 'z') ? static_cast<char>(*text - 'a' + 'A') : *text;
    if (c != *upper) return false;
  }
  return *text == *upper;
}

}  // namespace

bool IsLocalHost(const char* host) {
  return host == nullptr || *host == '\0' || EqualsIgnoringCase(host, "PXI");
}

uint32_t OpenSession(BridgeState& state, const char* host, uint32_t port, uint32_t timeout_ms,
                     uint32_t* sid) {
  state.library_error = kBadArgument;
  if (sid == nullptr) return state.library_error;
  const bool remote = !IsLocalHost(host);
  // A host name is looked up once here; the reachability check and the
  // connection then both go to the address it gave.
  std::string address;
  if (remote && (!ResolveIpv4(host, &address) || !Ping(address.c_str(), timeout_ms))) {
    state.library_error = kHostUnavailable;
    return state.library_error;
  }

  state.library_error = kInvalidSession;
  uint32_t new_sid;
  if (!state.DrawSid(&new_sid)) return state.library_error;
  *sid = new_sid;

  auto record = std::make_unique<SessionRecord>();
  record->port = port;
  record->remote = remote;
  record->sid = new_sid;
  if (remote) {
    record->host = host;
    record->host_length = static_cast<uint32_t>(record->host.size() + 1);
  }
  if (remote) {
    record->socket.SetReceiveTimeout(timeout_ms);
    state.library_error = kConnectFailed;
    if (!record->socket.Connect(address.c_str(), port, timeout_ms)) return state.library_error;
    record->connected = true;
  }
  state.MarkSidUsed(new_sid);
  state.sessions.Push(std::move(record));
  state.library_error = 0;
  return state.library_error;
}

int32_t FindSession(const BridgeState& state, uint32_t sid) {
  for (int32_t position = 0; position < state.sessions.Count(); ++position) {
    if (state.sessions.Get(position)->sid == sid) return position;
  }
  return -1;
}

uint32_t CheckSession(BridgeState& state, uint32_t sid, SessionInfo* info) {
  state.library_error = kInvalidSession;
  const int32_t position = FindSession(state, sid);
  if (position < 0) return state.library_error;
  state.library_error = 0;
  if (info != nullptr) {
    SessionRecord* record = state.sessions.Get(position);
    info->Host = record->remote ? record->host.data() : nullptr;
    info->HostLength = record->host_length;
    info->Connected = record->connected ? 1 : 0;
    info->Port = record->port;
    info->Remote = record->remote ? 1 : 0;
    info->Sid = record->sid;
    info->Handle = static_cast<uint32_t>(position);
    info->ErrorCode = record->error_code;
  }
  return state.library_error;
}

uint32_t CloseSession(BridgeState& state, uint32_t sid) {
  state.library_error = kInvalidSession;
  const int32_t position = FindSession(state, sid);
  if (position < 0) return state.library_error;
  SessionRecord* record = state.sessions.Get(position);
  record->socket.Close();
  record->error_code = 0;
  state.ReleaseSid(sid);
  state.sessions.Remove(position);
  state.library_error = 0;
  return state.library_error;
}

bool GetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t* value) {
  SessionRecord* record = state.sessions.Get(handle);
  if (record == nullptr || option != kReceiveTimeoutOption || !record->socket.open() ||
      value == nullptr) {
    return false;
  }
  uint32_t ms;
  if (!record->socket.GetReceiveTimeout(&ms)) return false;
  *value = static_cast<int32_t>(ms);
  return true;
}

bool SetSessionOption(BridgeState& state, int32_t handle, int32_t option, int32_t value) {
  SessionRecord* record = state.sessions.Get(handle);
  if (record == nullptr || option != kReceiveTimeoutOption || !record->socket.open()) return false;
  return record->socket.SetReceiveTimeout(static_cast<uint32_t>(value));
}

}  // namespace tavren
