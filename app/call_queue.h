// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The queue of a worker thread of the finder: calls asked from any thread,
// taken one at a time, in the order asked, by the one thread that carries
// them out (a front panel's card calls, the dialog's work on one unit).
// The owner of the thread decides what stopping drops: Stop edits the
// queue under its lock, and Next hands out what stayed, then nothing.
//
// Thread safety: every member may be called from any thread.
#ifndef APP_CALL_QUEUE_H_
#define APP_CALL_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvalis {

template <class Call>
class CallQueue {
 public:
  // Runs `edit(calls, stopping)` under the queue's lock and wakes the
  // thread that waits; returns what `edit` returns.
  template <class Edit>
  auto Locked(Edit edit) {
    struct Wake {
      std::condition_variable& wake;
      ~Wake() { wake.notify_all(); }
    } wake{wake_};
    std::lock_guard lock(mutex_);
    return edit(calls_, stopping_);
  }
  void Push(Call call) {
    Locked([&](std::deque<Call>& calls, bool) { calls.push_back(std::move(call)); });
  }
  // Waits for the next call; nullopt once stopping and nothing is queued.
  std::optional<Call> Next() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
    if (calls_.empty()) return std::nullopt;
    Call call = std::move(calls_.front());
    calls_.pop_front();
    return call;
  }
  // Waits at most `pause`, until stopping or `until(calls)` holds.
  template <class Until>
  void WaitFor(std::chrono::milliseconds pause, Until until) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, pause, [&] { return stopping_ || until(calls_); });
  }
  // From now on stopping; `edit(calls)` first takes out what is not to be
  // carried out. Returns what `edit` returns.
  template <class Edit>
  auto Stop(Edit edit) {
    return Locked([&](std::deque<Call>& calls, bool) {
      stopping_ = true;
      return edit(calls);
    });
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> calls_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
};

}  // namespace orvalis

#endif  // APP_CALL_QUEUE_H_
