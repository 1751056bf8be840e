// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The little-endian encoding of the wire's 32-bit words: no buffer, no
// bounds; callers check room before they call.
#ifndef TAVREN_CORE_CODING_H_
#define TAVREN_CORE_CODING_H_

#include <cstdint>

namespace tavren {

inline void EncodeFixed32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t DecodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace tavren

#endif  // TAVREN_CORE_CODING_H_
