// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/visible_text.h"

#include <algorithm>
#include <cstdint>

namespace orvalis {
namespace {

// "\\x1b" for a byte, "\\u009b" for a code point: `digits` hex digits.
void AppendEscape(std::string& out, char kind, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xFu];
}

// The length of the valid UTF-8 sequence at the start of `rest` (1 to 4),
// or 0 when its first byte does not start one. Overlong forms, surrogates
// and code points beyond U+10FFFF are not valid.
size_t SequenceLength(std::string_view rest, uint32_t* code_point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(rest[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c < 0x20 || c == 0x7F) {
        AppendEscape(out, 'x', c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t code_point = 0;
    const size_t length = SequenceLength(text.substr(i), &code_point);
    if (length == 0) {
      AppendEscape(out, 'x', c, 2);
      ++i;
    } else if (code_point <= 0x9F) {
      AppendEscape(out, 'u', code_point, 4);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string VisibleLine(std::string_view line) {
  const size_t indent = std::min(line.find_first_not_of('\t'), line.size());
  return std::string(line.substr(0, indent)) + VisibleText(line.substr(indent));
}

}  // namespace orvalis
