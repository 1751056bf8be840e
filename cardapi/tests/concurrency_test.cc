// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Card calls from several threads on several sessions at once: every reply
// reaches the call that asked for it, a unit that holds its reply stalls
// only its own session, the library lock keeps other threads out, last
// errors stay with their thread, and every path of every export leaves the
// locks free.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/tests/worker_thread.h"
#include "cardapi/src/messages.h"
#include "cardapi/tests/korva_fixture.h"
#include "cardapi/tests/scripted_unit.h"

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

// Holds the replies to one connection of a ScriptedUnit until opened.
class ReplyHold {
 public:
  explicit ReplyHold(int connection) : connection_(connection) {}
  void Wait(const Request& request) {
    if (request.connection != connection_) return;
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  const int connection_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Waits until the unit has received this many requests.
bool WaitForRequests(const ScriptedUnit& unit, size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (unit.requests().size() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SetReceiveTimeout(uint32_t sid, int32_t ms) {
  TAVREN_Lock();
  SessionInfo info{};
  EXPECT_EQ(TAVREN_CheckSid(sid, &info), 0u);
  EXPECT_EQ(TAVREN_SetOption(static_cast<int32_t>(info.Handle), TAVREN_OPTION_RECEIVE_TIMEOUT, ms),
            1u);
  TAVREN_Unlock();
}

// Two sessions on one scripted unit: connection 0 holds its replies until
// the hold is opened, connection 1 answers at once.
class HeldUnitTest : public ConcurrencyTest {
 protected:
  void SetUp() override {
    ConcurrencyTest::SetUp();
    unit_.SetHold([hold = hold_](const Request& request) { hold->Wait(request); });
    held_ = ConnectRemote(unit_.port());  // accepted first: connection 0
    free_ = ConnectRemote(unit_.port());
    // Long enough that a call stuck behind the held one would fail first.
    SetReceiveTimeout(held_, 5000);
  }
  void TearDown() override {
    hold_->Open();
    ConcurrencyTest::TearDown();
  }

  std::shared_ptr<ReplyHold> hold_ = std::make_shared<ReplyHold>(0);
  ScriptedUnit unit_{Answer};
  uint32_t held_ = 0;
  uint32_t free_ = 0;
};

// A call on another session, started after the held one, finishes first.
// Were card calls serialised it could not: it would wait until the held
// call had failed by its time-out.
TEST_F(HeldUnitTest, ACallOnAnotherSessionFinishesWhileOneWaitsForItsReply) {
  uint32_t held_result = 1;
  char held_text[64] = {};
  std::thread held_call([&] { held_result = KORVA_CardId(held_, 7, held_text, sizeof held_text); });
  ASSERT_TRUE(WaitForRequests(unit_, 1));

  char text[64] = {};
  EXPECT_EQ(KORVA_CardId(free_, 8, text, sizeof text), 0u);
  EXPECT_STREQ(text, "CARD-8");
  EXPECT_EQ(KORVA_Status(free_, 2), 32u);

  hold_->Open();
  held_call.join();
  EXPECT_EQ(held_result, 0u);
  EXPECT_STREQ(held_text, "CARD-7");
}

// A disconnect waits for the call in progress on its session, which gets
// its own reply; every later call finds no session.
TEST_F(HeldUnitTest, ADisconnectWaitsForTheCallInProgress) {
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard lock(order_mutex);
    order.emplace_back(what);
  };
  uint32_t held_result = 1, closed = 1;
  char held_text[64] = {};
  std::thread held_call([&] { held_result = KORVA_CardId(held_, 7, held_text, sizeof held_text); });
  ASSERT_TRUE(WaitForRequests(unit_, 1));
  std::thread closer([&] {
    closed = TAVREN_Disconnect(held_);
    note("disconnected");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The reply can go only now, and the disconnect may end only after it.
  note("reply released");
  hold_->Open();
  held_call.join();
  closer.join();
  EXPECT_EQ(held_result, 0u);
  EXPECT_STREQ(held_text, "CARD-7");
  EXPECT_EQ(closed, 0u);
  EXPECT_EQ(order, (std::vector<std::string>{"reply released", "disconnected"}));
  char text[64];
  EXPECT_EQ(KORVA_CardId(held_, 7, text, sizeof text), TAVREN_INVALID_SESSION);
  EXPECT_EQ(KORVA_CardId(free_, 9, text, sizeof text), 0u);
}

// The thread holding TAVREN_Lock makes card calls as usual; every other
// thread's card call waits until it lets go.
TEST_F(ConcurrencyTest, TheLibraryLockKeepsOtherThreadsCardCallsOut) {
  ScriptedUnit unit(Answer);
  const uint32_t sid = ConnectRemote(unit.port());
  ASSERT_EQ(TAVREN_Lock(), 0u);
  char own[64] = {};
  EXPECT_EQ(KORVA_CardId(sid, 1, own, sizeof own), 0u);
  EXPECT_STREQ(own, "CARD-1");

  std::atomic<bool> done{false};
  uint32_t result = 1;
  std::thread other([&] {
    char text[64];
    result = KORVA_CardId(sid, 2, text, sizeof text);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_EQ(unit.requests().size(), 1u);
  ASSERT_EQ(TAVREN_Unlock(), 0u);
  other.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(unit.requests().size(), 2u);
}

// The card library's last call error belongs to the thread that made the
// call: another thread's success does not clear it, nor does its failure
// show to the other.
TEST_F(ConcurrencyTest, EachThreadReadsItsOwnLastCallError) {
  ScriptedUnit unit(Answer);
  const uint32_t remote = ConnectRemote(unit.port());
  const uint32_t local = ConnectLocal();
  tavren::testing::WorkerThread failing, succeeding;
  // A count function: it answers the invalid value and keeps the cause.
  failing.Run([&] { EXPECT_EQ(KORVA_OpenCardsForRead(local), 0xFFFFFFFFu); });
  succeeding.Run([&] {
    char text[64];
    EXPECT_EQ(KORVA_CardId(remote, 3, text, sizeof text), 0u);
  });
  failing.Run([&] {
    uint32_t code = 0;
    EXPECT_EQ(KORVA_GetLastErrorCode(remote, &code), 0u);
    EXPECT_EQ(code, korva::kCardLocalUnsupported);
  });
  succeeding.Run([&] {
    uint32_t code = 1;
    EXPECT_EQ(KORVA_GetLastErrorCode(remote, &code), 0u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(KORVA_IsError(remote), 0u);
  });
}

}  // namespace
}  // namespace korva_test
