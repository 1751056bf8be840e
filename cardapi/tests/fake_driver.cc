// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The recording driver's exports: one line per driver function of
// morvex.h, plus three names the card library must never bind.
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

// Names of card functions whose slots are never bound: exported here so a
// test can show that their presence changes nothing.
MRV_API uint32_t MRV_CardOpsCount(uint32_t card, uint32_t* count) {
  // __func__ is expanded here and not in Record, so the entry carries the export's own name. If
  // this function were bound, KORVA_CardOpsCount would answer the chosen result and not the 0x2002
  // that frame_test expects.
  return Record(__func__, card, count);
}
MRV_API uint32_t MRV_ViewMaskCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                                        uint32_t* state) {
  return Record(__func__, card, sub, row, column, state);
}
MRV_API uint32_t MRV_SetCalPoint(uint32_t card, uint32_t sub, uint32_t index) {
  return Record(__func__, card, sub, index);
}
// With no arguments the fold does nothing: argc stays 0 and the name is all there is to check.
uint32_t MRV_CloseCards(void) { return Record(__func__); }
uint32_t MRV_CloseSpecifiedCard(uint32_t card) { return Record(__func__, card); }
uint32_t MRV_OpenCards(void) { return Record(__func__); }
uint32_t MRV_OpenSpecifiedCard(uint32_t bus, uint32_t slot, uint32_t* card) {
  return Record(__func__, bus, slot, card);
}
// The buffer is left as the caller filled it, so a test that expects text after a local call must
// not look for it here.
uint32_t MRV_CardId(uint32_t card, char* text) { return Record(__func__, card, text); }
uint32_t MRV_CardLoc(uint32_t card, uint32_t* bus, uint32_t* slot) {
  return Record(__func__, card, bus, slot);
}
uint32_t MRV_ClosureLimit(uint32_t card, uint32_t sub, uint32_t* limit) {
  return Record(__func__, card, sub, limit);
}
uint32_t MRV_CountFreeCards(uint32_t* count) { return Record(__func__, count); }
uint32_t MRV_Diagnostic(uint32_t card, char* text) { return Record(__func__, card, text); }
uint32_t MRV_EnumerateSubs(uint32_t card, uint32_t* inputSubs, uint32_t* outputSubs) {
  return Record(__func__, card, inputSubs, outputSubs);
}
uint32_t MRV_FindFreeCards(uint32_t count, uint32_t* buses, uint32_t* slots) {
  return Record(__func__, count, buses, slots);
}
uint32_t MRV_SettleTime(uint32_t card, uint32_t sub, uint32_t* time) {
  return Record(__func__, card, sub, time);
}
// The chosen result also serves where the return is a value and not a code: after a reset with 42
// this answers 42.
uint32_t MRV_Status(uint32_t card) { return Record(__func__, card); }
uint32_t MRV_SubAttribute(uint32_t card, uint32_t sub, uint32_t output, uint32_t attribute,
                          uint32_t* value) {
  return Record(__func__, card, sub, output, attribute, value);
}
uint32_t MRV_SubInfo(uint32_t card, uint32_t sub, uint32_t output, uint32_t* type, uint32_t* rows,
                     uint32_t* columns) {
  return Record(__func__, card, sub, output, type, rows, columns);
}
uint32_t MRV_SubStatus(uint32_t card, uint32_t sub) { return Record(__func__, card, sub); }
uint32_t MRV_SubType(uint32_t card, uint32_t sub, uint32_t output, char* text) {
  return Record(__func__, card, sub, output, text);
}
uint32_t MRV_Version(void) { return Record(__func__); }
uint32_t MRV_ClearAll(void) { return Record(__func__); }
uint32_t MRV_ClearCard(uint32_t card) { return Record(__func__, card); }
uint32_t MRV_ClearSub(uint32_t card, uint32_t sub) { return Record(__func__, card, sub); }
// Arguments are not checked for range. In frame_test bit 99 yields 5 only because the reset chose
// 5.
uint32_t MRV_OpBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t action) {
  return Record(__func__, card, sub, bit, action);
}
uint32_t MRV_ViewBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state) {
  return Record(__func__, card, sub, bit, state);
}
uint32_t MRV_ViewSub(uint32_t card, uint32_t sub, uint32_t* data) {
  return Record(__func__, card, sub, data);
}
uint32_t MRV_WriteSub(uint32_t card, uint32_t sub, const uint32_t* data) {
  return Record(__func__, card, sub, data);
}
// Same parameters as MRV_ViewBit, so only the recorded name shows which of the two was called.
uint32_t MRV_ReadBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state) {
  return Record(__func__, card, sub, bit, state);
}
uint32_t MRV_ReadSub(uint32_t card, uint32_t sub, uint32_t* data) {
  return Record(__func__, card, sub, data);
}
uint32_t MRV_ClearMask(uint32_t card, uint32_t sub) { return Record(__func__, card, sub); }
uint32_t MRV_MaskBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t action) {
  return Record(__func__, card, sub, bit, action);
}
uint32_t MRV_MaskCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                            uint32_t action) {
  return Record(__func__, card, sub, row, column, action);
}
uint32_t MRV_OpCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                          uint32_t action) {
  return Record(__func__, card, sub, row, column, action);
}
// Eight arguments, the state pointer last in args[7].
uint32_t MRV_OpSwitch(uint32_t card, uint32_t sub, uint32_t function, uint32_t segment,
                      uint32_t switchNumber, uint32_t subswitch, uint32_t action, uint32_t* state) {
  return Record(__func__, card, sub, function, segment, switchNumber, subswitch, action, state);
}
uint32_t MRV_ViewCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                            uint32_t* state) {
  return Record(__func__, card, sub, row, column, state);
}
uint32_t MRV_ViewMask(uint32_t card, uint32_t sub, uint32_t* data) {
  return Record(__func__, card, sub, data);
}
uint32_t MRV_ViewMaskBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state) {
  return Record(__func__, card, sub, bit, state);
}
uint32_t MRV_WriteMask(uint32_t card, uint32_t sub, const uint32_t* data) {
  return Record(__func__, card, sub, data);
}
uint32_t MRV_ReadCal(uint32_t card, uint32_t sub, uint32_t index, uint32_t* data) {
  return Record(__func__, card, sub, index, data);
}
uint32_t MRV_WriteCal(uint32_t card, uint32_t sub, uint32_t index, uint32_t data) {
  return Record(__func__, card, sub, index, data);
}
// The values are not read, whatever count says; args[5] holds just the array's address.
uint32_t MRV_WriteCalFP(uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                        uint32_t count, const double* values) {
  return Record(__func__, card, sub, store, offset, count, values);
}
uint32_t MRV_ReadCalFP(uint32_t card, uint32_t sub, uint32_t store, uint32_t offset, uint32_t count,
                       double* values) {
  return Record(__func__, card, sub, store, offset, count, values);
}
uint32_t MRV_WriteCalDate(uint32_t card, uint32_t sub, uint32_t store, uint32_t date) {
  return Record(__func__, card, sub, store, date);
}
uint32_t MRV_ReadCalDate(uint32_t card, uint32_t sub, uint32_t store, uint32_t* date1,
                         uint32_t* date2, uint32_t* date3) {
  return Record(__func__, card, sub, store, date1, date2, date3);
}
// A pointer to float is recorded as 'p', not 'f'.
uint32_t MRV_AttenGetAttenuation(uint32_t card, uint32_t sub, float* attenuation) {
  return Record(__func__, card, sub, attenuation);
}
uint32_t MRV_AttenInfo(uint32_t card, uint32_t sub, uint32_t* type, uint32_t* steps,
                       float* stepSize) {
  return Record(__func__, card, sub, type, steps, stepSize);
}
uint32_t MRV_AttenPadValue(uint32_t card, uint32_t sub, uint32_t pad, float* attenuation) {
  return Record(__func__, card, sub, pad, attenuation);
}
// Recorded by its bytes: 1.5f becomes kind 'f' with bits 0x3FC00000.
uint32_t MRV_AttenSetAttenuation(uint32_t card, uint32_t sub, float attenuation) {
  return Record(__func__, card, sub, attenuation);
}
uint32_t MRV_AttenType(uint32_t card, uint32_t sub, char* text) {
  return Record(__func__, card, sub, text);
}
uint32_t MRV_PsuEnable(uint32_t card, uint32_t sub, uint32_t state) {
  return Record(__func__, card, sub, state);
}
uint32_t MRV_PsuGetVoltage(uint32_t card, uint32_t sub, double* voltage) {
  return Record(__func__, card, sub, voltage);
}
uint32_t MRV_PsuInfo(uint32_t card, uint32_t sub, uint32_t* type, double* voltage, double* current,
                     uint32_t* precision, uint32_t* capabilities) {
  return Record(__func__, card, sub, type, voltage, current, precision, capabilities);
}
// A double keeps all 64 bits: 5.0 becomes kind 'd' with bits 0x4014000000000000.
uint32_t MRV_PsuSetVoltage(uint32_t card, uint32_t sub, double voltage) {
  return Record(__func__, card, sub, voltage);
}
uint32_t MRV_PsuType(uint32_t card, uint32_t sub, char* text) {
  return Record(__func__, card, sub, text);
}
uint32_t MRV_SetMode(uint32_t mode) { return Record(__func__, mode); }
uint32_t MRV_ResSetResistance(uint32_t card, uint32_t sub, uint32_t mode, double resistance) {
  return Record(__func__, card, sub, mode, resistance);
}
uint32_t MRV_ResGetResistance(uint32_t card, uint32_t sub, double* resistance) {
  return Record(__func__, card, sub, resistance);
}
// The longest list here, ten arguments of the twelve that fit. The seven double pointers look
// alike in the record, so only their positions, args[2] to args[8], tell them apart.
uint32_t MRV_ResInfo(uint32_t card, uint32_t sub, double* minimum, double* maximum,
                     double* reference, double* precisionPercent, double* precisionDelta,
                     double* internal1, double* internal2, uint32_t* capabilities) {
  return Record(__func__, card, sub, minimum, maximum, reference, precisionPercent, precisionDelta,
                internal1, internal2, capabilities);
}

}  // extern "C"
