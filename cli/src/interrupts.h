// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Ctrl-C, SIGTERM and SIGHUP for the long-running subcommands (cycle, lock).

#ifndef CLI_SRC_INTERRUPTS_H_
#define CLI_SRC_INTERRUPTS_H_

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

namespace orvalis::cli {

// Set by the signals while an InterruptGuard lives.
extern volatile std::sig_atomic_t interrupted;
void OnInterrupt(int);

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) end a long-running
// command between two steps, so that it can clear and close what it opened.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &old_[i]);
  }
  ~InterruptGuard() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[std::size(kSignals)]{};
};

// Sleeps up to `ms`, waking early on an interrupt.
void Wait(int64_t ms);

}  // namespace orvalis::cli

#endif  // CLI_SRC_INTERRUPTS_H_
