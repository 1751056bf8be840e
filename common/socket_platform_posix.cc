// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/socket_platform.h"

namespace lxi_common {

bool StartSockets() { return true; }

int OpenSocket(int type, int protocol, bool non_blocking) {
  // Setting the flags at creation leaves no moment in which another thread's fork and exec could
  // inherit the descriptor.
  return socket(AF_INET, type | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), protocol);
}

void CloseSocket(int fd) { close(fd); }

bool SetNonBlocking(int fd, bool non_blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // Changes only O_NONBLOCK; the other status flags are written back as read.
  return fcntl(fd, F_SETFL, non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

int AcceptConnection(int listener) {
  // On Linux an accepted socket does not inherit O_NONBLOCK, so the listener's mode is read and
  // passed on.
  const int flags = fcntl(listener, F_GETFL, 0);
  return accept4(listener, nullptr, nullptr,
                 SOCK_CLOEXEC | ((flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0));
}

int ConnectTo(int fd, const sockaddr* address, size_t length) {
  return connect(fd, address, static_cast<socklen_t>(length)) == 0 ? 0 : errno;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a second call no longer reports the same error.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int LastError() { return errno; }

int Poll(PollEntry* entries, size_t count, int timeout_ms) {
  return poll(entries, count, timeout_ms);
}

int PollFor(PollEntry* entries, size_t count, const timespec& wait) {
  // The null signal mask leaves the thread's own mask in place during the wait.
  return ppoll(entries, count, &wait, nullptr);
}

bool SetOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

std::ptrdiff_t Receive(int fd, void* into, size_t max, bool dont_wait) {
  return recv(fd, into, max, dont_wait ? MSG_DONTWAIT : 0);
}

std::ptrdiff_t Send(int fd, const void* bytes, size_t length) {
  // With MSG_NOSIGNAL, a send on a connection the peer has closed fails with EPIPE instead of
  // raising a signal that ends the process by default.
  return send(fd, bytes, length, MSG_NOSIGNAL);
}

std::ptrdiff_t SendTo(int fd, const void* bytes, size_t length, const sockaddr* to,
                      size_t to_length) {
  return sendto(fd, bytes, length, MSG_NOSIGNAL, to, static_cast<socklen_t>(to_length));
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

void ShutdownBoth(int fd) { shutdown(fd, SHUT_RDWR); }

bool SetReceiveTimeoutMs(int fd, uint32_t ms) {
  timeval tv{};
  // Split because tv_usec must stay below one million: 1500 ms becomes 1 s and 500000 us. 0 ms
  // means no time-out.
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool SetKeepAlive(int fd, int idle_s, int interval_s, int count) {
  const int one = 1;
  // Stops at the first option refused; those already set stay set. With idle_s 60, interval_s 10
  // and count 3, a silent peer is given up after about 90 s.
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

uint64_t OpenSocketLimit() {
  rlimit files{};
  // The soft limit counts every descriptor of the process, files included, so it is an upper bound
  // for sockets.
  const bool known = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY;
  return known ? files.rlim_cur : UINT64_MAX;
}

}  // namespace lxi_common
