// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The library's exports: each one is a single call into the frame or the
// generic card call, with the arguments laid out for the send format, the
// receive format and the driver, in that order.
#include "cardapi/src/card_call.h"
#include "cardapi/src/export_frame.h"
#include "korva.h"

using korva::CardCall;
using korva::Local;
using korva::NoLocal;
using korva::Recv;
using korva::Send;
using korva::SubWordsOut;
using korva::TextOut;
using enum korva::CardFunction;

namespace {
// Compiled into this library, so the answer is the same whatever the session. KORVA_Version
// further down is a separate question: it goes through CardCall and is answered by the unit or the
// driver.
constexpr uint32_t kVersion = 122;
}  // namespace

// Takes no SID and enters neither the frame nor a lock, so it answers before any session is open
// and leaves ModuleError as it was. As on the other exports here, noexcept turns an escaping
// exception into std::terminate instead of letting it unwind into the caller.
uint32_t KORVA_GetVersion(void) noexcept { return kVersion; }
uint32_t KORVA_IsError(uint32_t sid) noexcept { return korva::IsError(sid); }
uint32_t KORVA_GetLastErrorCode(uint32_t sid, uint32_t* code) noexcept {
  return korva::GetLastErrorCode(sid, code);
}
uint32_t KORVA_GetLastErrorMessage(uint32_t sid, char* buffer, uint32_t length) noexcept {
  return korva::GetLastErrorMessage(sid, buffer, length);
}
// Takes a code rather than a SID, so a caller can save a code and still ask for its text once the
// session is closed.
uint32_t KORVA_ErrorCodeToMessage(uint32_t code, char* buffer, uint32_t length) noexcept {
  return korva::ErrorCodeToMessage(code, buffer, length);
}
uint32_t KORVA_StatusCodeToMessage(uint32_t status, char* buffer, uint32_t length) noexcept {
  return korva::StatusCodeToMessage(status, buffer, length);
}

// Cards, sessions and the driver.
uint32_t KORVA_OpenCards(uint32_t sid) noexcept {
  // Empty packs are not the same as no driver function: Local() calls the driver function without
  // arguments, while NoLocal() says there is none to call. The reply's one word becomes the return
  // value, so Recv() names no output for it.
  return CardCall<OpenCards>(sid, Send(), Recv(), Local());
}
uint32_t KORVA_OpenCardsForRead(uint32_t sid) noexcept {
  // On a local session this returns 0xFFFFFFFF and leaves 0x2004 on the session, since a function
  // that returns a value cannot hand back an error code in its place.
  return CardCall<OpenCardsForRead>(sid, Send(), Recv(), NoLocal());
}
uint32_t KORVA_CloseCards(uint32_t sid) noexcept {
  // A local close returns 0 and not the driver's own result: the card function test expects 0 here
  // while its fake driver is set to answer 7.
  return CardCall<CloseCards>(sid, Send(), Recv(), Local());
}
uint32_t KORVA_CountFreeCards(uint32_t sid, uint32_t* count) noexcept {
  // The same pointer stands in both output packs because a call takes one path: the reply is
  // decoded into it on a remote session, and the driver writes it on a local one.
  return CardCall<CountFreeCards>(sid, Send(), Recv(count), Local(count));
}
uint32_t KORVA_FindFreeCards(uint32_t sid, uint32_t n, uint32_t* buses, uint32_t* slots) noexcept {
  // n fills three words of the request, then stands in Recv ahead of each array as that array's
  // capacity; the driver takes it once. With n = 2 the request is 2, 2, 2 and the reply brings two
  // buses followed by two slots.
  return CardCall<FindFreeCards>(sid, Send(n, n, n), Recv(n, buses, n, slots),
                                 Local(n, buses, slots));
}
uint32_t KORVA_OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot,
                                 uint32_t* card) noexcept {
  // Send and Local list the inputs in the same order, and Local adds the output after them, as the
  // driver function takes it.
  return CardCall<OpenSpecifiedCard>(sid, Send(bus, slot), Recv(card), Local(bus, slot, card));
}
uint32_t KORVA_OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                        uint32_t* card) noexcept {
  // Its result is a code, so on a local session 0x2004 is returned directly, where
  // OpenCardsForRead returns 0xFFFFFFFF and only stores it.
  return CardCall<OpenSpecifiedCardForRead>(sid, Send(bus, slot), Recv(card), NoLocal());
}
uint32_t KORVA_CloseSpecifiedCard(uint32_t sid, uint32_t card) noexcept {
  return CardCall<CloseSpecifiedCard>(sid, Send(card), Recv(), Local(card));
}
uint32_t KORVA_CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) noexcept {
  // length is in all three packs: Send tells the unit the capacity, Recv limits the decoded text
  // with it, and TextOut keeps it beside the buffer because the driver function takes a text
  // pointer without a capacity. The driver is therefore given a buffer of the library's own, not
  // the caller's.
  return CardCall<CardId>(sid, Send(card, length), Recv(length, text),
                          Local(card, TextOut{text, length}));
}
uint32_t KORVA_CardLoc(uint32_t sid, uint32_t card, uint32_t* bus, uint32_t* slot) noexcept {
  return CardCall<CardLoc>(sid, Send(card), Recv(bus, slot), Local(card, bus, slot));
}
uint32_t KORVA_CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) noexcept {
  // A local session answers 0x2002 here, not the 0x2004 of the two open-for-read calls, although
  // all three say NoLocal().
  return CardCall<CardOpsCount>(sid, Send(card), Recv(count), NoLocal());
}
uint32_t KORVA_Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) noexcept {
  return CardCall<Diagnostic>(sid, Send(card, length), Recv(length, text),
                              Local(card, TextOut{text, length}));
}
uint32_t KORVA_Status(uint32_t sid, uint32_t card) noexcept {
  // Recv() is empty although the reply carries a word: the status word is the return value itself.
  // A failed call returns 0xFFFFFFFF, and the reason has to be read from the session.
  return CardCall<Status>(sid, Send(card), Recv(), Local(card));
}
uint32_t KORVA_EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs,
                             uint32_t* outputs) noexcept {
  return CardCall<EnumerateSubs>(sid, Send(card), Recv(inputs, outputs),
                                 Local(card, inputs, outputs));
}
uint32_t KORVA_Version(uint32_t sid) noexcept {
  return CardCall<Version>(sid, Send(), Recv(), Local());
}
uint32_t KORVA_SetMode(uint32_t sid, uint32_t mode) noexcept {
  // Returns the reply's word, so a result of 1 is a value and not an error code.
  return CardCall<SetMode>(sid, Send(mode), Recv(), Local(mode));
}

// Sub-units.
uint32_t KORVA_SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                       uint32_t* rows, uint32_t* columns) noexcept {
  // card, sub and output have one C++ type but are not written alike on the wire. The send format
  // decides the form, so the arguments of Send must stay in that format's order.
  return CardCall<SubInfo>(sid, Send(card, sub, output), Recv(type, rows, columns),
                           Local(card, sub, output, type, rows, columns));
}
uint32_t KORVA_SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, char* text,
                       uint32_t length) noexcept {
  // The capacity is the last item of the request but the first argument of Recv, where it limits
  // the text that follows it.
  return CardCall<SubType>(sid, Send(card, sub, output, length), Recv(length, text),
                           Local(card, sub, output, TextOut{text, length}));
}
uint32_t KORVA_SubStatus(uint32_t sid, uint32_t card, uint32_t sub) noexcept {
  return CardCall<SubStatus>(sid, Send(card, sub), Recv(), Local(card, sub));
}
uint32_t KORVA_SubAttribute(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                            uint32_t attribute, uint32_t* value) noexcept {
  return CardCall<SubAttribute>(sid, Send(card, sub, output, attribute), Recv(value),
                                Local(card, sub, output, attribute, value));
}
uint32_t KORVA_ClosureLimit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* limit) noexcept {
  return CardCall<ClosureLimit>(sid, Send(card, sub), Recv(limit), Local(card, sub, limit));
}
uint32_t KORVA_SettleTime(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* time) noexcept {
  return CardCall<SettleTime>(sid, Send(card, sub), Recv(time), Local(card, sub, time));
}

// Outputs.
uint32_t KORVA_ClearAll(uint32_t sid) noexcept {
  return CardCall<ClearAll>(sid, Send(), Recv(), Local());
}
uint32_t KORVA_ClearCard(uint32_t sid, uint32_t card) noexcept {
  return CardCall<ClearCard>(sid, Send(card), Recv(), Local(card));
}
uint32_t KORVA_ClearSub(uint32_t sid, uint32_t card, uint32_t sub) noexcept {
  return CardCall<ClearSub>(sid, Send(card, sub), Recv(), Local(card, sub));
}
uint32_t KORVA_OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                     uint32_t action) noexcept {
  return CardCall<OpBit>(sid, Send(card, sub, bit, action), Recv(), Local(card, sub, bit, action));
}
uint32_t KORVA_ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                       uint32_t* state) noexcept {
  return CardCall<ViewBit>(sid, Send(card, sub, bit), Recv(state), Local(card, sub, bit, state));
}
uint32_t KORVA_WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                        uint32_t count) noexcept {
  // count comes before data in Send and becomes the array's length on the wire, not a word of its
  // own: two words 0x11 and 0x22 go out as card, sub and one array of two. The driver function has
  // no parameter for a count, so Local leaves it out.
  return CardCall<WriteSub>(sid, Send(card, sub, count, data), Recv(), Local(card, sub, data));
}
uint32_t KORVA_ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                       uint32_t count) noexcept {
  // The driver function gets no capacity, so SubWordsOut carries what is needed to stand between
  // it and the caller: the buffer, its count, and the card and sub whose size may be asked from
  // the driver first. The last value is 1 here and in ViewMask, and 0 in ReadSub.
  return CardCall<ViewSub>(sid, Send(card, sub, count), Recv(count, data),
                           Local(card, sub, SubWordsOut{data, count, card, sub, 1}));
}
uint32_t KORVA_OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                            uint32_t column, uint32_t action) noexcept {
  // Row comes before column in both packs. Swapping them in one pack alone would make the same
  // call operate different crosspoints on local and remote sessions.
  return CardCall<OpCrosspoint>(sid, Send(card, sub, row, column, action), Recv(),
                                Local(card, sub, row, column, action));
}
uint32_t KORVA_ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                              uint32_t column, uint32_t* state) noexcept {
  return CardCall<ViewCrosspoint>(sid, Send(card, sub, row, column), Recv(state),
                                  Local(card, sub, row, column, state));
}
uint32_t KORVA_OpSwitch(uint32_t sid, uint32_t card, uint32_t sub, uint32_t function,
                        uint32_t segment, uint32_t switch_number, uint32_t subswitch,
                        uint32_t action, uint32_t* state) noexcept {
  // Acts and reports in one call, so state follows the seven inputs in Local and is the one item
  // of Recv. The action goes out in the same form as the words before it, unlike the action of
  // OpBit.
  return CardCall<OpSwitch>(
      sid, Send(card, sub, function, segment, switch_number, subswitch, action), Recv(state),
      Local(card, sub, function, segment, switch_number, subswitch, action, state));
}

// Inputs.
uint32_t KORVA_ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                       uint32_t* state) noexcept {
  return CardCall<ReadBit>(sid, Send(card, sub, bit), Recv(state), Local(card, sub, bit, state));
}
uint32_t KORVA_ReadSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data) noexcept {
  // There is no count parameter: the reply is a single word, so Recv needs no capacity, and
  // SubWordsOut is told 1. Even this one word reaches the caller through the library's own buffer
  // on a local session.
  return CardCall<ReadSub>(sid, Send(card, sub), Recv(data),
                           Local(card, sub, SubWordsOut{data, 1, card, sub, 0}));
}

// Masks.
uint32_t KORVA_ClearMask(uint32_t sid, uint32_t card, uint32_t sub) noexcept {
  return CardCall<ClearMask>(sid, Send(card, sub), Recv(), Local(card, sub));
}
uint32_t KORVA_MaskBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                       uint32_t action) noexcept {
  return CardCall<MaskBit>(sid, Send(card, sub, bit, action), Recv(),
                           Local(card, sub, bit, action));
}
uint32_t KORVA_MaskCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                              uint32_t column, uint32_t action) noexcept {
  return CardCall<MaskCrosspoint>(sid, Send(card, sub, row, column, action), Recv(),
                                  Local(card, sub, row, column, action));
}
uint32_t KORVA_ViewMaskBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                           uint32_t* state) noexcept {
  return CardCall<ViewMaskBit>(sid, Send(card, sub, bit), Recv(state),
                               Local(card, sub, bit, state));
}
uint32_t KORVA_ViewMaskCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                  uint32_t column, uint32_t* state) noexcept {
  // ViewMaskBit has a driver function but this has none, so a local session gets 0x2002 and state
  // is not written.
  return CardCall<ViewMaskCrosspoint>(sid, Send(card, sub, row, column), Recv(state), NoLocal());
}
uint32_t KORVA_WriteMask(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                         uint32_t count) noexcept {
  // Laid out like WriteSub: count is folded into the array on the wire and is not passed to the
  // driver.
  return CardCall<WriteMask>(sid, Send(card, sub, count, data), Recv(), Local(card, sub, data));
}
uint32_t KORVA_ViewMask(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                        uint32_t count) noexcept {
  return CardCall<ViewMask>(sid, Send(card, sub, count), Recv(count, data),
                            Local(card, sub, SubWordsOut{data, count, card, sub, 1}));
}

// Calibration.
uint32_t KORVA_ReadCal(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index,
                       uint32_t* data) noexcept {
  return CardCall<ReadCal>(sid, Send(card, sub, index), Recv(data), Local(card, sub, index, data));
}
uint32_t KORVA_WriteCal(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index,
                        uint32_t data) noexcept {
  // data is an input passed by value here, so it moves to Send; in ReadCal the argument of that
  // name is the output pointer and belongs to Recv.
  return CardCall<WriteCal>(sid, Send(card, sub, index, data), Recv(),
                            Local(card, sub, index, data));
}
uint32_t KORVA_ReadCalFP(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                         uint32_t count, double* values) noexcept {
  // count is a word of the request and also the capacity for the decoded values. The driver
  // function takes it too, so the caller's buffer can go to the driver directly, without a wrapper
  // such as SubWordsOut.
  return CardCall<ReadCalFP>(sid, Send(card, sub, store, offset, count), Recv(count, values),
                             Local(card, sub, store, offset, count, values));
}
uint32_t KORVA_WriteCalFP(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                          uint32_t offset, uint32_t count, const double* values) noexcept {
  // On the wire count is only the length of the values array, so two values add no separate word
  // for the 2. The driver receives count and pointer as two arguments.
  return CardCall<WriteCalFP>(sid, Send(card, sub, store, offset, count, values), Recv(),
                              Local(card, sub, store, offset, count, values));
}
uint32_t KORVA_ReadCalDate(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                           uint32_t* date1, uint32_t* date2, uint32_t* date3) noexcept {
  // The three parts are separate outputs, while WriteCalDate sends a single word; what was read
  // cannot be passed back unchanged.
  return CardCall<ReadCalDate>(sid, Send(card, sub, store), Recv(date1, date2, date3),
                               Local(card, sub, store, date1, date2, date3));
}
uint32_t KORVA_WriteCalDate(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                            uint32_t date) noexcept {
  return CardCall<WriteCalDate>(sid, Send(card, sub, store, date), Recv(),
                                Local(card, sub, store, date));
}
uint32_t KORVA_SetCalPoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index) noexcept {
  // Sent to remote units alone; on a local session the call returns 0x2002 without touching the
  // driver.
  return CardCall<SetCalPoint>(sid, Send(card, sub, index), Recv(), NoLocal());
}

// Attenuators.
uint32_t KORVA_AttenType(uint32_t sid, uint32_t card, uint32_t sub, char* text,
                         uint32_t length) noexcept {
  return CardCall<AttenType>(sid, Send(card, sub, length), Recv(length, text),
                             Local(card, sub, TextOut{text, length}));
}
uint32_t KORVA_AttenInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type, uint32_t* steps,
                         float* step_size) noexcept {
  // The outputs differ in type, two integers and then a float, so their order in Recv has to match
  // the order in the reply.
  return CardCall<AttenInfo>(sid, Send(card, sub), Recv(type, steps, step_size),
                             Local(card, sub, type, steps, step_size));
}
uint32_t KORVA_AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub,
                                   float attenuation) noexcept {
  // Attenuations are float in this interface, while voltages and resistances are double. The type
  // given to Send and Local must stay the one that the format and the driver expect.
  return CardCall<AttenSetAttenuation>(sid, Send(card, sub, attenuation), Recv(),
                                       Local(card, sub, attenuation));
}
uint32_t KORVA_AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub,
                                   float* attenuation) noexcept {
  return CardCall<AttenGetAttenuation>(sid, Send(card, sub), Recv(attenuation),
                                       Local(card, sub, attenuation));
}
uint32_t KORVA_AttenPadValue(uint32_t sid, uint32_t card, uint32_t sub, uint32_t pad,
                             float* attenuation) noexcept {
  return CardCall<AttenPadValue>(sid, Send(card, sub, pad), Recv(attenuation),
                                 Local(card, sub, pad, attenuation));
}

// Power supplies.
uint32_t KORVA_PsuType(uint32_t sid, uint32_t card, uint32_t sub, char* text,
                       uint32_t length) noexcept {
  return CardCall<PsuType>(sid, Send(card, sub, length), Recv(length, text),
                           Local(card, sub, TextOut{text, length}));
}
uint32_t KORVA_PsuInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type, double* voltage,
                       double* current, uint32_t* precision, uint32_t* capabilities) noexcept {
  // Integers and doubles alternate here: type, then two doubles, then two integers. Recv follows
  // the reply's order and Local the driver's, which are the same.
  return CardCall<PsuInfo>(sid, Send(card, sub),
                           Recv(type, voltage, current, precision, capabilities),
                           Local(card, sub, type, voltage, current, precision, capabilities));
}
uint32_t KORVA_PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double voltage) noexcept {
  return CardCall<PsuSetVoltage>(sid, Send(card, sub, voltage), Recv(), Local(card, sub, voltage));
}
uint32_t KORVA_PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double* voltage) noexcept {
  return CardCall<PsuGetVoltage>(sid, Send(card, sub), Recv(voltage), Local(card, sub, voltage));
}
uint32_t KORVA_PsuEnable(uint32_t sid, uint32_t card, uint32_t sub, uint32_t state) noexcept {
  return CardCall<PsuEnable>(sid, Send(card, sub, state), Recv(), Local(card, sub, state));
}

// Programmable resistors.
uint32_t KORVA_ResInfo(uint32_t sid, uint32_t card, uint32_t sub, double* minimum, double* maximum,
                       double* reference, double* precision_percent, double* precision_delta,
                       double* internal1, double* internal2, uint32_t* capabilities) noexcept {
  // Seven doubles come before the one integer. As the doubles share a type, the compiler would not
  // notice two of them swapped, so keep both packs in this order.
  return CardCall<ResInfo>(sid, Send(card, sub),
                           Recv(minimum, maximum, reference, precision_percent, precision_delta,
                                internal1, internal2, capabilities),
                           Local(card, sub, minimum, maximum, reference, precision_percent,
                                 precision_delta, internal1, internal2, capabilities));
}
uint32_t KORVA_ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub,
                                double* resistance) noexcept {
  return CardCall<ResGetResistance>(sid, Send(card, sub), Recv(resistance),
                                    Local(card, sub, resistance));
}
uint32_t KORVA_ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t mode,
                                double resistance) noexcept {
  // mode goes before resistance on both paths and is passed on without being checked here.
  return CardCall<ResSetResistance>(sid, Send(card, sub, mode, resistance), Recv(),
                                    Local(card, sub, mode, resistance));
}
