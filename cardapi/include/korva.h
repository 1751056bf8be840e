/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/**
 * @file korva.h
 * Korva: the card API for the PXI cards of LXI units and of the local system.
 *
 * Every card function takes a session identifier (SID) handed out by
 * TAVREN_Connect. On a session to a network unit the call is carried to the
 * unit's server as one remote call; on a session to the local system it is
 * handed to the local card driver, libmorvex.so, when that driver is present.
 *
 * Results: functions that return a code give 0 on success or a code from one
 * of four ranges: card driver codes 1..39, bridge codes 0x1001..0x1024 and 0x1030..0x1033, and
 * the card-API codes below. Functions that return a value (KORVA_OpenCards,
 * KORVA_OpenCardsForRead, KORVA_Status, KORVA_SubStatus, KORVA_SetMode,
 * KORVA_Version) give KORVA_INVALID_VALUE on failure and leave the cause in the
 * session's last error (KORVA_NOT_INITIALIZED when the library is not loaded).
 *
 * Thread safety: any export may be called from any thread. A card call holds
 * its session's lock (TAVREN_LockSession) for its whole run, and this
 * library's lock only around a call into the local driver: calls on one
 * session run one at a time, calls on different sessions side by side, and
 * a unit that is slow or silent delays only the calls on its own sessions
 * (a thread holding TAVREN_Lock keeps every other thread's card calls out).
 * Outputs are places and buffers owned by the caller; the library keeps no
 * copy and validates no argument.
 *
 * Numbering: cards are numbered as KORVA_OpenCards and
 * KORVA_OpenSpecifiedCard give them; sub-units, bits, rows and columns are
 * numbered from 1.
 *
 * Reconnects: a unit forgets the cards a connection opened when the
 * connection goes (a restart, a power cycle). After TAVREN_Reconnect the
 * library refuses card calls on the card numbers opened before it with
 * KORVA_OPEN_AGAIN, until the card is opened again (a number may name
 * another card on the new connection); KORVA_CloseSpecifiedCard on such a
 * number succeeds without asking the unit.
 *
 * Text buffers: a text output takes the buffer and its length in bytes, and
 * the text is cut to length - 1 characters and terminated, on a session to a
 * network unit and to the local system alike. An array output is cut to its
 * count. Nothing is written past the length or count the caller gives.
 */
#ifndef KORVA_H_
#define KORVA_H_

#include <stdint.h>

/** @cond INTERNAL */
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
/** @endcond */

/** @name Card-API codes
 * @{ */
#define KORVA_OK 0u                           /**< success */
#define KORVA_DRIVER_FUNCTION_MISSING 0x2002u /**< local session, driver slot empty */
#define KORVA_NOT_CONNECTED 0x2003u           /**< network session without connection */
#define KORVA_LOCAL_UNSUPPORTED 0x2004u       /**< function has no local path */
#define KORVA_NOT_INITIALIZED 0x2005u         /**< library state missing */
#define KORVA_BAD_ARGUMENT 0x2006u            /**< last-error lookup without output place */
#define KORVA_OPEN_AGAIN 0x2007u /**< card number from before a TAVREN_Reconnect: open it again */
/** @} */

/** @name Card driver codes
 * What the local driver returns, or a unit passes on unchanged as its reply
 * status; KORVA_ErrorCodeToMessage gives each one's message.
 * @{ */
#define KORVA_ERR_NO_CARD 1u        /**< No card has the specified number. */
#define KORVA_ERR_NO_INFO 2u        /**< Card information unobtainable - hardware problem. */
#define KORVA_ERR_CARD_DISABLED 3u  /**< Specified card is disabled. */
#define KORVA_ERR_BAD_SUB 4u        /**< Sub-unit value out of range for target card. */
#define KORVA_ERR_BAD_BIT 5u        /**< Bit number out of range for target card. */
#define KORVA_ERR_NO_CAL_DATA 6u    /**< Target sub-unit has no calibration data to read/write. */
#define KORVA_ERR_BAD_ARRAY 7u      /**< Array type, shape or size is incorrect. */
#define KORVA_ERR_MUX_ILLEGAL 8u    /**< Non zero write data value is illegal for MUX sub-unit. */
#define KORVA_ERR_EXCESS_CLOSURE 9u /**< Execution would cause closure limit to be exceeded. */
#define KORVA_ERR_ILLEGAL_MASK                                      \
  10u /**< One or more of the specified channels can not be masked. \
       */
#define KORVA_ERR_OUTPUT_DISABLED \
  11u /**< Can not activate an output that is disabled (its message is "Unknown error code."). */
#define KORVA_ERR_BAD_LOCATION 12u   /**< Can not open a card at the specified location. */
#define KORVA_ERR_READ_FAIL 13u      /**< Failed read from hardware. */
#define KORVA_ERR_WRITE_FAIL 14u     /**< Failed write to hardware. */
#define KORVA_ERR_DRIVER_OP 15u      /**< Hardware driver failure. */
#define KORVA_ERR_DRIVER_VERSION 16u /**< Incompatible hardware driver version. */
#define KORVA_ERR_SUB_TYPE \
  17u                         /**< Function call incompatible with sub-unit type or capabilities. */
#define KORVA_ERR_BAD_ROW 18u /**< Matrix row value out of range. */
#define KORVA_ERR_BAD_COLUMN 19u           /**< Matrix column value out of range. */
#define KORVA_ERR_BAD_ATTENUATION 20u      /**< Attenuation value out of range. */
#define KORVA_ERR_BAD_VOLTAGE 21u          /**< Voltage value out of range. */
#define KORVA_ERR_BAD_CAL_INDEX 22u        /**< Calibration reference out of range. */
#define KORVA_ERR_BAD_SEGMENT 23u          /**< Segment number out of range. */
#define KORVA_ERR_BAD_FUNCTION_CODE 24u    /**< Function code value out of range. */
#define KORVA_ERR_BAD_SUBSWITCH 25u        /**< Subswitch value out of range. */
#define KORVA_ERR_BAD_ACTION 26u           /**< Action code out of range. */
#define KORVA_ERR_STATE_CORRUPT 27u        /**< Can not execute due to sub-unit corrupt state. */
#define KORVA_ERR_BAD_ATTRIBUTE 28u        /**< Unrecognized attribute code. */
#define KORVA_ERR_EEPROM_WRITE_TIMEOUT 29u /**< Timeout writing to EEPROM. */
#define KORVA_ERR_ILLEGAL_OPERATION \
  30u                         /**< Operation is illegal in the sub-unit's current state. */
#define KORVA_ERR_BAD_POT 31u /**< Unrecognized pot number. */
#define KORVA_ERR_MATRIX_WRITE_PATTERN 32u /**< Invalid write pattern for MATRIX sub-unit. */
#define KORVA_ERR_NO_CHANNEL 33u           /**< Attempted operation on non-existent channel. */
#define KORVA_ERR_CARD_INACCESSIBLE                             \
  34u /**< Card can not be accessed (failed/removed/unpowered). \
       */
#define KORVA_ERR_FLOAT_FORMAT \
  35u /**< Unsupported internal floating-point format (internal error). */
#define KORVA_ERR_UNCALIBRATED 36u   /**< Sub-unit is not calibrated. */
#define KORVA_ERR_BAD_RESISTANCE 37u /**< Unobtainable resistance value. */
#define KORVA_ERR_BAD_CAL_STORE 38u  /**< Invalid calibration store number. */
#define KORVA_ERR_BAD_MODE 39u       /**< Invalid mode value. */
/** @} */

/** @name Status bits
 * The bits of the status words of KORVA_Status and KORVA_SubStatus;
 * KORVA_StatusCodeToMessage describes 0 and each single bit.
 * @{ */
#define KORVA_STAT_OK 0x00000000u           /**< Status is OK. */
#define KORVA_STAT_NO_CARD 0x80000000u      /**< No card with specified number. */
#define KORVA_STAT_WRONG_DRIVER 0x40000000u /**< Card requires later driver version. */
#define KORVA_STAT_EEPROM_ERROR 0x20000000u /**< Error interpreting card EEPROM. */
#define KORVA_STAT_DISABLED 0x10000000u     /**< Card is disabled. */
#define KORVA_STAT_NO_SUB 0x08000000u       /**< Card has no sub-unit with specified number. */
#define KORVA_STAT_BUSY 0x04000000u         /**< Busy (card or sub-unit). */
#define KORVA_STAT_HW_FAULT 0x02000000u     /**< Hardware fault (eg. defective serial loop). */
#define KORVA_STAT_PARITY_ERROR 0x01000000u /**< 9050 parity error. */
#define KORVA_STAT_PSU_INHIBITED \
  0x00800000u /**< PSU sub-unit - supply is disabled (by software). */
#define KORVA_STAT_PSU_SHUTDOWN \
  0x00400000u /**< PSU sub-unit - supply is shutdown (due to overload). */
#define KORVA_STAT_PSU_CURRENT_LIMIT \
  0x00200000u /**< PSU sub-unit - supply is operating in current-limit mode. */
#define KORVA_STAT_CORRUPTED 0x00100000u /**< Sub-unit logical state is corrupted. */
#define KORVA_STAT_CARD_INACCESSIBLE \
  0x00080000u /**< Card cannot be accessed - failed/removed/unpowered. */
#define KORVA_STAT_UNCALIBRATED 0x00040000u    /**< Sub-unit is uncalibrated. */
#define KORVA_STAT_CALIBRATION_DUE 0x00020000u /**< Sub-unit is due for calibration. */
/** @} */

/** What a value-returning function gives on failure. */
#define KORVA_INVALID_VALUE 0xFFFFFFFFu

/** @name Frame
 * Message buffers are cut to length - 1 characters and terminated.
 * @{ */
/** The library's version number: 122. Needs no initialised library. */
KORVA_API uint32_t KORVA_GetVersion(void) KORVA_NOEXCEPT;
/** 1 when the last-error lookup of KORVA_GetLastErrorCode finds an error for the session (or the
 * library is not loaded), else 0. */
KORVA_API uint32_t KORVA_IsError(uint32_t sid) KORVA_NOEXCEPT;
/** The last error for a session: the bridge's last error first, then the last card call's error (of
 * any session), then the session's stored code; written to code (0 for none).
 * @return 0; KORVA_BAD_ARGUMENT for a null code; the bridge's code when the SID names no session;
 * KORVA_NOT_INITIALIZED. */
KORVA_API uint32_t KORVA_GetLastErrorCode(uint32_t sid, uint32_t* code) KORVA_NOEXCEPT;
/** Writes the message of the code KORVA_GetLastErrorCode would report into buffer (length bytes).
 * @return the last card call's error (0 when it succeeded), not the session's code;
 * KORVA_NOT_INITIALIZED (the buffer then holds "Client: Library wasn't initialized!"). */
KORVA_API uint32_t KORVA_GetLastErrorMessage(uint32_t sid, char* buffer,
                                             uint32_t length) KORVA_NOEXCEPT;
/** Writes the message of a code (driver, bridge or card-API) into buffer (length bytes); an unknown
 * code gives "Unknown error code.".
 * @return 0; TAVREN_BAD_ARGUMENT (0x1013) for a null buffer or a length of 0; what
 * TAVREN_ErrorCodeToMessage returns for a bridge code; KORVA_NOT_INITIALIZED. */
KORVA_API uint32_t KORVA_ErrorCodeToMessage(uint32_t code, char* buffer,
                                            uint32_t length) KORVA_NOEXCEPT;
/** Writes the message of a status word into buffer (length bytes): 0 and each single KORVA_STAT_
 * bit have their own; any other word, a combination included, gives "Unknown status flag.".
 * @return 0; TAVREN_BAD_ARGUMENT (0x1013) for a null buffer or a length of 0;
 * KORVA_NOT_INITIALIZED. */
KORVA_API uint32_t KORVA_StatusCodeToMessage(uint32_t status, char* buffer,
                                             uint32_t length) KORVA_NOEXCEPT;

/** @} */

/** @name Cards, sessions and the driver
 * Booleans are 32-bit values (non-zero is
 * true); text lengths are buffer sizes in bytes; array counts are elements.
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** Opens every card of the unit for this session. @return the number of cards opened, or
 * KORVA_INVALID_VALUE. */
KORVA_API uint32_t KORVA_OpenCards(uint32_t sid) KORVA_NOEXCEPT;
/** Opens every card for reading only (network units only). @return the number of cards opened, or
 * KORVA_INVALID_VALUE (KORVA_LOCAL_UNSUPPORTED in the last error on a local session). */
KORVA_API uint32_t KORVA_OpenCardsForRead(uint32_t sid) KORVA_NOEXCEPT;
/** Closes every card this session opened; on the local system the driver's result is ignored. */
KORVA_API uint32_t KORVA_CloseCards(uint32_t sid) KORVA_NOEXCEPT;
/** The number of cards no client has open, into count. */
KORVA_API uint32_t KORVA_CountFreeCards(uint32_t sid, uint32_t* count) KORVA_NOEXCEPT;
/** The bus and slot of up to count free cards, into the caller's arrays of count elements each. */
KORVA_API uint32_t KORVA_FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses,
                                       uint32_t* slots) KORVA_NOEXCEPT;
/** Opens the card at a bus and slot; its card number goes to card. */
KORVA_API uint32_t KORVA_OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot,
                                           uint32_t* card) KORVA_NOEXCEPT;
/** Opens the card at a bus and slot for reading only (network units only); its card number goes to
 * card. */
KORVA_API uint32_t KORVA_OpenSpecifiedCardForRead(uint32_t sid, uint32_t bus, uint32_t slot,
                                                  uint32_t* card) KORVA_NOEXCEPT;
/** Closes one card. */
KORVA_API uint32_t KORVA_CloseSpecifiedCard(uint32_t sid, uint32_t card) KORVA_NOEXCEPT;
/** The card's identification text into text (length bytes). */
KORVA_API uint32_t KORVA_CardId(uint32_t sid, uint32_t card, char* text,
                                uint32_t length) KORVA_NOEXCEPT;
/** The bus and slot of a card. */
KORVA_API uint32_t KORVA_CardLoc(uint32_t sid, uint32_t card, uint32_t* bus,
                                 uint32_t* slot) KORVA_NOEXCEPT;
/** The number of switch operations the card has made. */
KORVA_API uint32_t KORVA_CardOpsCount(uint32_t sid, uint32_t card, uint32_t* count) KORVA_NOEXCEPT;
/** The card's diagnostic text into text (length bytes). */
KORVA_API uint32_t KORVA_Diagnostic(uint32_t sid, uint32_t card, char* text,
                                    uint32_t length) KORVA_NOEXCEPT;
/** The card's status word (KORVA_STAT_ bits). @return the word, or KORVA_INVALID_VALUE. */
KORVA_API uint32_t KORVA_Status(uint32_t sid, uint32_t card) KORVA_NOEXCEPT;
/** The numbers of input and output sub-units of a card. */
KORVA_API uint32_t KORVA_EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputSubs,
                                       uint32_t* outputSubs) KORVA_NOEXCEPT;
/** The version of the card driver on the unit or the local system. @return the version, or
 * KORVA_INVALID_VALUE. */
KORVA_API uint32_t KORVA_Version(uint32_t sid) KORVA_NOEXCEPT;
/** Sets the driver's mode word. @return the driver's answer, or KORVA_INVALID_VALUE. */
KORVA_API uint32_t KORVA_SetMode(uint32_t sid, uint32_t mode) KORVA_NOEXCEPT;

/** @} */

/** @name Sub-units
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** The type number, rows and columns of a sub-unit; output is 1 for an output sub-unit, 0 for an
 * input one. */
KORVA_API uint32_t KORVA_SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                 uint32_t* type, uint32_t* rows, uint32_t* columns) KORVA_NOEXCEPT;
/** The type text of a sub-unit into text (length bytes); output as in KORVA_SubInfo. */
KORVA_API uint32_t KORVA_SubType(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                 char* text, uint32_t length) KORVA_NOEXCEPT;
/** The status word (KORVA_STAT_ bits) of a sub-unit. @return the word, or KORVA_INVALID_VALUE. */
KORVA_API uint32_t KORVA_SubStatus(uint32_t sid, uint32_t card, uint32_t sub) KORVA_NOEXCEPT;
/** The value of one attribute of a sub-unit; output as in KORVA_SubInfo. */
KORVA_API uint32_t KORVA_SubAttribute(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                                      uint32_t attribute, uint32_t* value) KORVA_NOEXCEPT;
/** The most bits of an output sub-unit that may be on at once. */
KORVA_API uint32_t KORVA_ClosureLimit(uint32_t sid, uint32_t card, uint32_t sub,
                                      uint32_t* limit) KORVA_NOEXCEPT;
/** The settling time of a sub-unit, as the driver states it. */
KORVA_API uint32_t KORVA_SettleTime(uint32_t sid, uint32_t card, uint32_t sub,
                                    uint32_t* time) KORVA_NOEXCEPT;

/** @} */

/** @name Outputs: clearing, bits, whole sub-units, crosspoints and switches
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** Turns every output of every card this session opened off. */
KORVA_API uint32_t KORVA_ClearAll(uint32_t sid) KORVA_NOEXCEPT;
/** Turns every output of one card off. */
KORVA_API uint32_t KORVA_ClearCard(uint32_t sid, uint32_t card) KORVA_NOEXCEPT;
/** Turns every output of one sub-unit off. */
KORVA_API uint32_t KORVA_ClearSub(uint32_t sid, uint32_t card, uint32_t sub) KORVA_NOEXCEPT;
/** Turns one output bit on (action 1) or off (action 0). */
KORVA_API uint32_t KORVA_OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                               uint32_t action) KORVA_NOEXCEPT;
/** The state of one output bit (0 or 1), into state. */
KORVA_API uint32_t KORVA_ViewBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t* state) KORVA_NOEXCEPT;
/** Sets a whole output sub-unit from count 32-bit words, lowest bits first. */
KORVA_API uint32_t KORVA_WriteSub(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                                  uint32_t count) KORVA_NOEXCEPT;
/** The state of a whole output sub-unit into count 32-bit words, lowest bits first. */
KORVA_API uint32_t KORVA_ViewSub(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                                 uint32_t count) KORVA_NOEXCEPT;
/** Turns one matrix crosspoint on (action 1) or off (action 0). */
KORVA_API uint32_t KORVA_OpCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                      uint32_t column, uint32_t action) KORVA_NOEXCEPT;
/** The state of one matrix crosspoint (0 or 1), into state. */
KORVA_API uint32_t KORVA_ViewCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                        uint32_t column, uint32_t* state) KORVA_NOEXCEPT;
/** Operates one switch of a switch sub-unit by function, segment, switch and sub-switch numbers;
 * its state afterwards goes to state. */
KORVA_API uint32_t KORVA_OpSwitch(uint32_t sid, uint32_t card, uint32_t sub, uint32_t function,
                                  uint32_t segment, uint32_t switchNumber, uint32_t subswitch,
                                  uint32_t action, uint32_t* state) KORVA_NOEXCEPT;

/** @} */

/** @name Inputs
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** The state of one input bit (0 or 1), into state. */
KORVA_API uint32_t KORVA_ReadBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t* state) KORVA_NOEXCEPT;
/** The state of a whole input sub-unit (up to 32 bits), into data. */
KORVA_API uint32_t KORVA_ReadSub(uint32_t sid, uint32_t card, uint32_t sub,
                                 uint32_t* data) KORVA_NOEXCEPT;

/** @} */

/** @name Masks
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** Removes every mask of a sub-unit. */
KORVA_API uint32_t KORVA_ClearMask(uint32_t sid, uint32_t card, uint32_t sub) KORVA_NOEXCEPT;
/** Masks one output bit (action 1) so it cannot be turned on, or unmasks it (action 0). */
KORVA_API uint32_t KORVA_MaskBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                 uint32_t action) KORVA_NOEXCEPT;
/** Masks one matrix crosspoint (action 1), or unmasks it (action 0). */
KORVA_API uint32_t KORVA_MaskCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                        uint32_t column, uint32_t action) KORVA_NOEXCEPT;
/** Whether one output bit is masked (0 or 1), into state. */
KORVA_API uint32_t KORVA_ViewMaskBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                                     uint32_t* state) KORVA_NOEXCEPT;
/** Whether one matrix crosspoint is masked (0 or 1), into state. */
KORVA_API uint32_t KORVA_ViewMaskCrosspoint(uint32_t sid, uint32_t card, uint32_t sub, uint32_t row,
                                            uint32_t column, uint32_t* state) KORVA_NOEXCEPT;
/** Sets the mask of a whole sub-unit from count 32-bit words. */
KORVA_API uint32_t KORVA_WriteMask(uint32_t sid, uint32_t card, uint32_t sub, const uint32_t* data,
                                   uint32_t count) KORVA_NOEXCEPT;
/** The mask of a whole sub-unit into count 32-bit words. */
KORVA_API uint32_t KORVA_ViewMask(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* data,
                                  uint32_t count) KORVA_NOEXCEPT;

/** @} */

/** @name Calibration
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** One 32-bit calibration value of a sub-unit, by index. */
KORVA_API uint32_t KORVA_ReadCal(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index,
                                 uint32_t* data) KORVA_NOEXCEPT;
/** Writes one 32-bit calibration value of a sub-unit, by index. */
KORVA_API uint32_t KORVA_WriteCal(uint32_t sid, uint32_t card, uint32_t sub, uint32_t index,
                                  uint32_t data) KORVA_NOEXCEPT;
/** count floating-point calibration values from a store, starting at offset, into values. */
KORVA_API uint32_t KORVA_ReadCalFP(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                   uint32_t offset, uint32_t count, double* values) KORVA_NOEXCEPT;
/** Writes count floating-point calibration values to a store, starting at offset. */
KORVA_API uint32_t KORVA_WriteCalFP(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                    uint32_t offset, uint32_t count,
                                    const double* values) KORVA_NOEXCEPT;
/** The calibration date of a store as three numbers. */
KORVA_API uint32_t KORVA_ReadCalDate(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                     uint32_t* date1, uint32_t* date2,
                                     uint32_t* date3) KORVA_NOEXCEPT;
/** Writes the calibration date of a store. */
KORVA_API uint32_t KORVA_WriteCalDate(uint32_t sid, uint32_t card, uint32_t sub, uint32_t store,
                                      uint32_t date) KORVA_NOEXCEPT;
/** Selects the calibration point a sub-unit uses. */
KORVA_API uint32_t KORVA_SetCalPoint(uint32_t sid, uint32_t card, uint32_t sub,
                                     uint32_t index) KORVA_NOEXCEPT;

/** @} */

/** @name Attenuators
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** The type text of an attenuator sub-unit into text (length bytes). */
KORVA_API uint32_t KORVA_AttenType(uint32_t sid, uint32_t card, uint32_t sub, char* text,
                                   uint32_t length) KORVA_NOEXCEPT;
/** The type number, number of steps and step size (dB) of an attenuator. */
KORVA_API uint32_t KORVA_AttenInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                                   uint32_t* steps, float* stepSize) KORVA_NOEXCEPT;
/** Sets an attenuator to an attenuation in dB. */
KORVA_API uint32_t KORVA_AttenSetAttenuation(uint32_t sid, uint32_t card, uint32_t sub,
                                             float attenuation) KORVA_NOEXCEPT;
/** The attenuation an attenuator is set to, in dB. */
KORVA_API uint32_t KORVA_AttenGetAttenuation(uint32_t sid, uint32_t card, uint32_t sub,
                                             float* attenuation) KORVA_NOEXCEPT;
/** The attenuation of one pad of an attenuator, in dB. */
KORVA_API uint32_t KORVA_AttenPadValue(uint32_t sid, uint32_t card, uint32_t sub, uint32_t pad,
                                       float* attenuation) KORVA_NOEXCEPT;

/** @} */

/** @name Power supplies
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** The type text of a power-supply sub-unit into text (length bytes). */
KORVA_API uint32_t KORVA_PsuType(uint32_t sid, uint32_t card, uint32_t sub, char* text,
                                 uint32_t length) KORVA_NOEXCEPT;
/** The type number, rated voltage and current, precision and capability bits of a power supply. */
KORVA_API uint32_t KORVA_PsuInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t* type,
                                 double* voltage, double* current, uint32_t* precision,
                                 uint32_t* capabilities) KORVA_NOEXCEPT;
/** Sets the output voltage of a power supply. */
KORVA_API uint32_t KORVA_PsuSetVoltage(uint32_t sid, uint32_t card, uint32_t sub,
                                       double voltage) KORVA_NOEXCEPT;
/** The output voltage a power supply is set to. */
KORVA_API uint32_t KORVA_PsuGetVoltage(uint32_t sid, uint32_t card, uint32_t sub,
                                       double* voltage) KORVA_NOEXCEPT;
/** Turns a power supply's output on (state 1) or off (state 0). */
KORVA_API uint32_t KORVA_PsuEnable(uint32_t sid, uint32_t card, uint32_t sub,
                                   uint32_t state) KORVA_NOEXCEPT;

/** @} */

/** @name Programmable resistors
 * Unless said otherwise each returns 0 or a code: a driver code (KORVA_ERR_*), a bridge code
 * (TAVREN_*) or a card-API code (KORVA_*).
 * @{ */
/** The range, reference, precision and capability bits of a programmable resistor. */
KORVA_API uint32_t KORVA_ResInfo(uint32_t sid, uint32_t card, uint32_t sub, double* minimum,
                                 double* maximum, double* reference, double* precisionPercent,
                                 double* precisionDelta, double* internal1, double* internal2,
                                 uint32_t* capabilities) KORVA_NOEXCEPT;
/** The resistance a programmable resistor is set to, in ohms. */
KORVA_API uint32_t KORVA_ResGetResistance(uint32_t sid, uint32_t card, uint32_t sub,
                                          double* resistance) KORVA_NOEXCEPT;
/** Sets a programmable resistor to a resistance in ohms; mode chooses how a value between steps is
 * treated. */
KORVA_API uint32_t KORVA_ResSetResistance(uint32_t sid, uint32_t card, uint32_t sub, uint32_t mode,
                                          double resistance) KORVA_NOEXCEPT;

/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KORVA_H_ */
