// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <dlfcn.h>

#include "common/dynamic_library.h"

namespace lxi_common {

void* OpenLibrary(const char* file_name) { return dlopen(file_name, RTLD_NOW | RTLD_LOCAL); }

void* LibraryFunction(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace lxi_common
