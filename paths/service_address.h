// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Where a station service listens, as rack files and programs write it:
// "unix:/run/orvalis/bench.sock" (a Unix domain socket, by its absolute
// path) or "tcp:HOST:PORT" (HOST a dotted IPv4 address, a bracketed IPv6
// one or a host name).
//
// Thread safety: pure functions.
#ifndef PATHS_SERVICE_ADDRESS_H_
#define PATHS_SERVICE_ADDRESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::paths {

struct ServiceAddress {
  enum class Kind { kUnix, kTcp };
  Kind kind = Kind::kUnix;
  std::string path;   // kUnix
  std::string host;   // kTcp, without brackets
  uint16_t port = 0;  // kTcp
  // The address as written: "unix:PATH" or "tcp:HOST:PORT".
  std::string Text() const;
};

// Whether text names a service rather than a rack file: it starts with
// "unix:" or "tcp:".
bool LooksLikeServiceAddress(std::string_view text);

// The address, or nullopt with what is wrong in *why.
std::optional<ServiceAddress> ParseServiceAddress(std::string_view text, std::string* why);

// "HOST:PORT" alone, as sarnad's --listen takes it.
std::optional<ServiceAddress> ParseHostPort(std::string_view text, std::string* why);

}  // namespace orvalis::paths

#endif  // PATHS_SERVICE_ADDRESS_H_
