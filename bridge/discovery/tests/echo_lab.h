// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo lab: a private network namespace with the lab bridge br0
// (10.77.0.1/16, the default route) and unit addresses on it, where scripted units hear
// the echo broadcast on UDP port 9999 and connect back, each from its own
// address, with the bytes their script gives.
//
// The namespace lives in a forked child; a test passes a body that runs
// there and fills a result record in memory shared with the parent, which
// then makes its assertions.
#ifndef TAVREN_DISCOVERY_TESTS_ECHO_LAB_H_
#define TAVREN_DISCOVERY_TESTS_ECHO_LAB_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/tests/scripted_peer.h"
#include "lab/run_in_private_network.h"
#include "tavren.h"

namespace tavren::testing {

using lxi_lab::kNoPrivateNetwork;
using lxi_lab::RunInPrivateNetwork;

inline constexpr char kLabClientAddress[] = "10.77.0.1";

// "10.77.1.n", a unit address of the lab.
inline std::string UnitAddress(int n) { return "10.77.1." + std::to_string(n); }

// The lab's bridge, with unit addresses 10.77.1.1 to 10.77.1.units.
inline lxi_lab::Bridge LabBridge(int units) {
  lxi_lab::Bridge bridge;
  bridge.client_address = kLabClientAddress;
  bridge.first_unit = UnitAddress(1);
  bridge.units = static_cast<uint32_t>(units);
  return bridge;
}

// An echo reply: status, L, the four numbers, n, the identity and its
// terminator. length_adjust changes L without changing the bytes sent.
inline Bytes EchoReply(const std::string& identity, uint32_t status = 0,
                       std::array<uint32_t, 4> numbers = {11, 22, 33, 4444},
                       int32_t length_adjust = 0) {
  const auto n = static_cast<uint32_t>(identity.size() + 1);
  Bytes text(identity.begin(), identity.end());
  text.push_back(0);
  return Concat({Le32(status), Le32(20 + n + static_cast<uint32_t>(length_adjust)),
                 Le32(numbers[0]), Le32(numbers[1]), Le32(numbers[2]), Le32(numbers[3]), Le32(n),
                 text});
}

// What one scripted unit does after hearing the request.
struct UnitScript {
  std::string address;  // its own address, bound before connecting back
  int delay_ms = 0;     // before connecting
  std::vector<Bytes> pieces;
  int pause_ms = 0;  // before each piece after the first
  int connections = 1;
};

// Plays the scripted units: hears the broadcast, then runs every script on
// a thread of its own. Construct before broadcasting, destroy afterwards.
class ScriptedUnits {
 public:
  explicit ScriptedUnits(std::vector<UnitScript> scripts) : scripts_(std::move(scripts)) {
    listener_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(9999);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    timeval wait{5, 0};
    setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    hearer_ = std::thread([this] { Hear(); });
  }
  ~ScriptedUnits() {
    hearer_.join();
    for (std::thread& t : units_) t.join();
    close(listener_);
  }
  ScriptedUnits(const ScriptedUnits&) = delete;
  ScriptedUnits& operator=(const ScriptedUnits&) = delete;

  bool bound() const { return bound_; }
  // The 4-byte request as heard, or empty.
  Bytes request() const { return request_; }

 private:
  void Hear() {
    if (!bound_) return;
    uint8_t datagram[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(listener_, datagram, sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return;
    request_.assign(datagram, datagram + n);
    if (n < 4) return;
    const uint16_t port =
        static_cast<uint16_t>(datagram[0] | datagram[1] << 8);  // little-endian port
    for (const UnitScript& script : scripts_) {
      for (int c = 0; c < script.connections; ++c) {
        units_.emplace_back([&script, from, port] { Play(script, from.sin_addr, port); });
      }
    }
  }

  static void Play(const UnitScript& script, in_addr client, uint16_t port) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, script.address.c_str(), &self.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = client;
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
      bool first = true;
      for (const Bytes& piece : script.pieces) {
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(script.pause_ms));
        first = false;
        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    close(fd);
  }

  std::vector<UnitScript> scripts_;
  int listener_ = -1;
  bool bound_ = false;
  Bytes request_;
  std::thread hearer_;
  std::vector<std::thread> units_;
};

// A unit's echo port for the direct echo: accepts connections on
// address:port and answers each with the pieces given, without waiting for
// a request, then closes it.
class EchoPort {
 public:
  EchoPort(const std::string& address, uint16_t port, std::vector<Bytes> pieces, int pause_ms = 0)
      : pieces_(std::move(pieces)), pause_ms_(pause_ms) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    ready_ = bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
             listen(listener_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoPort() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  EchoPort(const EchoPort&) = delete;
  EchoPort& operator=(const EchoPort&) = delete;

  bool ready() const { return ready_; }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      bool first = true;
      for (const Bytes& piece : pieces_) {
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
        first = false;
        send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
      }
      close(fd);
    }
  }

  std::vector<Bytes> pieces_;
  int pause_ms_;
  int listener_ = -1;
  bool ready_ = false;
  std::thread thread_;
};

// A record of type T in memory shared with a forked child.
template <typename T>
class Shared {
 public:
  Shared() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    value_ = p == MAP_FAILED ? nullptr : new (p) T{};
  }
  ~Shared() {
    if (value_ != nullptr) munmap(value_, sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  T* operator->() { return value_; }
  T& operator*() { return *value_; }

 private:
  T* value_ = nullptr;
};

// What a broadcast in the lab gave.
struct BroadcastOutcome {
  static constexpr int kMaxEntries = 8;
  bool units_ready = false;
  uint8_t request[8] = {};
  int32_t request_length = 0;
  uint32_t result = 0;
  uint32_t count = 0xFFFFFFFF;
  int64_t elapsed_ms = 0;
  int32_t listed = 0;
  AvailableLXIEntry entries[kMaxEntries] = {};
};

}  // namespace tavren::testing

#endif  // TAVREN_DISCOVERY_TESTS_ECHO_LAB_H_
