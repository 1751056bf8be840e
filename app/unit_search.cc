// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/unit_search.h"

#include <cstring>

#include "app/output_lines.h"
#include "app/visible_text.h"
#include "lxi/protocol.h"

namespace orvalis {

std::array<std::string, 7> SplitIdentity(const char* text) {
  std::array<std::string, 7> fields;
  // An identity fills at most 99 characters of its 100-byte record; the
  // record need not be terminated.
  const size_t length = text == nullptr ? 0 : strnlen(text, 99);
  size_t field = 0;
  std::string current;
  // Runs one step past the text, where a supplied '<' closes the last field as a real separator
  // would. "A,,B<C" gives "A", "B" and "C" and leaves four fields empty; text after the seventh
  // field is dropped.
  for (size_t i = 0; i <= length && field < fields.size(); ++i) {
    const char c = i < length ? text[i] : '<';
    if (c == '<' || c == '>' || c == ',' || c == '\n') {
      if (!current.empty()) fields[field++] = std::move(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return fields;
}

std::string UnitLine(const AvailableLXIEntry& unit) {
  const auto fields = SplitIdentity(unit.Identity);
  // One byte longer than the record's field and zeroed, so the copy is terminated even when the
  // address fills the field.
  char address[sizeof unit.IpAddress + 1] = {};
  std::memcpy(address, unit.IpAddress, sizeof unit.IpAddress);
  // The unit's texts are shown escaped: a tab or a line break in one must
  // not split the list's columns or lines.
  std::string line = VisibleText(address);
  // Fields 3 to 5 are left out. An empty field still gets its tab, so later ones keep their
  // column.
  for (const size_t field : {0, 1, 2, 6}) {
    line += '\t';
    line += VisibleText(fields[field]);
  }
  return line;
}

SearchResult SearchUnits(client::UnitApi& api) {
  SearchResult result;
  // A refusal returns before the broadcast, so `broadcast_status` stays empty; a broadcast that
  // fails leaves its nonzero result there.
  if (std::string why; !api.MayReachNetwork(&why)) {
    result.lines.emplace_back(kSearchFailed);
    result.output.push_back(kSearchRefused + why +
                            "; run it in the lab: scripts/lab run -- orvalis");
    return result;
  }
  uint32_t count = 0;
  result.broadcast_status =
      api.EchoBroadcast(lxi::protocol::kEchoReplyTcpPort, kEchoWindowMs, &count);
  if (*result.broadcast_status != 0) {
    result.lines.emplace_back(kSearchFailed);
    return result;
  }
  const int32_t units = api.GetAvailableLXICount();
  // Past this check the count is positive, so the casts to size_t below cannot wrap.
  if (units <= 0) {
    result.lines.emplace_back(kNoUnits);
    return result;
  }
  result.lines.reserve(static_cast<size_t>(units) + 1);
  result.units.resize(static_cast<size_t>(units));
  result.lines.emplace_back(kUnitHeader);
  for (int32_t i = 0; i < units; ++i) {
    AvailableLXIEntry& unit = result.units[static_cast<size_t>(i)];
    unit = AvailableLXIEntry{};
    api.GetAvailableLXIEntry(i, &unit);
    result.lines.push_back(UnitLine(unit));
  }
  return result;
}

// The array bounds the length, as the address may fill it without a terminator.
std::string BrowserAddress(const AvailableLXIEntry& unit) {
  return "http://" + std::string(unit.IpAddress, strnlen(unit.IpAddress, sizeof unit.IpAddress));
}

}  // namespace orvalis
