// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The two locks the bridge's concurrency rests on. Both are re-entrant for
// the thread that holds them, and both are fair: a thread that waits is let
// in before any thread that asks after it, so no caller is passed over
// while others come and go.
//
// SessionLock: one per session, held for one call on that session (or for
// a caller's sequence of calls, through TAVREN_LockSession).
//
// LibraryGate: a shared/exclusive lock over the whole library. Every export
// holds it shared while it runs, so exports on different sessions run side
// by side; TAVREN_Lock holds it exclusively across calls, which keeps every
// other thread's calls out. The thread holding it exclusively may take it
// shared as well (its own calls run as usual), and a thread holding it
// shared may take it exclusively once the other shared holders are gone.
//
// Thread safety: every member may be called from any thread.
#ifndef TAVREN_CORE_FAIR_LOCKS_H_
#define TAVREN_CORE_FAIR_LOCKS_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/thread_annotations.h"

namespace tavren {

class CAPABILITY("session lock") SessionLock {
 public:
  SessionLock() = default;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  void Lock() ACQUIRE();
  void Unlock() RELEASE();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;  // the ticket the next waiter draws
  uint64_t serving_ = 0;      // the ticket whose turn it is
  std::thread::id owner_;
  uint32_t depth_ = 0;
  uint32_t waiting_ = 0;  // threads waiting for their turn
};

// Holds a SessionLock for one scope.
class SCOPED_CAPABILITY SessionLockHold {
 public:
  explicit SessionLockHold(SessionLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~SessionLockHold() RELEASE() { lock_.Unlock(); }
  SessionLockHold(const SessionLockHold&) = delete;
  SessionLockHold& operator=(const SessionLockHold&) = delete;

 private:
  SessionLock& lock_;
};

class CAPABILITY("library gate") LibraryGate {
 public:
  LibraryGate() = default;
  LibraryGate(const LibraryGate&) = delete;
  LibraryGate& operator=(const LibraryGate&) = delete;

  void LockShared() ACQUIRE_SHARED();
  void UnlockShared() RELEASE_SHARED();

  void Lock() ACQUIRE();
  // Releases one exclusive hold of the calling thread; returns false (and
  // releases nothing) on a thread that holds none, so an unbalanced release
  // never frees a hold that another thread owns.
  bool Unlock() RELEASE();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;  // exclusive holds asked for so far
  uint64_t serving_ = 0;      // exclusive holds finished (or in progress: owner_ set)
  std::thread::id owner_;     // the exclusive holder
  uint32_t depth_ = 0;        // its holds
  uint32_t readers_ = 0;      // threads holding the gate shared, the exclusive holder left out
  uint32_t waiting_ = 0;      // threads waiting for their turn
};

}  // namespace tavren

#endif  // TAVREN_CORE_FAIR_LOCKS_H_
