// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/messages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "paths/router.h"
#include "sarna.h"

namespace sarna {
namespace {

// Turns codes into message texts and copies texts into callers' buffers. One table file is
// expanded twice, first into the entries MessageOf searches and then into compile-time checks
// against the public header, so a code that differs between the two stops the build.
struct Entry {
  uint32_t code;
  std::string_view message;
};

constexpr std::array kTable = {
#define SARNA_CODE(code, name, message) Entry{code, message},
#include "tables/sarna_messages.def"
#undef SARNA_CODE
};

// The header's codes are the table's.
#define SARNA_CODE(code, name, message) \
  static_assert(SARNA_##name == (code), "sarna.h and sarna_messages.def differ on " #name);
#include "tables/sarna_messages.def"
#undef SARNA_CODE

// The header's statuses are the engine's one list, each with its number,
// and as many (a status the header lacks fails here; rack/tests'
// status_table_check.sh checks that the header has no other).
using orvalis::paths::Status;
#define ORVALIS_PATH_STATUS_IN_HEADER(name, c_name, word)                     \
  static_assert(SARNA_STATUS_##c_name == static_cast<uint32_t>(Status::name), \
                "sarna.h and the engine's status list differ on " #c_name);
ORVALIS_PATH_STATUSES(ORVALIS_PATH_STATUS_IN_HEADER)
#undef ORVALIS_PATH_STATUS_IN_HEADER
static_assert(SARNA_STATUS_COUNT == orvalis::paths::kStatusCount,
              "SARNA_STATUS_COUNT of sarna.h is not the number of the engine's statuses");

}  // namespace

// A linear search in which the first match wins. The view returned refers to static storage and
// stays valid.
std::string_view MessageOf(uint32_t code) {
  const auto* entry =
      std::find_if(kTable.begin(), kTable.end(), [code](const Entry& e) { return e.code == code; });
  return entry == kTable.end() ? std::string_view("Unknown error code.") : entry->message;
}

// The length must be at least 1, as length - 1 would wrap round at 0. With length 8, "available"
// is cut to 7 bytes, "availab", and the terminator takes the eighth.
void CopyText(std::string_view text, char* buffer, uint32_t length) {
  const size_t n = std::min<size_t>(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace sarna
