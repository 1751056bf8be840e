// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "client/call_trace.h"

namespace orvalis {

bool TraceFile::Start(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = STDERR_FILENO;
    // Borrowed, not opened here, so neither a failed start nor the destructor closes it.
    owned_ = false;
  } else {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *error = "cannot open the trace file " + path + ": " + std::generic_category().message(errno);
      return false;
    }
    owned_ = true;
  }
  const auto on = client::TraceToDescriptor(fd_);
  if (!on.ok()) {
    char hex[16] = {};
    (void)std::snprintf(hex, sizeof hex, "0x%04X", on.code());
    *error = std::string("cannot turn the trace on: ") + hex + " " + on.message();
    if (owned_) close(fd_);
    // Back to -1, so the destructor returns at once instead of turning the trace off and closing
    // the same descriptor a second time.
    fd_ = -1;
    return false;
  }
  return true;
}

TraceFile::~TraceFile() {
  // Still -1 when Start was never called or failed: there is no trace to end.
  if (fd_ < 0) return;
  // Off first: once SetTrace returns, nothing writes to the descriptor.
  client::TraceOff();
  if (owned_) close(fd_);
}

}  // namespace orvalis
