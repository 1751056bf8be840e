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

Progress::Progress(std::string what) : what_(std::move(what)) {
  if (isatty(STDERR_FILENO) == 0) return;
  struct sigaction action {};
  action.sa_handler = ClearAndEnd;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &old_[i]);
  thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  {
    const lxi_common::MutexHold hold(mutex_);
    done_ = true;
  }
  wake_.SignalAll();
  thread_.join();
  (void)std::fprintf(stderr, "\r\033[K");
}

void Progress::ClearAndEnd(int signal) {
  static constexpr char kClear[] = "\r\033[K";
  (void)!write(STDERR_FILENO, kClear, sizeof kClear - 1);
  (void)std::signal(signal, SIG_DFL);
  (void)std::raise(signal);
}

void Progress::Run() {
  static constexpr char kSpin[] = "|/-\\";
  const auto start = Clock::now();
  const lxi_common::MutexHold hold(mutex_);
  for (int i = 0; !done_; ++i) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)std::fprintf(stderr, "\r%c %s %.1f s", kSpin[i % 4], what_.c_str(), seconds);
    (void)std::fflush(stderr);
    wake_.WaitFor(mutex_, std::chrono::milliseconds(100));
  }
}

}  // namespace orvalis::cli
