// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// ScriptedPeer: a TCP server on 127.0.0.1 for wire-exact tests. It accepts
// one connection, then for each step reads one whole request (8-byte header
// and the payload it announces), records its bytes, and answers with canned
// bytes, possibly in several writes with pauses between them.
#ifndef TAVREN_TESTS_SCRIPTED_PEER_H_
#define TAVREN_TESTS_SCRIPTED_PEER_H_

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/tests/loopback.h"

namespace tavren::testing {

using Bytes = std::vector<uint8_t>;

struct Step {
  std::vector<Bytes> reply_pieces;     // written one after another
  std::chrono::milliseconds pause{0};  // before each piece after the first
  bool read_request = true;
  bool close_after = false;
};

inline Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  size_t total = 0;
  for (const Bytes& p : parts) total += p.size();
  Bytes out(total);
  auto at = out.begin();
  for (const Bytes& p : parts) at = std::copy(p.begin(), p.end(), at);
  return out;
}

// A reply: status, payload length, payload.
inline Bytes Reply(uint32_t status, const Bytes& payload = {}) {
  return Concat({Le32(status), Le32(static_cast<uint32_t>(payload.size())), payload});
}

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Step> steps)
      : steps_(std::move(steps)), thread_([this] { Run(); }) {}

  ~ScriptedPeer() {
    listener_.Shutdown();
    thread_.join();
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t port() const { return listener_.port(); }

  // The requests received so far, whole.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    const int fd = listener_.Accept();
    if (fd < 0) return;
    for (const Step& step : steps_) {
      if (step.read_request) {
        Bytes request;
        if (!ReadRequest(fd, &request)) break;
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
      }
      bool first = true;
      for (const Bytes& piece : step.reply_pieces) {
        if (!first) std::this_thread::sleep_for(step.pause);
        first = false;
        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      }
      if (step.close_after) {
        close(fd);
        return;
      }
    }
    // Keep the connection until the client is done with it.
    uint8_t drain[64];
    while (recv(fd, drain, sizeof drain, 0) > 0) {
    }
    close(fd);
  }

  std::vector<Step> steps_;
  LoopbackListener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SCRIPTED_PEER_H_
