// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Card calls from several threads on several sessions at once: every reply
// reaches the call that asked for it, and every path of every export leaves
// both locks free.
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "korva_fixture.h"
#include "scripted_unit.h"

namespace korva_test {
namespace {

// Answers with values made from the request, so that a reply given to the
// wrong caller shows: the card id text names the card asked for, the status
// word is the card number times 16, a sub-unit's settle time is card * 1000
// + sub-unit.
Bytes Answer(const Request& r) {
  uint32_t card = 0, sub = 0;
  if (r.payload.size() >= 4) std::memcpy(&card, r.payload.data(), 4);
  if (r.payload.size() >= 8) std::memcpy(&sub, r.payload.data() + 4, 4);
  switch (r.id) {
    case 0x10000:
      return Message(0, Wire().text("CARD-" + std::to_string(card)).bytes());
    case 0x10017:
      return Message(0, Wire().u(card * 16).bytes());
    case 0x10016:
      return Message(0, Wire().u(card * 1000 + sub).bytes());
    default:
      return Message(0x0100000B, {});  // not implemented
  }
}

using ConcurrencyTest = KorvaTest;

TEST_F(ConcurrencyTest, EveryReplyReachesItsOwnCallAcrossThreadsAndSessions) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 150;
  ScriptedUnit unit(Answer);
  std::vector<uint32_t> sids;
  for (int t = 0; t < kThreads; ++t) sids.push_back(ConnectRemote(unit.port()));
  const uint32_t local = ConnectLocal();

  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads + 1, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const uint32_t card = static_cast<uint32_t>(t * 1000 + i);
        char text[64] = {};
        uint32_t settle = 0;
        const bool ok =
            KORVA_CardId(sids[t], card, text, sizeof text) == 0 &&
            text == "CARD-" + std::to_string(card) && KORVA_Status(sids[t], card) == card * 16 &&
            KORVA_SettleTime(sids[t], card, 7, &settle) == 0 && settle == card * 1000 + 7;
        if (!ok) ++failures[t];
      }
    });
  }
  // One more thread drives the local driver meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      if (KORVA_ClearCard(local, 1) != 0) ++failures[kThreads];
    }
  });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t <= kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(unit.requests().size(), static_cast<size_t>(kThreads * kCalls * 3));
}

// Runs a card call on another thread; false when it does not finish in
// time, that is when a lock was left held.
bool CallFromAnotherThread(uint32_t sid) {
  auto done = std::make_shared<std::promise<uint32_t>>();
  std::future<uint32_t> result = done->get_future();
  std::thread([done, sid] { done->set_value(KORVA_ClearCard(sid, 1)); }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
  return result.get() == 0;
}

TEST_F(ConcurrencyTest, EveryPathOfEveryExportReleasesBothLocks) {
  ScriptedUnit unit([](const Request&) { return Message(0, {}); });
  const uint32_t remote = ConnectRemote(unit.port());
  const uint32_t local = ConnectLocal();
  uint32_t unknown = 1;
  while (unknown == local || unknown == remote) ++unknown;
  char text[80];
  uint32_t word = 0;

  const std::vector<std::pair<const char*, std::function<void()>>> paths = {
      {"bridge code message", [&] { KORVA_ErrorCodeToMessage(0x1002, text, sizeof text); }},
      {"card code message", [&] { KORVA_ErrorCodeToMessage(0x2003, text, sizeof text); }},
      {"message without buffer", [&] { KORVA_ErrorCodeToMessage(0x2003, nullptr, 0); }},
      {"status message", [&] { KORVA_StatusCodeToMessage(0, text, sizeof text); }},
      {"status without buffer", [&] { KORVA_StatusCodeToMessage(0, nullptr, 0); }},
      {"last error message", [&] { KORVA_GetLastErrorMessage(local, text, sizeof text); }},
      {"last error of unknown", [&] { KORVA_GetLastErrorMessage(unknown, text, sizeof text); }},
      {"last error code", [&] { KORVA_GetLastErrorCode(local, &word); }},
      {"last error without place", [&] { KORVA_GetLastErrorCode(local, nullptr); }},
      {"is error", [&] { KORVA_IsError(remote); }},
      {"unknown session", [&] { KORVA_ClearCard(unknown, 1); }},
      {"no local path", [&] { KORVA_OpenCardsForRead(local); }},
      {"slot never bound", [&] { KORVA_SetCalPoint(local, 1, 1, 1); }},
      {"driver call", [&] { KORVA_ClearSub(local, 1, 1); }},
      {"remote call", [&] { KORVA_ClearSub(remote, 1, 1); }},
  };
  for (const auto& [name, run] : paths) {
    run();
    if (!CallFromAnotherThread(remote)) {
      ADD_FAILURE() << name << " left a lock held";
      std::fflush(nullptr);
      std::_Exit(1);  // the blocked thread cannot be joined
    }
  }
}

}  // namespace
}  // namespace korva_test
