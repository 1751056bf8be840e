/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

// LibraryLock: the recursive lock on which every library state object rests.
//
// Besides the lock, the object may own a library loaded at run time (the
// card library keeps its local driver here); destroying the object unloads
// it. Enter and Leave may be called again by the thread that holds the lock;
// every Enter must be matched by a Leave.
#ifndef LXI_LIBRARY_LOCK_H_
#define LXI_LIBRARY_LOCK_H_

#include <cstdint>
#include <mutex>

#include "common/thread_annotations.h"

namespace tavren {

class CAPABILITY("library lock") LibraryLock {
 public:
  explicit LibraryLock(const void* module) : module_(module) {}
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
  virtual ~LibraryLock();

  // Slot kept for derived classes; does nothing here.
  virtual void Reserved(int32_t /*unused*/) {}
  virtual int Enter() ACQUIRE();
  virtual int Leave() RELEASE();

  // Loads a library by file name through the normal search path. Returns
  // whether it loaded; a failure leaves the handle empty.
  bool LoadLibrary(const char* file_name);
  void* library() const { return library_; }
  bool library_loaded() const { return library_loaded_; }
  const void* module() const { return module_; }

 private:
  std::recursive_mutex mutex_;
  void* library_ = nullptr;
  bool library_loaded_ = false;
  const void* module_;
};

// Holds a LibraryLock for one scope.
class SCOPED_CAPABILITY ScopedEnter {
 public:
  explicit ScopedEnter(LibraryLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Enter(); }
  ~ScopedEnter() RELEASE() { lock_.Leave(); }
  ScopedEnter(const ScopedEnter&) = delete;
  ScopedEnter& operator=(const ScopedEnter&) = delete;

 private:
  LibraryLock& lock_;
};

}  // namespace tavren

#endif  // LXI_LIBRARY_LOCK_H_
