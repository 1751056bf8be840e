// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Where the finder writes its lines: the dialog's output list, or a
// terminal. Reports and the switch walk write through this and nothing else.
#ifndef APP_OUTPUT_LINES_H_
#define APP_OUTPUT_LINES_H_

#include <cstddef>
#include <string>

namespace orvalis {

class OutputLines {
 public:
  virtual ~OutputLines() = default;
  // Removes every line.
  virtual void Clear() = 0;
  // Appends a line and brings it into view.
  virtual void Add(const std::string& line) = 0;
  virtual size_t Count() const = 0;
  // Deletes the oldest line and keeps the last one in view.
  virtual void RemoveFirst() = 0;
};

// printf-style formatting into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvalis

#endif  // APP_OUTPUT_LINES_H_
