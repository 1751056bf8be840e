// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The recording driver's exports: every function of the driver's list
// (morvex_functions.def), plus three names the card library must never
// bind.
#include "cardapi/tests/fake_driver.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "morvex.h"

namespace {

// Guards the two variables below, which are the whole state behind the exports. A test picks a
// result with korva_fake_Reset, the MRV_ functions then pass their arguments to Record, which
// appends one entry and hands that result back, and korva_fake_CallCount and korva_fake_Call read
// the entries. Card calls may come from several threads, so each of these paths takes the mutex
// for itself.
std::mutex mutex;
// Entries stand in the order in which the calls took the mutex, counted from the last reset.
std::vector<FakeCall> calls;  // guarded by mutex
// Stays in force for every driver function until the next reset; without one, calls answer 0.
uint32_t result = 0;          // guarded by mutex

// The overload picks the recorded kind from the parameter's declared type. Template deduction does
// not promote float to double, so the two stay apart as 'f' and 'd'. A plain int would match none
// of these exactly and be ambiguous, so arguments must be uint32_t, float, double or an object
// pointer.
FakeArg Arg(uint32_t v) { return FakeInt(v); }
FakeArg Arg(float v) { return FakeFloat(v); }
FakeArg Arg(double v) { return FakeDouble(v); }
// Takes every object pointer, whatever it points to. Only the address is kept, so a test can
// compare it with the one it passed but learns nothing of the contents.
FakeArg Arg(const void* p) { return FakePointer(p); }

// Common body of all MRV_ functions. The fold runs left to right, so args[0] is the first
// parameter and argc ends as their number. A function may pass at most 12 arguments, the length of
// FakeCall::args.
template <class... A>
uint32_t Record(const char* name, A... args) {
  // Zeroing starts argc at 0 and also ends the name, since strncpy below fills at most 39 of its
  // 40 bytes.
  FakeCall call{};
  std::strncpy(call.name, name, sizeof call.name - 1);
  ((call.args[call.argc++] = Arg(args)), ...);
  // The entry is built before the lock is taken. Appending it and reading the result under one
  // hold means that a reset comes wholly before or wholly after the call.
  std::lock_guard lock(mutex);
  calls.push_back(call);
  return result;
}

}  // namespace

extern "C" {

// Clears and sets under one hold, so no call is recorded in the emptied list while still answering
// the old result. Pointers got from korva_fake_Call end here.
MRV_API void korva_fake_Reset(uint32_t next_result) {
  std::lock_guard lock(mutex);
  calls.clear();
  result = next_result;
}
MRV_API int korva_fake_CallCount() {
  std::lock_guard lock(mutex);
  return static_cast<int>(calls.size());
}
// Gives null outside the record: with two calls, 0 and 1 are valid, -1 and 2 are not. The pointer
// leads into the vector, so read it before the next driver call or reset, either of which may
// invalidate it.
MRV_API const FakeCall* korva_fake_Call(int index) {
  std::lock_guard lock(mutex);
  return index >= 0 && index < static_cast<int>(calls.size()) ? &calls[index] : nullptr;
}

// Functions named after the card functions that never bind a driver
// function (NeverBound in the card table): exported here so a test can show
// that their presence changes nothing.
MRV_API uint32_t MRV_CardOpsCount(uint32_t card, uint32_t* count) {
  return Record(__func__, card, count);
}
MRV_API uint32_t MRV_ViewMaskCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                                        uint32_t* state) {
  return Record(__func__, card, sub, row, column, state);
}
MRV_API uint32_t MRV_SetCalPoint(uint32_t card, uint32_t sub, uint32_t index) {
  return Record(__func__, card, sub, index);
}
// Every function of the driver's list, recording its name and arguments.
#define MORVEX_FUNCTION(name, parameters, arguments) \
  uint32_t MRV_##name parameters { return Record("MRV_" #name FAKE_ARGUMENTS arguments); }
#define FAKE_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
#include "morvex_functions.def"
#undef FAKE_ARGUMENTS
#undef MORVEX_FUNCTION

}  // extern "C"
