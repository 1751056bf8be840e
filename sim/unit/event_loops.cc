// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The loops of a host, fitted to the descriptors and threads it can have.
#include "sim/unit/event_loops.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace sim {

std::optional<size_t> ParseLoopCount(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  size_t count = 0;
  const auto [stop, error] = std::from_chars(text, end, count);
  if (error != std::errc() || stop != end || count < 1 || count > kMaxLoops) return std::nullopt;
  return count;
}

size_t UsableCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    if (const int count = CPU_COUNT(&cpus); count > 0) return static_cast<size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

size_t DefaultLoopCount() {
  // Read while a host is made; nothing of the simulator sets variables.
  const char* variable = std::getenv(kLoopsVariable);  // NOLINT(concurrency-mt-unsafe)
  if (const std::optional<size_t> told = ParseLoopCount(variable)) return *told;
  return std::clamp<size_t>(UsableCpus(), 1, kDefaultMaxLoops);
}

uint64_t FreeDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  // The directory's own descriptor is counted too, and closed again.
  uint64_t open = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    // This stream is read by this thread alone.
    while (const dirent* entry = readdir(fds)) {  // NOLINT(concurrency-mt-unsafe)
      if (entry->d_name[0] != '.') ++open;
    }
    closedir(fds);
    open = open > 0 ? open - 1 : 0;
  } else {
    return 0;  // not even one descriptor for the directory
  }
  return limit.rlim_cur > open ? limit.rlim_cur - open : 0;
}

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

Loops::Loops() {
  try {
    Add();
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot make an event loop");
  }
}

Loops::~Loops() {
  StopAndJoin();
  guards_.clear();
  for (auto& loop : loops_) loop.reset();
}

void Loops::Add() {
  auto loop = std::make_unique<asio::io_context>(1);
  // The timer service asks for the loop's reactor, which makes its
  // descriptors now; they stay the loop's until it goes.
  { asio::steady_timer reactor_now(*loop); }
  guards_.push_back(asio::make_work_guard(*loop));
  loops_.push_back(std::move(loop));
}

size_t Loops::Grow(size_t count, uint64_t keep) {
  count = std::min(count, kMaxLoops);
  if (loops_.size() >= count) return loops_.size();
  const uint64_t free = FreeDescriptors();
  const uint64_t room = free > keep ? (free - keep) / kDescriptorsPerLoop : 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count - loops_.size(), room));
  for (size_t i = 0; i < wanted; ++i) {
    try {
      Add();
    } catch (const std::system_error&) {
      break;  // the descriptors went elsewhere meanwhile: the loops made will do
    }
  }
  return loops_.size();
}

size_t Loops::Start(const ThreadStarter& start) {
  for (size_t i = 0; i < loops_.size(); ++i) {
    try {
      threads_.push_back(start([&io = *loops_[i]] { io.run(); }));
    } catch (const std::system_error& e) {
      if (i == 0) throw std::system_error(e.code(), "cannot start a thread");
      // Nothing runs on these loops yet: they go whole, work guards first.
      while (loops_.size() > i) {
        guards_.pop_back();
        loops_.pop_back();
      }
      break;
    }
  }
  return loops_.size();
}

void Loops::StopAndJoin() {
  for (auto& loop : loops_) loop->stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace sim
