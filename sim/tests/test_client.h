// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A blocking client for the simulator's tests: sends requests as raw bytes
// and reads replies as raw bytes, with a time bound on every wait.
#ifndef SIM_TESTS_TEST_CLIENT_H_
#define SIM_TESTS_TEST_CLIENT_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace sim::testing {

using Bytes = std::vector<uint8_t>;

// An owned socket descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_;
};

struct Reply {
  bool ok = false;  // a whole reply arrived in time
  uint32_t status = 0;
  Bytes payload;
};

class TestClient {
 public:
  // Connects within a few seconds; connected() tells whether it did.
  TestClient(const std::string& address, uint16_t port);
  // Takes over a connected socket (an accepted one, for example).
  static TestClient Adopt(Fd fd) {
    TestClient client;
    client.fd_ = std::move(fd);
    return client;
  }
  bool connected() const { return fd_.get() >= 0; }

  bool Send(std::span<const uint8_t> bytes);
  // Sends one request and reads exactly one reply (header, then as many
  // payload bytes as it announces).
  Reply Call(uint32_t id, std::span<const uint8_t> payload = {});
  // Everything that arrives until the peer closes or nothing has come for
  // quiet_ms; *closed tells whether the peer closed.
  Bytes Drain(int quiet_ms, bool* closed = nullptr);
  // The bytes of one receive call, waiting at most wait_ms.
  Bytes ReceiveOnce(int wait_ms);

 private:
  TestClient() = default;
  Fd fd_;
};

// The request payload of 32-bit words.
Bytes Words(std::initializer_list<uint32_t> words);
uint32_t U32At(const Bytes& bytes, size_t offset);

}  // namespace sim::testing

#endif  // SIM_TESTS_TEST_CLIENT_H_
