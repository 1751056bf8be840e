// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "common/loaded_library.h"

#include "common/dynamic_library.h"

namespace lxi_common {

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) lxi_common::CloseLibrary(handle_);
}

bool LoadedLibrary::Load(const char* file_name) {
  // A failed attempt counts too: later calls return false without trying again, even when given
  // another file_name.
  if (!tried_) {
    tried_ = true;
    handle_ = lxi_common::OpenLibrary(file_name);
  }
  return handle_ != nullptr;
}

}  // namespace lxi_common
