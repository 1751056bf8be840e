// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/line_buffer.h"

namespace orvalis::station {

// Next hands out lines by moving start_ through data_ and used bytes are dropped later in bulk;
// after an overflow Add ignores input and Next returns nothing.
void LineBuffer::Add(std::string_view bytes) {
  if (overflowed_) return;
  if (start_ > 0 && start_ == data_.size()) {
    data_.clear();
    start_ = scanned_ = 0;
  }
  data_.append(bytes);
}

std::optional<std::string> LineBuffer::Next() {
  if (overflowed_) return std::nullopt;
  // Resumes where the last search ended, so a line arriving in pieces is not searched again from
  // its start.
  const size_t from = scanned_ > start_ ? scanned_ : start_;
  const size_t end = data_.find('\n', from);
  if (end == std::string::npos) {
    scanned_ = data_.size();
    // With a bound of 10, ten bytes without "\n" may still wait; the eleventh overflows.
    if (data_.size() - start_ > max_line_) {
      overflowed_ = true;
      data_.clear();
      start_ = scanned_ = 0;
    }
    return std::nullopt;
  }
  // An oversized line can also arrive complete, "\n" included, and skip the check above.
  if (end - start_ > max_line_) {
    overflowed_ = true;
    data_.clear();
    start_ = scanned_ = 0;
    return std::nullopt;
  }
  size_t stop = end;
  if (stop > start_ && data_[stop - 1] == '\r') --stop;
  std::string line = data_.substr(start_, stop - start_);
  start_ = scanned_ = end + 1;
  // Keep the buffer from growing with lines already handed out.
  if (start_ > 4096 && start_ * 2 > data_.size()) {
    data_.erase(0, start_);
    start_ = scanned_ = 0;
  }
  return line;
}

std::string LineBuffer::TakePending() {
  std::string rest = data_.substr(start_);
  data_.clear();
  start_ = scanned_ = 0;
  return rest;
}

}  // namespace orvalis::station
