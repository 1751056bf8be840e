/*
 * korva.h - card API for the PXI cards of LXI units and of the local system.
 *
 * Every card function takes a session identifier (SID) handed out by
 * TAVREN_Connect. On a session to a network unit the call is carried to the
 * unit's server as one remote call; on a session to the local system it is
 * handed to the local card driver, libmorvex.so, when that driver is present.
 *
 * Results: functions that return a code give 0 on success or a code from one
 * of four ranges: card driver codes 1..39, bridge codes 0x1001..0x1024, and
 * the card-API codes below. Functions that return a value (KORVA_OpenCards,
 * KORVA_OpenCardsForRead, KORVA_Status, KORVA_SubStatus, KORVA_SetMode,
 * KORVA_Version) give KORVA_INVALID_VALUE on failure and leave the cause in the
 * session's last error (KORVA_NOT_INITIALIZED when the library is not loaded).
 *
 * Thread safety: any export may be called from any thread. Card calls hold the
 * bridge lock and then this library's lock for their whole run, so all card
 * calls of a process run one at a time. Outputs are places and buffers owned
 * by the caller; the library keeps no copy and validates no argument.
 */
#ifndef KORVA_H_
#define KORVA_H_

#include <stdint.h>

#if defined(__GNUC__)
#define KORVA_API __attribute__((visibility("default")))
#else
#define KORVA_API
#endif

#ifdef __cplusplus
#define KORVA_NOEXCEPT noexcept
extern "C" {
#else
#define KORVA_NOEXCEPT
#endif

/* Card-API codes. */
#define KORVA_OK 0u
#define KORVA_DRIVER_FUNCTION_MISSING 0x2002u /* local session, driver slot empty */
#define KORVA_NOT_CONNECTED 0x2003u           /* network session without connection */
#define KORVA_LOCAL_UNSUPPORTED 0x2004u       /* function has no local path */
#define KORVA_NOT_INITIALIZED 0x2005u         /* library state missing */
#define KORVA_BAD_ARGUMENT 0x2006u            /* last-error lookup without output place */

/* What a value-returning function gives on failure. */
#define KORVA_INVALID_VALUE 0xFFFFFFFFu

/* Frame. Message buffers are cut to length - 1 characters and terminated. */
KORVA_API uint32_t KORVA_GetVersion(void) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_IsError(uint32_t sid) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_GetLastErrorCode(uint32_t sid, uint32_t* code) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_GetLastErrorMessage(uint32_t sid, char* buffer,
                                             uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ErrorCodeToMessage(uint32_t code, char* buffer,
                                            uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_StatusCodeToMessage(uint32_t status, char* buffer,
                                             uint32_t length) KORVA_NOEXCEPT;

/* Cards, sessions and the driver. Booleans are 32-bit values (non-zero is
 * true); text lengths are buffer sizes in bytes; array counts are elements. */
KORVA_API uint32_t KORVA_OpenCards(uint32_t sid) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_OpenCardsForRead(uint32_t sid) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_CloseCards(uint32_t sid) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_CountFreeCards(uint32_t sid, uint32_t* count) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses,
                                       uint32_t* slots) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot,
                                           uint32_t* card) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                                  uint32_t* card) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_CloseSpecifiedCard(uint32_t sid, uint32_t card) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_CardId(uint32_t sid, uint32_t card, char* text,
                                uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_CardLoc(uint32_t sid, uint32_t card, uint32_t* bus,
                                 uint32_t* slot) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_Diagnostic(uint32_t sid, uint32_t card, char* text,
                                    uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_Status(uint32_t sid, uint32_t card) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputSubs,
                                       uint32_t* outputSubs) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_Version(uint32_t sid) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_SetMode(uint32_t sid, uint32_t mode) KORVA_NOEXCEPT;

/* Sub-units. */
KORVA_API uint32_t KORVA_SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                 uint32_t* type, uint32_t* rows, uint32_t* columns) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                 char* text, uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_SubStatus(uint32_t sid, uint32_t card, uint32_t sub) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_SubAttribute(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                      uint32_t attribute, uint32_t* value) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ClosureLimit(uint32_t sid, uint32_t card, uint32_t sub,
                                      uint32_t* limit) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_SettleTime(uint32_t sid, uint32_t card, uint32_t sub,
                                    uint32_t* time) KORVA_NOEXCEPT;

/* Outputs: clearing, bits, whole sub-units, crosspoints and switches. */
KORVA_API uint32_t KORVA_ClearAll(uint32_t sid) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ClearCard(uint32_t sid, uint32_t card) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ClearSub(uint32_t sid, uint32_t card, uint32_t sub) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                               uint32_t action) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t* state) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                                  uint32_t count) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                                 uint32_t count) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                      uint32_t column, uint32_t action) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                        uint32_t column, uint32_t* state) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_OpSwitch(uint32_t sid, uint32_t card, uint32_t sub, uint32_t function,
                                  uint32_t segment, uint32_t switchNumber, uint32_t subswitch,
                                  uint32_t action, uint32_t* state) KORVA_NOEXCEPT;

/* Inputs. */
KORVA_API uint32_t KORVA_ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t* state) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ReadSub(uint32_t sid, uint32_t card, uint32_t sub,
                                 uint32_t* data) KORVA_NOEXCEPT;

/* Masks. */
KORVA_API uint32_t KORVA_ClearMask(uint32_t sid, uint32_t card, uint32_t sub) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_MaskBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t action) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_MaskCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                        uint32_t column, uint32_t action) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ViewMaskBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                     uint32_t* state) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ViewMaskCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                            uint32_t column, uint32_t* state) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_WriteMask(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                                   uint32_t count) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ViewMask(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                                  uint32_t count) KORVA_NOEXCEPT;

/* Calibration. */
KORVA_API uint32_t KORVA_ReadCal(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index,
                                 uint32_t* data) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_WriteCal(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index,
                                  uint32_t data) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ReadCalFP(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                   uint32_t offset, uint32_t count, double* values) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_WriteCalFP(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                    uint32_t offset, uint32_t count,
                                    const double* values) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ReadCalDate(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                     uint32_t* date1, uint32_t* date2,
                                     uint32_t* date3) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_WriteCalDate(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                      uint32_t date) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_SetCalPoint(uint32_t sid, uint32_t card, uint32_t sub,
                                     uint32_t index) KORVA_NOEXCEPT;

/* Attenuators. */
KORVA_API uint32_t KORVA_AttenType(uint32_t sid, uint32_t card, uint32_t sub, char* text,
                                   uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_AttenInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                                   uint32_t* steps, float* stepSize) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub,
                                             float attenuation) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub,
                                             float* attenuation) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_AttenPadValue(uint32_t sid, uint32_t card, uint32_t sub, uint32_t pad,
                                       float* attenuation) KORVA_NOEXCEPT;

/* Power supplies. */
KORVA_API uint32_t KORVA_PsuType(uint32_t sid, uint32_t card, uint32_t sub, char* text,
                                 uint32_t length) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_PsuInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                                 double* voltage, double* current, uint32_t* precision,
                                 uint32_t* capabilities) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub,
                                       double voltage) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub,
                                       double* voltage) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_PsuEnable(uint32_t sid, uint32_t card, uint32_t sub,
                                   uint32_t state) KORVA_NOEXCEPT;

/* Programmable resistors. */
KORVA_API uint32_t KORVA_ResInfo(uint32_t sid, uint32_t card, uint32_t sub, double* minimum,
                                 double* maximum, double* reference, double* precisionPercent,
                                 double* precisionDelta, double* internal1, double* internal2,
                                 uint32_t* capabilities) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub,
                                          double* resistance) KORVA_NOEXCEPT;
KORVA_API uint32_t KORVA_ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t mode,
                                          double resistance) KORVA_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVA_H_ */
