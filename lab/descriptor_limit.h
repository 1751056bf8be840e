// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// For tests that hold many descriptors at once (hundreds of units or
// clients in one process): the process's own soft limit raised to what the
// test needs, so that its outcome does not hang on the limit the machine
// starts it with. Where the hard limit is lower, the reason to skip.
//
// Thread safety: changes a process-wide limit; call before the test starts
// its threads.
#ifndef LAB_DESCRIPTOR_LIMIT_H_
#define LAB_DESCRIPTOR_LIMIT_H_

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace lxi_lab {

// Whether this build carries a sanitizer. Their runtimes need descriptors
// of their own at any moment (UBSan tests whether memory can be read
// through a pipe when it checks a pointer's dynamic type), so a test that
// takes every descriptor away from a process is left to the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr char kSanitizedSkip[] =
    "a sanitizer's runtime needs descriptors of its own: checked in the plain build";

// Raises the soft RLIMIT_NOFILE to at least `needed` (never lowers it).
// False, with `why` saying what the test needs and what the machine gives,
// when the hard limit is below `needed`.
inline bool RaiseDescriptorLimit(uint64_t needed, std::string* why) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *why = "cannot read the descriptor limit";
    return false;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    *why = "needs " + std::to_string(needed) + " descriptors and the hard limit is " +
           std::to_string(limit.rlim_max) + " (ulimit -Hn)";
    return false;
  }
  limit.rlim_cur = static_cast<rlim_t>(needed);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *why = "cannot raise the descriptor limit to " + std::to_string(needed);
    return false;
  }
  return true;
}

// The soft limit under which exactly `free` descriptor numbers are unused:
// the process can then open `free` more, and no more.
inline rlim_t LimitLeavingFree(int free) {
  std::set<int> open;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd != dirfd(dir)) open.insert(fd);
    }
    closedir(dir);
  }
  int limit = 0;
  for (; free > 0 || open.count(limit) != 0; ++limit) {
    if (open.count(limit) == 0) --free;
  }
  return static_cast<rlim_t>(limit);
}

// Lowers the soft limit so that the process can open `free` more
// descriptors; the old limit goes to `*before`, for setrlimit to put back.
inline bool LeaveFreeDescriptors(int free, rlimit* before) {
  if (getrlimit(RLIMIT_NOFILE, before) != 0) return false;
  rlimit lowered = *before;
  lowered.rlim_cur = LimitLeavingFree(free);
  return setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

}  // namespace lxi_lab

#endif  // LAB_DESCRIPTOR_LIMIT_H_
