/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

// ThreadWord: a 32-bit word that each thread keeps for itself, as errno is.
// The libraries keep their last errors in such words, so that one thread's
// failure is never reported to another, nor cleared before its own thread
// reads it.
//
// A word is tied to the generation of the state object that owns it: on a
// thread that has not written it since that object was made it reads 0, so
// a reload of the library starts every thread from 0, as a fresh load does.
// Each Tag names one word.
#ifndef LXI_THREAD_WORD_H_
#define LXI_THREAD_WORD_H_

#include <cstdint>

namespace lxi_common {

template <typename Tag>
class ThreadWord {
 public:
  explicit ThreadWord(uint64_t generation) : generation_(generation) {}
  ThreadWord(const ThreadWord&) = delete;
  ThreadWord& operator=(const ThreadWord&) = delete;

  operator uint32_t() const {  // NOLINT(google-explicit-constructor): reads as the word
    return slot_.generation == generation_ ? slot_.value : 0;
  }
  ThreadWord& operator=(uint32_t value) {
    slot_ = {generation_, value};
    return *this;
  }

 private:
  struct Slot {
    uint64_t generation = 0;
    uint32_t value = 0;
  };
  static inline thread_local Slot slot_;
  const uint64_t generation_;
};

}  // namespace lxi_common

#endif  // LXI_THREAD_WORD_H_
