// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulated local card driver: libmorvex.so built on the unit
// simulator's card model, so that the cards of a local-system session
// behave exactly like those of a simulated unit. Each export, one per
// function of the driver's list (morvex_functions.def), calls the model's
// method of the same name for the one local client.
//
// The driver interface passes bare text and array buffers. Texts get the
// model's longest text plus its terminator; the arrays of the whole-sub-unit
// functions get exactly the sub-unit's words, as a real driver would assume.
//
// A test and demo fixture: built, never installed.
#include "morvex.h"
#include "sim/cards/card_model.h"

namespace {

// Forwards each exported C call to one card model that lives as long as the process. Along the way
// it adds the client number below and, where the C signature carries no length, the buffer size
// the model asks for. The caller's pointers go through as they arrive, and the model's return
// value comes back unchanged. Open cards, bits, masks and settings live in the model alone, so
// they last from call to call, and a card must be opened before the calls that work on it. With
// one number everywhere, the model takes all callers in the process for one owner.
constexpr sim::ClientId kLocalClient = 1;
// The caller must supply at least this many chars for every text, because no signature carries a
// length. The model cuts a longer text to the capacity it is given, terminator included.
constexpr uint32_t kTextCapacity = sim::kMaxTextLength + 1;

// The first export to run builds the model. C++ makes other threads wait for that first
// construction, and building on first use keeps the model independent of the order in which static
// objects are initialised.
sim::CardModel& Model() {
  static sim::CardModel model(sim::CardModel::DefaultCards());
  return model;
}

// Words of an output sub-unit's bit array; 0 when the sub-unit does not
// exist, which the model then reports with its own code.
uint32_t OutputWords(uint32_t card, uint32_t sub) {
  uint32_t type = 0, rows = 0, columns = 0;
  // Any nonzero code counts as no words, whatever the reason. The calling export still makes its
  // own model call with size 0, so the caller gets the code of that second call, not this one.
  if (Model().SubInfo(kLocalClient, card, sub, 1, &type, &rows, &columns) != 0) return 0;
  // Rounds up to whole 32-bit words: 16 switches give 47 / 32 = 1, a 4 by 8 matrix gives 63 / 32 =
  // 1, and 33 bits would give 2.
  return (rows * columns + 31) / 32;
}

}  // namespace

extern "C" {

uint32_t MRV_CloseCards(void) { return Model().CloseCards(kLocalClient); }
uint32_t MRV_CloseSpecifiedCard(uint32_t card) {
  return Model().CloseSpecifiedCard(kLocalClient, card);
}
// Returns how many cards were opened, not an error code: 3 for the default chassis, so 0 does not
// mean success here.
uint32_t MRV_OpenCards(void) { return Model().OpenCards(kLocalClient); }
uint32_t MRV_OpenSpecifiedCard(uint32_t bus, uint32_t slot, uint32_t* card) {
  return Model().OpenSpecifiedCard(kLocalClient, bus, slot, card);
}
uint32_t MRV_CardId(uint32_t card, char* text) {
  return Model().CardId(kLocalClient, card, text, kTextCapacity);
}
uint32_t MRV_CardLoc(uint32_t card, uint32_t* bus, uint32_t* slot) {
  return Model().CardLoc(kLocalClient, card, bus, slot);
}
uint32_t MRV_ClosureLimit(uint32_t card, uint32_t sub, uint32_t* limit) {
  return Model().ClosureLimit(kLocalClient, card, sub, limit);
}
uint32_t MRV_CountFreeCards(uint32_t* count) { return Model().CountFreeCards(kLocalClient, count); }
uint32_t MRV_Diagnostic(uint32_t card, char* text) {
  return Model().Diagnostic(kLocalClient, card, text, kTextCapacity);
}
uint32_t MRV_EnumerateSubs(uint32_t card, uint32_t* inputs, uint32_t* outputs) {
  return Model().EnumerateSubs(kLocalClient, card, inputs, outputs);
}
// The count is the room in both arrays, and it may be larger than the number of free cards.
// MRV_CountFreeCards tells how many entries to expect.
uint32_t MRV_FindFreeCards(uint32_t count, uint32_t* buses, uint32_t* slots) {
  return Model().FindFreeCards(kLocalClient, count, buses, slots);
}
uint32_t MRV_SettleTime(uint32_t card, uint32_t sub, uint32_t* time) {
  return Model().SettleTime(kLocalClient, card, sub, time);
}
// Returns a status word, not an error code; a card that is not open answers kStatusNoCard.
uint32_t MRV_Status(uint32_t card) { return Model().Status(kLocalClient, card); }
uint32_t MRV_SubAttribute(uint32_t card, uint32_t sub, uint32_t output, uint32_t attribute,
                          uint32_t* value) {
  return Model().SubAttribute(kLocalClient, card, sub, output, attribute, value);
}
uint32_t MRV_SubInfo(uint32_t card, uint32_t sub, uint32_t output, uint32_t* type, uint32_t* rows,
                     uint32_t* columns) {
  return Model().SubInfo(kLocalClient, card, sub, output, type, rows, columns);
}
uint32_t MRV_SubStatus(uint32_t card, uint32_t sub) {
  return Model().SubStatus(kLocalClient, card, sub);
}
uint32_t MRV_SubType(uint32_t card, uint32_t sub, uint32_t output, char* text) {
  return Model().SubType(kLocalClient, card, sub, output, text, kTextCapacity);
}
uint32_t MRV_Version(void) { return Model().Version(kLocalClient); }
uint32_t MRV_ClearAll(void) { return Model().ClearAll(kLocalClient); }
uint32_t MRV_ClearCard(uint32_t card) { return Model().ClearCard(kLocalClient, card); }
uint32_t MRV_ClearSub(uint32_t card, uint32_t sub) {
  return Model().ClearSub(kLocalClient, card, sub);
}
uint32_t MRV_OpBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t action) {
  return Model().OpBit(kLocalClient, card, sub, bit, action);
}
uint32_t MRV_ViewBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state) {
  return Model().ViewBit(kLocalClient, card, sub, bit, state);
}
// Makes two model calls, the first to size the array. The size is what the sub-unit needs, not
// what the caller has, so data must have room for that many words.
uint32_t MRV_ViewSub(uint32_t card, uint32_t sub, uint32_t* data) {
  return Model().ViewSub(kLocalClient, card, sub, data, OutputWords(card, sub));
}
uint32_t MRV_WriteSub(uint32_t card, uint32_t sub, const uint32_t* data) {
  return Model().WriteSub(kLocalClient, card, sub, data, OutputWords(card, sub));
}
uint32_t MRV_ReadBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state) {
  return Model().ReadBit(kLocalClient, card, sub, bit, state);
}
// Passes no word count: OutputWords looks up output sub-units only, and the model's method has no
// size to take.
uint32_t MRV_ReadSub(uint32_t card, uint32_t sub, uint32_t* data) {
  return Model().ReadSub(kLocalClient, card, sub, data);
}
uint32_t MRV_ClearMask(uint32_t card, uint32_t sub) {
  return Model().ClearMask(kLocalClient, card, sub);
}
uint32_t MRV_MaskBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t action) {
  return Model().MaskBit(kLocalClient, card, sub, bit, action);
}
uint32_t MRV_MaskCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                            uint32_t action) {
  return Model().MaskCrosspoint(kLocalClient, card, sub, row, column, action);
}
uint32_t MRV_OpCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                          uint32_t action) {
  return Model().OpCrosspoint(kLocalClient, card, sub, row, column, action);
}
// The action's result comes back in state, so closing a crosspoint and asking for its state take
// one call.
uint32_t MRV_OpSwitch(uint32_t card, uint32_t sub, uint32_t function, uint32_t segment,
                      uint32_t switch_number, uint32_t subswitch, uint32_t action,
                      uint32_t* state) {
  return Model().OpSwitch(kLocalClient, card, sub, function, segment, switch_number, subswitch,
                          action, state);
}
uint32_t MRV_ViewCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                            uint32_t* state) {
  return Model().ViewCrosspoint(kLocalClient, card, sub, row, column, state);
}
uint32_t MRV_ViewMask(uint32_t card, uint32_t sub, uint32_t* data) {
  return Model().ViewMask(kLocalClient, card, sub, data, OutputWords(card, sub));
}
uint32_t MRV_ViewMaskBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state) {
  return Model().ViewMaskBit(kLocalClient, card, sub, bit, state);
}
uint32_t MRV_WriteMask(uint32_t card, uint32_t sub, const uint32_t* data) {
  return Model().WriteMask(kLocalClient, card, sub, data, OutputWords(card, sub));
}
uint32_t MRV_ReadCal(uint32_t card, uint32_t sub, uint32_t index, uint32_t* data) {
  return Model().ReadCal(kLocalClient, card, sub, index, data);
}
uint32_t MRV_WriteCal(uint32_t card, uint32_t sub, uint32_t index, uint32_t data) {
  return Model().WriteCal(kLocalClient, card, sub, index, data);
}
uint32_t MRV_WriteCalFP(uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                        uint32_t count, const double* values) {
  return Model().WriteCalFP(kLocalClient, card, sub, store, offset, count, values);
}
// The range from offset to offset + count must fit in the store. In the default matrix, offset 13
// with count 3 ends at 16 and is taken, while 10 with 7 would end at 17 and is refused.
uint32_t MRV_ReadCalFP(uint32_t card, uint32_t sub, uint32_t store, uint32_t offset, uint32_t count,
                       double* values) {
  return Model().ReadCalFP(kLocalClient, card, sub, store, offset, count, values);
}
// Here date is the calibration interval in days. The model takes the day itself from its own
// clock.
uint32_t MRV_WriteCalDate(uint32_t card, uint32_t sub, uint32_t store, uint32_t date) {
  return Model().WriteCalDate(kLocalClient, card, sub, store, date);
}
// The three outputs are the year, the day of the year and the interval: 2024, 61 and 30 for a
// calibration on 1 March 2024 that lasts 30 days.
uint32_t MRV_ReadCalDate(uint32_t card, uint32_t sub, uint32_t store, uint32_t* date1,
                         uint32_t* date2, uint32_t* date3) {
  return Model().ReadCalDate(kLocalClient, card, sub, store, date1, date2, date3);
}
uint32_t MRV_AttenGetAttenuation(uint32_t card, uint32_t sub, float* attenuation) {
  return Model().AttenGetAttenuation(kLocalClient, card, sub, attenuation);
}
uint32_t MRV_AttenInfo(uint32_t card, uint32_t sub, uint32_t* type, uint32_t* steps,
                       float* step_size) {
  return Model().AttenInfo(kLocalClient, card, sub, type, steps, step_size);
}
uint32_t MRV_AttenPadValue(uint32_t card, uint32_t sub, uint32_t pad, float* attenuation) {
  return Model().AttenPadValue(kLocalClient, card, sub, pad, attenuation);
}
uint32_t MRV_AttenSetAttenuation(uint32_t card, uint32_t sub, float attenuation) {
  return Model().AttenSetAttenuation(kLocalClient, card, sub, attenuation);
}
uint32_t MRV_AttenType(uint32_t card, uint32_t sub, char* text) {
  return Model().AttenType(kLocalClient, card, sub, text, kTextCapacity);
}
uint32_t MRV_PsuEnable(uint32_t card, uint32_t sub, uint32_t state) {
  return Model().PsuEnable(kLocalClient, card, sub, state);
}
uint32_t MRV_PsuGetVoltage(uint32_t card, uint32_t sub, double* voltage) {
  return Model().PsuGetVoltage(kLocalClient, card, sub, voltage);
}
uint32_t MRV_PsuInfo(uint32_t card, uint32_t sub, uint32_t* type, double* voltage, double* current,
                     uint32_t* precision, uint32_t* capabilities) {
  return Model().PsuInfo(kLocalClient, card, sub, type, voltage, current, precision, capabilities);
}
uint32_t MRV_PsuSetVoltage(uint32_t card, uint32_t sub, double voltage) {
  return Model().PsuSetVoltage(kLocalClient, card, sub, voltage);
}
uint32_t MRV_PsuType(uint32_t card, uint32_t sub, char* text) {
  return Model().PsuType(kLocalClient, card, sub, text, kTextCapacity);
}
// Returns the mode that was set before, not an error code.
uint32_t MRV_SetMode(uint32_t mode) { return Model().SetMode(kLocalClient, mode); }
uint32_t MRV_ResSetResistance(uint32_t card, uint32_t sub, uint32_t mode, double resistance) {
  return Model().ResSetResistance(kLocalClient, card, sub, mode, resistance);
}
uint32_t MRV_ResGetResistance(uint32_t card, uint32_t sub, double* resistance) {
  return Model().ResGetResistance(kLocalClient, card, sub, resistance);
}
// For the default resistor, reference comes back as 0.5, the step its values are rounded to.
uint32_t MRV_ResInfo(uint32_t card, uint32_t sub, double* minimum, double* maximum,
                     double* reference, double* precision_percent, double* precision_delta,
                     double* internal1, double* internal2, uint32_t* capabilities) {
  return Model().ResInfo(kLocalClient, card, sub, minimum, maximum, reference, precision_percent,
                         precision_delta, internal1, internal2, capabilities);
}

}  // extern "C"

namespace {

// One reference to each function of the driver's list, kept in the
// library: a function of the list left undefined above fails the link
// (the library links with no undefined symbol), and one defined with other parameters
// than the list's fails to compile against morvex.h.
[[gnu::used]] void* const kEveryDriverFunction[] = {
#define MORVEX_FUNCTION(name, parameters, arguments) reinterpret_cast<void*>(&MRV_##name),
#include "morvex_functions.def"
#undef MORVEX_FUNCTION
};

}  // namespace
