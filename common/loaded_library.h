// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// LoadedLibrary: a shared library loaded at run time by file name, unloaded
// when the object is destroyed. It holds no lock: the object that owns it
// loads it once, before any other thread can reach it.
#ifndef LXI_LOADED_LIBRARY_H_
#define LXI_LOADED_LIBRARY_H_

namespace lxi_common {

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Loads the library through the normal search path, once: later calls
  // return the first one's answer. A failure leaves the handle empty.
  bool Load(const char* file_name);
  // The handle for lxi_common::LibraryFunction; null when nothing is loaded.
  void* handle() const { return handle_; }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
  bool tried_ = false;
};

}  // namespace lxi_common

#endif  // LXI_LOADED_LIBRARY_H_
