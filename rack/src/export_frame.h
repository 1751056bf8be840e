// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What every export of sarna.h shares: the rack behind a SarnaRack handle,
// the check of a caller's buffer, and the guard that turns whatever a call
// throws into a code (no exception leaves the library).
//
// Thread safety: as the rack (rack.h).
#ifndef RACK_SRC_EXPORT_FRAME_H_
#define RACK_SRC_EXPORT_FRAME_H_

#include <cstdint>
#include <new>
#include <string>

#include "rack/src/rack.h"
#include "sarna.h"

struct SarnaRack {
  sarna::Rack rack;
  SarnaRack(const std::string& path, bool read_only) : rack(path, read_only) {}
};

namespace sarna {

inline bool BufferOk(const char* buffer, uint32_t length) {
  return buffer != nullptr && length != 0;
}

// Runs body, turning a failure thrown inside into a code.
template <typename Body>
uint32_t Guard(Body body) noexcept {
  try {
    return body();
  } catch (const Failure& failure) {
    return failure.code;
  } catch (const std::bad_alloc&) {
    return SARNA_CARD_CALL_FAILED;
  } catch (...) {
    return SARNA_CARD_CALL_FAILED;
  }
}

}  // namespace sarna

#endif  // RACK_SRC_EXPORT_FRAME_H_
