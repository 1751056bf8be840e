/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * Read before every source of the Windows tree (cmake/Windows.cmake): the
 * POSIX names the shared code uses that the C run-time of mingw-w64 spells
 * otherwise, or not at all.
 */
#ifndef ORVALIS_WINDOWS_POSIX_COMPAT_H_
#define ORVALIS_WINDOWS_POSIX_COMPAT_H_

#include <fcntl.h>
#include <stdlib.h>

/* Descriptors opened by the program are not inherited by programs it starts. */
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

static inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != 0) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

#endif /* ORVALIS_WINDOWS_POSIX_COMPAT_H_ */
