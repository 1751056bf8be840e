// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The card library's message table: codes and status words to text numbers,
// text numbers to texts. Everything comes from korva_messages.def.
//
// Thread-safety: the table is constant; every function here may be called
// from any thread without a lock.
#ifndef KORVA_MESSAGES_H_
#define KORVA_MESSAGES_H_

#include <cstdint>
#include <string_view>

namespace korva {

enum CardApiError : uint32_t {
#define KORVA_TEXT(number, text)
#define KORVA_ERROR(code, name, number) k##name = (code),
#define KORVA_DRIVER_CODE(code, number)
#define KORVA_STATUS(value, number)
#define KORVA_NO_STATE_TEXT(text)
#include "tables/korva_messages.def"
#undef KORVA_TEXT
#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#undef KORVA_STATUS
#undef KORVA_NO_STATE_TEXT
};

// The text stored under a text number; empty for a number without a text.
std::string_view TextForNumber(int number);

// The text number selected by a card-API code (0x2001..0x2006) or a driver
// code (1..39); 0 for any other code.
int TextNumberForCode(uint32_t code);

// The text number for a status word: exact match against the status table,
// else the number of "Unknown status flag.".
int TextNumberForStatus(uint32_t status);

// What the message exports write when the library state is missing.
std::string_view NoStateText();

// Copies text into buffer, cut to length - 1 characters and terminated.
// REQUIRES: buffer is not null and length is not 0.
void CopyText(std::string_view text, char* buffer, uint32_t length);

}  // namespace korva

#endif  // KORVA_MESSAGES_H_
