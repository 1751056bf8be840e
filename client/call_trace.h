// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bridge's call trace turned on and off for a whole process: every
// remote call, connect, disconnect and search, one JSON line each, written
// to a file descriptor by the bridge's own writer.
//
// Thread safety: the bridge's (TAVREN_SetTrace): once TraceOff returns,
// nothing writes to the descriptor any more.
#ifndef CLIENT_CALL_TRACE_H_
#define CLIENT_CALL_TRACE_H_

#include "client/result.h"

namespace orvalis::client {

// The trace on, to `fd`; the error carries the bridge's message.
Result<void> TraceToDescriptor(int fd);
void TraceOff();

}  // namespace orvalis::client

#endif  // CLIENT_CALL_TRACE_H_
