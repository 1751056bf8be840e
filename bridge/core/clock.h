// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Millisecond clock for deadlines: monotonic, unaffected by changes of the
// calendar time.
#ifndef TAVREN_CORE_CLOCK_H_
#define TAVREN_CORE_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace tavren {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tavren

#endif  // TAVREN_CORE_CLOCK_H_
