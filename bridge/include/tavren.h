/*
 * tavren.h - client bridge to LXI units.
 *
 * Tavren finds LXI units on the local IPv4 network (its own UDP echo
 * broadcast, and DNS-SD browsing of "_lxi._tcp"), checks that a unit answers
 * a ping, opens sessions to a unit's server and carries remote procedure calls
 * on them. Every failure is a 32-bit status code; TAVREN_ErrorCodeToMessage
 * turns each into its fixed message.
 *
 * Thread safety: every export may be called from any thread. One recursive
 * library lock serialises the library's work; a caller may hold it across
 * several calls with TAVREN_Lock / TAVREN_Unlock (which it must do between
 * TAVREN_CheckSid and the TAVREN_Send / TAVREN_Recv that use the handle the
 * check reported). No export starts a thread.
 *
 * Ownership: every output is a place or buffer owned by the caller, with its
 * capacity. SessionInfo.Host points into the library's session record and is
 * valid until that session is closed.
 */
#ifndef TAVREN_H_
#define TAVREN_H_

#include <stdint.h>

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

/* Status codes. 0 is success. */
#define TAVREN_OK 0x0000u
#define TAVREN_NOT_INITIALIZED 0x1001u
#define TAVREN_INVALID_SESSION 0x1002u
#define TAVREN_HOST_UNAVAILABLE 0x1003u
#define TAVREN_ECHO_SERVER_START 0x1004u
#define TAVREN_BROADCAST_SEND 0x1005u
#define TAVREN_ECHO_SOCKET_OPTIONS 0x1006u
#define TAVREN_ECHO_LISTEN_THREAD 0x1007u
#define TAVREN_ECHO_DIRECT_CORRUPTED 0x1008u
#define TAVREN_ECHO_DIRECT_RECEIVE 0x1009u
#define TAVREN_ECHO_DIRECT_SOCKET 0x100Au
#define TAVREN_ECHO_DIRECT_TIMEOUT 0x100Bu
#define TAVREN_NULL_SESSION 0x100Cu
#define TAVREN_CONNECT_FAILED 0x100Du
#define TAVREN_RECEIVE_FAILED 0x100Eu
#define TAVREN_CORRUPTED_DATA 0x100Fu
#define TAVREN_SEND_FAILED 0x1010u
#define TAVREN_NOT_SUPPORTED_LOCALLY 0x1011u
#define TAVREN_NOT_CONNECTED 0x1012u
#define TAVREN_BAD_ARGUMENT 0x1013u
#define TAVREN_SERVER_INVALID_FUNCTION 0x1014u
#define TAVREN_SERVER_CORRUPTED_RPC 0x1015u
#define TAVREN_SERVER_INVALID_CARD 0x1016u
#define TAVREN_SERVER_INVALID_CARD_ADDRESS 0x1017u
#define TAVREN_SERVER_CARD_USED 0x1018u
#define TAVREN_SERVER_ACCESS_DENIED 0x1019u
#define TAVREN_SERVER_NOT_SUPPORTED 0x101Au
#define TAVREN_SERVER_INFO_UNAVAILABLE 0x101Bu
#define TAVREN_SERVER_UNKNOWN_ERROR 0x101Cu
#define TAVREN_SERVER_DATA_TOO_LONG 0x101Du
#define TAVREN_SERVER_NO_SUCH_CARD_TYPE 0x101Eu
#define TAVREN_SERVER_NOT_IMPLEMENTED 0x101Fu
#define TAVREN_SERVER_CARD_IN_USE_BY_OTHER 0x1020u
#define TAVREN_SERVER_UNDEFINED 0x1021u
#define TAVREN_SERVER_WAIT_TIMEOUT 0x1022u
#define TAVREN_SERVER_DEVICE_LOCKED 0x1023u
#define TAVREN_DNS_SERVICE_FAILED 0x1024u

/* Largest message on a session, header included. */
#define TAVREN_MESSAGE_CAPACITY 1024

/* The facts of one open session, filled by TAVREN_CheckSid. */
typedef struct SessionInfo {
  char* Host;          /* the library's copy of the host text (remote only) */
  uint32_t HostLength; /* length of that copy with its terminator; 0 if local */
  uint8_t Connected;   /* 1 once the TCP connection is up; 0 for local */
  uint32_t Port;
  uint8_t Remote; /* 1 for a network unit, 0 for the local system */
  uint32_t Sid;
  uint32_t Handle;    /* position in the session table; valid under the lock */
  uint32_t ErrorCode; /* the session's last error */
} SessionInfo;

/* One unit that answered an echo request. */
typedef struct AvailableLXIEntry {
  int32_t Value0; /* the unit's session port (4th number of the reply) */
  int32_t Value1; /* 1st number of the reply */
  int32_t Value2; /* 3rd number of the reply */
  int32_t Value3; /* 2nd number of the reply */
  char Identity[100];
  char IpAddress[20];
} AvailableLXIEntry;

/* One DNS-SD service instance. */
typedef struct LxiServiceInfo {
  char Domain[128];
  char ServiceType[128];
  char ServiceName[128];
  char FullName[128];
  char HostTarget[128];
  char HostAddress[128];
  int32_t Port;
  char TxtText[1024];
} LxiServiceInfo;

/* Turns a unit's failure status into the code TAVREN_Recv returns. */
typedef uint32_t (*ReplyTranslator)(uint32_t status);

/* State, lock and errors. */
TAVREN_API uint32_t TAVREN_GetVersion(void) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_Lock(void) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_Unlock(void) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_ErrorCodeToMessage(uint32_t code, char* buffer,
                                              int32_t capacity) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_GetLastErrorCode(uint32_t sid, uint32_t* code) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_IsError(uint32_t sid) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_GetLastErrorMessage(uint32_t sid, char* buffer,
                                               int32_t capacity) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_SetSessionErrorCode(int32_t handle, uint32_t code) TAVREN_NOEXCEPT;

/* Sessions and options. A host of NULL, "" or "PXI" (any case) is the local
 * system; anything else is a dotted IPv4 address or a host name. */
TAVREN_API uint32_t TAVREN_Connect(int32_t reserved, const char* host, uint32_t port,
                                   uint32_t timeoutMs, uint32_t* sid) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_Disconnect(uint32_t sid) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_CheckSid(uint32_t sid, SessionInfo* info) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_GetOption(int32_t handle, int32_t option,
                                     int32_t* value) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_SetOption(int32_t handle, int32_t option, int32_t value) TAVREN_NOEXCEPT;

/* Remote calls. The format letters: u i (32-bit), b c (8-bit), f (float,
 * passed as double), d (double), R (receive only: sets an int to 0), and
 * a followed by b, d, f, i, u or c for arrays and texts (count or capacity
 * first, then the pointer). Make exactly one TAVREN_Recv after each
 * TAVREN_Send, holding the library lock across the pair. */
TAVREN_API uint32_t TAVREN_Send(int32_t handle, uint32_t function, const char* format,
                                ...) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_Recv(int32_t handle, ReplyTranslator translator, const char* format,
                                ...) TAVREN_NOEXCEPT;

/* Echo discovery. */
TAVREN_API uint32_t TAVREN_EchoBroadcast(uint32_t port, int32_t windowMs,
                                         uint32_t* count) TAVREN_NOEXCEPT;
TAVREN_API int32_t TAVREN_GetAvailableLXICount(void) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_GetAvailableLXIEntry(int32_t index,
                                                AvailableLXIEntry* entry) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_GetAvailableLXIEntryEx(int32_t index, int32_t* value0, int32_t* value1,
                                                  int32_t* value2, int32_t* value3, char* identity,
                                                  int32_t identitySize, char* ipAddress,
                                                  int32_t ipAddressSize) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_EchoDirect(const char* host, uint32_t port, uint32_t timeoutMs,
                                      AvailableLXIEntry* entry) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_EchoDirectEx(const char* host, uint32_t port, uint32_t timeoutMs,
                                        int32_t* value0, int32_t* value1, int32_t* value2,
                                        int32_t* value3, char* identity, int32_t identitySize,
                                        char* ipAddress, int32_t ipAddressSize) TAVREN_NOEXCEPT;

/* DNS-SD discovery. A NULL domain browses the default domains. */
TAVREN_API uint32_t TAVREN_DiscoveryServices(const char* domain, const char* serviceType,
                                             uint32_t timeoutMs, uint32_t* count) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_LxiServiceDiscovery(const char* domain, uint32_t timeoutMs,
                                               uint32_t* count) TAVREN_NOEXCEPT;
TAVREN_API int32_t TAVREN_LxiServiceGetCount(void) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_LxiServiceGetInfo(int32_t index, LxiServiceInfo* info) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_LxiServiceGetInfoEx(
    int32_t index, char* domain, uint32_t domainSize, char* serviceType, uint32_t serviceTypeSize,
    char* serviceName, uint32_t serviceNameSize, char* fullName, uint32_t fullNameSize,
    char* hostTarget, uint32_t hostTargetSize, char* hostAddress, uint32_t hostAddressSize,
    int32_t* port, char* txtText, uint32_t txtTextSize) TAVREN_NOEXCEPT;

/* Device services: calls about a unit as a whole. */
TAVREN_API int32_t TAVREN_SbVersion(uint32_t sid) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_SbInfo(uint32_t sid, char* buffer, int32_t size) TAVREN_NOEXCEPT;
TAVREN_API int32_t TAVREN_GetCountCardType(uint32_t sid, uint32_t cardType) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_DeviceLock(uint32_t sid, uint32_t lockArgument) TAVREN_NOEXCEPT;
TAVREN_API uint32_t TAVREN_DeviceUnlock(uint32_t sid) TAVREN_NOEXCEPT;

/* Reachability: 1 when the host (a dotted IPv4 address) answers one ICMP
 * echo request within the time-out, else 0. */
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
 * maxInFlight: how many addresses are asked at the same time; 0 for 256,
 * at most 4096. Each takes a descriptor; with fewer free, the sweep waits
 * for its own connections to end. Addresses that never answer hold their
 * place for the whole time-out, so with maxInFlight not below the number
 * of addresses the call takes about one time-out, and otherwise up to
 * about addresses / maxInFlight of them.
 * count: receives the number of units found.
 *
 * No ping is made: the connection itself is the probe. Replies with a
 * non-zero status or a malformed length are dropped, as in the broadcast.
 * The library lock is held for the whole call.
 *
 * Returns 0; 0x1013 for a NULL pointer, a range text that is not as above
 * or a setting out of range (the list and count are then untouched); or
 * 0x100A when no socket could be made while none of the sweep's own was
 * open (the list is then empty). The result is stored in the last error. */
TAVREN_API uint32_t TAVREN_EchoSweep(const char* range, uint32_t port, uint32_t timeoutMs,
                                     uint32_t limitMs, uint32_t maxInFlight,
                                     uint32_t* count) TAVREN_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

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

#endif /* TAVREN_H_ */
