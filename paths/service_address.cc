// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/service_address.h"

#include <algorithm>

namespace orvalis::paths {
namespace {

// Turns the text of a service address into its parts and back into text. The prefix decides how
// the rest is read: as a socket path, or by ParseHostPort, which also works alone on text without
// a prefix. A parser that refuses its input fills *why, which must not be null then, and returns
// nullopt; on success *why is left as it was. Only the form is checked, so no host is looked up
// and no socket is touched.
constexpr std::string_view kUnix = "unix:";
constexpr std::string_view kTcp = "tcp:";
// sockaddr_un's sun_path holds 108 bytes with the terminating zero.
constexpr size_t kMaxUnixPath = 107;

bool StartsWith(std::string_view text, std::string_view head) {
  // substr stops at the end of text, so text shorter than head compares unequal instead of being
  // read past its end.
  return text.substr(0, head.size()) == head;
}

// The text in quotes, then what is wrong with it. Built by appending: GCC 12
// at -O3 warns falsely (-Wrestrict) of `"\"" + std::string(...)`.
std::string Mistake(std::string_view text, std::string_view what) {
  std::string line;
  line.reserve(text.size() + what.size() + 2);
  line += '"';
  line += text;
  line += '"';
  line += what;
  return line;
}

}  // namespace

std::string ServiceAddress::Text() const {
  if (kind == Kind::kUnix) return std::string(kUnix) + path;
  // ParseHostPort leaves a colon in host only when it came in brackets, so a colon here calls for
  // them again: host "::1" and port 5025 give "tcp:[::1]:5025", which parses back to the same
  // parts.
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(kTcp) + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool LooksLikeServiceAddress(std::string_view text) {
  return StartsWith(text, kUnix) || StartsWith(text, kTcp);
}

std::optional<ServiceAddress> ParseHostPort(std::string_view text, std::string* why) {
  ServiceAddress address;
  address.kind = ServiceAddress::Kind::kTcp;
  std::string_view port;
  if (StartsWith(text, "[")) {
    const size_t close = text.find(']');
    // The length is tested before the character after the bracket is read. "[::1]" is refused
    // here, while "[::1]:" goes on and fails below on its empty port.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *why = Mistake(text, ": an IPv6 address is written [ADDRESS]:PORT");
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      *why = Mistake(text, ": give HOST:PORT");
      return std::nullopt;
    }
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // The cut was made at the last colon, so "::1:80" leaves "::1" as the host; a colon still in
    // it means an IPv6 address without brackets.
    if (address.host.find(':') != std::string::npos) {
      *why = Mistake(text, ": an IPv6 address is written [ADDRESS]:PORT");
      return std::nullopt;
    }
  }
  // std::stoul would take a sign or leading spaces and throws on overflow; with one to five digits
  // alone it can do neither. Other text becomes 0, which the range test refuses, as it does
  // "70000".
  const bool digits =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const unsigned long number = digits ? std::stoul(std::string(port)) : 0;
  if (address.host.empty() || number == 0 || number > 65535) {
    *why = Mistake(text, ": give HOST:PORT, the port 1 to 65535");
    return std::nullopt;
  }
  address.port = static_cast<uint16_t>(number);
  return address;
}

std::optional<ServiceAddress> ParseServiceAddress(std::string_view text, std::string* why) {
  if (StartsWith(text, kUnix)) {
    ServiceAddress address;
    address.path = std::string(text.substr(kUnix.size()));
    if (address.path.empty() || address.path[0] != '/') {
      *why = Mistake(text, ": a Unix socket is named by its absolute path");
      return std::nullopt;
    }
    if (address.path.size() > kMaxUnixPath) {
      *why = Mistake(text, ": a Unix socket's path is at most ") + std::to_string(kMaxUnixPath) +
             " bytes";
      return std::nullopt;
    }
    return address;
  }
  if (StartsWith(text, kTcp)) return ParseHostPort(text.substr(kTcp.size()), why);
  *why = Mistake(text, ": a service is \"unix:PATH\" or \"tcp:HOST:PORT\"");
  return std::nullopt;
}

}  // namespace orvalis::paths
