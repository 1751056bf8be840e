// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A replay answering connections on every event loop at once: each of six
// clients, on a thread of its own, makes the calls of one traced session
// and gets that session's answers, and the replay ends whole.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/play/trace_replay.h"
#include "sim/tests/test_client.h"
#include "sim/unit/unit_server.h"

namespace sim::play {
namespace {

using nlohmann::json;
using testing::TestClient;
using testing::Words;

constexpr int kSessions = 6;
constexpr uint32_t kCalls = 40;

TEST(ReplayThreads, SessionsOnEveryLoopGetTheirOwnAnswers) {
  // Session s asks SubStatus(s, i) and is answered s * 1000 + i.
  std::string trace;
  for (int s = 0; s < kSessions; ++s) {
    trace += json{{"op", "connect"},
                  {"sid", 100 + s},
                  {"unit", "127.0.0.1"},
                  {"port", 9900},
                  {"status", 0}}
                 .dump() +
             "\n";
  }
  for (uint32_t i = 0; i < kCalls; ++i) {
    for (int s = 0; s < kSessions; ++s) {
      trace += json{{"op", "call"},
                    {"sid", 100 + s},
                    {"unit", "127.0.0.1"},
                    {"port", 9900},
                    {"function", "0x10019"},
                    {"name", "SubStatus"},
                    {"args", {s, i}},
                    {"results", {s * 1000 + i}},
                    {"status", 0}}
                   .dump() +
               "\n";
    }
  }
  std::string said;
  auto replay = std::make_shared<TraceReplay>(ReadTrace(trace, "t.jsonl"),
                                              [&](const std::string& text) { said += text; });
  HostConfig config = UnitsOfTrace(replay->plan());
  config.units[0] = EphemeralUnit("127.0.0.1");
  config.units[0].script = replay;
  config.udp_port = 0;
  UnitHost host(std::move(config));
  host.Start();
  const uint16_t port = host.endpoints().front().session_port;

  // The connections are made in turn, so that the n-th takes the n-th
  // session; then they all call at once.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int s = 0; s < kSessions; ++s) {
    clients.push_back(std::make_unique<TestClient>("127.0.0.1", port));
    ASSERT_EQ(clients.back()->Call(0x10019, Words({uint32_t(s), 0})).payload,
              Words({uint32_t(s) * 1000}));
  }
  std::vector<std::thread> threads;
  std::vector<int> right(kSessions, 0);
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      for (uint32_t i = 1; i < kCalls; ++i) {
        const auto reply = clients[s]->Call(0x10019, Words({uint32_t(s), i}));
        if (reply.ok && reply.status == 0 && reply.payload == Words({uint32_t(s) * 1000 + i})) {
          ++right[s];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  host.Stop();
  for (int s = 0; s < kSessions; ++s) EXPECT_EQ(right[s], int(kCalls) - 1) << s;
  EXPECT_TRUE(replay->Whole()) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace sim::play
