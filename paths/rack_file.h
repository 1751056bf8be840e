// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack file: TOML, read into a RackLayout with every name and number
// checked. A mistake is reported as file:line:column and what is wrong,
// the place being the value (or key) at fault.
//
// Thread safety: pure functions.
#ifndef PATHS_RACK_FILE_H_
#define PATHS_RACK_FILE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "paths/rack_layout.h"

namespace orvalis::paths {

class RackFileError : public std::runtime_error {
 public:
  RackFileError(const std::string& file, uint32_t line, uint32_t column, const std::string& what)
      : std::runtime_error(line == 0 ? file + ": " + what
                                     : file + ":" + std::to_string(line) + ":" +
                                           std::to_string(column) + ": " + what),
        line_(line),
        column_(column) {}
  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }

 private:
  uint32_t line_;
  uint32_t column_;
};

// Reads a rack from its text; `file` names it in errors. Throws
// RackFileError.
RackLayout ParseRack(std::string_view text, const std::string& file);

// Reads the rack file at `path`. Throws RackFileError (line 0 when the
// file cannot be read).
RackLayout ReadRackFile(const std::string& path);

}  // namespace orvalis::paths

#endif  // PATHS_RACK_FILE_H_
