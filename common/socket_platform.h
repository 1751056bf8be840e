// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The sockets of the operating system behind one small interface, so that
// the bridge's and the front ends' network code reads the same on every
// platform: the BSD socket headers, a descriptor as an int, errno values as
// error codes. socket_platform_posix.cc keeps to POSIX; on Windows
// (socket_platform_windows.cc) Winsock is started once per process before
// the first socket, sockets close with closesocket, and Winsock's error
// codes are mapped to the errno values the callers test.
//
// Thread-safe: every function works on the descriptor it is given alone.
#ifndef LXI_SOCKET_PLATFORM_H_
#define LXI_SOCKET_PLATFORM_H_

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

// The C library of mingw-w64 has no EHOSTDOWN; Winsock's WSAEHOSTDOWN maps
// to this value.
#ifndef EHOSTDOWN
#define EHOSTDOWN 1064
#endif

namespace lxi_common {

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
#else
using PollEntry = pollfd;
#endif

// Starts the socket layer where it needs starting (Winsock); idempotent and
// cheap after the first call. False when it cannot start. Every function
// below that makes a socket or looks a name up calls it first.
bool StartSockets();

// A new IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM, SOCK_RAW), not
// inherited by child programs, non-blocking when asked; -1 on failure
// (LastError() says why).
int OpenSocket(int type, int protocol = 0, bool non_blocking = false);
void CloseSocket(int fd);
bool SetNonBlocking(int fd, bool non_blocking);
// A connection waiting on a listening socket, in the listener's blocking
// mode, or -1 (LastError() says why).
int AcceptConnection(int listener);
// connect(); 0 when connected at once, otherwise the error as an errno
// value. A non-blocking connect under way gives EINPROGRESS everywhere.
int ConnectTo(int fd, const sockaddr* address, size_t length);
// The outcome of a non-blocking connect once the socket is writable: the
// value of SO_ERROR as an errno value (0: connected).
int PendingError(int fd);
// The last socket call's error on this thread, as an errno value.
int LastError();
// Whether an error making a socket means the process (EMFILE) or the
// system (ENFILE) has no descriptor left for it, rather than that sockets
// of that kind cannot be had at all.
inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }
// Whether getaddrinfo's result `gai_result` (read at once, errno with it)
// says the look-up had no descriptor for the files and sockets it opens,
// rather than that the name does not resolve.
#ifdef _WIN32
inline bool LookUpOutOfDescriptors(int gai_result) { return gai_result == WSAEMFILE; }
#else
inline bool LookUpOutOfDescriptors(int gai_result) {
  return gai_result == EAI_SYSTEM && OutOfDescriptors(errno);
}
#endif

// poll() over sockets; `timeout_ms` -1 waits without limit.
int Poll(PollEntry* entries, size_t count, int timeout_ms);
// The same, waiting at most `wait`, to the nanosecond where the system can
// (ppoll), else rounded up to the next millisecond.
int PollFor(PollEntry* entries, size_t count, const timespec& wait);
inline PollEntry Watch(int fd, short events) {
  PollEntry entry{};
  entry.fd = static_cast<decltype(entry.fd)>(fd);
  entry.events = events;
  return entry;
}

// setsockopt of an int-valued option; false when refused.
bool SetOption(int fd, int level, int name, int value);
// recv(), send() and sendto(), never raising SIGPIPE. `dont_wait` reads
// only what has arrived (after poll said readable; Windows reads so
// anyway). Each returns the byte count, or -1 (LastError() says why).
std::ptrdiff_t Receive(int fd, void* into, size_t max, bool dont_wait = false);
std::ptrdiff_t Send(int fd, const void* bytes, size_t length);
std::ptrdiff_t SendTo(int fd, const void* bytes, size_t length, const sockaddr* to,
                      size_t to_length);
// Whether fd is an open socket.
bool IsSocket(int fd);
// Ends both directions of a connection.
void ShutdownBoth(int fd);
bool SetReceiveTimeoutMs(int fd, uint32_t ms);
// TCP keep-alive: after idle_s seconds without traffic, count probes
// interval_s apart.
bool SetKeepAlive(int fd, int idle_s, int interval_s, int count);
// How many sockets one process may hold open at once; UINT64_MAX when the
// system sets no limit of its own.
uint64_t OpenSocketLimit();

}  // namespace lxi_common

#endif  // LXI_SOCKET_PLATFORM_H_
