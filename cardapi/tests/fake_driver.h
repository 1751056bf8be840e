// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A recording stand-in for the local card driver, built as libmorvex.so in
// a folder of its own. Every MRV_ function records its name and arguments
// and returns the result the test chose; it writes no output. Tests reach
// the record through the handle of the already loaded library.
#ifndef KORVA_TESTS_FAKE_DRIVER_H_
#define KORVA_TESTS_FAKE_DRIVER_H_

#include <cstdint>
#include <cstring>

struct FakeArg {
  char kind;      // 'n' 32-bit integer, 'f' float, 'd' double, 'p' pointer
  uint64_t bits;  // the integer, the pointer, or the value's bytes
};

struct FakeCall {
  char name[40];
  int argc;
  FakeArg args[12];
};

// How each kind of argument is recorded.
inline FakeArg FakeInt(uint32_t v) { return {'n', v}; }
inline FakeArg FakeFloat(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {'f', bits};
}
inline FakeArg FakeDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {'d', bits};
}
inline FakeArg FakePointer(const void* p) { return {'p', reinterpret_cast<uintptr_t>(p)}; }

extern "C" {
// Forgets the recorded calls; later calls return result.
using FakeResetFn = void (*)(uint32_t result);
using FakeCallCountFn = int (*)();
using FakeCallFn = const FakeCall* (*)(int index);
}

#endif  // KORVA_TESTS_FAKE_DRIVER_H_
