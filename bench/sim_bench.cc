// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Round trips of one small remote call (the driver version: an 8-byte
// request, a 12-byte reply) against the unit simulator and against a
// minimal blocking server that answers the same bytes with a thread per
// connection. Everything stays on 127.0.0.1.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/unit/unit_server.h"
#include "sim/wire/wire.h"

namespace {

constexpr uint32_t kVersion = 0x1001B;

bool ReadExactly(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The floor: accept, then per request read the header and payload and send
// the fixed reply, on a thread per connection.
class MinimalServer {
 public:
  MinimalServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    listen(listener_, 64);
    socklen_t size = sizeof any;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &size);
    port_ = ntohs(any.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread(Serve, fd).detach();
      }
    });
  }
  ~MinimalServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
  }
  uint16_t port() const { return port_; }

 private:
  static void Serve(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::vector<uint8_t> reply = sim::wire::Message(0, std::vector<uint8_t>{200, 0, 0, 0});
    std::array<uint8_t, sim::wire::kMaxMessage> in;
    while (ReadExactly(fd, in.data(), 8)) {
      uint32_t length = sim::wire::LoadU32(&in[4]);
      if (length > sim::wire::kMaxPayload || !ReadExactly(fd, in.data() + 8, length)) break;
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
        break;
    }
    close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
};

MinimalServer& Minimal() {
  static MinimalServer server;
  return server;
}

// One simulator per loop count (0: the default), made on first use.
sim::UnitHost& Simulator(size_t loops = 0) {
  static std::mutex mutex;
  static std::map<size_t, std::unique_ptr<sim::UnitHost>> hosts;
  std::lock_guard lock(mutex);
  std::unique_ptr<sim::UnitHost>& host = hosts[loops];
  if (host == nullptr) {
    sim::HostConfig config;
    config.units = {sim::EphemeralUnit("127.0.0.1")};
    config.udp_port = 0;
    config.loops = loops;
    host = std::make_unique<sim::UnitHost>(std::move(config));
    host->Start();
  }
  return *host;
}

// One client connection making calls for as long as the benchmark runs.
void Calls(benchmark::State& state, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in to = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    state.SkipWithError("cannot connect");
    close(fd);
    return;
  }
  const std::vector<uint8_t> request = sim::wire::Message(kVersion, {});
  std::array<uint8_t, 12> reply{};
  for (auto _ : state) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != 8 ||
        !ReadExactly(fd, reply.data(), reply.size()) || sim::wire::LoadU32(&reply[8]) == 0) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

void BM_MinimalServer(benchmark::State& state) { Calls(state, Minimal().port()); }
void BM_UnitSimulator(benchmark::State& state) {
  Calls(state, Simulator().endpoints().front().session_port);
}

// The simulator with as many event loops as the argument, for the default
// loop count (event_loops.h): 16 clients against 1 to 64 loops.
void BM_UnitSimulatorLoops(benchmark::State& state) {
  Calls(state, Simulator(static_cast<size_t>(state.range(0))).endpoints().front().session_port);
}

BENCHMARK(BM_MinimalServer)->UseRealTime();
BENCHMARK(BM_UnitSimulator)->UseRealTime();
BENCHMARK(BM_MinimalServer)->Threads(16)->UseRealTime();
BENCHMARK(BM_UnitSimulator)->Threads(16)->UseRealTime();
BENCHMARK(BM_UnitSimulatorLoops)
    ->Threads(16)
    ->UseRealTime()
    ->ArgName("loops")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64);

}  // namespace

BENCHMARK_MAIN();
