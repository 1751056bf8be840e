// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/messages.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tavren.h"

namespace tavren {
namespace {

struct MessageRow {
  uint32_t code;
  int text_number;
  std::string_view text;
};

constexpr MessageRow kMessages[] = {
#define TAVREN_MESSAGE(code, name, public_name, text_number, text) {code, text_number, text},
#include "tables/tavren_messages.def"
#undef TAVREN_MESSAGE
};

// Every row has its public constant with the same value...
#define TAVREN_MESSAGE(code, name, public_name, text_number, text) \
  static_assert(TAVREN_##public_name == (code), "tavren.h and tavren_messages.def disagree");
#include "tables/tavren_messages.def"
#undef TAVREN_MESSAGE

// ...and the rows cover the public codes, which run without a gap from
// TAVREN_NOT_INITIALIZED to TAVREN_DNS_SERVICE_FAILED, then from
// TAVREN_CONNECTION_CLOSED to TAVREN_OUT_OF_DESCRIPTORS (the codes between
// have no text).
constexpr bool RowsAreThePublicRange() {
  uint32_t expected = TAVREN_NOT_INITIALIZED;
  for (const MessageRow& row : kMessages) {
    if (expected == TAVREN_DNS_SERVICE_FAILED + 1) expected = TAVREN_CONNECTION_CLOSED;
    if (row.code != expected++) return false;
  }
  return expected == TAVREN_OUT_OF_DESCRIPTORS + 1;
}
static_assert(RowsAreThePublicRange(), "tavren.h and tavren_messages.def disagree");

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
