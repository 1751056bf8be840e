// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A gate for the calls of a unit under test, as against a unit slow to
// answer: while it is shut, a call that passes through it waits on its own
// thread until it is let go, answered (the call goes on) or unanswered (the
// caller gives the call up, as when its time-out passed). Thread-safe.
#ifndef APP_TESTS_CALL_GATE_H_
#define APP_TESTS_CALL_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvalis::testing {

class CallGate {
 public:
  void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  // Lets the waiting calls go; after an unanswered round the gate stays
  // shut for the calls that come next.
  void Release(bool answered) {
    {
      std::lock_guard lock(mutex_);
      answered_ = answered;
      ++round_;
      if (answered) shut_ = false;
    }
    changed_.notify_all();
  }
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Waits (at most 5 s) until `count` calls wait at the gate.
  bool AwaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ == count; });
  }
  // Waits while the gate is shut; false for a call let go unanswered.
  bool Pass() {
    std::unique_lock lock(mutex_);
    if (!shut_) return true;
    ++waiting_;
    changed_.notify_all();
    const int round = round_;
    changed_.wait(lock, [&] { return round_ != round; });
    --waiting_;
    return answered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shut_ = false;
  bool answered_ = true;
  int round_ = 0;
  int waiting_ = 0;
};

}  // namespace orvalis::testing

#endif  // APP_TESTS_CALL_GATE_H_
