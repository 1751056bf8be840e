// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

/*
 * morvex.h - the local card driver's exports, as the card library binds them.
 *
 * The card library looks each name up in libmorvex.so and calls it with the
 * arguments below, in this order; outputs are the caller's own places,
 * except texts and whole-sub-unit arrays (which get no length), which go to
 * the library's scratch area and are then cut to the caller's buffer.
 * Every function returns 0 or a driver
 * code 1..39, except MRV_OpenCards, MRV_Status, MRV_SubStatus, MRV_SetMode and
 * MRV_Version, which return their value, and MRV_CloseCards, whose result is
 * not used. Text functions get no buffer length: the driver writes at most
 * its own fixed text size. Booleans are 32-bit values.
 *
 * The card library calls these with its locks held: one call at a time.
 */
#ifndef KORVA_MORVEX_H_
#define KORVA_MORVEX_H_

#include <stdint.h>

#if defined(__GNUC__)
#define MRV_API __attribute__((visibility("default")))
#else
#define MRV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

MRV_API uint32_t MRV_CloseCards(void);
MRV_API uint32_t MRV_CloseSpecifiedCard(uint32_t card);
MRV_API uint32_t MRV_OpenCards(void);
MRV_API uint32_t MRV_OpenSpecifiedCard(uint32_t bus, uint32_t slot, uint32_t* card);
MRV_API uint32_t MRV_CardId(uint32_t card, char* text);
MRV_API uint32_t MRV_CardLoc(uint32_t card, uint32_t* bus, uint32_t* slot);
MRV_API uint32_t MRV_ClosureLimit(uint32_t card, uint32_t sub, uint32_t* limit);
MRV_API uint32_t MRV_CountFreeCards(uint32_t* count);
MRV_API uint32_t MRV_Diagnostic(uint32_t card, char* text);
MRV_API uint32_t MRV_EnumerateSubs(uint32_t card, uint32_t* inputSubs, uint32_t* outputSubs);
MRV_API uint32_t MRV_FindFreeCards(uint32_t count, uint32_t* buses, uint32_t* slots);
MRV_API uint32_t MRV_SettleTime(uint32_t card, uint32_t sub, uint32_t* time);
MRV_API uint32_t MRV_Status(uint32_t card);
MRV_API uint32_t MRV_SubAttribute(uint32_t card, uint32_t sub, uint32_t output, uint32_t attribute,
                                  uint32_t* value);
MRV_API uint32_t MRV_SubInfo(uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                             uint32_t* rows, uint32_t* columns);
MRV_API uint32_t MRV_SubStatus(uint32_t card, uint32_t sub);
MRV_API uint32_t MRV_SubType(uint32_t card, uint32_t sub, uint32_t output, char* text);
MRV_API uint32_t MRV_Version(void);
MRV_API uint32_t MRV_ClearAll(void);
MRV_API uint32_t MRV_ClearCard(uint32_t card);
MRV_API uint32_t MRV_ClearSub(uint32_t card, uint32_t sub);
MRV_API uint32_t MRV_OpBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t action);
MRV_API uint32_t MRV_ViewBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state);
MRV_API uint32_t MRV_ViewSub(uint32_t card, uint32_t sub, uint32_t* data);
MRV_API uint32_t MRV_WriteSub(uint32_t card, uint32_t sub, const uint32_t* data);
MRV_API uint32_t MRV_ReadBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state);
MRV_API uint32_t MRV_ReadSub(uint32_t card, uint32_t sub, uint32_t* data);
MRV_API uint32_t MRV_ClearMask(uint32_t card, uint32_t sub);
MRV_API uint32_t MRV_MaskBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t action);
MRV_API uint32_t MRV_MaskCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                                    uint32_t action);
MRV_API uint32_t MRV_OpCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                                  uint32_t action);
MRV_API uint32_t MRV_OpSwitch(uint32_t card, uint32_t sub, uint32_t function, uint32_t segment,
                              uint32_t switchNumber, uint32_t subswitch, uint32_t action,
                              uint32_t* state);
MRV_API uint32_t MRV_ViewCrosspoint(uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                                    uint32_t* state);
MRV_API uint32_t MRV_ViewMask(uint32_t card, uint32_t sub, uint32_t* data);
MRV_API uint32_t MRV_ViewMaskBit(uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state);
MRV_API uint32_t MRV_WriteMask(uint32_t card, uint32_t sub, const uint32_t* data);
MRV_API uint32_t MRV_ReadCal(uint32_t card, uint32_t sub, uint32_t index, uint32_t* data);
MRV_API uint32_t MRV_WriteCal(uint32_t card, uint32_t sub, uint32_t index, uint32_t data);
MRV_API uint32_t MRV_WriteCalFP(uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                                uint32_t count, const double* values);
MRV_API uint32_t MRV_ReadCalFP(uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                               uint32_t count, double* values);
MRV_API uint32_t MRV_WriteCalDate(uint32_t card, uint32_t sub, uint32_t store, uint32_t date);
MRV_API uint32_t MRV_ReadCalDate(uint32_t card, uint32_t sub, uint32_t store, uint32_t* date1,
                                 uint32_t* date2, uint32_t* date3);
MRV_API uint32_t MRV_AttenGetAttenuation(uint32_t card, uint32_t sub, float* attenuation);
MRV_API uint32_t MRV_AttenInfo(uint32_t card, uint32_t sub, uint32_t* type, uint32_t* steps,
                               float* stepSize);
MRV_API uint32_t MRV_AttenPadValue(uint32_t card, uint32_t sub, uint32_t pad, float* attenuation);
MRV_API uint32_t MRV_AttenSetAttenuation(uint32_t card, uint32_t sub, float attenuation);
MRV_API uint32_t MRV_AttenType(uint32_t card, uint32_t sub, char* text);
MRV_API uint32_t MRV_PsuEnable(uint32_t card, uint32_t sub, uint32_t state);
MRV_API uint32_t MRV_PsuGetVoltage(uint32_t card, uint32_t sub, double* voltage);
MRV_API uint32_t MRV_PsuInfo(uint32_t card, uint32_t sub, uint32_t* type, double* voltage,
                             double* current, uint32_t* precision, uint32_t* capabilities);
MRV_API uint32_t MRV_PsuSetVoltage(uint32_t card, uint32_t sub, double voltage);
MRV_API uint32_t MRV_PsuType(uint32_t card, uint32_t sub, char* text);
MRV_API uint32_t MRV_SetMode(uint32_t mode);
MRV_API uint32_t MRV_ResSetResistance(uint32_t card, uint32_t sub, uint32_t mode,
                                      double resistance);
MRV_API uint32_t MRV_ResGetResistance(uint32_t card, uint32_t sub, double* resistance);
MRV_API uint32_t MRV_ResInfo(uint32_t card, uint32_t sub, double* minimum, double* maximum,
                             double* reference, double* precisionPercent, double* precisionDelta,
                             double* internal1, double* internal2, uint32_t* capabilities);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVA_MORVEX_H_ */
