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
// OutsideGate: while a thread waits on the network (or for a session whose
// call waits on the network), its shared holds stop counting, so that an
// exclusive Lock asked for meanwhile waits only for the short parts of
// other calls, never for a unit's reply, a search's window or a connect's
// time-out. When the wait ends the holds count again at once, without
// waiting for an exclusive holder: the call carries on to its end on its own
// session, which an exclusive holder would otherwise wait for in turn.
//
// SharedHold and GateHold hold a gate for one scope, SessionLockHold a
// session lock.
//
// Thread safety: every member may be called from any thread.
#ifndef LXI_FAIR_LOCKS_H_
#define LXI_FAIR_LOCKS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/thread_annotations.h"

namespace lxi_common {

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
  friend class OutsideGate;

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
  // Whether the calling thread holds the gate exclusively.
  bool HeldExclusively();

 private:
  // A suspended shared hold stops counting among the readers; resuming it
  // counts it again without waiting.
  void Suspend();
  void Resume();

  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;  // exclusive holds asked for so far
  uint64_t serving_ = 0;      // exclusive holds finished (or in progress: owner_ set)
  // The exclusive holder: written under mutex_, read without it only by a
  // thread asking whether it is the holder, which only it can make true.
  std::atomic<std::thread::id> owner_;
  uint32_t depth_ = 0;    // its holds
  uint32_t readers_ = 0;  // threads holding the gate shared, the exclusive holder left out
  uint32_t waiting_ = 0;  // threads waiting for their turn
};

// Holds a LibraryGate shared for one scope: what every export holds while
// it runs.
class SCOPED_CAPABILITY SharedHold {
 public:
  explicit SharedHold(LibraryGate& gate) ACQUIRE_SHARED(gate) : gate_(gate) { gate_.LockShared(); }
  ~SharedHold() RELEASE() { gate_.UnlockShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  LibraryGate& gate_;
};

// Holds a LibraryGate exclusively for one scope.
class SCOPED_CAPABILITY GateHold {
 public:
  explicit GateHold(LibraryGate& gate) ACQUIRE(gate) : gate_(gate) { gate_.Lock(); }
  ~GateHold() RELEASE() { gate_.Unlock(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  LibraryGate& gate_;
};

// Suspends the calling thread's shared holds of every gate for one scope:
// a network wait, or a wait for a session that such a wait may hold. Holds
// that the thread takes inside the scope count as usual. Cheap when the
// thread holds no gate.
class OutsideGate {
 public:
  OutsideGate();
  ~OutsideGate();
  OutsideGate(const OutsideGate&) = delete;
  OutsideGate& operator=(const OutsideGate&) = delete;
};

}  // namespace lxi_common

#endif  // LXI_FAIR_LOCKS_H_
