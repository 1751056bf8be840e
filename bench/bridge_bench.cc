// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Round trip of one remote call (request "uu", reply "u") against a minimal
// reply server on loopback: through the bridge (TAVREN_Send + TAVREN_Recv)
// and with plain blocking send/recv of the same bytes, the floor.
//
// Run it inside a private network namespace (scripts/private-net), though it
// only uses 127.0.0.1.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "bridge/core/lifecycle.h"
#include "bridge/tests/loopback.h"
#include "tavren.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

// Answers every 16-byte request (header + two words) with a 12-byte reply.
class ReplyServer {
 public:
  ReplyServer() : thread_([this] { Serve(); }) {}
  ~ReplyServer() {
    listener_.Shutdown();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }

 private:
  void Serve() {
    for (;;) {
      const int fd = listener_.Accept();
      if (fd < 0) return;
      const uint8_t reply[12] = {0, 0, 0, 0, 4, 0, 0, 0, 42, 0, 0, 0};
      uint8_t request[16];
      while (tavren::testing::ReadExactly(fd, request, sizeof request) &&
             send(fd, reply, sizeof reply, MSG_NOSIGNAL) >= 0) {
      }
      close(fd);
    }
  }
  tavren::testing::LoopbackListener listener_;
  std::thread thread_;
};

ReplyServer& Server() {
  static ReplyServer server;
  return server;
}

void BM_PlainSendRecv(benchmark::State& state) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Server().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const uint8_t request[16] = {0x10, 0, 1, 0, 8, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
  uint8_t reply[1024];
  for (auto _ : state) {
    send(fd, request, sizeof request, 0);
    const ssize_t n = recv(fd, reply, sizeof reply, 0);
    benchmark::DoNotOptimize(n);
  }
  close(fd);
}
BENCHMARK(BM_PlainSendRecv)->UseRealTime()->MinTime(2.0);

// Arg 1: with the call trace on, its records written to /dev/null.
void BM_BridgeSendRecv(benchmark::State& state) {
  tavren::Attach();
  const int sink = state.range(0) != 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (sink >= 0)
    TAVREN_SetTrace(&TAVREN_TraceToDescriptor, reinterpret_cast<void*>(intptr_t{sink}));
  uint32_t sid = 0;
  if (TAVREN_Connect(0, "127.0.0.1", Server().port(), 1000, &sid) != 0) {
    state.SkipWithError("TAVREN_Connect failed (ping needs a raw or datagram ICMP socket)");
    tavren::Detach();
    return;
  }
  SessionInfo info{};
  TAVREN_CheckSid(sid, &info);
  const auto handle = static_cast<int32_t>(info.Handle);
  uint32_t value = 0;
  uint64_t failures = 0;
  const uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    failures += TAVREN_Send(handle, 0x10010, "uu", 3, 1) != 0;
    failures += TAVREN_Recv(handle, nullptr, "u", &value) != 0;
  }
  const uint64_t allocations = g_allocations.load() - allocations_before;
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  if (failures != 0 || value != 42) state.SkipWithError("calls failed");
  TAVREN_SetTrace(nullptr, nullptr);
  if (sink >= 0) close(sink);
  TAVREN_Disconnect(sid);
  tavren::Detach();
}
BENCHMARK(BM_BridgeSendRecv)->ArgName("traced")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
