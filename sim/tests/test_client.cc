// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/tests/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/wire/wire.h"

namespace sim::testing {

// Carries bytes between a test and a server over one TCP socket whose descriptor has a single
// owner. The constructor or Adopt supplies the socket, Send writes to it, and the receiving
// methods poll before each recv, so a silent peer cannot block them for good. Call joins both
// directions: it sends a request, then reads until the length in the reply's header is met.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

TestClient::TestClient(const std::string& address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return;
  // The listener may still be coming up: try for a few seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt gets a new socket, since one whose connect failed cannot portably be used
    // again. Fd closes the failed one at the end of the pass.
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      fd_ = std::move(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

bool TestClient::Send(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // a false result instead of a SIGPIPE that would end the test program.
    ssize_t n = send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

Bytes TestClient::ReceiveOnce(int wait_ms) {
  pollfd p{fd_.get(), POLLIN, 0};
  // An empty result can mean a timeout, a closed peer or an error; the caller cannot tell which.
  if (poll(&p, 1, wait_ms) <= 0) return {};
  Bytes bytes(4096);
  ssize_t n = recv(fd_.get(), bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

Bytes TestClient::Drain(int quiet_ms, bool* closed) {
  Bytes all;
  if (closed != nullptr) *closed = false;
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return all;
    uint8_t chunk[4096];
    ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      return all;
    }
    all.insert(all.end(), chunk, chunk + n);
  }
}

Reply TestClient::Call(uint32_t id, std::span<const uint8_t> payload) {
  Reply reply;
  if (!Send(wire::Message(id, payload))) return reply;
  Bytes bytes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The target grows once the header is in: 8 bytes at first, then 12 if the word at offset 4
  // announces a 4-byte payload.
  auto want = [&] {
    return bytes.size() < wire::kHeaderSize ? wire::kHeaderSize
                                            : wire::kHeaderSize + U32At(bytes, 4);
  };
  while (bytes.size() < want() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t chunk[2048];
    // Asking for no more than is missing leaves the bytes of a following reply in the socket.
    ssize_t n = recv(fd_.get(), chunk, std::min(sizeof chunk, want() - bytes.size()), 0);
    if (n <= 0) return reply;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() < wire::kHeaderSize || bytes.size() != want()) return reply;
  reply.ok = true;
  reply.status = U32At(bytes, 0);
  reply.payload.assign(bytes.begin() + wire::kHeaderSize, bytes.end());
  return reply;
}

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes bytes(words.size() * 4);
  size_t at = 0;
  for (uint32_t w : words) {
    wire::StoreU32(&bytes[at], w);
    at += 4;
  }
  return bytes;
}

uint32_t U32At(const Bytes& bytes, size_t offset) { return wire::LoadU32(&bytes.at(offset)); }

}  // namespace sim::testing
