// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Round trip of card calls against a minimal unit on loopback, beside the
// bridge calls that carry them, to show what the card layer adds: its state
// check, its lock, the session check and storing the outcome.
//
//   KORVA_ClearCard          vs  TAVREN_Send "u" + TAVREN_Recv ""
//   KORVA_CardId (256 bytes) vs  TAVREN_Send "uu" + TAVREN_Recv "ac"
//   (and the bridge's own reference call: TAVREN_Send "uu" + TAVREN_Recv "u")
//
// The bridge rows take the bridge lock and check the SID as a careful caller
// must, so each pair differs only by the card layer. The last pair measures
// the card layer's own work without the network. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N on a
// busy machine, so that drift in load spreads over every row. Run it inside a private
// network namespace (scripts/private-net), though it only uses 127.0.0.1.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/lifecycle.h"
#include "bridge/tests/loopback.h"
#include "cardapi/src/card_api_state.h"
#include "korva.h"
#include "tavren.h"

namespace {

constexpr uint32_t kClearCard = 0x10004;
constexpr uint32_t kCardId = 0x10000;
constexpr char kIdentity[] = "KORVA,40-110-022,1234567,1.02";

// Reads each request whole and answers: ClearCard with an empty success,
// CardId with the identity text, anything else with the word 42.
class UnitServer {
 public:
  UnitServer() : thread_([this] { Serve(); }) {}
  ~UnitServer() {
    listener_.Shutdown();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }

 private:
  static std::vector<uint8_t> Reply(uint32_t id) {
    std::vector<uint8_t> m(8);
    auto put = [&m](uint32_t v) {
      const auto* b = reinterpret_cast<const uint8_t*>(&v);
      m.insert(m.end(), b, b + 4);
    };
    if (id == kCardId) {
      put(sizeof kIdentity);
      m.insert(m.end(), kIdentity, kIdentity + sizeof kIdentity);
    } else if (id != kClearCard) {
      put(42);
    }
    const auto payload = static_cast<uint32_t>(m.size() - 8);
    std::memcpy(m.data() + 4, &payload, 4);
    return m;
  }
  void Serve() {
    for (;;) {
      const int fd = listener_.Accept();
      if (fd < 0) return;
      const std::vector<uint8_t> clear = Reply(kClearCard), id = Reply(kCardId), other = Reply(0);
      std::vector<uint8_t> request;
      request.reserve(1024);
      while (tavren::testing::ReadRequest(fd, &request)) {
        uint32_t function;
        std::memcpy(&function, request.data(), sizeof function);
        const std::vector<uint8_t>& r = function == kClearCard ? clear
                                        : function == kCardId  ? id
                                                               : other;
        if (send(fd, r.data(), r.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(fd);
    }
  }
  tavren::testing::LoopbackListener listener_;
  std::thread thread_;
};

UnitServer& Server() {
  static UnitServer server;
  return server;
}

// Both libraries' states and one session to the unit, for one benchmark.
class Session {
 public:
  Session() {
    tavren::Attach();
    korva::Attach();
    ok_ = TAVREN_Connect(0, "127.0.0.1", Server().port(), 1000, &sid_) == 0;
  }
  ~Session() {
    if (ok_) TAVREN_Disconnect(sid_);
    korva::Detach();
    tavren::Detach();
  }
  bool ok() const { return ok_; }
  uint32_t sid() const { return sid_; }

 private:
  uint32_t sid_ = 0;
  bool ok_ = false;
};

// A bridge call as a careful caller makes it: lock, check the SID, send,
// receive, unlock.
template <class Call>
uint32_t BridgeCall(uint32_t sid, Call call) {
  TAVREN_Lock();
  SessionInfo info{};
  uint32_t result = TAVREN_CheckSid(sid, &info);
  if (result == 0) result = call(static_cast<int32_t>(info.Handle));
  TAVREN_Unlock();
  return result;
}

void Finish(benchmark::State& state, uint64_t failures) {
  if (failures != 0) state.SkipWithError("calls failed");
}

void BM_Bridge_SendU_RecvNothing(benchmark::State& state) {
  Session s;
  if (!s.ok()) return state.SkipWithError("TAVREN_Connect failed (ping needs ICMP)");
  uint64_t failures = 0;
  for (auto _ : state) {
    failures += BridgeCall(s.sid(), [](int32_t h) {
                  const uint32_t r = TAVREN_Send(h, kClearCard, "u", 1u);
                  return r != 0 ? r : TAVREN_Recv(h, nullptr, nullptr);
                }) != 0;
  }
  Finish(state, failures);
}
BENCHMARK(BM_Bridge_SendU_RecvNothing)->UseRealTime()->MinTime(2.0);

void BM_Korva_ClearCard(benchmark::State& state) {
  Session s;
  if (!s.ok()) return state.SkipWithError("TAVREN_Connect failed (ping needs ICMP)");
  uint64_t failures = 0;
  for (auto _ : state) failures += KORVA_ClearCard(s.sid(), 1) != 0;
  Finish(state, failures);
}
BENCHMARK(BM_Korva_ClearCard)->UseRealTime()->MinTime(2.0);

void BM_Bridge_SendUU_RecvText256(benchmark::State& state) {
  Session s;
  if (!s.ok()) return state.SkipWithError("TAVREN_Connect failed (ping needs ICMP)");
  char text[256];
  uint64_t failures = 0;
  for (auto _ : state) {
    failures += BridgeCall(s.sid(), [&text](int32_t h) {
                  const uint32_t r = TAVREN_Send(h, kCardId, "uu", 1u, 256u);
                  return r != 0 ? r : TAVREN_Recv(h, nullptr, "ac", 256u, text);
                }) != 0;
  }
  Finish(state, failures + (std::strcmp(text, kIdentity) != 0));
}
BENCHMARK(BM_Bridge_SendUU_RecvText256)->UseRealTime()->MinTime(2.0);

// Arg 1: with the call trace on, its records written to /dev/null.
void BM_Korva_CardId256(benchmark::State& state) {
  Session s;
  if (!s.ok()) return state.SkipWithError("TAVREN_Connect failed (ping needs ICMP)");
  const int sink = state.range(0) != 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (sink >= 0)
    TAVREN_SetTrace(&TAVREN_TraceToDescriptor, reinterpret_cast<void*>(intptr_t{sink}));
  char text[256];
  uint64_t failures = 0;
  for (auto _ : state) failures += KORVA_CardId(s.sid(), 1, text, sizeof text) != 0;
  TAVREN_SetTrace(nullptr, nullptr);
  if (sink >= 0) close(sink);
  Finish(state, failures + (std::strcmp(text, kIdentity) != 0));
}
BENCHMARK(BM_Korva_CardId256)->ArgName("traced")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// The bridge's reference round trip, as its own benchmark measures it.
void BM_Bridge_SendUU_RecvU(benchmark::State& state) {
  Session s;
  if (!s.ok()) return state.SkipWithError("TAVREN_Connect failed (ping needs ICMP)");
  uint32_t value = 0;
  uint64_t failures = 0;
  for (auto _ : state) {
    failures += BridgeCall(s.sid(), [&value](int32_t h) {
                  const uint32_t r = TAVREN_Send(h, 0x10010, "uu", 3u, 1u);
                  return r != 0 ? r : TAVREN_Recv(h, nullptr, "u", &value);
                }) != 0;
  }
  Finish(state, failures + (value != 42));
}
BENCHMARK(BM_Bridge_SendUU_RecvU)->UseRealTime()->MinTime(2.0);

// What the card layer itself costs, without the network: a card call on a
// local-system session whose driver is absent runs the whole frame (state,
// both locks, session check, storing 8194 on the session) and nothing else;
// beside it the lock and session check that any bridge caller makes.
void BM_Korva_FrameAlone(benchmark::State& state) {
  tavren::Attach();
  korva::Attach("libmorvex-absent.so");
  uint32_t sid = 0;
  TAVREN_Connect(0, "PXI", 0, 1000, &sid);
  uint64_t failures = 0;
  for (auto _ : state) failures += KORVA_ClearCard(sid, 1) != KORVA_DRIVER_FUNCTION_MISSING;
  TAVREN_Disconnect(sid);
  korva::Detach();
  tavren::Detach();
  Finish(state, failures);
}
BENCHMARK(BM_Korva_FrameAlone)->MinTime(1.0);

void BM_Bridge_LockAndCheckAlone(benchmark::State& state) {
  tavren::Attach();
  uint32_t sid = 0;
  TAVREN_Connect(0, "PXI", 0, 1000, &sid);
  uint64_t failures = 0;
  for (auto _ : state) failures += BridgeCall(sid, [](int32_t) { return 0u; }) != 0;
  TAVREN_Disconnect(sid);
  tavren::Detach();
  Finish(state, failures);
}
BENCHMARK(BM_Bridge_LockAndCheckAlone)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
