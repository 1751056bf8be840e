// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// mstcpip.h needs winsock2.h (from socket_platform.h) first.
// clang-format off
#include "common/socket_platform.h"
#include <mstcpip.h>
// clang-format on

#include <algorithm>

namespace lxi_common {
namespace {

// Winsock's codes and the errno values the callers test for them.
struct ErrorPair {
  int winsock;
  int posix;
};
constexpr ErrorPair kErrors[] = {
    {WSAEINTR, EINTR},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},
    {WSAENOTSOCK, ENOTSOCK},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAENETRESET, ENETRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAENOBUFS, ENOBUFS},
    {WSAEISCONN, EISCONN},
    {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, EPIPE},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAEHOSTDOWN, EHOSTDOWN},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEMFILE, EMFILE},
    {WSAEACCES, EACCES},
    {WSAEINVAL, EINVAL},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSANOTINITIALISED, ENETDOWN},
};

int ToPosix(int winsock) {
  for (const ErrorPair& pair : kErrors) {
    if (pair.winsock == winsock) return pair.posix;
  }
  return winsock == 0 ? 0 : EIO;
}

SOCKET Handle(int fd) { return static_cast<SOCKET>(fd); }

}  // namespace

bool StartSockets() {
  // Winsock counts its start-ups; one for the whole process, never undone,
  // so that sockets stay usable until the process ends.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int OpenSocket(int type, int protocol, bool non_blocking) {
  if (!StartSockets()) return -1;
  // Socket handles are kernel handles, which fit in 32 bits (they are shared
  // between 32- and 64-bit processes), so an int holds one.
  const SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  const int fd = static_cast<int>(s);
  if (non_blocking && !SetNonBlocking(fd, true)) {
    closesocket(s);
    return -1;
  }
  return fd;
}

void CloseSocket(int fd) { closesocket(Handle(fd)); }

bool SetNonBlocking(int fd, bool non_blocking) {
  u_long mode = non_blocking ? 1 : 0;
  return ioctlsocket(Handle(fd), FIONBIO, &mode) == 0;
}

int AcceptConnection(int listener) {
  // An accepted socket takes the listener's blocking mode.
  const SOCKET s = accept(Handle(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int ConnectTo(int fd, const sockaddr* address, size_t length) {
  if (connect(Handle(fd), address, static_cast<int>(length)) == 0) return 0;
  // A non-blocking connect under way says "would block" on Windows.
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? EINPROGRESS : ToPosix(error);
}

int PendingError(int fd) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(Handle(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return LastError();
  }
  return ToPosix(error);
}

int LastError() { return ToPosix(WSAGetLastError()); }

int Poll(PollEntry* entries, size_t count, int timeout_ms) {
  // WSAPoll reports a refused or failed connect as POLLERR/POLLHUP, which the
  // callers take as readiness, then read SO_ERROR.
  const int ready = WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
  if (ready < 0) errno = LastError();
  return ready;
}

int PollFor(PollEntry* entries, size_t count, const timespec& wait) {
  const int64_t ms = static_cast<int64_t>(wait.tv_sec) * 1000 + (wait.tv_nsec + 999999) / 1000000;
  return Poll(entries, count, static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
}

bool SetOption(int fd, int level, int name, int value) {
  return setsockopt(Handle(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

std::ptrdiff_t Receive(int fd, void* into, size_t max, bool /*dont_wait*/) {
  const int n = recv(Handle(fd), static_cast<char*>(into), static_cast<int>(max), 0);
  if (n < 0) errno = LastError();
  return n;
}

std::ptrdiff_t Send(int fd, const void* bytes, size_t length) {
  const int n = send(Handle(fd), static_cast<const char*>(bytes), static_cast<int>(length), 0);
  if (n < 0) errno = LastError();
  return n;
}

std::ptrdiff_t SendTo(int fd, const void* bytes, size_t length, const sockaddr* to,
                      size_t to_length) {
  const int n = sendto(Handle(fd), static_cast<const char*>(bytes), static_cast<int>(length), 0, to,
                       static_cast<int>(to_length));
  if (n < 0) errno = LastError();
  return n;
}

bool IsSocket(int fd) {
  int type = 0;
  int length = sizeof type;
  return getsockopt(Handle(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

void ShutdownBoth(int fd) { shutdown(Handle(fd), SD_BOTH); }

bool SetReceiveTimeoutMs(int fd, uint32_t ms) {
  const DWORD value = ms;
  return setsockopt(Handle(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

bool SetKeepAlive(int fd, int idle_s, int interval_s, int count) {
  // Windows 7 takes the idle time and interval in one call and a fixed probe
  // count (10); later versions also take the count, which is tried last.
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = static_cast<ULONG>(idle_s) * 1000;
  settings.keepaliveinterval = static_cast<ULONG>(interval_s) * 1000;
  DWORD returned = 0;
  if (WSAIoctl(Handle(fd), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
               nullptr, nullptr) != 0) {
    return false;
  }
#ifdef TCP_KEEPCNT
  const DWORD probes = static_cast<DWORD>(count);
  setsockopt(Handle(fd), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes),
             sizeof probes);
#else
  (void)count;
#endif
  return true;
}

uint64_t OpenSocketLimit() { return UINT64_MAX; }

}  // namespace lxi_common
