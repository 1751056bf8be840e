#include "core/messages.h"

#include <algorithm>
#include <cstring>

namespace tavren {
namespace {

struct MessageRow {
  uint32_t code;
  int text_number;
  std::string_view text;
};

constexpr MessageRow kMessages[] = {
#define TAVREN_MESSAGE(code, name, text_number, text) {code, text_number, text},
#include "tavren_messages.def"
#undef TAVREN_MESSAGE
};

}  // namespace

int TextNumberForCode(uint32_t code) {
  for (const MessageRow& row : kMessages) {
    if (row.code == code) return row.text_number;
  }
  return 0;
}

std::string_view TextForNumber(int text_number) {
  for (const MessageRow& row : kMessages) {
    if (row.text_number == text_number) return row.text;
  }
  return {};
}

void CopyText(std::string_view text, char* buffer, int64_t capacity) {
  if (buffer == nullptr || capacity <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  if (n != 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace tavren
