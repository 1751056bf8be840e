// ScriptedPeer: a TCP server on 127.0.0.1 for wire-exact tests. It accepts
// one connection, then for each step reads one whole request (8-byte header
// and the payload it announces), records its bytes, and answers with canned
// bytes, possibly in several writes with pauses between them.
#ifndef TAVREN_TESTS_SCRIPTED_PEER_H_
#define TAVREN_TESTS_SCRIPTED_PEER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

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
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A reply: status, payload length, payload.
inline Bytes Reply(uint32_t status, const Bytes& payload = {}) {
  return Concat({Le32(status), Le32(static_cast<uint32_t>(payload.size())), payload});
}

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptedPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t port() const { return port_; }

  // The requests received so far, whole.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  bool ReadExactly(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(fd, out + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  void Run() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const Step& step : steps_) {
      if (step.read_request) {
        Bytes request(8);
        if (!ReadExactly(fd, request.data(), 8)) break;
        const uint32_t payload = request[4] | request[5] << 8 | request[6] << 16 |
                                 static_cast<uint32_t>(request[7]) << 24;
        request.resize(8 + payload);
        if (payload > 0 && !ReadExactly(fd, request.data() + 8, payload)) break;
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
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_SCRIPTED_PEER_H_
