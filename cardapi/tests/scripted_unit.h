// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// ScriptedUnit: a minimal unit server on 127.0.0.1 for the card library's
// tests. It accepts any number of sessions, reads each request whole
// (function id, payload length, payload), records it, and sends the reply
// its responder makes. One thread per connection; nothing else runs.
//
// Wire: builds little-endian payloads item by item, as a test states the
// bytes it expects on the wire or has the unit answer.
#ifndef KORVA_TESTS_SCRIPTED_UNIT_H_
#define KORVA_TESTS_SCRIPTED_UNIT_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace korva_test {

using Bytes = std::vector<uint8_t>;

class Wire {
 public:
  Wire& u(uint32_t v) { return Put(&v, 4); }
  Wire& b(uint8_t v) { return Put(&v, 1); }
  Wire& f(float v) { return Put(&v, 4); }
  Wire& d(double v) { return Put(&v, 8); }
  // A text: its byte count with the terminator, the bytes, the terminator.
  Wire& text(std::string_view s) {
    u(static_cast<uint32_t>(s.size() + 1));
    Put(s.data(), s.size());
    return b(0);
  }
  Wire& au(std::initializer_list<uint32_t> items) {
    u(static_cast<uint32_t>(items.size()));
    for (uint32_t v : items) u(v);
    return *this;
  }
  Wire& ad(std::initializer_list<double> items) {
    u(static_cast<uint32_t>(items.size()));
    for (double v : items) d(v);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Wire& Put(const void* p, size_t n) {
    const size_t at = bytes_.size();
    bytes_.resize(at + n);
    std::memcpy(bytes_.data() + at, p, n);
    return *this;
  }
  Bytes bytes_;
};

// A whole message: a 32-bit word (function id or status), the payload
// length, the payload.
Bytes Message(uint32_t word, const Bytes& payload);

struct Request {
  int connection;  // accept order, from 0
  uint32_t id;
  Bytes payload;
};

class ScriptedUnit {
 public:
  // Makes the whole reply message for one request.
  using Responder = std::function<Bytes(const Request&)>;

  explicit ScriptedUnit(Responder responder);
  ~ScriptedUnit();
  ScriptedUnit(const ScriptedUnit&) = delete;
  ScriptedUnit& operator=(const ScriptedUnit&) = delete;

  uint16_t port() const { return port_; }
  std::vector<Request> requests() const;
  void SetResponder(Responder responder);
  // Runs for each request once it is recorded, before its reply is made,
  // outside the unit's lock: it may block to hold one connection's reply
  // back while the others go on.
  using Hold = std::function<void(const Request&)>;
  void SetHold(Hold hold);

 private:
  void AcceptLoop();
  void Serve(int fd, int connection);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  Responder responder_;               // guarded by mutex_
  Hold hold_;                         // guarded by mutex_
  std::vector<Request> requests_;     // guarded by mutex_
  std::vector<int> connections_;      // guarded by mutex_
  std::vector<std::thread> servers_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace korva_test

#endif  // KORVA_TESTS_SCRIPTED_UNIT_H_
