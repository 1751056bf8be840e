// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What every export of sarna.h shares: the rack behind a SarnaRack handle
// (its front: on its units, or through a station service), the check of a
// caller's buffer, and the guard that turns whatever a call throws into a
// code (no exception leaves the library).
//
// Thread safety: as the rack's front (rack_front.h).
#ifndef RACK_SRC_EXPORT_FRAME_H_
#define RACK_SRC_EXPORT_FRAME_H_

#include <cstdint>
#include <memory>
#include <new>

#include "rack/src/failure.h"
#include "rack/src/rack_front.h"
#include "sarna.h"

struct SarnaRack {
  std::unique_ptr<sarna::RackFront> rack;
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
