// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "common/loaded_library.h"

#include <dlfcn.h>

namespace tavren {

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedLibrary::Load(const char* file_name) {
  if (!tried_) {
    tried_ = true;
    handle_ = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  }
  return handle_ != nullptr;
}

}  // namespace tavren
