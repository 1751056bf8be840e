// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// LineBuffer: the framing of the station protocol, one message a line,
// with the message size bound. Bytes go in as they arrive; whole lines
// come out. A line that grows past the bound is refused once and nothing
// more comes out (the connection is then closed by its owner).
//
// Thread safety: one buffer is used from one thread at a time.
#ifndef STATION_LINE_BUFFER_H_
#define STATION_LINE_BUFFER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::station {

class LineBuffer {
 public:
  explicit LineBuffer(size_t max_line) : max_line_(max_line) {}

  // Appends bytes received.
  void Add(std::string_view bytes);
  // The next whole line without its "\n" (and a "\r" before it), if one
  // has come; nullopt when none has, or once the bound was passed.
  std::optional<std::string> Next();
  // Whether a line longer than the bound came (or is coming).
  bool overflowed() const { return overflowed_; }
  // Bytes held that are not yet a whole line.
  size_t pending() const { return data_.size() - start_; }
  // Those bytes, handed over (the buffer is then empty).
  std::string TakePending();

 private:
  size_t max_line_;
  std::string data_;
  size_t start_ = 0;    // where the next line begins in data_
  size_t scanned_ = 0;  // data_ before this holds no "\n" after start_
  bool overflowed_ = false;
};

}  // namespace orvalis::station

#endif  // STATION_LINE_BUFFER_H_
