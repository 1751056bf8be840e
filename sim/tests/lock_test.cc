// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The device lock and many clients at once: the connections run on
// threads of their own against one unit.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sim/tests/unit_fixture.h"
#include "sim/wire/wire.h"

namespace sim::testing {
namespace {

// Checks that one session at a time can hold the unit, what the others are refused meanwhile, and
// when the lock passes on. Each TestClient is a session of its own, and the word sent with kLock
// says how long it will wait. A waiting call blocks, so it runs through std::async while the test
// thread releases the lock.
constexpr uint32_t kLock = 0xF0004, kUnlock = 0xF0005, kOpenCards = 0x10010, kClearAll = 0x10003,
                   kCardId = 0x10000;

class LockTest : public UnitTest {
 protected:
  void SetUp() override { StartUnit(); }
};

TEST_F(LockTest, HolderHasTheUnitToItself) {
  TestClient a = Session(), b = Session();
  EXPECT_EQ(a.Call(kLock, Words({0})).status, 0u);
  EXPECT_EQ(a.Call(kLock, Words({0})).status, 0u);  // taking it again is fine
  EXPECT_EQ(a.Call(kOpenCards).status, 0u);
  EXPECT_EQ(b.Call(kOpenCards).status, wire::kDeviceLocked);
  EXPECT_EQ(b.Call(kClearAll).status, wire::kDeviceLocked);
  EXPECT_EQ(b.Call(0xF0000).status, 0u);  // services about the unit still answer
  // Asking for a held lock ends in a timeout, with or without a wait, whereas card calls are
  // refused as locked.
  EXPECT_EQ(b.Call(kLock, Words({0})).status, wire::kWaitTimeout);
  EXPECT_EQ(b.Call(kLock, Words({50})).status, wire::kWaitTimeout);
  EXPECT_EQ(b.Call(kUnlock).status, wire::kDeviceLocked);
  // The lock is not counted: it was taken twice, yet one unlock frees it for the next call.
  EXPECT_EQ(a.Call(kUnlock).status, 0u);
  EXPECT_EQ(b.Call(kClearAll).status, 0u);
}

TEST_F(LockTest, WaiterGetsTheLockWhenItIsReleased) {
  TestClient a = Session(), b = Session();
  ASSERT_EQ(a.Call(kLock, Words({0})).status, 0u);
  auto waiting = std::async(std::launch::async, [&] { return b.Call(kLock, Words({20000})); });
  // Still blocked after 100 ms, so the call was neither granted nor refused at once.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(a.Call(kUnlock).status, 0u);
  Reply granted = waiting.get();
  EXPECT_TRUE(granted.ok);
  EXPECT_EQ(granted.status, 0u);
  // Ownership has moved to b, so the former holder is now the one refused.
  EXPECT_EQ(a.Call(kOpenCards).status, wire::kDeviceLocked);
}

TEST_F(LockTest, LockDiesWithItsConnection) {
  auto a = std::make_unique<TestClient>(Session());
  TestClient b = Session();
  ASSERT_EQ(a->Call(kLock, Words({0})).status, 0u);
  auto waiting = std::async(std::launch::async, [&] { return b.Call(kLock, Words({20000})); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Closes the connection without unlocking first.
  a.reset();
  EXPECT_EQ(waiting.get().status, 0u);
}

TEST_F(LockTest, ManyClientsAtOnce) {
  constexpr int kClients = 16, kCalls = 200;
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [this] {
      TestClient client = Session();
      int good = 0;
      // Sixteen sessions open the same three cards for reading at once; one that cannot returns 0
      // and fails the final count.
      if (client.Call(0x10033).payload != Words({3})) return good;  // OpenCardsForRead
      for (int i = 0; i < kCalls; ++i) {
        Reply id = client.Call(kCardId, Words({2, 64}));
        const std::string text = "40-520-001,SIM1002,1.10";
        // A count word, 23 characters and a zero byte make 28. The size is checked first so that
        // std::equal stays inside the payload.
        if (id.ok && id.status == 0 && id.payload.size() == 4 + text.size() + 1 &&
            std::equal(text.begin(), text.end(), id.payload.begin() + 4)) {
          ++good;
        }
      }
      return good;
    }));
  }
  for (auto& client : clients) EXPECT_EQ(client.get(), kCalls);
}

}  // namespace
}  // namespace sim::testing
