// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "common/library_lock.h"

#include "common/dynamic_library.h"

namespace tavren {

// Passes Enter and Leave to a recursive mutex, both returning 0, and ties a loaded library's life
// to the object.
LibraryLock::~LibraryLock() {
  if (library_ != nullptr) lxi_common::CloseLibrary(library_);
}

int LibraryLock::Enter() {
  mutex_.lock();
  return 0;
}

int LibraryLock::Leave() {
  mutex_.unlock();
  return 0;
}

bool LibraryLock::LoadLibrary(const char* file_name) {
  // Once a library is loaded, later calls ignore file_name; after a failure the handle is still
  // null, so the next call tries again.
  if (library_ != nullptr) return library_loaded_;
  library_ = lxi_common::OpenLibrary(file_name);
  library_loaded_ = library_ != nullptr;
  return library_loaded_;
}

}  // namespace tavren
