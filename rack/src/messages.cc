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

// The header's statuses are the engine's, in its order.
using orvalis::paths::Status;
static_assert(SARNA_STATUS_AVAILABLE == static_cast<uint32_t>(Status::kAvailable));
static_assert(SARNA_STATUS_EXISTS == static_cast<uint32_t>(Status::kExists));
static_assert(SARNA_STATUS_NO_PATH == static_cast<uint32_t>(Status::kNoPath));
static_assert(SARNA_STATUS_IN_USE == static_cast<uint32_t>(Status::kInUse));
static_assert(SARNA_STATUS_SOURCE_CONFLICT == static_cast<uint32_t>(Status::kSourceConflict));
static_assert(SARNA_STATUS_EXCLUDED == static_cast<uint32_t>(Status::kExcluded));
static_assert(SARNA_STATUS_UNKNOWN_CHANNEL == static_cast<uint32_t>(Status::kUnknownChannel));
static_assert(SARNA_STATUS_NOT_AN_ENDPOINT == static_cast<uint32_t>(Status::kNotAnEndpoint));
static_assert(SARNA_STATUS_SAME_CHANNEL == static_cast<uint32_t>(Status::kSameChannel));
static_assert(SARNA_STATUS_UNKNOWN_STATE == static_cast<uint32_t>(Status::kUnknownState));

}  // namespace

std::string_view MessageOf(uint32_t code) {
  const auto* entry =
      std::find_if(kTable.begin(), kTable.end(), [code](const Entry& e) { return e.code == code; });
  return entry == kTable.end() ? std::string_view("Unknown error code.") : entry->message;
}

void CopyText(std::string_view text, char* buffer, uint32_t length) {
  const size_t n = std::min<size_t>(text.size(), length - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace sarna
