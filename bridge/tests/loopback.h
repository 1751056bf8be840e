// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Loopback plumbing for the small servers that tests and benchmarks run
// against the bridge: a listener on 127.0.0.1 with a port the kernel picks,
// and whole-request reads.
#ifndef TAVREN_TESTS_LOOPBACK_H_
#define TAVREN_TESTS_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavren::testing {

// A listening TCP socket on 127.0.0.1. Shutdown() wakes a thread blocked in
// accept() on it, which then fails; the destructor closes it.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The next connection, with Nagle's delay off, or -1 once shut down.
  int Accept() const {
    const int fd = accept(fd_, nullptr, nullptr);
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
  }
  void Shutdown() const { shutdown(fd_, SHUT_RDWR); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

inline bool ReadExactly(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Reads one whole request: the 8-byte header, then the payload length it
// announces (at most max_payload bytes).
inline bool ReadRequest(int fd, std::vector<uint8_t>* request, uint32_t max_payload = 1016) {
  request->resize(8);
  if (!ReadExactly(fd, request->data(), 8)) return false;
  const uint32_t payload = (*request)[4] | (*request)[5] << 8 | (*request)[6] << 16 |
                           static_cast<uint32_t>((*request)[7]) << 24;
  if (payload > max_payload) return false;
  request->resize(8 + payload);
  return payload == 0 || ReadExactly(fd, request->data() + 8, payload);
}

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_LOOPBACK_H_
