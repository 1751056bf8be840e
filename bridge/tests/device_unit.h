// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DeviceUnit: a small unit server on 127.0.0.1 for the device services. It
// serves any number of connections, one thread each, records every request
// whole and answers each with fixed replies (lock and unlock always
// succeed). The device lock itself is tested against the simulator's.
#ifndef TAVREN_TESTS_DEVICE_UNIT_H_
#define TAVREN_TESTS_DEVICE_UNIT_H_

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/tests/loopback.h"
#include "bridge/tests/scripted_peer.h"

namespace tavren::testing {

class DeviceUnit {
 public:
  static constexpr uint32_t kVersion = 0x00020105;
  static constexpr uint32_t kKnownCardType = 5;
  static constexpr uint32_t kCardsOfKnownType = 3;
  static constexpr char kInfo[] = "Simulated LXI unit, 18 slots";

  DeviceUnit() : acceptor_([this] { Accept(); }) {}

  ~DeviceUnit() {
    listener_.Shutdown();
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const int fd : connections_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : servers_) t.join();
  }

  DeviceUnit(const DeviceUnit&) = delete;
  DeviceUnit& operator=(const DeviceUnit&) = delete;

  uint16_t port() const { return listener_.port(); }

  // Every request received, on any connection, whole.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = listener_.Accept();
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      servers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  static uint32_t Word(const Bytes& b, size_t at) {
    return b.size() < at + 4
               ? 0
               : b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }

  void Serve(int fd) {
    for (;;) {
      Bytes request;
      if (!ReadRequest(fd, &request)) break;
      const Bytes reply = Answer(request);
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(connections_, fd);
    close(fd);
  }

  Bytes Answer(const Bytes& request) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const uint32_t function = Word(request, 0);
    const uint32_t argument = Word(request, 8);
    switch (function) {
      case 0xF0004:  // lock
      case 0xF0005:  // unlock
        return Reply(0);
      case 0xF0000:
        return Reply(0, Le32(kVersion));
      case 0xF0002: {
        const std::string text = std::string(kInfo).substr(0, argument == 0 ? 0 : argument - 1);
        Bytes payload = Le32(static_cast<uint32_t>(text.size() + 1));
        payload.insert(payload.end(), text.begin(), text.end());
        payload.push_back(0);
        return Reply(0, payload);
      }
      case 0xF0003:
        if (argument != kKnownCardType) return Reply(0x0100000A);
        return Reply(0, Le32(kCardsOfKnownType));
      default:
        return Reply(0x01000000);
    }
  }

  std::mutex mutex_;
  std::vector<int> connections_;      // guarded by mutex_
  std::vector<std::thread> servers_;  // guarded by mutex_ while the acceptor runs
  std::vector<Bytes> requests_;       // guarded by mutex_
  LoopbackListener listener_;
  std::thread acceptor_;  // last: it runs as soon as it is made
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_DEVICE_UNIT_H_
