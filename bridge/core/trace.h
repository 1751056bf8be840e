// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The call trace's records: one JSON line per remote call, per session
// operation (connect, disconnect) and per search, handed to the sink
// (trace_sink.h), which passes it to the callback a program installs with
// TAVREN_SetTrace.
//
// A remote call is traced from the bytes that went over the wire: the
// request's payload is kept when it is sent (BeginCall), and the record is
// made when its reply is taken (EndCall), with the arguments and results
// decoded by their format texts (trace_values.h) and the function named by
// the protocol (lxi/names.h). Nothing but what went over the wire (and the
// call's status and time) is written.
//
// A session's pending call (pending_call.h) is a plain field under the
// session's lock.
#ifndef TAVREN_CORE_TRACE_H_
#define TAVREN_CORE_TRACE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/core/pending_call.h"
#include "bridge/core/trace_sink.h"

namespace tavren::trace {

// Where a record's session leads.
struct Peer {
  uint32_t sid;
  const std::string& host;  // empty for the local system
  uint32_t port;
};

// Keeps what the record of a call needs once its request is on its way.
void BeginCall(PendingCall& call, uint32_t function, const char* format, const uint8_t* payload,
               size_t size);
// Writes the record of a pending call: its reply's payload decoded by the
// receive format when the status is 0, else the status alone. Clears it.
void EndCall(PendingCall& call, const Peer& peer, uint32_t status, const char* format,
             const uint8_t* payload, size_t size);

void Connect(const Span& span, const char* host, uint32_t port, uint32_t timeout_ms,
             const uint32_t* sid, uint32_t status);
void Disconnect(const Span& span, const Peer& peer, uint32_t status);

// What a search was asked to do; the fields that do not apply stay empty.
struct SearchFacts {
  const char* method;
  const char* host = nullptr;    // direct echo
  const char* range = nullptr;   // sweep
  const char* type = nullptr;    // DNS-SD
  const char* domain = nullptr;  // DNS-SD
  int64_t window_ms = -1;        // broadcast
  int64_t timeout_ms = -1;       // direct echo, sweep, DNS-SD
  int64_t port = -1;             // where the replies come, or the unit's echo port
};
// found: where the search wrote the number of units it found; read only
// when it succeeded (0 units otherwise).
void Search(const Span& span, const SearchFacts& facts, const uint32_t* found, uint32_t status);

}  // namespace tavren::trace

#endif  // TAVREN_CORE_TRACE_H_
