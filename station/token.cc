// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/token.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "station/wire.h"

namespace orvalis::station {

std::optional<std::string> ReadTokenFile(const std::string& path, bool for_service,
                                         std::string* why) {
#ifndef _WIN32
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *why = "token file " + path + ": " + std::generic_category().message(errno);
    return std::nullopt;
  }
  // Only the service insists on the mode; a client reads the file whatever its bits.
  if (for_service && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *why = "token file " + path + ": others than its owner may read or write it (chmod 600 " +
           path + ")";
    return std::nullopt;
  }
#else
  // Windows keeps no such mode bits; the file's access control list does.
  (void)for_service;
#endif
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // An empty file fails here too, since getline finds nothing to read.
  if (!in || !std::getline(in, line)) {
    *why = "token file " + path + ": cannot be read";
    return std::nullopt;
  }
  // getline removes only the newline, so a file with Windows line ends still has its '\r'. Leading
  // spaces are kept, and refused below.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  if (line.size() < kMinTokenBytes || line.size() > kMaxTokenBytes) {
    *why = "token file " + path + ": the token must be " + std::to_string(kMinTokenBytes) + " to " +
           std::to_string(kMaxTokenBytes) + " characters";
    return std::nullopt;
  }
  // Where char is signed, bytes from 0x80 up are negative and fall below 0x21; where it is
  // unsigned they exceed 0x7e. Both are refused.
  for (const char c : line) {
    if (c < 0x21 || c > 0x7e) {
      *why = "token file " + path + ": the token must be printable ASCII without spaces";
      return std::nullopt;
    }
  }
  return line;
}

bool TokenMatches(std::string_view expected, std::string_view given) {
  // A differing length is noted, not returned at once, so the loop runs in full.
  unsigned difference = expected.size() == given.size() ? 0U : 1U;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Past the end of given a 0 stands in. For "abc" against "abcd" the loop finds no difference,
    // and only the length noted above refuses it.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
    difference |= static_cast<unsigned char>(expected[i]) ^ g;
  }
  return difference == 0;
}

}  // namespace orvalis::station
