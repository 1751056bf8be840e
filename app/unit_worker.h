// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A thread of the finder's dialog that runs its work on one unit (or its
// searches) one job at a time, in the order asked, so that the window's
// thread never waits on the network. Each job hands what it found back to
// the window itself (FinderWork posts it).
//
// Thread safety: Ask may be called from any thread; the destructor from
// any thread but the worker's own.
#ifndef APP_UNIT_WORKER_H_
#define APP_UNIT_WORKER_H_

#include <cstddef>
#include <functional>
#include <thread>

#include "app/call_queue.h"

namespace orvalis {

class UnitWorker {
 public:
  using Job = std::function<void()>;

  // `last` runs on the worker's thread after its last job, when the
  // worker goes (a switch test leaves its card and session there).
  explicit UnitWorker(Job last = {});
  // Drops the jobs not started, waits for the one running (its calls are
  // bounded by their time-outs), runs `last` and joins the thread.
  ~UnitWorker();
  UnitWorker(const UnitWorker&) = delete;
  UnitWorker& operator=(const UnitWorker&) = delete;

  void Ask(Job job) { queue_.Push(std::move(job)); }

 private:
  void Run();

  Job last_;
  CallQueue<Job> queue_;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace orvalis

#endif  // APP_UNIT_WORKER_H_
