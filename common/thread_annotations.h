/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

// Clang's thread-safety attributes behind short macros, so that the rules
// "this field is guarded by that lock" and "the caller holds that lock" are
// checked by the compiler (-Wthread-safety) instead of written in comments.
// Other compilers see nothing.
#ifndef LXI_THREAD_ANNOTATIONS_H_
#define LXI_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define LXI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LXI_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) LXI_THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its own lifetime.
#define SCOPED_CAPABILITY LXI_THREAD_ANNOTATION(scoped_lockable)
// A field that may be touched only while the named lock is held.
#define GUARDED_BY(lock) LXI_THREAD_ANNOTATION(guarded_by(lock))
// A function that the caller must call with the named locks held.
#define REQUIRES(...) LXI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The same for a lock that the caller may hold shared.
#define REQUIRES_SHARED(...) LXI_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes the named locks (this object when none is named).
#define ACQUIRE(...) LXI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) LXI_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// A function that releases the named locks (this object when none is named).
#define RELEASE(...) LXI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) LXI_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that must not be called with the named locks held.
#define EXCLUDES(...) LXI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that the checker does not follow; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS LXI_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // LXI_THREAD_ANNOTATIONS_H_
