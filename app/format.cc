// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/output_lines.h"

namespace orvalis {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    // Writes exactly `size` characters and the terminator the string keeps.
    (void)std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace orvalis
