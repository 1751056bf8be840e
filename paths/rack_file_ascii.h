// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack file as the TOML parser is given it: ASCII only, whatever the
// file holds, and bounded. The version of the parser Debian ships reaches
// a fault of its own on some characters that are not ASCII (it asks of a
// Greek or Cyrillic letter whether it is a blank); handed ASCII only, it
// cannot reach it, however it reads a malformed file.
//
// The text is the file copied with, in comments, each character that is
// not ASCII replaced by a space; in basic strings, each replaced by its
// escape (\u03A9, \U0001D11E), which the parser decodes back to the same
// character; a literal string that holds such a character is written as a
// basic string with its backslashes and quotes escaped. Anywhere else such
// a character, a byte that is not UTF-8, a backslash before a character
// that is not ASCII (no escape of TOML), nesting beyond the bound or a file
// beyond the size is refused with its place in the file. A file that is
// ASCII is handed over as it stands.
//
// Lines stay as they are; an escape makes a line's later columns further
// right than in the file: ColumnInFile maps a place the parser names back.
//
// Thread safety: a value; const methods may be called from any thread.
#ifndef PATHS_RACK_FILE_ASCII_H_
#define PATHS_RACK_FILE_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paths/rack_file.h"
#include "paths/rack_layout.h"

namespace orvalis::paths {

// The largest rack file read.
inline constexpr size_t kMaxRackFileBytes = size_t{8} << 20;

class AsciiRackText {
 public:
  // Throws RackFileError, naming `file`.
  AsciiRackText(std::string_view text, const std::string& file);

  const std::string& text() const { return text_; }

  // The column in the file of column `column` of line `line` of text() (as
  // the parser counts them, in characters from 1).
  uint32_t ColumnInFile(uint32_t line, uint32_t column) const;

  // The column in the file of the end of line `line` (one after its last
  // character), or UINT32_MAX beyond the file's last line. Finds the line
  // by reading the text: for a mistake's place, not for every key.
  uint32_t LineEndInFile(uint32_t line) const;

  // A run of characters of one line of the file, each written as `width`
  // characters of text(): from column `column` of the file and
  // `text_column` of text().
  struct Widened {
    uint32_t line;
    uint32_t column;
    uint32_t text_column;
    uint32_t count;
    uint32_t width;
  };

 private:
  std::string text_;
  std::vector<Widened> widened_;  // in the order of the text
};

// Reads a rack from the text the TOML parser is given (ParseRack is this
// over AsciiRackText(text, file)). Throws RackFileError, with places in the
// file.
RackLayout ParseAsciiRack(const AsciiRackText& ascii, const std::string& file);

}  // namespace orvalis::paths

#endif  // PATHS_RACK_FILE_ASCII_H_
