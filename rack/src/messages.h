// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack library's message table, made from sarna_messages.def.
//
// Thread safety: constant data.
#ifndef RACK_SRC_MESSAGES_H_
#define RACK_SRC_MESSAGES_H_

#include <cstdint>
#include <string_view>

namespace sarna {

// The message of a code; "Unknown error code." for a code without one.
std::string_view MessageOf(uint32_t code);

// Copies text into buffer, cut to length - 1 characters and terminated.
// REQUIRES: buffer is not null and length is not 0.
void CopyText(std::string_view text, char* buffer, uint32_t length);

}  // namespace sarna

#endif  // RACK_SRC_MESSAGES_H_
