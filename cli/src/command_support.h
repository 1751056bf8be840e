// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What every subcommand of orvalis-cli shares: the route to the libraries,
// failure and usage reports, the lab-only refusal and the progress line.

#ifndef CLI_SRC_COMMAND_SUPPORT_H_
#define CLI_SRC_COMMAND_SUPPORT_H_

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

#include "cli/src/commands.h"
#include "cli/src/parallel_units.h"
#include "client/unit_api.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace orvalis::cli {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The one route to the libraries (stateless: the searches' two threads
// share it).
client::LibraryUnitApi& Library();

std::string Message(uint32_t code);

// "orvalis-cli: <what>: 0x100D Client: Can't connect to remote host."
int Failed(const std::string& what, uint32_t code);

int Usage(const std::string& why);

std::string Text(const char* field, size_t size);

bool IsLoopback(const std::string& address);

// A lab-only build sends beyond loopback only from a network that has no
// way out of this machine (the lab's namespaces); elsewhere the command is
// refused with the reason. Any other build goes wherever it is told.
bool MayReach(const std::string& address, const std::string& what);

// A progress line on stderr while a window runs, only on a terminal. Ctrl-C,
// SIGTERM or SIGHUP meanwhile clear the line before the program ends as the
// signal ends it.
class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  // Async-signal-safe: write, signal and raise alone. The signal, blocked
  // while this runs, ends the program as soon as it returns.
  static void ClearAndEnd(int signal);
  // The line's thread: redrawn every 100 ms until done_.
  void Run() EXCLUDES(mutex_);

  std::string what_;
  lxi_common::Mutex mutex_;
  lxi_common::CondVar wake_;
  bool done_ GUARDED_BY(mutex_) = false;
  struct sigaction old_[std::size(kSignals)]{};
  std::thread thread_;
};

}  // namespace orvalis::cli

#endif  // CLI_SRC_COMMAND_SUPPORT_H_
