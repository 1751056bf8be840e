// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <windows.h>

#include "common/dynamic_library.h"

namespace lxi_common {

void* OpenLibrary(const char* file_name) {
  // No error box when the file is missing or broken: the caller reports it.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryA(file_name);
  SetErrorMode(previous);
  return reinterpret_cast<void*>(module);
}

void* LibraryFunction(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace lxi_common
