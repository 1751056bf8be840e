// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/dnssd_txt.h"

#include <string_view>

namespace tavren {
namespace {

// Appends piece when it fits whole; returns false (and appends nothing)
// when it does not, which ends the line.
bool Append(std::string& line, std::string_view piece) {
  if (line.size() + piece.size() > kTxtTextCapacity - 1) return false;
  line.append(piece);
  return true;
}

bool AppendByte(std::string& line, uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (byte == '\\') return Append(line, "\\\\");
  if (byte == ' ') return Append(line, "\\ ");
  if (byte < 0x20 || byte >= 0x80) {
    const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    return Append(line, std::string_view(escape, sizeof escape));
  }
  const char plain = static_cast<char>(byte);
  return Append(line, std::string_view(&plain, 1));
}

}  // namespace

std::string RenderTxtRecord(std::span<const uint8_t> record) {
  std::string line;
  if (record.size() <= 1) return line;
  size_t position = 0;
  while (position < record.size()) {
    const size_t length = record[position];
    ++position;
    if (length > record.size() - position) break;
    if (length == 0) continue;
    if (!Append(line, " ")) return line;
    for (const uint8_t byte : record.subspan(position, length)) {
      if (!AppendByte(line, byte)) return line;
    }
    position += length;
  }
  return line;
}

}  // namespace tavren
