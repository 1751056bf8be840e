// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The token of a TCP service: read from its file, compared in constant
// time. The token is never logged, nor put in any message.
//
// Thread safety: pure functions.
#ifndef STATION_TOKEN_H_
#define STATION_TOKEN_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvalis::station {

// The token in the file at path: its first line, without trailing spaces
// or line ends. Refused, with the reason in *why: a file that cannot be
// read, a token shorter than kMinTokenBytes or longer than kMaxTokenBytes,
// one with a byte that is not printable ASCII, and (for_service) a file
// that others than its owner may read or write.
std::optional<std::string> ReadTokenFile(const std::string& path, bool for_service,
                                         std::string* why);

// Whether given equals expected, in a time that depends only on the length
// of expected.
bool TokenMatches(std::string_view expected, std::string_view given);

}  // namespace orvalis::station

#endif  // STATION_TOKEN_H_
