#include "messages.h"

#include <algorithm>
#include <cstring>

#include "korva.h"

namespace korva {
namespace {

// korva.h spells the card-API codes out again for callers.
static_assert(KORVA_DRIVER_FUNCTION_MISSING == kCardDriverFunctionMissing);
static_assert(KORVA_NOT_CONNECTED == kCardNotConnected);
static_assert(KORVA_LOCAL_UNSUPPORTED == kCardLocalUnsupported);
static_assert(KORVA_NOT_INITIALIZED == kCardNotInitialized);
static_assert(KORVA_BAD_ARGUMENT == kCardBadArgument);

struct Text {
  int number;
  std::string_view text;
};

struct Selector {
  uint32_t key;
  int number;
};

#define KORVA_ERROR(code, name, number)
#define KORVA_DRIVER_CODE(code, number)
#define KORVA_STATUS(value, number)
#define KORVA_NO_STATE_TEXT(text)
#define KORVA_TEXT(number, text) {number, text},
constexpr Text kTexts[] = {
#include "korva_messages.def"
};
#undef KORVA_TEXT
#define KORVA_TEXT(number, text)

#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#define KORVA_ERROR(code, name, number) {code, number},
#define KORVA_DRIVER_CODE(code, number) {code, number},
constexpr Selector kCodes[] = {
#include "korva_messages.def"
};
#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#define KORVA_ERROR(code, name, number)
#define KORVA_DRIVER_CODE(code, number)

#undef KORVA_STATUS
#define KORVA_STATUS(value, number) {value, number},
constexpr Selector kStatusWords[] = {
#include "korva_messages.def"
};
#undef KORVA_STATUS
#define KORVA_STATUS(value, number)

#undef KORVA_NO_STATE_TEXT
#define KORVA_NO_STATE_TEXT(text) text
constexpr std::string_view kNoStateText =
#include "korva_messages.def"
    ;

#undef KORVA_TEXT
#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#undef KORVA_STATUS
#undef KORVA_NO_STATE_TEXT

constexpr int kUnknownStatusText = 103;

constexpr int Find(const auto& table, uint32_t key) {
  for (const Selector& s : table) {
    if (s.key == key) return s.number;
  }
  return 0;
}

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
  const size_t n = std::min<size_t>(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace korva
