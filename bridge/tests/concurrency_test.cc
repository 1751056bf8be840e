// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The library lock and the session locks across threads, remote calls from
// several threads on several sessions at once, and the per-thread last
// errors.
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/tests/bridge_fixture.h"
#include "bridge/tests/scripted_peer.h"
#include "bridge/tests/worker_thread.h"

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
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    EXPECT_EQ(Bridge()->sessions.Count(), 0);
  }
}

// A port on 127.0.0.1 where nothing listens: connecting there is refused.
uint16_t ClosedPort() {
  const LoopbackListener listener;
  return listener.port();
}

// One thread's failure is never another's: each thread reads its own last
// errors, whatever the other did after it.
TEST_F(ConcurrencyTest, EachThreadReadsItsOwnLastErrors) {
  ScriptedPeer peer({});
  WorkerThread failing, succeeding;
  uint32_t good = 0;
  failing.Run([] {
    uint32_t sid = 0;
    EXPECT_EQ(TAVREN_Connect(0, "127.0.0.1", ClosedPort(), 500, &sid), TAVREN_CONNECT_FAILED);
  });
  succeeding.Run([&] { EXPECT_EQ(TAVREN_Connect(0, "127.0.0.1", peer.port(), 1000, &good), 0u); });
  failing.Run([&] {
    uint32_t code = 0;
    EXPECT_EQ(TAVREN_GetLastErrorCode(good, &code), 0u);
    EXPECT_EQ(code, TAVREN_CONNECT_FAILED);
    EXPECT_EQ(TAVREN_IsError(good), 1u);
  });
  succeeding.Run([&] {
    uint32_t code = 1;
    EXPECT_EQ(TAVREN_GetLastErrorCode(good, &code), 0u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(TAVREN_IsError(good), 0u);
    EXPECT_EQ(TAVREN_Disconnect(good), 0u);
  });
}

// A thread holding a session's lock keeps the handle its check reported,
// while another thread's connects and disconnects move the session in the
// table; once it lets go, the handle is a plain position again.
TEST_F(ConcurrencyTest, ASessionLockKeepsTheHoldersHandle) {
  ScriptedPeer held({Step{{Reply(0, Le32(1000))}}});
  ScriptedPeer later({Step{{Reply(0, Le32(3000))}}});
  ScriptedPeer other({});
  uint32_t held_sid = 0, later_sid = 0, other_sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", held.port(), 2000, &held_sid), 0u);

  WorkerThread holder;
  int32_t handle = -1;
  holder.Run([&] {
    ASSERT_EQ(TAVREN_LockSession(held_sid), 0u);
    SessionInfo info{};
    ASSERT_EQ(TAVREN_CheckSid(held_sid, &info), 0u);
    handle = static_cast<int32_t>(info.Handle);
  });
  ASSERT_EQ(handle, 0);
  // Two sessions in front of it, then one of them gone: it is at 1 now.
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", other.port(), 2000, &other_sid), 0u);
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", later.port(), 2000, &later_sid), 0u);
  ASSERT_EQ(TAVREN_Disconnect(other_sid), 0u);

  holder.Run([&] {
    uint32_t value = 0;
    EXPECT_EQ(TAVREN_Send(handle, 0x10000, "u", 5), 0u);
    EXPECT_EQ(TAVREN_Recv(handle, nullptr, "u", &value), 0u);
    EXPECT_EQ(value, 1000u);
    EXPECT_EQ(TAVREN_UnlockSession(held_sid), 0u);
    EXPECT_EQ(TAVREN_UnlockSession(held_sid), TAVREN_INVALID_SESSION);  // holds none now
    // Position 0 is the session opened last.
    EXPECT_EQ(TAVREN_Send(handle, 0x10000, "u", 6), 0u);
    EXPECT_EQ(TAVREN_Recv(handle, nullptr, "u", &value), 0u);
    EXPECT_EQ(value, 3000u);
  });
  EXPECT_EQ(held.requests().size(), 1u);
  EXPECT_EQ(later.requests().size(), 1u);
  EXPECT_EQ(TAVREN_Disconnect(held_sid), 0u);
  EXPECT_EQ(TAVREN_Disconnect(later_sid), 0u);
}

// TAVREN_Lock waits for a session hold on another thread to end, and a
// disconnect of a held session waits for the holder too; afterwards the
// session is gone for every thread.
TEST_F(ConcurrencyTest, HoldsOfASessionAreWaitedForByTheLibraryLockAndTheDisconnect) {
  ScriptedPeer peer({});
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peer.port(), 2000, &sid), 0u);
  WorkerThread holder;
  holder.Run([&] { ASSERT_EQ(TAVREN_LockSession(sid), 0u); });

  std::atomic<bool> locked{false}, disconnected{false};
  std::thread locker([&] {
    TAVREN_Lock();
    locked = true;
    TAVREN_Unlock();
  });
  std::thread closer([&] {
    EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
    disconnected = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(locked);
  EXPECT_FALSE(disconnected);
  holder.Run([&] {
    SessionInfo info{};
    EXPECT_EQ(TAVREN_CheckSid(sid, &info), 0u);  // still open for its holder
    EXPECT_EQ(TAVREN_UnlockSession(sid), 0u);
  });
  locker.join();
  closer.join();
  EXPECT_TRUE(locked);
  EXPECT_TRUE(disconnected);
  holder.Run([&] { EXPECT_EQ(TAVREN_LockSession(sid), TAVREN_INVALID_SESSION); });
  EXPECT_EQ(TAVREN_CheckSid(sid, nullptr), TAVREN_INVALID_SESSION);
}

// While another thread waits on the network (a search that a unit keeps
// waiting, or a slow unit's reply), a thread taking TAVREN_Lock in rounds
// does not stall the card calls of a third thread on a healthy session: the
// lock waits only for the short parts of calls, and the calls go on while
// the wait still runs.
struct NetworkWait {
  const char* name;
  // Waits on the network for about the given time.
  std::function<void(std::chrono::milliseconds)> run;
};

void PrintTo(const NetworkWait& wait, std::ostream* out) { *out << wait.name; }

class LockBesideNetworkWait : public BridgeTest,
                              public ::testing::WithParamInterface<NetworkWait> {};

TEST_P(LockBesideNetworkWait, CardCallsOnOtherSessionsGoOn) {
  constexpr int kCalls = 20;
  constexpr auto kWait = std::chrono::milliseconds(1500);
  ScriptedPeer healthy(std::vector<Step>(kCalls, Step{{Reply(0, Le32(7))}}));
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", healthy.port(), 2000, &sid), 0u);

  std::atomic<bool> waiting{false}, waited{false}, stop{false};
  std::thread waiter([&] {
    waiting = true;
    GetParam().run(kWait);
    waited = true;
  });
  std::thread locker([&] {
    while (!stop) {
      TAVREN_Lock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TAVREN_Unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wait has begun

  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    // A card call, as the card library makes it.
    ASSERT_EQ(TAVREN_LockSession(sid), 0u);
    SessionInfo info{};
    uint32_t value = 0;
    if (TAVREN_CheckSid(sid, &info) == 0 &&
        TAVREN_Send(static_cast<int32_t>(info.Handle), 0x10000, "") == 0 &&
        TAVREN_Recv(static_cast<int32_t>(info.Handle), nullptr, "u", &value) == 0 && value == 7) {
      ++answered;
    }
    TAVREN_UnlockSession(sid);
  }
  const bool finished_first = !waited;
  stop = true;
  locker.join();
  waiter.join();
  EXPECT_EQ(answered, kCalls);
  EXPECT_TRUE(finished_first) << "the card calls waited for " << GetParam().name;
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LockBesideNetworkWait,
    ::testing::Values(NetworkWait{"a search that a unit keeps waiting",
                                  [](std::chrono::milliseconds wait) {
                                    // The unit accepts the direct echo and never answers.
                                    LoopbackListener silent;
                                    AvailableLXIEntry entry{};
                                    TAVREN_EchoDirect("127.0.0.1", silent.port(),
                                                      static_cast<uint32_t>(wait.count()), &entry);
                                  }},
                      NetworkWait{"a slow unit's reply",
                                  [](std::chrono::milliseconds wait) {
                                    ScriptedPeer slow({Step{{Bytes{}, Reply(0, Le32(9))}, wait}});
                                    uint32_t slow_sid = 0;
                                    if (TAVREN_Connect(0, "127.0.0.1", slow.port(), 5000,
                                                       &slow_sid) != 0) {
                                      return;
                                    }
                                    TAVREN_LockSession(slow_sid);
                                    SessionInfo slow_info{};
                                    uint32_t value = 0;
                                    TAVREN_CheckSid(slow_sid, &slow_info);
                                    const auto handle = static_cast<int32_t>(slow_info.Handle);
                                    TAVREN_Send(handle, 0x10000, "");
                                    TAVREN_Recv(handle, nullptr, "u", &value);
                                    TAVREN_UnlockSession(slow_sid);
                                    TAVREN_Disconnect(slow_sid);
                                  }}),
    [](const ::testing::TestParamInfo<NetworkWait>& param) {
      return param.index == 0 ? std::string("Search") : std::string("SlowReply");
    });

// A disconnect that waited for a slow call on its session finishes while
// another thread holds TAVREN_Lock, which moves positions in the table; the
// holder's handle still names the session its check found, until its
// release.
TEST_F(ConcurrencyTest, TheLibraryLockKeepsTheHoldersHandleWhileAWaitingCallFinishes) {
  ScriptedPeer target(std::vector<Step>(2, Step{{Reply(0, Le32(1000))}}));
  ScriptedPeer slow({Step{{Bytes{}, Reply(0, Le32(2000))}, std::chrono::milliseconds(600)}});
  uint32_t target_sid = 0, slow_sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", target.port(), 2000, &target_sid), 0u);
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", slow.port(), 2000, &slow_sid), 0u);

  std::thread caller([&] {
    ASSERT_EQ(TAVREN_LockSession(slow_sid), 0u);
    SessionInfo info{};
    uint32_t value = 0;
    EXPECT_EQ(TAVREN_CheckSid(slow_sid, &info), 0u);
    EXPECT_EQ(TAVREN_Send(static_cast<int32_t>(info.Handle), 0x10000, ""), 0u);
    EXPECT_EQ(TAVREN_Recv(static_cast<int32_t>(info.Handle), nullptr, "u", &value), 0u);
    EXPECT_EQ(value, 2000u);
    EXPECT_EQ(TAVREN_UnlockSession(slow_sid), 0u);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread closer([&] { EXPECT_EQ(TAVREN_Disconnect(slow_sid), 0u); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  ASSERT_EQ(TAVREN_Lock(), 0u);
  SessionInfo info{};
  ASSERT_EQ(TAVREN_CheckSid(target_sid, &info), 0u);
  const auto handle = static_cast<int32_t>(info.Handle);
  EXPECT_EQ(handle, 1);  // the slow session, opened last, is in front of it
  closer.join();         // the slow session is gone: the target is at 0 now
  uint32_t value = 0;
  EXPECT_EQ(TAVREN_Send(handle, 0x10000, ""), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "u", &value), 0u);
  EXPECT_EQ(value, 1000u);
  ASSERT_EQ(TAVREN_Unlock(), 0u);
  caller.join();

  // Released, the handle is a plain position again, and nothing is there.
  EXPECT_NE(TAVREN_Send(handle, 0x10000, ""), 0u);
  EXPECT_EQ(TAVREN_CheckSid(slow_sid, nullptr), TAVREN_INVALID_SESSION);
  EXPECT_EQ(TAVREN_Disconnect(target_sid), 0u);
}

}  // namespace
}  // namespace tavren::testing
