// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bridge's message table: code to text number, text number to text.
#ifndef TAVREN_CORE_MESSAGES_H_
#define TAVREN_CORE_MESSAGES_H_

#include <cstdint>
#include <string_view>

namespace tavren {

enum BridgeError : uint32_t {
#define TAVREN_MESSAGE(code, name, public_name, text_number, text) k##name = (code),
#include "tables/tavren_messages.def"
#undef TAVREN_MESSAGE
};

// The text number of a bridge code, or 0 for a code without a text.
int TextNumberForCode(uint32_t code);

// The text stored under a text number; empty for an unknown number.
std::string_view TextForNumber(int text_number);

// Copies text into buffer, cut to capacity - 1 characters and terminated.
// Nothing is written when buffer is null or capacity is not positive.
void CopyText(std::string_view text, char* buffer, int64_t capacity);

}  // namespace tavren

#endif  // TAVREN_CORE_MESSAGES_H_
