// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Mutex: a plain mutex that the lock analysis can name, and MutexHold, its
// hold for one scope. Neither is re-entrant.
#ifndef LXI_MUTEX_H_
#define LXI_MUTEX_H_

#include <mutex>

#include "common/thread_annotations.h"

namespace tavren {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexHold {
 public:
  explicit MutexHold(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexHold() RELEASE() { mutex_.Unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tavren

#endif  // LXI_MUTEX_H_
