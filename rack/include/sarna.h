/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/**
 * @file sarna.h
 * Sarna: switch paths by channel name, from a rack file.
 *
 * A rack file (TOML) names the channels of a bench once: which unit, card,
 * sub-unit and terminal each is, the wires between them, which channels are
 * sources and which only build paths (configuration channels), and which
 * channels exclude each other. SARNA_Open reads it, connects to every unit,
 * opens and checks every card and reads the relays back; from then on a
 * program connects and disconnects channels by name, and the library finds
 * the relays between them, checks the rules before any relay moves, and
 * reads every relay it moves back.
 *
 * Rules: a path joins channel A to channel B through relays and wires; every
 * channel between them is a configuration channel used by no other closed
 * path. Closed relays and wires join channels into nets, and the rules hold
 * for nets: a configuration channel wired to a hop of a closed path is in
 * use, and a disconnect opens only relays no other closed path needs. A
 * route takes at most one bit of a multiplexer. A connect never leaves two
 * sources in one net, never puts two channels of one exclusion in closed
 * paths at once, and moves no relay when it is refused; the rule a request
 * breaks whatever the relays are is the one it is refused for. Relays to open are opened and read
 * back before any relay closes; then the library waits for the settling time of the sub-units it
 * moved. Of the possible paths the one with the fewest relays wins, then the one with the fewest
 * channels, then the one whose channel names, compared in turn from A, come first.
 *
 * State lives in the hardware: the closed paths are read back from the
 * relays when the rack opens, so a second process sees what the first one
 * closed. Relays found closed on no path are stray.
 *
 * Units that restart: each call first checks, without traffic, that every
 * unit's connection still stands. A unit that restarted or dropped off the
 * network is connected again, its cards opened again and the relays read
 * back, so a path the restart opened is never reported closed; while the
 * unit stays away, calls fail with SARNA_UNIT_CONNECT_FAILED and none of
 * its relays is counted closed.
 *
 * Results: every function returns SARNA_OK or a code below; SARNA_REFUSED
 * means the rules refused the request, and its status (SARNA_STATUS_*) says
 * why. SARNA_ErrorCodeToMessage gives a code's message, SARNA_LastError the
 * details of a rack's last failure or refusal (the relay, card or file place
 * at fault; the channel and the rule of a refusal).
 * A move that fails part-way: the relays it closed are opened again as far
 * as the cards let them, every unit it touched is read back, and the state
 * is what they report; SARNA_LastError names the relays of the move left
 * closed, and each unit that could not be read back with the relays that
 * may be closed on it (that unit's relays then count as not closed, and the
 * next call reads them first).
 *
 * Thread safety: every function may be called from any thread; the calls
 * on one rack run one at a time. A rack's relays on several units are
 * switched side by side, one session per unit.
 *
 * Texts: a text output takes a buffer and its length in bytes and is cut to
 * length - 1 characters and terminated.
 *
 * Shared racks: a rack file whose [station] table names a service
 * (service = "unix:/run/orvalis/bench.sock"), or an address given to
 * SARNA_Open or SARNA_OpenService, is opened through that station service
 * (sarnad), which owns the units and serves many programs at once. The
 * functions answer as for a rack opened directly, with one status more:
 * SARNA_STATUS_HELD_BY, for a connect that needs a path another client
 * holds or a disconnect of one (SARNA_LastError and SARNA_LastHolder name
 * the holder and the path). A program's paths are its own while its rack
 * is open, and for the rack's lease time after (a program that opens the
 * rack again within it keeps them). docs/station.md.
 */
#ifndef SARNA_H_
#define SARNA_H_

#include <stddef.h>
#include <stdint.h>

/** @cond INTERNAL */
#if defined(__GNUC__)
#define SARNA_API __attribute__((visibility("default")))
#else
#define SARNA_API
#endif

#ifdef __cplusplus
#define SARNA_NOEXCEPT noexcept
extern "C" {
#else
#define SARNA_NOEXCEPT
#endif
/** @endcond */

/** @name Codes
 * @{ */
#define SARNA_OK 0x0000u                  /**< Success. */
#define SARNA_REFUSED 0x3001u             /**< The rules refused the request (see its status). */
#define SARNA_BAD_ARGUMENT 0x3002u        /**< An argument is missing or out of range. */
#define SARNA_FILE_ERROR 0x3003u          /**< The rack file cannot be read or has a mistake. */
#define SARNA_UNIT_NOT_FOUND 0x3004u      /**< A unit of the rack was not found. */
#define SARNA_UNIT_CONNECT_FAILED 0x3005u /**< A unit of the rack cannot be connected. */
#define SARNA_CARD_OPEN_FAILED 0x3006u    /**< A card of the rack cannot be opened. */
#define SARNA_CARD_MISMATCH 0x3007u       /**< A card is not what the rack file says. */
#define SARNA_CARD_CALL_FAILED 0x3008u    /**< A card call failed. */
#define SARNA_READ_BACK_MISMATCH 0x3009u  /**< A relay read back in the wrong state. */
#define SARNA_READ_ONLY 0x300Au           /**< The rack was opened for reading only. */
#define SARNA_NO_SUCH_ENTRY 0x300Bu       /**< No entry has that index. */
#define SARNA_NOT_SERVED 0x300Cu          /**< The rack is not opened through a station service. */
#define SARNA_SERVICE_FAILED 0x300Du      /**< The station service cannot be reached or failed. */
#define SARNA_NO_CHANGE 0x300Eu           /**< No change came within the time-out. */
#define SARNA_SCAN_UNDER_WAY 0x300Fu      /**< A scan is under way on the rack. */
#define SARNA_STOPPED 0x3010u             /**< The scan was stopped before its last step. */
/** @} */

/** @name Statuses
 * What SARNA_CanConnect answers, and why SARNA_Connect, SARNA_Disconnect or
 * SARNA_GetPathEx refused; SARNA_StatusWord gives each one's word.
 * @{ */
#define SARNA_STATUS_AVAILABLE 0u       /**< "available": the path can be closed */
#define SARNA_STATUS_EXISTS 1u          /**< "exists": the path is closed already */
#define SARNA_STATUS_NO_PATH 2u         /**< "no-path": no relays join the two */
#define SARNA_STATUS_IN_USE 3u          /**< "in-use": every path needs what others use */
#define SARNA_STATUS_SOURCE_CONFLICT 4u /**< "source-conflict": two sources in one net */
#define SARNA_STATUS_EXCLUDED 5u        /**< "excluded": two channels of one exclusion */
#define SARNA_STATUS_UNKNOWN_CHANNEL 6u /**< "unknown-channel": a name the rack lacks */
#define SARNA_STATUS_NOT_AN_ENDPOINT 7u /**< "not-an-endpoint": a configuration channel */
#define SARNA_STATUS_SAME_CHANNEL 8u    /**< "same-channel": one channel named twice */
#define SARNA_STATUS_HELD_BY 9u         /**< "held-by": another client of the station holds it */
#define SARNA_STATUS_UNKNOWN_STATE 10u  /**< "unknown-state": a state the rack file lacks */
/** How many statuses there are: every status is below it. A status at or
 * above it, from a newer library, is one the caller does not know. */
#define SARNA_STATUS_COUNT 11u
/** @} */

/** SARNA_Open's flags: open the cards for reading only (checks and views
 * work beside another process that holds the cards). */
#define SARNA_OPEN_READ_ONLY 1u
/** Through a station service: the paths this rack closes stay held after it
 * closes, under the lease of the terminal session (or of $SARNA_LEASE),
 * until a rack of the same lease opens them. The command line's way. */
#define SARNA_OPEN_KEEP_LEASES 2u

/** @name Holder states (SarnaHolder.State)
 * @{ */
#define SARNA_HOLDER_LIVE 0u     /**< connected, or within its lease time */
#define SARNA_HOLDER_KEPT 1u     /**< keeps its leases after it closes (SARNA_OPEN_KEEP_LEASES) */
#define SARNA_HOLDER_ORPHANED 2u /**< its lease ran out and the rack keeps its paths */
#define SARNA_HOLDER_UNKNOWN 3u  /**< no client's: found closed by the service */
/** @} */

/** A rack opened by SARNA_Open. */
typedef struct SarnaRack SarnaRack;

/** One channel of a rack, as SARNA_Channel reports it. */
typedef struct SarnaChannel {
  char Name[64];         /**< the channel's name */
  char Unit[64];         /**< the name of its unit in the rack file */
  char Card[64];         /**< the name of its card in the rack file */
  uint32_t Sub;          /**< its sub-unit */
  char Terminal[32];     /**< "row 1", "column 4", "common", "channel 3", "switch 3 pole a" */
  uint8_t Source;        /**< 1 for a source */
  uint8_t Configuration; /**< 1 for a configuration channel */
} SarnaChannel;

/** Who holds a closed path of a rack shared through a station service. */
typedef struct SarnaHolder {
  char User[64];    /**< the user ("unknown" for no client's path) */
  char Host[128];   /**< the host it runs on, as it named it (TCP: and its address) */
  char Program[64]; /**< the program's name */
  uint32_t Pid;     /**< its process id on that host */
  uint32_t State;   /**< SARNA_HOLDER_* */
  int64_t Since;    /**< when it took the path: seconds since 1970 (UTC) */
  uint8_t Own;      /**< 1: this rack's own lease */
} SarnaHolder;

/** A change of a shared rack's paths, as SARNA_NextChange reports it. */
typedef struct SarnaChange {
  /** "connected", "disconnected", "broken", "expired", "orphaned",
   * "adopted", "found" (closed, no client's), "lost" (opened by no client:
   * a unit that restarted); "state" (a state applied), "scan" (a scan
   * begun), "step" (a step of it; at most ten a second are told),
   * "scan-ended" */
  char Change[16];
  /** "DMM_HI->BUS_A->MUX_COM->SCOPE"; for "state" the state's name, for
   * "scan" its steps ("40 steps"), for "scan-ended" why it ended ("done",
   * "stopped", "failed", "cleared", "expired": its client was gone for
   * the lease time) */
  char Path[512];
  SarnaHolder Holder; /**< whose path it is (or was) */
  SarnaHolder By;     /**< who changed it */
  int64_t Time;       /**< seconds since 1970 (UTC) */
} SarnaChange;

/** A card's relay operations, as SARNA_Wear reports them. */
typedef struct SarnaCardWear {
  char Card[64];         /**< the card's name in the rack file */
  char Id[128];          /**< its model and serial, the key of its wear ledger */
  uint64_t Counted;      /**< relay operations its ledger holds, all programs' */
  uint64_t Life;         /**< the rated operations of each relay (life =), or 0 */
  uint32_t CardOps;      /**< the card's own count (KORVA_CardOpsCount) */
  uint32_t CardOpsKnown; /**< 1 when the card gave CardOps */
} SarnaCardWear;

/** One relay's operations, as SARNA_Wear reports them. */
typedef struct SarnaRelayWear {
  char Card[64];      /**< the card's name in the rack file */
  char Relay[64];     /**< "mx/1 crosspoint 1,8" */
  char Channels[128]; /**< the channels it joins, "DMM_HI BUS_A"; "" when not both named */
  uint64_t Count;     /**< its operations in the card's ledger */
  uint64_t Life;      /**< the card's rated life of a relay, or 0 */
} SarnaRelayWear;

/** What SARNA_Scan calls at each step, once the step's relays are closed,
 * read back and settled and the dwell is over: the step's number (from 0)
 * and its two channels. Return 0 to go on to the next step, anything else
 * to stop the scan (its relays are opened, and SARNA_Scan returns
 * SARNA_STOPPED). */
typedef uint32_t (*SarnaScanStep)(void* context, uint32_t step, const char* a, const char* b);

/** The library's version number: 100. */
SARNA_API uint32_t SARNA_GetVersion(void) SARNA_NOEXCEPT;

/** Writes the message of a code into buffer (length bytes); an unknown code
 * gives "Unknown error code.". @return SARNA_OK; SARNA_BAD_ARGUMENT for a
 * null buffer or a length of 0. */
SARNA_API uint32_t SARNA_ErrorCodeToMessage(uint32_t code, char* buffer,
                                            uint32_t length) SARNA_NOEXCEPT;

/** Writes the word of a status ("available", "in-use", ...) into buffer.
 * @return SARNA_OK; SARNA_BAD_ARGUMENT for an unknown status, a null
 * buffer or a length of 0. */
SARNA_API uint32_t SARNA_StatusWord(uint32_t status, char* buffer, uint32_t length) SARNA_NOEXCEPT;

/**
 * Opens the rack file at path: reads and checks it (a file whose [station]
 * table names a service, or a path that is a service's address,
 * "unix:PATH" or "tcp:HOST:PORT", opens through that service instead, as
 * SARNA_OpenService; a TCP service's token from the table's token-file or
 * $SARNA_TOKEN_FILE, its certificate checked against the table's tls-ca,
 * else $SARNA_TLS_CA, else the system's CA store), connects to each unit
 * (an address with or without a port, the session port then asked of the
 * unit; or a serial number or host name that an echo search finds), opens
 * each card (SARNA_OPEN_READ_ONLY: for reading), checks its ID text and the
 * kind and size of each sub-unit the channels use, and reads every relay of
 * those sub-units back. On failure nothing is left open, no relay has moved,
 * and error (when not null) holds the reason: for a file mistake
 * "FILE:LINE:COLUMN: what is wrong".
 * @param path   the rack file.
 * @param flags  0 or SARNA_OPEN_READ_ONLY.
 * @param rack   caller's place for the rack; written only on success.
 * @param error  caller's buffer for the reason, or null.
 * @param length size of error in bytes.
 * @return SARNA_OK; SARNA_BAD_ARGUMENT (null path or rack); SARNA_FILE_ERROR;
 *         SARNA_UNIT_NOT_FOUND; SARNA_UNIT_CONNECT_FAILED;
 *         SARNA_CARD_OPEN_FAILED; SARNA_CARD_MISMATCH; SARNA_CARD_CALL_FAILED.
 */
SARNA_API uint32_t SARNA_Open(const char* path, uint32_t flags, SarnaRack** rack, char* error,
                              uint32_t length) SARNA_NOEXCEPT;

/**
 * Opens a rack through the station service at address ("unix:PATH" or
 * "tcp:HOST:PORT"), as SARNA_Open does for a rack file whose [station]
 * table names a service. tokenFile names the file holding a TCP service's
 * token (null: $SARNA_TOKEN_FILE). A TCP service is reached over TLS: its
 * certificate must chain to one of $SARNA_TLS_CA (else the system's CA
 * store) and be made out to the address's host, before the token is sent.
 * flags: SARNA_OPEN_READ_ONLY, SARNA_OPEN_KEEP_LEASES.
 * @return SARNA_OK; SARNA_BAD_ARGUMENT; SARNA_SERVICE_FAILED (error says
 *         why: not listening, refused, the certificate, the token, the
 *         protocol version; a build without TLS refuses every tcp: address).
 */
SARNA_API uint32_t SARNA_OpenService(const char* address, const char* tokenFile, uint32_t flags,
                                     SarnaRack** rack, char* error, uint32_t length) SARNA_NOEXCEPT;

/**
 * SARNA_OpenService, with the file of certificates (PEM) a TCP service's
 * must chain to: the service's own certificate, or its CA's (null:
 * $SARNA_TLS_CA, else the system's CA store).
 */
SARNA_API uint32_t SARNA_OpenServiceEx(const char* address, const char* tokenFile,
                                       const char* tlsCa, uint32_t flags, SarnaRack** rack,
                                       char* error, uint32_t length) SARNA_NOEXCEPT;

/** Closes the cards and sessions of a rack and frees it; the relays stay as
 * they are. A null rack is ignored. @return SARNA_OK. */
SARNA_API uint32_t SARNA_Close(SarnaRack* rack) SARNA_NOEXCEPT;

/** The details of the rack's last failure or refusal (empty after a
 * success), into buffer: "PIN9 to METER: unknown-channel: PIN9 is not a
 * channel of the rack"; "mux/2 bit 1: the card library answered 0x1030 The
 * unit closed the connection.; left closed: mx/1 crosspoint 1,8".
 * @return SARNA_OK; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_LastError(SarnaRack* rack, char* buffer, uint32_t length) SARNA_NOEXCEPT;

/** Whether channels a and b could be connected now: the status, into
 * status, and for any but SARNA_STATUS_AVAILABLE the reason in
 * SARNA_LastError, as a refused connect gives it. Moves nothing.
 * @return SARNA_OK; SARNA_BAD_ARGUMENT; a unit's failure. */
SARNA_API uint32_t SARNA_CanConnect(SarnaRack* rack, const char* a, const char* b,
                                    uint32_t* status) SARNA_NOEXCEPT;

/**
 * Connects channels a and b: checks the rules, opens and reads back any
 * relay that must open first, closes and reads back the path's relays and
 * waits for their settling time. status (when not null) receives
 * SARNA_STATUS_AVAILABLE on success, else why it was refused.
 * SARNA_LastPath then gives the path and its relays without another call
 * (SARNA_LastPathChannel and SARNA_LastPathRelay one by one).
 * @return SARNA_OK; SARNA_REFUSED (nothing moved; SARNA_LastError names
 *         the channel and the rule); SARNA_READ_ONLY;
 *         SARNA_CARD_CALL_FAILED or SARNA_READ_BACK_MISMATCH (SARNA_LastError
 *         names the relay, then what is left closed; the state is read back
 *         again); SARNA_UNIT_CONNECT_FAILED; SARNA_BAD_ARGUMENT.
 */
SARNA_API uint32_t SARNA_Connect(SarnaRack* rack, const char* a, const char* b,
                                 uint32_t* status) SARNA_NOEXCEPT;

/** Disconnects the closed path between a and b: opens those of its relays
 * that no other closed path needs, reads them back and waits for their
 * settling time. Refused with SARNA_STATUS_NO_PATH when no closed path
 * joins them, SARNA_STATUS_IN_USE when they would stay joined (every relay
 * of the path carries other closed paths too). @return as SARNA_Connect. */
SARNA_API uint32_t SARNA_Disconnect(SarnaRack* rack, const char* a, const char* b,
                                    uint32_t* status) SARNA_NOEXCEPT;

/** Disconnects the closed path between a and b that another client of the
 * station holds, breaking its lease; the rack must allow it (break = true
 * in its [station] table), and the break is logged and told to the holder.
 * Refused with SARNA_STATUS_HELD_BY where the rack does not allow it. On a
 * rack opened directly, as SARNA_Disconnect. @return as SARNA_Connect. */
SARNA_API uint32_t SARNA_Break(SarnaRack* rack, const char* a, const char* b,
                               uint32_t* status) SARNA_NOEXCEPT;

/** The safe state: clears every card of the rack, reads the sub-units back
 * (no relay may be left closed) and waits for their settling time.
 * @return SARNA_OK; SARNA_READ_ONLY; SARNA_CARD_CALL_FAILED;
 *         SARNA_READ_BACK_MISMATCH; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_DisconnectAll(SarnaRack* rack) SARNA_NOEXCEPT;

/** Reads every relay of the rack back from the hardware again (another
 * process may have moved them). @return SARNA_OK; SARNA_CARD_CALL_FAILED;
 * SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_Refresh(SarnaRack* rack) SARNA_NOEXCEPT;

/** The closed path between a and b as text, "DMM_HI->BUS_A->MUX_COM->SCOPE"
 * from a; and, when relays is not null, its relays, one a line
 * ("mx/1 crosspoint 1,4"). @return SARNA_OK; SARNA_REFUSED with
 * SARNA_LastError naming the status (no closed path, unknown channel);
 * SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_GetPath(SarnaRack* rack, const char* a, const char* b, char* path,
                                 uint32_t pathLength, char* relays,
                                 uint32_t relaysLength) SARNA_NOEXCEPT;

/** The path the last SARNA_Connect closed or SARNA_Disconnect opened, as
 * SARNA_GetPath writes it, as it was when that call returned; makes no card
 * call, so it answers even when a unit went away since.
 * @return SARNA_OK; SARNA_NO_SUCH_ENTRY when the last SARNA_Connect or
 * SARNA_Disconnect did not succeed, or none was made; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_LastPath(SarnaRack* rack, char* path, uint32_t pathLength, char* relays,
                                  uint32_t relaysLength) SARNA_NOEXCEPT;

/** Channel number index (from 0, from a) of the path SARNA_LastPath gives,
 * its name into channel: the path as a list, with nothing to split.
 * @return SARNA_OK; SARNA_NO_SUCH_ENTRY past its last channel, or when
 * SARNA_LastPath has no path; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_LastPathChannel(SarnaRack* rack, uint32_t index, char* channel,
                                         uint32_t length) SARNA_NOEXCEPT;

/** Relay number index (from 0, from a) of the path SARNA_LastPath gives,
 * into relay: "mx/1 crosspoint 1,4". @return as SARNA_LastPathChannel. */
SARNA_API uint32_t SARNA_LastPathRelay(SarnaRack* rack, uint32_t index, char* relay,
                                       uint32_t length) SARNA_NOEXCEPT;

/** The number of closed paths, into count. A unit that cannot be reached
 * leaves its relays out: SARNA_LastError then says which (it is empty when
 * every unit answered). */
SARNA_API uint32_t SARNA_PathCount(SarnaRack* rack, uint32_t* count) SARNA_NOEXCEPT;

/** Closed path number index (from 0, by the names of its ends) as text, as
 * SARNA_GetPath writes it. @return SARNA_OK; SARNA_NO_SUCH_ENTRY;
 * SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_PathAt(SarnaRack* rack, uint32_t index, char* path,
                                uint32_t length) SARNA_NOEXCEPT;

/** Channel number index (from 0) of closed path number path (as
 * SARNA_PathAt numbers them, from the end whose name comes first), into
 * channel: the path as a list, with nothing to split. It answers from the
 * relays as the last call on the rack read them (SARNA_PathCount, say) and
 * makes no card call, so a listing made of these calls is of one reading.
 * @return SARNA_OK; SARNA_NO_SUCH_ENTRY for a path or channel past the
 * last; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_PathChannel(SarnaRack* rack, uint32_t path, uint32_t index,
                                     char* channel, uint32_t length) SARNA_NOEXCEPT;

/** The holder of closed path number index (as SARNA_PathAt numbers them,
 * read by the last SARNA_PathCount) of a rack shared through a station
 * service. @return SARNA_OK; SARNA_NOT_SERVED for a rack opened directly;
 * SARNA_NO_SUCH_ENTRY; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_PathHolder(SarnaRack* rack, uint32_t index,
                                    SarnaHolder* holder) SARNA_NOEXCEPT;

/** After a refusal with SARNA_STATUS_HELD_BY: who holds what the request
 * needed, and that path as text. @return SARNA_OK; SARNA_NO_SUCH_ENTRY when
 * the last call was no such refusal; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_LastHolder(SarnaRack* rack, SarnaHolder* holder, char* path,
                                    uint32_t length) SARNA_NOEXCEPT;

/**
 * Waits at most timeoutMs for the next change of the paths of a rack shared
 * through a station service, whoever made it, pushed by the service. The
 * first call asks the service for the changes; those from then on are
 * kept for the next calls, in order (at most 4096 wait; older ones then go,
 * and a change "overflow" says so).
 * @return SARNA_OK with change filled; SARNA_NO_CHANGE after the time-out;
 *         SARNA_NOT_SERVED for a rack opened directly; SARNA_SERVICE_FAILED
 *         when the connection to the service was lost; SARNA_BAD_ARGUMENT.
 */
SARNA_API uint32_t SARNA_NextChange(SarnaRack* rack, uint32_t timeoutMs,
                                    SarnaChange* change) SARNA_NOEXCEPT;

/** The number of stray relays (closed, on no path), into count. */
SARNA_API uint32_t SARNA_StrayCount(SarnaRack* rack, uint32_t* count) SARNA_NOEXCEPT;

/** Stray relay number index (from 0) as text, "mx/1 crosspoint 3,3".
 * @return SARNA_OK; SARNA_NO_SUCH_ENTRY; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_StrayAt(SarnaRack* rack, uint32_t index, char* relay,
                                 uint32_t length) SARNA_NOEXCEPT;

/** The number of channels of the rack, into count. */
SARNA_API uint32_t SARNA_ChannelCount(SarnaRack* rack, uint32_t* count) SARNA_NOEXCEPT;

/** Channel number index (from 0, by name) into channel.
 * @return SARNA_OK; SARNA_NO_SUCH_ENTRY; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_Channel(SarnaRack* rack, uint32_t index,
                                 SarnaChannel* channel) SARNA_NOEXCEPT;

/** SARNA_GetPath with the status as a number: status (when not null)
 * receives SARNA_STATUS_EXISTS when a closed path joins a and b, else the
 * status of the refusal (SARNA_STATUS_NO_PATH, SARNA_STATUS_UNKNOWN_CHANNEL,
 * ...: the word SARNA_LastError gives), so that no caller reads it out of
 * that text. @return as SARNA_GetPath. */
SARNA_API uint32_t SARNA_GetPathEx(SarnaRack* rack, const char* a, const char* b, uint32_t* status,
                                   char* path, uint32_t pathLength, char* relays,
                                   uint32_t relaysLength) SARNA_NOEXCEPT;

/** @name Named states
 * A rack file's [states] name whole configurations: `dut1 = [["DMM_HI",
 * "DUT1"], ["PSU", "LOAD_A"]]`. Each is checked when the rack opens (its
 * pairs closed one by one, in order, from a rack with every relay open,
 * under every rule): a state that cannot be is a file mistake
 * ("FILE:LINE:COLUMN: state dut1: PSU to LOAD_A: source-conflict: ..."),
 * and nothing opens. The paths a state closes are ordinary closed paths.
 * @{ */

/** The number of states of the rack file, into count. */
SARNA_API uint32_t SARNA_StateCount(SarnaRack* rack, uint32_t* count) SARNA_NOEXCEPT;

/** State number index (from 0, by name): its name into name and, when
 * pairs is not null, its pairs one a line ("DMM_HI DUT1\n").
 * @return SARNA_OK; SARNA_NO_SUCH_ENTRY; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_StateAt(SarnaRack* rack, uint32_t index, char* name, uint32_t nameLength,
                                 char* pairs, uint32_t pairsLength) SARNA_NOEXCEPT;

/**
 * Puts the rack in the named state: moves only the relays that differ
 * between what is closed now and the state (every other relay of the
 * rack's sub-units opens; applying the state the rack is in moves
 * nothing). The relays to open are opened and read back on every unit
 * side by side, one settle; then the relays to close are closed and read
 * back, one settle. Each sub-unit changed takes one write of its whole
 * word and one read-back where its kind allows. A relay that does not read
 * back stops the change: SARNA_LastError names it and what is closed then.
 * status (when not null): SARNA_STATUS_AVAILABLE, or
 * SARNA_STATUS_UNKNOWN_STATE for a name the file lacks.
 * @return SARNA_OK; SARNA_REFUSED; SARNA_READ_ONLY; SARNA_SCAN_UNDER_WAY;
 *         SARNA_CARD_CALL_FAILED; SARNA_READ_BACK_MISMATCH;
 *         SARNA_UNIT_CONNECT_FAILED; SARNA_BAD_ARGUMENT.
 */
SARNA_API uint32_t SARNA_ApplyState(SarnaRack* rack, const char* name,
                                    uint32_t* status) SARNA_NOEXCEPT;

/** The state the relays are in now (those closed on the rack's sub-units
 * are exactly the state's; the first such by name) into name, or "" when
 * they are in none. @return SARNA_OK; SARNA_BAD_ARGUMENT; a unit's failure. */
SARNA_API uint32_t SARNA_CurrentState(SarnaRack* rack, char* name, uint32_t length) SARNA_NOEXCEPT;

/** @} */

/** @name Scans
 * A scan visits pairs of channels one at a time beside the paths closed
 * when it begins. Every step is planned first (a step the rules refuse
 * refuses the scan: SARNA_REFUSED, its status, and SARNA_LastError naming
 * the step). Each step then opens the previous step's relays and closes
 * its own (break before make; a multiplexer moving from one channel to the
 * next by its own close), one write per sub-unit, reads back, settles and
 * waits dwellUs microseconds. A failure or a stop opens every relay the
 * scan closed. While a scan is under way the rack refuses SARNA_Connect,
 * SARNA_Disconnect and SARNA_ApplyState with SARNA_SCAN_UNDER_WAY;
 * SARNA_DisconnectAll ends it.
 *
 * channels holds 2 * pairs names: the first step's two, then the next's.
 * @{ */

/** A whole scan: step is called at each step (null: none).
 * @return SARNA_OK once every step was visited and the scan's relays are
 *         open again; SARNA_STOPPED when step stopped it; SARNA_REFUSED
 *         (status says why); SARNA_READ_ONLY; SARNA_SCAN_UNDER_WAY; a
 *         failure's code (SARNA_LastError names it and what is closed);
 *         SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_Scan(SarnaRack* rack, const char* const* channels, uint32_t pairs,
                              uint32_t dwellUs, SarnaScanStep step, void* context,
                              uint32_t* status) SARNA_NOEXCEPT;

/** The same a step at a time: SARNA_ScanBegin plans the scan (moves
 * nothing); each SARNA_ScanNext moves into the next step and gives its
 * number, and after the last step opens the scan's relays and returns
 * SARNA_NO_SUCH_ENTRY; SARNA_ScanEnd stops a scan early the same way (and
 * returns SARNA_OK when none is under way). */
SARNA_API uint32_t SARNA_ScanBegin(SarnaRack* rack, const char* const* channels, uint32_t pairs,
                                   uint32_t dwellUs, uint32_t* status) SARNA_NOEXCEPT;
SARNA_API uint32_t SARNA_ScanNext(SarnaRack* rack, uint32_t* step) SARNA_NOEXCEPT;
SARNA_API uint32_t SARNA_ScanEnd(SarnaRack* rack) SARNA_NOEXCEPT;

/** @} */

/** @name Relay wear
 * Every relay operation the library makes is counted per relay in a small
 * ledger per card, keyed by the card's model and serial, under the user's
 * state directory ($XDG_STATE_HOME/orvalis/wear, else
 * ~/.local/state/orvalis/wear; %LOCALAPPDATA%\orvalis\wear on Windows),
 * shared by every program. A card of the rack file may give its relays'
 * rated life (life = N); past 80% of it the rack warns when it opens.
 * @{ */

/**
 * The rack's cards and their counted relays, the most operated first.
 * Fills up to cardCapacity cards and relayCapacity relays (either array
 * may be null with a capacity of 0) and gives the full numbers in
 * cardCount and relayCount.
 * @return SARNA_OK; SARNA_BAD_ARGUMENT; a unit's failure.
 */
SARNA_API uint32_t SARNA_Wear(SarnaRack* rack, SarnaCardWear* cards, uint32_t cardCapacity,
                              uint32_t* cardCount, SarnaRelayWear* relays, uint32_t relayCapacity,
                              uint32_t* relayCount) SARNA_NOEXCEPT;

/** The rack's warnings, one a line ("" when none): relays past 80% of
 * their rated life when it opened, a ledger that cannot be read or
 * written. @return SARNA_OK; SARNA_BAD_ARGUMENT. */
SARNA_API uint32_t SARNA_Warnings(SarnaRack* rack, char* buffer, uint32_t length) SARNA_NOEXCEPT;

/** @} */

#ifdef __cplusplus
} /* extern "C" */
#define SARNA_STATIC_ASSERT static_assert
#else
#define SARNA_STATIC_ASSERT _Static_assert
#endif

SARNA_STATIC_ASSERT(offsetof(SarnaChannel, Sub) == 192, "SarnaChannel layout");
SARNA_STATIC_ASSERT(offsetof(SarnaChannel, Source) == 228, "SarnaChannel layout");
SARNA_STATIC_ASSERT(sizeof(SarnaChannel) == 232, "SarnaChannel layout");
SARNA_STATIC_ASSERT(offsetof(SarnaHolder, Pid) == 256, "SarnaHolder layout");
SARNA_STATIC_ASSERT(offsetof(SarnaHolder, Since) == 264, "SarnaHolder layout");
SARNA_STATIC_ASSERT(sizeof(SarnaHolder) == 280, "SarnaHolder layout");
SARNA_STATIC_ASSERT(offsetof(SarnaChange, Holder) == 528, "SarnaChange layout");
SARNA_STATIC_ASSERT(sizeof(SarnaChange) == 1096, "SarnaChange layout");

SARNA_STATIC_ASSERT(offsetof(SarnaCardWear, Counted) == 192, "SarnaCardWear layout");
SARNA_STATIC_ASSERT(offsetof(SarnaCardWear, CardOps) == 208, "SarnaCardWear layout");
SARNA_STATIC_ASSERT(sizeof(SarnaCardWear) == 216, "SarnaCardWear layout");
SARNA_STATIC_ASSERT(offsetof(SarnaRelayWear, Count) == 256, "SarnaRelayWear layout");
SARNA_STATIC_ASSERT(sizeof(SarnaRelayWear) == 272, "SarnaRelayWear layout");

#endif /* SARNA_H_ */
