// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The one place that calls the bridge and card libraries for the front
// ends and the rack: one export each, and the network guard.
#include <korva.h>
#include <tavren.h>

#include "client/private_network.h"
#include "client/unit_api.h"

namespace orvalis::client {

// The qualified call reaches the free function of client/private_network.h; the bare name would
// find this member and recurse without end. `why` is written just when a lab-only build refuses,
// so it must point to a string there and is worth reading after false alone.
bool LibraryUnitApi::MayReachNetwork(std::string* why) { return client::MayReachNetwork(why); }
uint32_t LibraryUnitApi::EchoBroadcast(uint32_t port, int32_t window_ms, uint32_t* count) {
  return TAVREN_EchoBroadcast(port, window_ms, count);
}
// Answers a number, not a code: 0 is an empty list here, while 0 from Connect and the calls
// Session checks is success.
int32_t LibraryUnitApi::GetAvailableLXICount() { return TAVREN_GetAvailableLXICount(); }
uint32_t LibraryUnitApi::GetAvailableLXIEntry(int32_t index, AvailableLXIEntry* entry) {
  return TAVREN_GetAvailableLXIEntry(index, entry);
}
uint32_t LibraryUnitApi::Connect(const char* host, uint32_t port, uint32_t timeout_ms,
                                 uint32_t* sid) {
  // The leading 0 is fixed here, so callers of UnitApi have no say in that argument. `sid` is
  // filled through the pointer; whether a session was opened is told by the returned code, not by
  // the SID's value.
  return TAVREN_Connect(0, host, port, timeout_ms, sid);
}
uint32_t LibraryUnitApi::Disconnect(uint32_t sid) { return TAVREN_Disconnect(sid); }
// The SID goes in by value and none comes back, so after a success the caller goes on with the
// number it already holds.
uint32_t LibraryUnitApi::Reconnect(uint32_t sid, uint32_t timeout_ms) {
  return TAVREN_Reconnect(sid, timeout_ms);
}
uint32_t LibraryUnitApi::CheckConnection(uint32_t sid) { return TAVREN_CheckConnection(sid); }
std::string LibraryUnitApi::ErrorCodeToMessage(uint32_t code) {
  // Zeroed first, so that a call that writes nothing yields an empty string instead of stray
  // bytes.
  char buffer[kMessageCapacity] = {};
  TAVREN_ErrorCodeToMessage(code, buffer, kMessageCapacity);
  // The last byte is forced to a terminator because the return below builds a std::string by
  // scanning for one; text that filled the whole buffer would otherwise be read past its end. Such
  // text loses its last character.
  buffer[kMessageCapacity - 1] = '\0';
  return buffer;
}
uint32_t LibraryUnitApi::EchoProbe(const char* host, uint32_t port, uint32_t timeout_ms,
                                   EchoProbeResult* result) {
  return TAVREN_EchoProbe(host, port, timeout_ms, result);
}
uint32_t LibraryUnitApi::CountFreeCards(uint32_t sid, uint32_t* count) {
  return KORVA_CountFreeCards(sid, count);
}
// `buses` and `slots` are parallel arrays that the caller owns, each with room for `count`
// numbers: entry i of both together places one card, which is how Session::FindFreeCards pairs
// them.
uint32_t LibraryUnitApi::FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses,
                                       uint32_t* slots) {
  return KORVA_FindFreeCards(sid, count, buses, slots);
}
// The number written to `card` is what later calls take along with `sid`. SID, bus, slot and card
// number share one integer type, so the compiler accepts them in a wrong order; keep the library's
// order when editing.
uint32_t LibraryUnitApi::OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot,
                                           uint32_t* card) {
  return KORVA_OpenSpecifiedCard(sid, bus, slot, card);
}
// Takes and fills the same values as OpenSpecifiedCard. Session::OpenCard picks between the two by
// its Access argument, so the choice of reading or writing is made once, at opening.
uint32_t LibraryUnitApi::OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                                  uint32_t* card) {
  return KORVA_OpenSpecifiedCardForRead(sid, bus, slot, card);
}
uint32_t LibraryUnitApi::CloseSpecifiedCard(uint32_t sid, uint32_t card) {
  return KORVA_CloseSpecifiedCard(sid, card);
}
// The text goes straight into the caller's buffer of `length` bytes; ErrorCodeToMessage and
// CallMessage, by contrast, use a buffer of their own and return a string.
uint32_t LibraryUnitApi::CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) {
  return KORVA_CardId(sid, card, text, length);
}

uint32_t LibraryUnitApi::CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) {
  return KORVA_CardOpsCount(sid, card, count);
}
uint32_t LibraryUnitApi::Status(uint32_t sid, uint32_t card) { return KORVA_Status(sid, card); }
uint32_t LibraryUnitApi::Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) {
  return KORVA_Diagnostic(sid, card, text, length);
}
uint32_t LibraryUnitApi::EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs,
                                       uint32_t* outputs) {
  return KORVA_EnumerateSubs(sid, card, inputs, outputs);
}
// `type` receives the number that KindOfType turns into a SubunitKind. For a matrix, `columns` is
// also what turns a row and column into a bit: with 4 rows of 8 columns there are 32 bits, and row
// 2 column 3 is (2 - 1) * 8 + 3 = 11.
uint32_t LibraryUnitApi::SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                 uint32_t* type, uint32_t* rows, uint32_t* columns) {
  return KORVA_SubInfo(sid, card, sub, output, type, rows, columns);
}
uint32_t LibraryUnitApi::SubStatus(uint32_t sid, uint32_t card, uint32_t sub) {
  return KORVA_SubStatus(sid, card, sub);
}
uint32_t LibraryUnitApi::SettleTime(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* us) {
  return KORVA_SettleTime(sid, card, sub, us);
}
uint32_t LibraryUnitApi::ClearCard(uint32_t sid, uint32_t card) {
  return KORVA_ClearCard(sid, card);
}
// `bit` counts from 1, so a loop over a sub-unit runs from 1 to its number of bits inclusive.
uint32_t LibraryUnitApi::OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                               uint32_t action) {
  return KORVA_OpBit(sid, card, sub, bit, action);
}

uint32_t LibraryUnitApi::EchoDirect(const char* host, uint32_t port, uint32_t timeout_ms,
                                    AvailableLXIEntry* unit) {
  return TAVREN_EchoDirect(host, port, timeout_ms, unit);
}
uint32_t LibraryUnitApi::EchoSweep(const char* range, uint32_t port, uint32_t timeout_ms,
                                   uint32_t* count) {
  // Both zeros are fixed here, so a caller of UnitApi chooses just the range, port and timeout.
  return TAVREN_EchoSweep(range, port, timeout_ms, 0, 0, count);
}
uint32_t LibraryUnitApi::DiscoveryServices(const char* service_type, uint32_t window_ms,
                                           uint32_t* count) {
  // The null first argument is fixed here and out of the caller's reach.
  return TAVREN_DiscoveryServices(nullptr, service_type, window_ms, count);
}
int32_t LibraryUnitApi::LxiServiceGetCount() { return TAVREN_LxiServiceGetCount(); }
uint32_t LibraryUnitApi::LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) {
  return TAVREN_LxiServiceGetInfo(index, info);
}
// Version and failure share the one return value: a negative answer is no version, and its code
// has to be fetched with GetLastErrorCode on the same SID, as Session::ServerVersion does.
int32_t LibraryUnitApi::SbVersion(uint32_t sid) { return TAVREN_SbVersion(sid); }
uint32_t LibraryUnitApi::GetLastErrorCode(uint32_t sid, uint32_t* code) {
  return TAVREN_GetLastErrorCode(sid, code);
}
uint32_t LibraryUnitApi::SbInfo(uint32_t sid, char* buffer, int32_t size) {
  return TAVREN_SbInfo(sid, buffer, size);
}
int32_t LibraryUnitApi::GetCountCardType(uint32_t sid, uint32_t card_type) {
  return TAVREN_GetCountCardType(sid, card_type);
}
uint32_t LibraryUnitApi::DeviceLock(uint32_t sid, uint32_t wait_ms) {
  return TAVREN_DeviceLock(sid, wait_ms);
}
uint32_t LibraryUnitApi::DeviceUnlock(uint32_t sid) { return TAVREN_DeviceUnlock(sid); }
bool LibraryUnitApi::Ping(const char* host, uint32_t timeout_ms) {
  // Just the answer 1 counts as reached. Any other value becomes false, so the caller learns no
  // reason.
  return TAVREN_Ping(host, timeout_ms) == 1;
}
// The card library's text for a code, where ErrorCodeToMessage asks the bridge. Session builds its
// errors with this one, for codes of either library.
std::string LibraryUnitApi::CallMessage(uint32_t code) {
  char buffer[kMessageCapacity] = {};
  // sizeof equals kMessageCapacity because the elements are chars; it would stop being the
  // capacity if `buffer` became a pointer.
  KORVA_ErrorCodeToMessage(code, buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}
uint32_t LibraryUnitApi::SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                 char* text, uint32_t length) {
  return KORVA_SubType(sid, card, sub, output, text, length);
}
// `count` is in words of 32 bits, not in relays: WordsFor(32) is 1 and WordsFor(33) is 2.
uint32_t LibraryUnitApi::ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                                 uint32_t count) {
  return KORVA_ViewSub(sid, card, sub, data, count);
}
// Takes the words in ViewSub's layout and covers the whole sub-unit: relays whose bits are 0 open.
// To move one relay and leave its neighbours, use OpBit or OpCrosspoint.
uint32_t LibraryUnitApi::WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                                  uint32_t count) {
  return KORVA_WriteSub(sid, card, sub, data, count);
}
uint32_t LibraryUnitApi::ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t* state) {
  return KORVA_ViewBit(sid, card, sub, bit, state);
}
uint32_t LibraryUnitApi::OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                      uint32_t column, uint32_t action) {
  return KORVA_OpCrosspoint(sid, card, sub, row, column, action);
}
uint32_t LibraryUnitApi::ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                        uint32_t column, uint32_t* state) {
  return KORVA_ViewCrosspoint(sid, card, sub, row, column, state);
}
// Has the same parameters as ViewBit but is a separate call of the library, so one must not be
// swapped for the other as if they were aliases.
uint32_t LibraryUnitApi::ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t* state) {
  return KORVA_ReadBit(sid, card, sub, bit, state);
}
// No count is passed, so the library cannot be told how many words `data` has room for; the caller
// must size it beforehand.
uint32_t LibraryUnitApi::ReadSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data) {
  return KORVA_ReadSub(sid, card, sub, data);
}
// Decibels are float here and in the two calls below, while volts and ohms are double. The
// pointers are handed on unconverted, so the types have to match the library's.
uint32_t LibraryUnitApi::AttenInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                                   uint32_t* steps, float* step_db) {
  return KORVA_AttenInfo(sid, card, sub, type, steps, step_db);
}
uint32_t LibraryUnitApi::AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float db) {
  return KORVA_AttenSetAttenuation(sid, card, sub, db);
}
uint32_t LibraryUnitApi::AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub, float* db) {
  return KORVA_AttenGetAttenuation(sid, card, sub, db);
}
uint32_t LibraryUnitApi::PsuInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                                 double* volts, double* amps, uint32_t* precision,
                                 uint32_t* capabilities) {
  return KORVA_PsuInfo(sid, card, sub, type, volts, amps, precision, capabilities);
}
uint32_t LibraryUnitApi::PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double volts) {
  return KORVA_PsuSetVoltage(sid, card, sub, volts);
}
uint32_t LibraryUnitApi::PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub, double* volts) {
  return KORVA_PsuGetVoltage(sid, card, sub, volts);
}
uint32_t LibraryUnitApi::PsuEnable(uint32_t sid, uint32_t card, uint32_t sub, uint32_t state) {
  return KORVA_PsuEnable(sid, card, sub, state);
}
uint32_t LibraryUnitApi::ResRange(uint32_t sid, uint32_t card, uint32_t sub, double* minimum,
                                  double* maximum, double* step) {
  // The library's call fills eight results and this method hands out three. These locals give the
  // other five somewhere to go, and are dropped on return.
  double percent = 0, delta = 0, internal1 = 0, internal2 = 0;
  uint32_t capabilities = 0;
  // `minimum`, `maximum` and `step` are not preset here, so after a nonzero code their contents
  // are not to be relied on.
  return KORVA_ResInfo(sid, card, sub, minimum, maximum, step, &percent, &delta, &internal1,
                       &internal2, &capabilities);
}
uint32_t LibraryUnitApi::ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub, double* ohms) {
  return KORVA_ResGetResistance(sid, card, sub, ohms);
}
// `mode` comes before `ohms`; swapped, the two would still compile, with the resistance cut to a
// whole number.
uint32_t LibraryUnitApi::ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t mode,
                                          double ohms) {
  return KORVA_ResSetResistance(sid, card, sub, mode, ohms);
}

}  // namespace orvalis::client
