/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/**
 * @file tavren.h
 * Tavren: the client bridge to LXI units.
 *
 * Tavren finds LXI units on the local IPv4 network (its own UDP echo
 * broadcast, and DNS-SD browsing of "_lxi._tcp"), checks that a unit answers
 * a ping, opens sessions to a unit's server and carries remote procedure calls
 * on them. Every failure is a 32-bit status code; TAVREN_ErrorCodeToMessage
 * turns each into its fixed message.
 *
 * Thread safety: every export may be called from any thread, and no export
 * starts a thread.
 *  - Calls on different sessions run in parallel: a unit that is slow or
 *    switched off delays only the calls on its own sessions. No export
 *    holds anything that a call on another session needs while it waits on
 *    the network (connect and its ping, send, receive, device services).
 *  - Searches (TAVREN_EchoBroadcast, TAVREN_EchoSweep, the DNS-SD discovery)
 *    run one at a time among themselves, but beside calls on sessions.
 *  - TAVREN_LockSession / TAVREN_UnlockSession give the calling thread one
 *    session to itself across a sequence of calls: other threads' calls on
 *    that session wait (in turn, fairly), the session stays open, and the
 *    handle the thread's TAVREN_CheckSid reports for it stays good on that
 *    thread. The card library holds it for each card call; a caller of
 *    TAVREN_Send / TAVREN_Recv does the same around its check, send and
 *    receive.
 *  - TAVREN_Lock / TAVREN_Unlock give the calling thread the whole library
 *    across a sequence: other threads' TAVREN_Lock and every other library
 *    call (card calls included) that starts meanwhile wait until its last
 *    TAVREN_Unlock; holds nest on one thread, and the holder's own calls run
 *    as usual. TAVREN_Lock waits only for the short parts of the calls
 *    already running, never for a network wait (a search, a ping, a
 *    connect, a unit's reply, or a wait for a session whose call is waiting
 *    on the network). A call that is waiting on the network when the lock is
 *    taken carries on to its end on its own session (a sequence between
 *    TAVREN_LockSession and TAVREN_UnlockSession included); so a search may
 *    still fill its list and a connect or disconnect still open or close
 *    its session. While the lock is held every handle stays where the
 *    holder's TAVREN_CheckSid found it, whatever those calls change. A
 *    holder that calls on a session another thread is using waits for that
 *    session.
 *  - Waiting is fair: a thread that waits for a lock is served before the
 *    threads that ask after it.
 *  - The last errors (the status word of the last call, and the library's
 *    status of its last session-table or list operation) are kept per
 *    thread, as errno is: TAVREN_GetLastErrorCode, TAVREN_IsError and
 *    TAVREN_GetLastErrorMessage report the calling thread's, then the
 *    session's own error code, which belongs to the session.
 * Take the library lock before a session lock, never the other way round,
 * and release them in the reverse order.
 *
 * Ownership: every output is a place or buffer owned by the caller, with its
 * capacity. SessionInfo.Host points into the library's session record and is
 * valid until that session is closed.
 */
#ifndef TAVREN_H_
#define TAVREN_H_

#include <stdint.h>

/** @cond INTERNAL */
#if defined(__GNUC__)
#define TAVREN_API __attribute__((visibility("default")))
#else
#define TAVREN_API
#endif

#ifdef __cplusplus
#define TAVREN_NOEXCEPT noexcept
extern "C" {
#else
#define TAVREN_NOEXCEPT
#endif
/** @endcond */

/** @name Status codes
 * 0 is success; TAVREN_ErrorCodeToMessage gives each code's message.
 * TAVREN_SERVER_* codes are statuses of the unit's server.
 * @{ */
#define TAVREN_OK 0x0000u                /**< success */
#define TAVREN_NOT_INITIALIZED 0x1001u   /**< Client: Library wasn't initialized! */
#define TAVREN_INVALID_SESSION 0x1002u   /**< Client: Invalid session ID. */
#define TAVREN_HOST_UNAVAILABLE 0x1003u  /**< Client: Destination host is unavailable. */
#define TAVREN_ECHO_SERVER_START 0x1004u /**< Client: Can't start echo broadcast server. */
#define TAVREN_BROADCAST_SEND 0x1005u    /**< Client: Can't send broadcast message. */
#define TAVREN_ECHO_SOCKET_OPTIONS                                                               \
  0x1006u                                 /**< Client: Can't get/set echo server socket options. \
                                           */
#define TAVREN_ECHO_LISTEN_THREAD 0x1007u /**< Client: Can't create echo server listen thread. */
#define TAVREN_ECHO_DIRECT_CORRUPTED \
  0x1008u /**< Client: Received corrupted data in EchoDirect function. */
#define TAVREN_ECHO_DIRECT_RECEIVE \
  0x1009u /**< Client: Can't receive data in EchoDirect function. */
#define TAVREN_ECHO_DIRECT_SOCKET \
  0x100Au /**< Client: Can't create socket in EchoDirect function. */
#define TAVREN_ECHO_DIRECT_TIMEOUT 0x100Bu /**< Client: Echo direct request timeout. */
#define TAVREN_NULL_SESSION 0x100Cu        /**< Client: Session can not be NULL! */
#define TAVREN_CONNECT_FAILED 0x100Du      /**< Client: Can't connect to remote host. */
#define TAVREN_RECEIVE_FAILED 0x100Eu      /**< Client: Can't receive data. */
#define TAVREN_CORRUPTED_DATA 0x100Fu      /**< Client: Received corrupted data. */
#define TAVREN_SEND_FAILED 0x1010u         /**< Client: Can't send data. */
#define TAVREN_NOT_SUPPORTED_LOCALLY \
  0x1011u                            /**< Client: Function is not supported on local system. */
#define TAVREN_NOT_CONNECTED 0x1012u /**< Client: Not connected. */
#define TAVREN_BAD_ARGUMENT \
  0x1013u /**< Client: Argument is NULL or a value is outside the valid range. */
#define TAVREN_SERVER_INVALID_FUNCTION 0x1014u     /**< Server: Invalid function ID. */
#define TAVREN_SERVER_CORRUPTED_RPC 0x1015u        /**< Server: Corrupted RPC data. */
#define TAVREN_SERVER_INVALID_CARD 0x1016u         /**< Server: Invalid card ID. */
#define TAVREN_SERVER_INVALID_CARD_ADDRESS 0x1017u /**< Server: Address of the card is invalid. */
#define TAVREN_SERVER_CARD_USED 0x1018u            /**< Server: The card is used. */
#define TAVREN_SERVER_ACCESS_DENIED 0x1019u        /**< Server: Access denied. */
#define TAVREN_SERVER_NOT_SUPPORTED \
  0x101Au /**< Server: Function is not supported by this LXI device. */
#define TAVREN_SERVER_INFO_UNAVAILABLE \
  0x101Bu /**< Server: Information about LXI device isn't obtainable or is not all. */
#define TAVREN_SERVER_UNKNOWN_ERROR 0x101Cu /**< Server: Unknown error. */
#define TAVREN_SERVER_DATA_TOO_LONG 0x101Du /**< Server: Required length of data is too long. */
#define TAVREN_SERVER_NO_SUCH_CARD_TYPE \
  0x101Eu /**< Server: LXI device hasn't the card of this type. */
#define TAVREN_SERVER_NOT_IMPLEMENTED \
  0x101Fu /**< Server: Function is not implemented or it's reserved. */
#define TAVREN_SERVER_CARD_IN_USE_BY_OTHER \
  0x1020u                               /**< Server: The card is already used by another client. */
#define TAVREN_SERVER_UNDEFINED 0x1021u /**< Server: Undefined error. */
#define TAVREN_SERVER_WAIT_TIMEOUT 0x1022u /**< Server: Wait timeout expired. */
#define TAVREN_SERVER_DEVICE_LOCKED \
  0x1023u /**< Server: Device is locked - another client has exclusive access. */
#define TAVREN_DNS_SERVICE_FAILED 0x1024u /**< Client: DNSService call failed. */
#define TAVREN_CONNECTION_CLOSED 0x1030u  /**< Client: The unit closed the connection. */
#define TAVREN_CONNECTION_LOST 0x1031u    /**< Client: The connection to the unit was lost. */
#define TAVREN_DNS_SD_UNAVAILABLE 0x1032u /**< DNS-SD is not available on this system */
#define TAVREN_OUT_OF_DESCRIPTORS \
  0x1033u /**< Client: Out of descriptors: this process can't open another socket. */
/** @} */

/** Largest message on a session, header included. */
#define TAVREN_MESSAGE_CAPACITY 1024

/** The facts of one open session, filled by TAVREN_CheckSid. */
typedef struct SessionInfo {
  char* Host;          /**< the library's copy of the host text (remote only) */
  uint32_t HostLength; /**< length of that copy with its terminator; 0 if local */
  uint8_t Connected;   /**< 1 once the TCP connection is up; 0 for local */
  uint32_t Port;       /**< the unit's session port */
  uint8_t Remote;      /**< 1 for a network unit, 0 for the local system */
  uint32_t Sid;        /**< the session's SID */
  uint32_t Handle;     /**< position in the session table; valid under the lock */
  uint32_t ErrorCode;  /**< the session's last error */
} SessionInfo;

/** One unit that answered an echo request. */
typedef struct AvailableLXIEntry {
  int32_t Value0;     /**< the unit's session port (4th number of the reply) */
  int32_t Value1;     /**< 1st number of the reply */
  int32_t Value2;     /**< 3rd number of the reply */
  int32_t Value3;     /**< 2nd number of the reply */
  char Identity[100]; /**< the unit's identity text, terminated */
  char IpAddress[20]; /**< dotted IPv4 address the reply came from */
} AvailableLXIEntry;

/** One DNS-SD service instance. */
typedef struct LxiServiceInfo {
  char Domain[128];      /**< domain of the instance */
  char ServiceType[128]; /**< service type, e.g. "_lxi._tcp." */
  char ServiceName[128]; /**< instance name */
  char FullName[128];    /**< full DNS-SD name of the instance */
  char HostTarget[128];  /**< host name the instance resolves to */
  char HostAddress[128]; /**< the host's dotted IPv4 address */
  int32_t Port;          /**< the service's port */
  char TxtText[1024];    /**< the TXT record as text */
} LxiServiceInfo;

/**
 * Turns a unit's failure status into the code TAVREN_Recv returns.
 *
 * Called by TAVREN_Recv for a non-zero reply status that is not one of the
 * server statuses the library knows (those become TAVREN_SERVER_*).
 */
typedef uint32_t (*ReplyTranslator)(uint32_t status);

/** @name State, lock and errors
 * @{ */

/** The library's version number: 127. Needs no initialised library. */
TAVREN_API uint32_t TAVREN_GetVersion(void) TAVREN_NOEXCEPT;

/**
 * Takes the library lock for the calling thread: once it returns, no other
 * thread's library call starts until the matching TAVREN_Unlock. Calls
 * already running are waited for except while they wait on the network;
 * such a call carries on to its end on its own session. Holds nest on one
 * thread.
 *
 * Holding it across TAVREN_CheckSid and the TAVREN_Send / TAVREN_Recv pair
 * that use the handle it reported keeps the handle valid; to keep only one
 * session to itself, a thread uses TAVREN_LockSession instead, which lets
 * other sessions' calls go on.
 * @return 0, or TAVREN_NOT_INITIALIZED when the library is not loaded.
 */
TAVREN_API uint32_t TAVREN_Lock(void) TAVREN_NOEXCEPT;

/**
 * Releases once the library lock that the calling thread took with
 * TAVREN_Lock. On a thread that holds no such lock it releases nothing.
 * @return 0, or TAVREN_NOT_INITIALIZED when the library is not loaded.
 */
TAVREN_API uint32_t TAVREN_Unlock(void) TAVREN_NOEXCEPT;

/**
 * Takes the lock of one session for the calling thread (since 1.1).
 *
 * Until the matching TAVREN_UnlockSession the session stays open, other
 * threads' calls on it (TAVREN_Send, TAVREN_Recv, options, device services,
 * card calls, TAVREN_Disconnect) wait their turn, and the handle that this
 * thread's TAVREN_CheckSid reports for the session keeps naming it on this
 * thread, whatever other threads connect or disconnect meanwhile. Calls on
 * other sessions go on. Holds nest on one thread. TAVREN_Lock on another
 * thread waits until the hold ends. Clears the calling thread's last error
 * on entry.
 * @return 0; TAVREN_INVALID_SESSION for a SID that names no open session,
 *         or one that another thread closed while this one waited (nothing
 *         is held then); TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_LockSession(uint32_t sid) TAVREN_NOEXCEPT;

/**
 * Releases once the calling thread's hold on a session taken with
 * TAVREN_LockSession (since 1.1).
 * @return 0; TAVREN_INVALID_SESSION when this thread holds no lock on that
 *         SID (nothing is released); TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_UnlockSession(uint32_t sid) TAVREN_NOEXCEPT;

/**
 * Writes the fixed message of a status code.
 *
 * @param code     any code; a code without a message gives an empty text.
 * @param buffer   caller's buffer, filled with a terminated text cut to
 *                 capacity - 1 characters.
 * @param capacity size of buffer in bytes.
 * @return 0; TAVREN_BAD_ARGUMENT for a null buffer or a capacity below 1;
 *         TAVREN_NOT_INITIALIZED when the library is not loaded (the buffer
 *         then receives that code's message).
 */
TAVREN_API uint32_t TAVREN_ErrorCodeToMessage(uint32_t code, char* buffer,
                                              int32_t capacity) TAVREN_NOEXCEPT;

/**
 * The last error seen by the library or by one session.
 *
 * The first non-zero of: the calling thread's last status (set by its most
 * recent export), the status of its last operation on the session table or
 * the discovery lists, and the error code stored on the session with this
 * SID. Another thread's failures never show here.
 * @param sid  the session whose code is asked for.
 * @param code caller's place for the code; 0 means no error.
 * @return 0; TAVREN_BAD_ARGUMENT for a null code; TAVREN_INVALID_SESSION
 *         (also written to code) for a SID that names no open session;
 *         TAVREN_NOT_INITIALIZED when the library is not loaded.
 */
TAVREN_API uint32_t TAVREN_GetLastErrorCode(uint32_t sid, uint32_t* code) TAVREN_NOEXCEPT;

/**
 * Whether TAVREN_GetLastErrorCode would report an error for this SID.
 * @return 1 for an error (also when the library is not loaded or the SID
 *         names no session), 0 for none.
 */
TAVREN_API uint32_t TAVREN_IsError(uint32_t sid) TAVREN_NOEXCEPT;

/**
 * Writes the message of the code TAVREN_GetLastErrorCode would report.
 *
 * Clears the calling thread's last status first, so the text is that of
 * its last library operation or of the session.
 * @param sid      the session whose error is described.
 * @param buffer   caller's buffer; left untouched when null or when the SID
 *                 names no session, else a terminated text cut to
 *                 capacity - 1 characters.
 * @param capacity size of buffer in bytes.
 * @return the status of the library's last operation (0 when it succeeded,
 *         TAVREN_INVALID_SESSION after an unknown SID), not the session's
 *         code; TAVREN_NOT_INITIALIZED when the library is not loaded.
 */
TAVREN_API uint32_t TAVREN_GetLastErrorMessage(uint32_t sid, char* buffer,
                                               int32_t capacity) TAVREN_NOEXCEPT;

/**
 * Stores a code as the error of the session at a handle.
 * @param handle position in the session table, from TAVREN_CheckSid.
 * @param code   the code to store (0 clears the session's error).
 * @return the code stored, which is code itself (so 0 when 0 was stored);
 *         TAVREN_INVALID_SESSION for a handle that names no session;
 *         TAVREN_NOT_INITIALIZED when the library is not loaded.
 */
TAVREN_API uint32_t TAVREN_SetSessionErrorCode(int32_t handle, uint32_t code) TAVREN_NOEXCEPT;

/** @} */

/** @name Sessions and options
 * A host of NULL, "" or "PXI" (any case) is the local system; anything else
 * is a dotted IPv4 address or a host name.
 * @{ */

/** Option number of a session's receive time-out, in milliseconds. */
#define TAVREN_OPTION_RECEIVE_TIMEOUT 0

/**
 * Opens a session to a unit's server, or to the local system.
 *
 * A host text that is not a dotted IPv4 address is first looked up (IPv4);
 * the session keeps the text as passed. A network unit must then answer a
 * ping at that address within the time-out (TAVREN_Ping: the request is
 * sent again within it, so one lost packet does not fail the connect), and
 * a TCP connection is made to its port there. The time-out bounds the ping
 * and the
 * connect, and stays the connection's receive time-out: 0 means no limit on a
 * receive, so a unit that never answers then blocks the caller of TAVREN_Recv
 * and, through the library lock, every other thread of the process.
 * @param reserved  ignored.
 * @param host      NULL, "" or "PXI" for the local system, else the unit.
 * @param port      the unit's session port (ignored for the local system).
 * @param timeoutMs time-out in milliseconds, as above.
 * @param sid       caller's place for the new session's SID (0..32767).
 * @return 0; TAVREN_BAD_ARGUMENT for a null sid; TAVREN_HOST_UNAVAILABLE when
 *         the unit does not answer the ping or its name does not resolve;
 *         TAVREN_INVALID_SESSION when every
 *         SID is in use; TAVREN_CONNECT_FAILED when the connection fails (sid
 *         is then written but names no session); TAVREN_OUT_OF_DESCRIPTORS
 *         when the process has no descriptor left for the host name's
 *         look-up, the ping's socket or the connection's (nothing was asked
 *         of the unit then; the sessions
 *         open go on working, and a connect succeeds again once descriptors
 *         are free); TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_Connect(int32_t reserved, const char* host, uint32_t port,
                                   uint32_t timeoutMs, uint32_t* sid) TAVREN_NOEXCEPT;

/**
 * Closes a session: its connection, its error code and its SID are released.
 * A call that another thread is making on the session is waited for (up to
 * that call's receive time-out); a thread that then calls on the session
 * gets TAVREN_INVALID_SESSION.
 * @return 0; TAVREN_INVALID_SESSION for a SID that names no open session;
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_Disconnect(uint32_t sid) TAVREN_NOEXCEPT;

/**
 * Connects an open session again to the same unit and port, for example
 * after its calls failed with TAVREN_CONNECTION_CLOSED or
 * TAVREN_CONNECTION_LOST because the unit restarted or dropped off the
 * network. The session keeps its SID and its receive time-out; the old
 * connection is closed first, and replies it still owed are forgotten. A
 * call that another thread is making on the session is waited for.
 *
 * The unit forgets what a connection had open when it goes: the cards the
 * session opened, and its device lock. Open them again; until then the card
 * library refuses card calls on the card numbers of the old connection.
 * @param sid       the session.
 * @param timeoutMs bounds the ping and the connect, as for TAVREN_Connect.
 * @return 0; TAVREN_INVALID_SESSION for a SID that names no open session;
 *         TAVREN_NOT_SUPPORTED_LOCALLY for a local-system session;
 *         TAVREN_HOST_UNAVAILABLE, TAVREN_CONNECT_FAILED or
 *         TAVREN_OUT_OF_DESCRIPTORS as for TAVREN_Connect (the session then
 *         stays open, unconnected: its
 *         calls fail with TAVREN_NOT_CONNECTED until a reconnect succeeds);
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_Reconnect(uint32_t sid, uint32_t timeoutMs) TAVREN_NOEXCEPT;

/**
 * Tells, without sending anything, whether a session's connection still
 * stands: a unit that restarted or closed the connection is noticed at
 * once, one that dropped off the network once the keep-alive probes go
 * unanswered (within about eight seconds of idle). A program that keeps
 * state about a unit (relays it believes closed) asks before it relies on
 * that state, and reconnects when the answer is not 0.
 * @return 0 while the connection stands; TAVREN_CONNECTION_CLOSED or
 *         TAVREN_CONNECTION_LOST once it is known to be gone (every later
 *         call on the session then fails the same way, until
 *         TAVREN_Reconnect); TAVREN_NOT_CONNECTED after a reconnect that
 *         failed; TAVREN_SEND_FAILED when a request was cut short and the
 *         connection is out of step; TAVREN_INVALID_SESSION;
 *         TAVREN_NOT_SUPPORTED_LOCALLY for a local-system session;
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_CheckConnection(uint32_t sid) TAVREN_NOEXCEPT;

/**
 * How many times a session has connected: 1 after TAVREN_Connect, one more
 * for each TAVREN_Reconnect that succeeded (0 for a local-system session).
 * A program or library that remembers what it opened on a session compares
 * this number to know whether the unit may have forgotten it.
 * @return 0; TAVREN_INVALID_SESSION; TAVREN_BAD_ARGUMENT for a null count;
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_GetConnectionCount(uint32_t sid, uint32_t* count) TAVREN_NOEXCEPT;

/**
 * Checks a SID and reports the session's facts.
 *
 * The handle in info is the session's position in the table: valid while
 * the caller holds the library lock (TAVREN_Lock), or, on the calling
 * thread, while it holds this session's lock (TAVREN_LockSession); other
 * threads' connects and disconnects move positions otherwise.
 * @param sid  the session to check.
 * @param info caller's record, filled when not NULL; info->Host points into
 *             the library's session record and lives until the session is
 *             closed.
 * @return 0; TAVREN_INVALID_SESSION for a SID that names no open session;
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_CheckSid(uint32_t sid, SessionInfo* info) TAVREN_NOEXCEPT;

/**
 * Reads an option of the connection of the session at a handle.
 * @param handle position in the session table, from TAVREN_CheckSid.
 * @param option TAVREN_OPTION_RECEIVE_TIMEOUT, the only option.
 * @param value  caller's place for the value.
 * @return 1 when the value was read; 0 for an unknown handle or option, a
 *         session without a connection or a null value. Not a status code:
 *         when the library is not loaded it returns TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_GetOption(int32_t handle, int32_t option,
                                     int32_t* value) TAVREN_NOEXCEPT;

/**
 * Sets an option of the connection of the session at a handle.
 *
 * A receive time-out of 0 means no limit on a receive: a unit that never
 * answers then blocks the caller of TAVREN_Recv and, through the library
 * lock, every other thread.
 * @param handle position in the session table, from TAVREN_CheckSid.
 * @param option TAVREN_OPTION_RECEIVE_TIMEOUT, the only option.
 * @param value  the time-out in milliseconds.
 * @return 1 when the option was set; 0 for an unknown handle or option or a
 *         session without a connection. Not a status code: when the library
 *         is not loaded it returns TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_SetOption(int32_t handle, int32_t option, int32_t value) TAVREN_NOEXCEPT;

/** @} */

/** @name Remote calls
 * The format letters: u i (32-bit), b c (8-bit), f (float, passed as
 * double), d (double), R (receive only: sets an int to 0), and a followed by
 * b, d, f, i, u or c for arrays and texts (count or capacity first, then the
 * pointer). The arguments take at most 51 four-byte slots (a double takes
 * two). Make exactly one TAVREN_Recv after each TAVREN_Send, holding the
 * library lock across the pair and the TAVREN_CheckSid that gave the handle.
 * A message is at most TAVREN_MESSAGE_CAPACITY bytes with its header.
 * @{ */

/**
 * Encodes a request and sends it on the session at a handle.
 *
 * On a local session nothing is sent and the result is 0. The result is also
 * stored as the session's error code.
 * @param handle   position in the session table, from TAVREN_CheckSid.
 * @param function the unit's function number.
 * @param format   the arguments' format letters; NULL or "" for none.
 * @return 0; TAVREN_INVALID_SESSION for an unknown handle; TAVREN_BAD_ARGUMENT
 *         when the arguments do not fit or an array pointer is null;
 *         TAVREN_SEND_FAILED; TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_Send(int32_t handle, uint32_t function, const char* format,
                                ...) TAVREN_NOEXCEPT;

/**
 * Receives the reply to the last TAVREN_Send and decodes it into the places
 * after format (pointers to the sizes the letters name; for arrays and texts
 * the capacity, then the pointer).
 *
 * A short or malformed reply writes nothing. An array or text longer than
 * its capacity is cut to it. A reply that an earlier call gave up on (after
 * its time-out) is read and discarded first, so it never answers this call.
 * After the unit closed or sent a malformed header, every later send or
 * receive on the session fails until it is disconnected. The result is also
 * stored as the session's error code.
 * @param handle     position in the session table, from TAVREN_CheckSid.
 * @param translator turns a unit's own failure status into the result; NULL
 *                   returns that status unchanged.
 * @param format     the results' format letters; NULL or "" for none.
 * @return 0; TAVREN_INVALID_SESSION for an unknown handle;
 *         TAVREN_RECEIVE_FAILED (also on a local session, and after the
 *         session's receive time-out); TAVREN_CORRUPTED_DATA;
 *         TAVREN_BAD_ARGUMENT for a format over the slot limit;
 *         TAVREN_SERVER_* for the server's own statuses; the translated
 *         status of the unit; TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_Recv(int32_t handle, ReplyTranslator translator, const char* format,
                                ...) TAVREN_NOEXCEPT;

/** @} */

/** @name Echo discovery
 * Results are also stored as the process-wide last status.
 * @{ */

/**
 * Broadcasts the echo request on the local network and lists the units that
 * answer within the window.
 *
 * Empties the unit list first; each answering unit goes in at the head.
 * @param port     the TCP port the units connect back to.
 * @param windowMs how long to gather replies, at least 500 ms.
 * @param count    caller's place for the number of units listed.
 * @return 0; TAVREN_BAD_ARGUMENT for a null count;
 *         TAVREN_ECHO_LISTEN_THREAD, TAVREN_ECHO_SOCKET_OPTIONS,
 *         TAVREN_ECHO_SERVER_START (port in use) or TAVREN_BROADCAST_SEND
 *         for the step that failed (the list is then empty);
 *         TAVREN_OUT_OF_DESCRIPTORS when the process has no descriptor left
 *         for the search's sockets, or for any unit's reply while none was
 *         taken (the list is then empty, the count not written);
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_EchoBroadcast(uint32_t port, int32_t windowMs,
                                         uint32_t* count) TAVREN_NOEXCEPT;

/** The number of units listed; TAVREN_NOT_INITIALIZED (as a count) when the
 * library is not loaded. */
TAVREN_API int32_t TAVREN_GetAvailableLXICount(void) TAVREN_NOEXCEPT;

/**
 * Copies the listed unit at an index (0 is the most recent) into entry.
 * @return 0; TAVREN_BAD_ARGUMENT for a null entry or an index outside the
 *         list; TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_GetAvailableLXIEntry(int32_t index,
                                                AvailableLXIEntry* entry) TAVREN_NOEXCEPT;

/**
 * The listed unit at an index as separate values (see AvailableLXIEntry).
 * Texts are cut to the caller's sizes (bytes, terminator included).
 * @return 0; 1 for an index outside the list or a null place (no code);
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_GetAvailableLXIEntryEx(int32_t index, int32_t* value0, int32_t* value1,
                                                  int32_t* value2, int32_t* value3, char* identity,
                                                  int32_t identitySize, char* ipAddress,
                                                  int32_t ipAddressSize) TAVREN_NOEXCEPT;

/**
 * Asks one known unit for its echo reply over TCP.
 *
 * The time-out bounds the look-up of a host name, the ping, the connect and
 * the reply each.
 * @param host      dotted IPv4 address or host name of the unit.
 * @param port      the unit's echo port.
 * @param timeoutMs time-out in milliseconds.
 * @param entry     caller's record, written only on success.
 * @return 0; TAVREN_BAD_ARGUMENT for a null entry; TAVREN_ECHO_DIRECT_SOCKET;
 *         TAVREN_OUT_OF_DESCRIPTORS when the process has no descriptor left
 *         for the socket, the host name's look-up or the ping's;
 *         TAVREN_HOST_UNAVAILABLE when the name does not resolve in time or
 *         the ping is not answered;
 *         TAVREN_ECHO_DIRECT_TIMEOUT when the connect fails;
 *         TAVREN_ECHO_DIRECT_RECEIVE when no reply arrives;
 *         TAVREN_ECHO_DIRECT_CORRUPTED for a malformed reply; TAVREN_SERVER_*
 *         or the unit's status for a refusal; TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_EchoDirect(const char* host, uint32_t port, uint32_t timeoutMs,
                                      AvailableLXIEntry* entry) TAVREN_NOEXCEPT;

/**
 * TAVREN_EchoDirect with separate outputs. Every output is written whatever
 * the result (zeros and empty texts after a failure); texts are cut to the
 * caller's sizes in bytes.
 * @return as TAVREN_EchoDirect; TAVREN_BAD_ARGUMENT for any null output or a
 *         size below 1.
 */
TAVREN_API uint32_t TAVREN_EchoDirectEx(const char* host, uint32_t port, uint32_t timeoutMs,
                                        int32_t* value0, int32_t* value1, int32_t* value2,
                                        int32_t* value3, char* identity, int32_t identitySize,
                                        char* ipAddress, int32_t ipAddressSize) TAVREN_NOEXCEPT;

/** @} */

/** @name DNS-SD discovery
 * Results are also stored as the process-wide last status.
 * @{ */

/**
 * Browses for one service type and resolves every instance heard of.
 *
 * Empties the service list first; runs on the caller's thread for about the
 * time-out. An instance that does not resolve is listed with its name, type
 * and domain only.
 * @param domain      the browse domain; NULL for the default domains.
 * @param serviceType e.g. "_lxi._tcp".
 * @param timeoutMs   browse time, and the limit of each resolve.
 * @param count       caller's place for the number of records listed.
 * @return 0; TAVREN_BAD_ARGUMENT for a null count;
 *         TAVREN_DNS_SERVICE_FAILED when the browse cannot start (no
 *         daemon); TAVREN_DNS_SD_UNAVAILABLE where the system has no DNS-SD
 *         service at all (Windows without a DNS-SD responder);
 *         TAVREN_OUT_OF_DESCRIPTORS when the process has no descriptor left
 *         for the browse's connection to the daemon (the list is then
 *         empty), or for a resolve's or its host's look-up (the instances
 *         heard of are listed, and count written, those not resolved with
 *         their browse fields); TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_DiscoveryServices(const char* domain, const char* serviceType,
                                             uint32_t timeoutMs, uint32_t* count) TAVREN_NOEXCEPT;

/** TAVREN_DiscoveryServices for the service type "_lxi._tcp". */
TAVREN_API uint32_t TAVREN_LxiServiceDiscovery(const char* domain, uint32_t timeoutMs,
                                               uint32_t* count) TAVREN_NOEXCEPT;

/** The number of records listed; TAVREN_NOT_INITIALIZED (as a count) when
 * the library is not loaded. */
TAVREN_API int32_t TAVREN_LxiServiceGetCount(void) TAVREN_NOEXCEPT;

/**
 * Copies the listed record at an index into info.
 * @return 0; TAVREN_BAD_ARGUMENT for a null info or an index outside the
 *         list; TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) TAVREN_NOEXCEPT;

/**
 * The listed record at an index as separate texts. Each text buffer may be
 * NULL; each is cut to the smaller of its size and the record field's
 * (128 bytes, 1024 for the TXT text). Every text but the address is emptied
 * first; the address and the port keep their contents when the record is
 * missing.
 * @return as TAVREN_LxiServiceGetInfo.
 */
TAVREN_API uint32_t TAVREN_LxiServiceGetInfoEx(
    int32_t index, char* domain, uint32_t domainSize, char* serviceType, uint32_t serviceTypeSize,
    char* serviceName, uint32_t serviceNameSize, char* fullName, uint32_t fullNameSize,
    char* hostTarget, uint32_t hostTargetSize, char* hostAddress, uint32_t hostAddressSize,
    int32_t* port, char* txtText, uint32_t txtTextSize) TAVREN_NOEXCEPT;

/** @} */

/** @name Device services
 * Calls about a unit as a whole, each one request and one reply on an open
 * network session. A failure after the SID check is also stored as the
 * session's error code: TAVREN_NOT_SUPPORTED_LOCALLY on a local session,
 * TAVREN_NOT_CONNECTED without a connection, or the failure of the exchange
 * (as TAVREN_Send / TAVREN_Recv give it).
 * @{ */

/**
 * The version of the unit's server.
 * @return the version; -1 on any failure; 0x1001 (TAVREN_NOT_INITIALIZED)
 *         as a value when the library is not loaded.
 */
TAVREN_API int32_t TAVREN_SbVersion(uint32_t sid) TAVREN_NOEXCEPT;

/**
 * The unit's information text.
 * @param sid    the session to the unit.
 * @param buffer caller's buffer, terminated on success.
 * @param size   size of buffer in bytes.
 * @return 0; TAVREN_BAD_ARGUMENT for a null buffer or a size below 1;
 *         TAVREN_INVALID_SESSION; TAVREN_NOT_SUPPORTED_LOCALLY;
 *         TAVREN_NOT_CONNECTED; a failure of the exchange;
 *         TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_SbInfo(uint32_t sid, char* buffer, int32_t size) TAVREN_NOEXCEPT;

/**
 * The number of cards of a type in the unit.
 * @return the count; -1 on any failure; 0x1001 as a value when the library
 *         is not loaded.
 */
TAVREN_API int32_t TAVREN_GetCountCardType(uint32_t sid, uint32_t cardType) TAVREN_NOEXCEPT;

/**
 * Asks the unit for exclusive access for this session.
 * @param sid          the session to the unit.
 * @param lockArgument passed to the unit unchanged.
 * @return 0; TAVREN_SERVER_DEVICE_LOCKED when another client holds the unit;
 *         otherwise as TAVREN_SbInfo.
 */
TAVREN_API uint32_t TAVREN_DeviceLock(uint32_t sid, uint32_t lockArgument) TAVREN_NOEXCEPT;

/** Gives up exclusive access. @return as TAVREN_DeviceLock. */
TAVREN_API uint32_t TAVREN_DeviceUnlock(uint32_t sid) TAVREN_NOEXCEPT;

/** @} */

/** @name Call trace (since 1.1)
 * A record of every remote call, session operation and search, for finding
 * out what a program sent and what its units answered.
 *
 * Each record is one JSON object on one line (JSON Lines), in the order the
 * calls end. Every record has "time" (UTC, microseconds), "thread" (the
 * calling thread's id), "op", "status" (0 or the code), "message" (the
 * code's text, empty for 0) and "us" (the call's duration in
 * microseconds). By op:
 *  - "call": one request and its reply on a session: "sid", "unit" (the
 *    host text of the session), "port", "function" ("0x10000"), "name" (the
 *    card function or device service, empty for another number), "args"
 *    and, on success, "results": the values decoded from the wire by the
 *    call's format texts, in order (a text as a string; an array as a list,
 *    or, past 16 items, as {"count": N, "first": [16 items]}).
 *  - "connect": "unit", "port", "timeout_ms", and "sid" on success.
 *  - "disconnect": "sid", "unit", "port".
 *  - "search": "method" ("echo broadcast", "echo direct", "echo sweep",
 *    "dns-sd"), what it was asked ("window_ms", "timeout_ms", "port",
 *    "unit", "range", "type", "domain" as they apply) and "units" found.
 * A trace holds only what went over the wire and the outcome of each call:
 * calls on the local system, which go to the local driver, are not traced
 * (its sessions' connect and disconnect are, with the unit "PXI").
 * Off, it costs one relaxed atomic load per call.
 * @{ */

/**
 * Receives one trace record: a terminated JSON text without a line end,
 * valid during the call only. Records are handed over one at a time, never
 * on two threads at once; the callback must not call into the library.
 */
typedef void (*TavrenTraceCallback)(const char* record, void* context);

/**
 * Turns the trace on with a callback and its context, or off with NULL.
 * Once it returns, the previous callback is called no more.
 * @return 0, or TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_SetTrace(TavrenTraceCallback callback, void* context) TAVREN_NOEXCEPT;

/**
 * A ready callback that writes each record and a line end to a file
 * descriptor, in one write: pass it to TAVREN_SetTrace with the descriptor
 * as the context, (void*)(intptr_t)fd. Write errors are ignored.
 */
TAVREN_API void TAVREN_TraceToDescriptor(const char* record, void* context) TAVREN_NOEXCEPT;

/** @} */

/**
 * Reachability: sends an ICMP echo request to a host and waits for its
 * reply. Within the same time-out the request is sent again, up to four in
 * all, a quarter of the time-out apart (at most a second), so that one lost
 * packet does not make a reachable host look unreachable; any request's
 * reply answers.
 * @param host      dotted IPv4 address; no name look-up is made.
 * @param timeoutMs how long to wait for the reply.
 * @return 1 when the host answers within the time-out, else 0 (also when the
 *         library is not loaded). The last error is then 0, or
 *         TAVREN_OUT_OF_DESCRIPTORS where the process had no descriptor for
 *         the check's socket and so asked nothing.
 */
TAVREN_API uint8_t TAVREN_Ping(const char* host, uint32_t timeoutMs) TAVREN_NOEXCEPT;

/* Echo sweep: discovery where broadcasts are dropped (routed subnets, VPNs,
 * managed switches). Asks every address of an IPv4 range directly on the
 * units' TCP echo port, where a unit sends its echo reply on each
 * connection, many addresses at once, and fills the available-unit list
 * as TAVREN_EchoBroadcast does: the list is emptied first, each unit that
 * gives a good reply becomes its head, and TAVREN_GetAvailableLXICount and
 * TAVREN_GetAvailableLXIEntry read it afterwards.
 *
 * range: "a.b.c.d/p" with a prefix p from 16 to 32, or a bare address (one
 * address). Host bits are ignored ("10.0.0.7/24" is 10.0.0.0/24). The
 * network and broadcast addresses are skipped for prefixes up to /30; a
 * /31 asks both its addresses.
 * port: the units' TCP echo port; 0 for 9901.
 * timeoutMs: for each address, the connect and the whole reply; 0 for 1000,
 * at most 60000. An address that answers nothing within it is not listed.
 * limitMs: the bound on the whole call; 0 for none. At the bound, addresses
 * not yet asked are left out and replies still incomplete are dropped.
 * maxInFlight: how many addresses are asked at the same time; 0 for 1024,
 * or for the process's limit on open files (RLIMIT_NOFILE) less 64 where
 * that is lower; at most 4096. Each takes a descriptor; with fewer free, the sweep waits
 * for its own connections to end. Addresses that never answer hold their
 * place for the whole time-out, so with maxInFlight not below the number
 * of addresses the call takes about one time-out, and otherwise up to
 * about addresses / maxInFlight of them.
 * count: receives the number of units found.
 *
 * No ping is made: the connection itself is the probe. Replies with a
 * non-zero status or a malformed length are dropped, as in the broadcast.
 * Like every search it runs beside calls on sessions, and one search at a
 * time.
 *
 * Returns 0; 0x1013 for a NULL pointer, a range text that is not as above
 * or a setting out of range (the list and count are then untouched); or,
 * when no socket could be made while none of the sweep's own was open (the
 * list is then empty), 0x1033 TAVREN_OUT_OF_DESCRIPTORS where the process
 * had no descriptor left, 0x100A for any other cause. The result is stored
 * in the last error. */
TAVREN_API uint32_t TAVREN_EchoSweep(const char* range, uint32_t port, uint32_t timeoutMs,
                                     uint32_t limitMs, uint32_t maxInFlight,
                                     uint32_t* count) TAVREN_NOEXCEPT;

/** @name Echo probe (since 1.3)
 * Why a unit does not answer a direct echo: one connection to its echo
 * port, reported step by step, for explaining a search that did not find
 * it (orvalis-cli find --explain).
 * @{ */

/** How far a probe got (EchoProbeResult.Outcome). */
#define TAVREN_PROBE_GOOD 0u       /**< a good echo reply: Unit holds the unit */
#define TAVREN_PROBE_UNRESOLVED 1u /**< the host name did not resolve within the time-out */
#define TAVREN_PROBE_NO_SOCKET \
  2u /**< no socket could be made, or the host name's look-up had no descriptor for its own */
#define TAVREN_PROBE_REFUSED 3u /**< the host refused the connection: nothing listens there */
#define TAVREN_PROBE_UNREACHABLE \
  4u /**< an error came back: no route, host or network unreachable */
#define TAVREN_PROBE_NO_CONNECTION 5u /**< nothing answered the connection within the time-out */
#define TAVREN_PROBE_SILENT 6u    /**< connected, but no byte came: closed (Closed 1) or time-out */
#define TAVREN_PROBE_STATUS 7u    /**< the reply's status word is not 0 (Status) */
#define TAVREN_PROBE_MALFORMED 8u /**< the reply cannot be read: Field says where */

/** The field of a malformed reply (EchoProbeResult.Field), with what it
 * says (Stated) and what came instead (Actual). */
#define TAVREN_ECHO_FIELD_NONE 0u
#define TAVREN_ECHO_FIELD_HEADER \
  1u /**< the reply ends inside its 8-byte header: Stated 8, Actual the bytes */
#define TAVREN_ECHO_FIELD_LENGTH \
  2u /**< the length word L: Stated L, Actual the bytes after the header */
#define TAVREN_ECHO_FIELD_NUMBERS \
  3u /**< the reply ends inside its numbers: Stated 20, Actual the bytes after the header */
#define TAVREN_ECHO_FIELD_IDENTITY_LENGTH \
  4u /**< the identity length n: Stated n, Actual the bytes left for the text */

/** What one TAVREN_EchoProbe saw. */
typedef struct EchoProbeResult {
  uint32_t Outcome;       /**< TAVREN_PROBE_* */
  uint32_t Received;      /**< bytes of the reply received */
  uint32_t Closed;        /**< 1 when the unit closed the connection */
  uint32_t Status;        /**< the reply's status word (TAVREN_PROBE_STATUS) */
  uint32_t Field;         /**< TAVREN_ECHO_FIELD_* (TAVREN_PROBE_MALFORMED) */
  uint32_t Stated;        /**< what that field says */
  uint32_t Actual;        /**< what came instead */
  uint32_t ElapsedMs;     /**< how long the probe took */
  AvailableLXIEntry Unit; /**< the unit as a direct echo gives it (TAVREN_PROBE_GOOD) */
} EchoProbeResult;

/**
 * Asks one host for its echo reply on its TCP echo port, as TAVREN_EchoDirect
 * does, and reports how far it got instead of failing at the first step.
 *
 * No ping is made (call TAVREN_Ping beside it), and nothing but the one
 * connection is sent: the reply is read as the direct echo reads it, and a
 * reply the direct echo takes is TAVREN_PROBE_GOOD here. The time-out
 * bounds the whole probe, the look-up of a host name included. Runs beside
 * searches, sessions and other probes.
 * @param host      dotted IPv4 address or host name.
 * @param port      the unit's echo port; 0 for 9901.
 * @param timeoutMs the bound on the probe; 0 for 1000, at most 60000.
 * @param result    caller's record, always written when 0 is returned.
 * @return 0 (the probe ran; result says what it saw); TAVREN_BAD_ARGUMENT
 *         for a null host or result, a port above 65535 or a time-out above
 *         60000; TAVREN_NOT_INITIALIZED.
 */
TAVREN_API uint32_t TAVREN_EchoProbe(const char* host, uint32_t port, uint32_t timeoutMs,
                                     EchoProbeResult* result) TAVREN_NOEXCEPT;

/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

/** @cond INTERNAL */
/* The records are shared with callers that declare them themselves. */
#if defined(__cplusplus)
#define TAVREN_STATIC_ASSERT static_assert
#else
#define TAVREN_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
TAVREN_STATIC_ASSERT(sizeof(AvailableLXIEntry) == 136, "AvailableLXIEntry layout");
TAVREN_STATIC_ASSERT(offsetof(AvailableLXIEntry, Identity) == 16, "AvailableLXIEntry layout");
TAVREN_STATIC_ASSERT(offsetof(AvailableLXIEntry, IpAddress) == 116, "AvailableLXIEntry layout");
TAVREN_STATIC_ASSERT(offsetof(LxiServiceInfo, HostAddress) == 640, "LxiServiceInfo layout");
TAVREN_STATIC_ASSERT(offsetof(LxiServiceInfo, Port) == 768, "LxiServiceInfo layout");
TAVREN_STATIC_ASSERT(offsetof(LxiServiceInfo, TxtText) == 772, "LxiServiceInfo layout");
TAVREN_STATIC_ASSERT(sizeof(LxiServiceInfo) == 1796, "LxiServiceInfo layout");
TAVREN_STATIC_ASSERT(offsetof(EchoProbeResult, Unit) == 32, "EchoProbeResult layout");
TAVREN_STATIC_ASSERT(sizeof(EchoProbeResult) == 168, "EchoProbeResult layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, HostLength) == sizeof(char*), "SessionInfo layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, Connected) == sizeof(char*) + 4, "SessionInfo layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, Port) == sizeof(char*) + 8, "SessionInfo layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, Remote) == sizeof(char*) + 12, "SessionInfo layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, Sid) == sizeof(char*) + 16, "SessionInfo layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, Handle) == sizeof(char*) + 20, "SessionInfo layout");
TAVREN_STATIC_ASSERT(offsetof(SessionInfo, ErrorCode) == sizeof(char*) + 24, "SessionInfo layout");
TAVREN_STATIC_ASSERT(sizeof(SessionInfo) == sizeof(char*) + 28 + (sizeof(char*) == 8 ? 4 : 0),
                     "SessionInfo layout");
#undef TAVREN_STATIC_ASSERT
/** @endcond */

#endif /* TAVREN_H_ */
