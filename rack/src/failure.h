// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Failure: how the rack's units report what stops them, a code of sarna.h
// with the details every answer of the rack gives.
//
// Thread safety: a plain value.
#ifndef RACK_SRC_FAILURE_H_
#define RACK_SRC_FAILURE_H_

#include <cstdint>
#include <string>

namespace sarna {

// A failure with its code (SARNA_*) and the details.
struct Failure {
  uint32_t code = 0;
  std::string text;
};

}  // namespace sarna

#endif  // RACK_SRC_FAILURE_H_
