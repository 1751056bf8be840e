// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/trace_sink.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bridge/core/bridge_state.h"
#include "bridge/core/export_frame.h"
#include "common/mutex.h"

namespace tavren::trace {

std::atomic<bool> g_on{false};

namespace {

// The installed callback; records are handed over one at a time under this
// lock, so a callback is never called on two threads at once.
Mutex g_sink_mutex;
TavrenTraceCallback g_callback GUARDED_BY(g_sink_mutex) = nullptr;
void* g_context GUARDED_BY(g_sink_mutex) = nullptr;

}  // namespace

void Set(TavrenTraceCallback callback, void* context) {
  MutexHold lock(g_sink_mutex);
  g_callback = callback;
  g_context = context;
  g_on.store(callback != nullptr, std::memory_order_relaxed);
}

void Write(const std::string& record) {
  MutexHold lock(g_sink_mutex);
  if (g_callback != nullptr) g_callback(record.c_str(), g_context);
}

}  // namespace tavren::trace

uint32_t TAVREN_SetTrace(TavrenTraceCallback callback, void* context) noexcept {
  if (tavren::Bridge() == nullptr) return tavren::NotInitialized();
  tavren::trace::Set(callback, context);
  return 0;
}

void TAVREN_TraceToDescriptor(const char* record, void* context) noexcept {
  if (record == nullptr) return;
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(context));
  // The line and its end in one call, so that lines written to the same
  // descriptor by other writers do not cut into it; nothing is allocated.
  char end = '\n';
  iovec parts[2] = {{const_cast<char*>(record), std::strlen(record)}, {&end, 1}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    ssize_t n = writev(fd, part, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A short write goes on from where it stopped.
    while (count > 0 && static_cast<size_t>(n) >= part->iov_len) {
      n -= static_cast<ssize_t>(part->iov_len);
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + n;
      part->iov_len -= static_cast<size_t>(n);
    }
  }
}
