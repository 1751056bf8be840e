// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/trace_file.h"

#include <fcntl.h>
#include <tavren.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace orvalis {

bool TraceFile::Start(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = STDERR_FILENO;
    owned_ = false;
  } else {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *error = "cannot open the trace file " + path + ": " + std::generic_category().message(errno);
      return false;
    }
    owned_ = true;
  }
  // The descriptor writer's context is the descriptor itself.
  void* const context =
      reinterpret_cast<void*>(intptr_t{fd_});  // NOLINT(performance-no-int-to-ptr)
  const uint32_t code = TAVREN_SetTrace(TAVREN_TraceToDescriptor, context);
  if (code != 0) {
    char text[256] = {};
    (void)TAVREN_ErrorCodeToMessage(code, text, sizeof text);
    text[sizeof text - 1] = '\0';
    char hex[16] = {};
    (void)std::snprintf(hex, sizeof hex, "0x%04X", code);
    *error = std::string("cannot turn the trace on: ") + hex + " " + text;
    if (owned_) close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

TraceFile::~TraceFile() {
  if (fd_ < 0) return;
  // Off first: once SetTrace returns, nothing writes to the descriptor.
  (void)TAVREN_SetTrace(nullptr, nullptr);
  if (owned_) close(fd_);
}

}  // namespace orvalis
