// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Libraries loaded at run time, by file name through the system's search
// (dlopen on POSIX, LoadLibrary on Windows): the card library's local
// driver, the DNS-SD service's library on Windows.
#ifndef LXI_DYNAMIC_LIBRARY_H_
#define LXI_DYNAMIC_LIBRARY_H_

namespace lxi_common {

// The loaded library, or nullptr when it cannot be loaded.
void* OpenLibrary(const char* file_name);
// The address of a function the library exports, or nullptr.
void* LibraryFunction(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace lxi_common

#endif  // LXI_DYNAMIC_LIBRARY_H_
