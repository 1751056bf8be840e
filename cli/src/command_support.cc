// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/command_support.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/src/parallel_units.h"
#include "client/private_network.h"

namespace orvalis::cli {

// The one route to the libraries (stateless: the searches' two threads
// share it).
client::LibraryUnitApi& Library() {
  static client::LibraryUnitApi api;
  return api;
}

std::string Message(uint32_t code) { return Library().CallMessage(code); }

// "orvalis-cli: <what>: 0x100D Client: Can't connect to remote host."
int Failed(const std::string& what, uint32_t code) {
  char hex[16] = {};
  (void)std::snprintf(hex, sizeof hex, "0x%04X", code);
  ReportError(what + ": " + hex + " " + Message(code), code);
  return kExitFailed;
}

int Usage(const std::string& why) {
  ReportError(why + " (see orvalis-cli --help)");
  return kExitUsage;
}

std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

bool IsLoopback(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// A lab-only build sends beyond loopback only from a network that has no
// way out of this machine (the lab's namespaces); elsewhere the command is
// refused with the reason. Any other build goes wherever it is told.
bool MayReach(const std::string& address, const std::string& what) {
  std::string why;
  if (IsLoopback(address) || client::MayReachNetwork(&why)) return true;
  ReportError(what + " refused: " + why +
              "; run it in the lab: scripts/lab run -- orvalis-cli ...");
  return false;
}

}  // namespace orvalis::cli
