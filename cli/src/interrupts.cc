// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/interrupts.h"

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

#include "cli/src/command_support.h"

namespace orvalis::cli {

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Sleeps up to `ms`, waking early on an interrupt.
void Wait(int64_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (interrupted == 0 && Clock::now() < end) {
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
  }
}

}  // namespace orvalis::cli
