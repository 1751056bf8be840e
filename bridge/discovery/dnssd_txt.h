// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Rendering a DNS-SD TXT record as one line of text.
//
// A TXT record is a sequence of strings, each preceded by its length in one
// unsigned byte. Each non-empty string becomes a space followed by its
// bytes, with backslash, space, control bytes and bytes of 0x80 and above
// escaped so that the line can be split back into its strings:
//   \   -> \\          space -> "\ "
//   < 0x20 or >= 0x80  -> \xHH (two uppercase hexadecimal digits)
// The walk stops at the first string whose length reaches past the end of
// the record. The line is cut to whole pieces (a separator or one byte's
// rendering) so that it fits the 1024-byte field with its terminator.
#ifndef TAVREN_DISCOVERY_DNSSD_TXT_H_
#define TAVREN_DISCOVERY_DNSSD_TXT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavren {

inline constexpr size_t kTxtTextCapacity = 1024;

// The rendered line, at most kTxtTextCapacity - 1 characters.
std::string RenderTxtRecord(std::span<const uint8_t> record);

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_DNSSD_TXT_H_
