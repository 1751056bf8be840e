/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * The few POSIX calls orvalis-cli and the bridge's trace make beyond the
 * sockets, for the Windows tree only (this folder is on its include path
 * alone): terminal checks and writes through the C run-time's descriptors,
 * the thread id, and sigaction over signal(). Windows has no SIGHUP; the
 * console's Ctrl-Break (SIGBREAK) stands in for it.
 */
#ifndef ORVALIS_WINDOWS_UNISTD_H_
#define ORVALIS_WINDOWS_UNISTD_H_

#include <io.h>
#include <process.h>
#include <signal.h>
#include <windows.h>

#ifndef STDIN_FILENO
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif

#ifndef SIGHUP
#define SIGHUP SIGBREAK
#endif

#ifdef __cplusplus
extern "C++" {
inline long gettid() { return static_cast<long>(GetCurrentThreadId()); }
}
#endif

#ifndef SA_RESTART
#define SA_RESTART 0
typedef int sigset_t;
struct sigaction {
  void (*sa_handler)(int);
  sigset_t sa_mask;
  int sa_flags;
};
static inline int sigemptyset(sigset_t* set) {
  *set = 0;
  return 0;
}
/* The handler alone is kept: Windows's signal() has neither masks nor flags. */
static inline int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
  void (*previous)(int) = signal(sig, action != 0 ? action->sa_handler : SIG_DFL);
  if (previous == SIG_ERR) return -1;
  if (action == 0) signal(sig, previous);
  if (old != 0) {
    old->sa_handler = previous;
    old->sa_mask = 0;
    old->sa_flags = 0;
  }
  return 0;
}
#endif

#endif /* ORVALIS_WINDOWS_UNISTD_H_ */
