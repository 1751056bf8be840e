// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cardapi/tests/scripted_unit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace korva_test {

// Runs a small TCP server on a loopback port for tests that script a unit's answers. One thread
// accepts connections and starts a further thread for each, which reads a request whole, records
// it, runs the hold, asks the responder and sends the reply, until the connection ends. The test
// reads the record and swaps the responder or hold from its own thread, so mutex_ guards what they
// share. Message frames a reply the way Serve reads a request: two 32-bit words, then the payload.
Bytes Message(uint32_t word, const Bytes& payload) {
  Wire header;
  header.u(word).u(static_cast<uint32_t>(payload.size()));
  Bytes m(header.bytes().size() + payload.size());
  std::copy(payload.begin(), payload.end(),
            std::copy(header.bytes().begin(), header.bytes().end(), m.begin()));
  return m;
}

ScriptedUnit::ScriptedUnit(Responder responder) : responder_(std::move(responder)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in address is still 0, so bind picks a free one and getsockname reads back which.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("scripted unit: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedUnit::~ScriptedUnit() {
  // Shutting the sockets down wakes the threads blocked in accept and recv.
  shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, no connection or server thread can be added behind the lists
  // taken below.
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock, because Serve takes it for each request and a join
    // under it could wait forever.
    servers.swap(servers_);
  }
  for (std::thread& t : servers) t.join();
  // Closed only after the joins, so no descriptor number can be reused while a thread still reads
  // from it.
  for (int fd : connections_) close(fd);
}

std::vector<Request> ScriptedUnit::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedUnit::SetResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void ScriptedUnit::SetHold(Hold hold) {
  std::lock_guard lock(mutex_);
  hold_ = std::move(hold);
}

void ScriptedUnit::AcceptLoop() {
  for (int connection = 0;; ++connection) {
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
    servers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

namespace {

// One recv may return only part of the bytes, so this loops until n are in. It gives false on an
// error or a closed connection, and true at once for n = 0, as with an empty payload.
bool ReadAll(int fd, void* p, size_t n) {
  auto* c = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t got = recv(fd, c, n, 0);
    if (got <= 0) return false;
    c += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

void ScriptedUnit::Serve(int fd, int connection) {
  for (;;) {
    uint32_t header[2];
    if (!ReadAll(fd, header, sizeof header)) return;
    Request request{connection, header[0], Bytes(header[1])};
    if (!ReadAll(fd, request.payload.data(), request.payload.size())) return;
    Hold hold;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      hold = hold_;
    }
    if (hold) hold(request);
    Bytes reply;
    {
      std::lock_guard lock(mutex_);
      // The responder runs under the lock, one call at a time across connections, so it must not
      // call requests(), SetResponder or SetHold on this unit: that would deadlock.
      reply = responder_(request);
    }
    // The client reads a reply with one receive: send it in one piece.
    if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
      return;
    }
  }
}

}  // namespace korva_test
