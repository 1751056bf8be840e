// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Where the call trace's records go: the callback a program installs with
// TAVREN_SetTrace (TAVREN_TraceToDescriptor, the ready one, writes each
// record to a file descriptor as one line).
//
// Off costs one relaxed atomic load per call (On). Records are handed to
// the callback one at a time, each whole, so the lines of two threads never
// mix.
#ifndef TAVREN_CORE_TRACE_SINK_H_
#define TAVREN_CORE_TRACE_SINK_H_

#include <atomic>
#include <string>

#include "tavren.h"

namespace tavren::trace {

extern std::atomic<bool> g_on;

// Whether a callback is installed.
inline bool On() { return g_on.load(std::memory_order_relaxed); }

// Installs the callback (null turns the trace off). When it returns, the
// previous callback is called no more.
void Set(TavrenTraceCallback callback, void* context);

// Hands one whole record to the installed callback, if any.
void Write(const std::string& record);

}  // namespace tavren::trace

#endif  // TAVREN_CORE_TRACE_SINK_H_
