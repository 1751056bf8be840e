// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "client/call_trace.h"

#include <tavren.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace orvalis::client {

Result<void> TraceToDescriptor(int fd) {
  // The descriptor writer's context is the descriptor itself.
  void* const context = reinterpret_cast<void*>(intptr_t{fd});  // NOLINT(performance-no-int-to-ptr)
  const uint32_t code = TAVREN_SetTrace(TAVREN_TraceToDescriptor, context);
  if (code == 0) return {};
  char text[256] = {};
  (void)TAVREN_ErrorCodeToMessage(code, text, sizeof text);
  return Error(code, std::string(text, strnlen(text, sizeof text)));
}

void TraceOff() { (void)TAVREN_SetTrace(nullptr, nullptr); }

}  // namespace orvalis::client
