/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * writev over the C run-time's _write, for the bridge's trace writer in the
 * Windows tree. The parts are written one after the other: a line may be cut
 * into by another writer of the same descriptor between two parts.
 */
#ifndef ORVALIS_WINDOWS_SYS_UIO_H_
#define ORVALIS_WINDOWS_SYS_UIO_H_

#include <io.h>
#include <stddef.h>
#include <sys/types.h>

struct iovec {
  void* iov_base;
  size_t iov_len;
};

static inline ssize_t writev(int fd, const struct iovec* parts, int count) {
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int n = _write(fd, parts[i].iov_base, (unsigned)parts[i].iov_len);
    if (n < 0) return total > 0 ? total : -1;
    total += n;
    if ((size_t)n < parts[i].iov_len) break;
  }
  return total;
}

#endif /* ORVALIS_WINDOWS_SYS_UIO_H_ */
