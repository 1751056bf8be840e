// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The library lock across threads, and remote calls from several threads on
// several sessions at once.
#include <atomic>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "scripted_peer.h"

namespace tavren::testing {
namespace {

using ConcurrencyTest = BridgeTest;

TEST_F(ConcurrencyTest, LockIsRecursiveAndExcludesOtherThreads) {
  ASSERT_EQ(TAVREN_Lock(), 0u);
  ASSERT_EQ(TAVREN_Lock(), 0u);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    TAVREN_Lock();
    entered = true;
    TAVREN_Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  ASSERT_EQ(TAVREN_Unlock(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);  // still held once
  ASSERT_EQ(TAVREN_Unlock(), 0u);
  other.join();
  EXPECT_TRUE(entered);
}

// An unlock from a thread that holds no lock answers 0 and releases
// nothing: the holder keeps the lock, other threads stay out, and the
// holder's own unlock still works.
TEST_F(ConcurrencyTest, UnlockFromAThreadHoldingNothingDoesNothing) {
  EXPECT_EQ(TAVREN_Unlock(), 0u);  // nobody holds it

  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    TAVREN_Lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(TAVREN_Unlock(), 0u);
    EXPECT_EQ(TAVREN_Unlock(), 0u);  // one too many: nothing more to release
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(TAVREN_Unlock(), 0u);
  EXPECT_EQ(TAVREN_Unlock(), 0u);

  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    TAVREN_Lock();
    entered = true;
    TAVREN_Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);  // the holder still holds it
  release = true;
  holder.join();
  waiter.join();
  EXPECT_TRUE(entered);

  // The lock is free again and still recursive for the next thread.
  ASSERT_EQ(TAVREN_Lock(), 0u);
  ASSERT_EQ(TAVREN_Lock(), 0u);
  EXPECT_EQ(TAVREN_Unlock(), 0u);
  EXPECT_EQ(TAVREN_Unlock(), 0u);
  std::thread after([&] {
    TAVREN_Lock();
    TAVREN_Unlock();
  });
  after.join();
}

TEST_F(ConcurrencyTest, CallsOnManySessionsKeepTheirReplies) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  // Each peer answers every call with its own number.
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  std::vector<uint32_t> sids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    peers.push_back(std::make_unique<ScriptedPeer>(
        std::vector<Step>(kCalls, Step{{Reply(0, Le32(1000 + static_cast<uint32_t>(t)))}})));
    ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peers.back()->port(), 2000, &sids[t]), 0u);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Hold the lock from the check to the reply, as the card library does.
        TAVREN_Lock();
        SessionInfo info{};
        uint32_t value = 0;
        if (TAVREN_CheckSid(sids[t], &info) != 0 ||
            TAVREN_Send(static_cast<int32_t>(info.Handle), 0x10000, "u", i) != 0 ||
            TAVREN_Recv(static_cast<int32_t>(info.Handle), nullptr, "u", &value) != 0 ||
            value != 1000u + static_cast<uint32_t>(t)) {
          ++mismatches;
        }
        TAVREN_Unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (uint32_t sid : sids) EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
}

TEST_F(ConcurrencyTest, ErrorWordsMayBeWrittenFromAnyThread) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        uint32_t sid = 0;
        TAVREN_Connect(0, "PXI", 0, 0, &sid);
        uint32_t code = 0;
        TAVREN_GetLastErrorCode(sid, &code);
        TAVREN_IsError(sid);
        TAVREN_Disconnect(sid);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  {
    ScopedEnter lock(*Bridge());
    EXPECT_EQ(Bridge()->sessions.Count(), 0);
  }
}

}  // namespace
}  // namespace tavren::testing
