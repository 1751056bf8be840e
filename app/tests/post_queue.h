// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The window's thread as a test plays it: what workers post (a Post of
// PanelController or FinderWork) waits in a queue until the test's thread
// runs it. Thread-safe.
#ifndef APP_TESTS_POST_QUEUE_H_
#define APP_TESTS_POST_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvalis::testing {

class PostQueue {
 public:
  std::function<void(std::function<void()>)> Post() {
    return [this](std::function<void()> call) {
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(call));
      }
      arrived_.notify_all();
    };
  }
  // Runs what was posted until `done` holds (false after 5 s).
  bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, end, [&] { return !queue_.empty(); })) return false;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
    return true;
  }
  // Runs what is posted for `time`, whatever it is.
  void RunFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, end, [&] { return !queue_.empty(); })) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }
  // Runs what is posted now, and nothing that comes later.
  void RunPosted() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(queue_);
    }
    for (std::function<void()>& call : now) call();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace orvalis::testing

#endif  // APP_TESTS_POST_QUEUE_H_
