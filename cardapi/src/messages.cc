// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cardapi/src/messages.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "korva.h"

namespace korva {
namespace {

// korva.h spells the card-API codes out again for callers.
static_assert(KORVA_DRIVER_FUNCTION_MISSING == kCardDriverFunctionMissing);
static_assert(KORVA_NOT_CONNECTED == kCardNotConnected);
static_assert(KORVA_LOCAL_UNSUPPORTED == kCardLocalUnsupported);
static_assert(KORVA_NOT_INITIALIZED == kCardNotInitialized);
static_assert(KORVA_BAD_ARGUMENT == kCardBadArgument);
static_assert(KORVA_OPEN_AGAIN == kCardOpenAgain);

struct Text {
  int number;
  std::string_view text;
};

// Maps a code or status word to a text number, which in turn selects a row of kTexts. The two
// steps let several keys share one text.
struct Selector {
  uint32_t key;
  int number;
};

// The table file is included once per array. Before each include, the row kinds that array wants
// expand to entries and the others to nothing, so every kind needs a definition each time.
#define KORVA_ERROR(code, name, number)
#define KORVA_DRIVER_CODE(code, number)
#define KORVA_STATUS(value, number)
#define KORVA_NO_STATE_TEXT(text)
#define KORVA_TEXT(number, text) {number, text},
constexpr Text kTexts[] = {
#include "tables/korva_messages.def"
};
#undef KORVA_TEXT
#define KORVA_TEXT(number, text)

#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
// Card-API and driver codes go into one array, so a single search covers both.
#define KORVA_ERROR(code, name, number) {code, number},
#define KORVA_DRIVER_CODE(code, number) {code, number},
constexpr Selector kCodes[] = {
#include "tables/korva_messages.def"
};
#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#define KORVA_ERROR(code, name, number)
#define KORVA_DRIVER_CODE(code, number)

#undef KORVA_STATUS
#define KORVA_STATUS(value, number) {value, number},
constexpr Selector kStatusWords[] = {
#include "tables/korva_messages.def"
};
#undef KORVA_STATUS
#define KORVA_STATUS(value, number)

#undef KORVA_NO_STATE_TEXT
#define KORVA_NO_STATE_TEXT(text) text
// Only the text row expands here, leaving its string literal as the initializer.
constexpr std::string_view kNoStateText =
#include "tables/korva_messages.def"
    ;

#undef KORVA_TEXT
#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#undef KORVA_STATUS
#undef KORVA_NO_STATE_TEXT

// The static checks cover the numbers in the selector tables, not this one, so its text row must
// be kept by hand.
constexpr int kUnknownStatusText = 103;

// korva.h names every driver code from 1 to KORVA_ERR_BAD_MODE and every
// status word of the table; both must stay as the table has them.
constexpr bool DriverCodesRunFromOne() {
  uint32_t next = 1;
  for (const Selector& s : kCodes) {
    // Keys from 0x2000 up are skipped and do not advance next. Driver keys 1, 2, 4 fail at 4,
    // where 3 is expected.
    if (s.key < 0x2000 && s.key != next++) return false;
  }
  // next ends one past the last driver code, so a missing or added code at the end is caught too.
  return next == KORVA_ERR_BAD_MODE + 1;
}
static_assert(DriverCodesRunFromOne(), "korva.h and korva_messages.def disagree");

constexpr uint32_t kPublicStatusWords[] = {
    KORVA_STAT_OK,           KORVA_STAT_NO_CARD,
    KORVA_STAT_WRONG_DRIVER, KORVA_STAT_EEPROM_ERROR,
    KORVA_STAT_DISABLED,     KORVA_STAT_NO_SUB,
    KORVA_STAT_BUSY,         KORVA_STAT_HW_FAULT,
    KORVA_STAT_PARITY_ERROR, KORVA_STAT_PSU_INHIBITED,
    KORVA_STAT_PSU_SHUTDOWN, KORVA_STAT_PSU_CURRENT_LIMIT,
    KORVA_STAT_CORRUPTED,    KORVA_STAT_CARD_INACCESSIBLE,
    KORVA_STAT_UNCALIBRATED, KORVA_STAT_CALIBRATION_DUE,
};
constexpr bool PublicStatusWordsAreTheTable() {
  // Equal sizes are settled first, so the loop can index both arrays. Order counts as well as
  // content.
  if (std::size(kPublicStatusWords) != std::size(kStatusWords)) return false;
  for (size_t i = 0; i < std::size(kStatusWords); ++i) {
    if (kStatusWords[i].key != kPublicStatusWords[i]) return false;
  }
  return true;
}
static_assert(PublicStatusWordsAreTheTable(), "korva.h and korva_messages.def disagree");

// The first matching row wins. 0 stands for "no row", so no text may be numbered 0.
constexpr int Find(const auto& table, uint32_t key) {
  for (const Selector& s : table) {
    if (s.key == key) return s.number;
  }
  return 0;
}

// Runs at compile time: a selector whose number has no text stops the build.
constexpr bool EveryNumberHasText(const auto& table) {
  for (const Selector& s : table) {
    bool found = false;
    for (const Text& t : kTexts) found = found || t.number == s.number;
    if (!found) return false;
  }
  return true;
}
static_assert(EveryNumberHasText(kCodes) && EveryNumberHasText(kStatusWords),
              "every selected text number must have a text");

}  // namespace

// An unknown number gives an empty view, which CopyText turns into an empty string.
std::string_view TextForNumber(int number) {
  for (const Text& t : kTexts) {
    if (t.number == number) return t.text;
  }
  return {};
}

int TextNumberForCode(uint32_t code) { return Find(kCodes, code); }

int TextNumberForStatus(uint32_t status) {
  const int number = Find(kStatusWords, status);
  // Status 0 has a row of its own, so 0 here means "not in the table".
  return number != 0 ? number : kUnknownStatusText;
}

std::string_view NoStateText() { return kNoStateText; }

void CopyText(std::string_view text, char* buffer, uint32_t length) {
  // length must be at least 1, or length - 1 wraps round to 4294967295; callers test for 0 first.
  // A 10-character text with length 8 copies 7 characters, then the terminator.
  const size_t n = std::min<size_t>(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace korva
