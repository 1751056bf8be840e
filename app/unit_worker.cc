// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/unit_worker.h"

#include <deque>
#include <utility>

namespace orvalis {

UnitWorker::UnitWorker(Job last) : last_(std::move(last)), thread_([this] { Run(); }) {}

UnitWorker::~UnitWorker() {
  queue_.Stop([](std::deque<Job>& jobs) { jobs.clear(); });
  // A std::thread still joinable when destroyed would end the program.
  thread_.join();
}

void UnitWorker::Run() {
  while (std::optional<Job> job = queue_.Next()) (*job)();
  // Empty by default, and calling an empty std::function throws.
  if (last_) last_();
}

}  // namespace orvalis
