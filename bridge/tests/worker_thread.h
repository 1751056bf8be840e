// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// WorkerThread: one thread that runs the steps it is handed, one at a time,
// each to its end before Run returns. A test interleaves the steps of two
// workers in a fixed order, so that what each thread keeps for itself (its
// last errors, its session holds) can be checked step by step without
// relying on timing.
#ifndef TAVREN_TESTS_WORKER_THREAD_H_
#define TAVREN_TESTS_WORKER_THREAD_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tavren::testing {

class WorkerThread {
 public:
  WorkerThread() : thread_([this] { Loop(); }) {}
  ~WorkerThread() {
    Run({});
    thread_.join();
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs step on the worker's thread and waits for it; an empty step ends
  // the thread.
  void Run(std::function<void()> step) {
    std::unique_lock lock(mutex_);
    step_ = std::move(step);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void Loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return pending_; });
      std::function<void()> step = std::move(step_);
      const bool last = !step;
      lock.unlock();
      if (step) step();
      lock.lock();
      pending_ = false;
      changed_.notify_all();
      if (last) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> step_;
  bool pending_ = false;
  std::thread thread_;
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_WORKER_THREAD_H_
