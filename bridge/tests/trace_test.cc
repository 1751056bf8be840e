// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The call trace: the records of a traced session in order, the values
// decoded from the wire by their formats, failures with their status and
// message, searches, the trace turned off, and the lines of two threads
// never mixed.
#include "bridge/core/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/trace_values.h"
#include "bridge/tests/bridge_fixture.h"
#include "bridge/tests/scripted_peer.h"

namespace tavren::testing {
namespace {

using Json = nlohmann::json;

// Gathers the records handed to the trace callback, parsed.
class Collector {
 public:
  // The trace takes a plain function pointer, so this is static and finds its collector through
  // the context pointer. The lock lets records arrive on one thread while another reads them. A
  // record that is not JSON makes parse throw, so it is never stored.
  static void Take(const char* record, void* context) {
    auto* self = static_cast<Collector*>(context);
    std::lock_guard lock(self->mutex_);
    self->records_.push_back(Json::parse(record));
  }
  // Returns a copy, so a test can hold references into its own list without the lock.
  std::vector<Json> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> records_;
};

// Runs each test with the trace on from the end of the bridge's set-up until just before its
// tear-down. GoogleTest builds a new fixture for every test, so the collector starts empty.
class TraceTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    ASSERT_EQ(TAVREN_SetTrace(&Collector::Take, &collector_), 0u);
  }
  void TearDown() override {
    // Turned off first: the bridge's own tear-down is then not traced, and no callback is left
    // pointing at a collector about to be destroyed.
    TAVREN_SetTrace(nullptr, nullptr);
    BridgeTest::TearDown();
  }
  Collector collector_;
};

// A text on the wire: its byte count with the terminator, the bytes.
Bytes Text(const std::string& text) {
  // "CARD-3" becomes the count 7, its six characters and a zero byte, 11 bytes in all.
  Bytes characters(text.begin(), text.end());
  characters.push_back(0);
  return Concat({Le32(static_cast<uint32_t>(characters.size())), characters});
}

TEST_F(TraceTest, ASessionsRecordsComeInOrderWithWhatWentOverTheWire) {
  // The peer answers three calls in turn: a text, a failure status without payload, and an array
  // sent as its count 2 followed by 7 and 9.
  ScriptedPeer peer({Step{{Reply(0, Text("CARD-3"))}}, Step{{Reply(0x0100000B)}},
                     Step{{Reply(0, Concat({Le32(2), Le32(7), Le32(9)}))}}});
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peer.port(), 1500, &sid), 0u);
  ASSERT_EQ(TAVREN_LockSession(sid), 0u);
  SessionInfo info{};
  ASSERT_EQ(TAVREN_CheckSid(sid, &info), 0u);
  const auto handle = static_cast<int32_t>(info.Handle);
  char text[64] = {};
  EXPECT_EQ(TAVREN_Send(handle, 0x10000, "uu", 3, 200), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "ac", 64, text), 0u);
  EXPECT_EQ(TAVREN_Send(handle, 0x10004, "u", 5), 0u);
  // Kept for later, because the trace must carry the very code the caller got.
  const uint32_t refused = TAVREN_Recv(handle, nullptr, "");
  EXPECT_NE(refused, 0u);
  const uint32_t words[] = {7, 9};
  uint32_t got[2] = {};
  // The "au" part takes two arguments, the count 2u and the pointer. The trace shows them as one
  // nested array, so the arguments read [1, 2, [7, 9]].
  EXPECT_EQ(TAVREN_Send(handle, 0x10034, "uuau", 1, 2, 2u, words), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "au", 2, got), 0u);
  ASSERT_EQ(TAVREN_UnlockSession(sid), 0u);
  ASSERT_EQ(TAVREN_Disconnect(sid), 0u);

  const std::vector<Json> records = collector_.records();
  // A Send and its Recv share one record, and locking, unlocking and looking up a session leave
  // none: one connect, three calls and one disconnect.
  ASSERT_EQ(records.size(), 5u);
  std::vector<std::string> ops;
  for (const Json& r : records) ops.push_back(r["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"connect", "call", "call", "call", "disconnect"}));

  const Json& connect = records[0];
  EXPECT_EQ(connect["unit"], "127.0.0.1");
  EXPECT_EQ(connect["port"], peer.port());
  EXPECT_EQ(connect["timeout_ms"], 1500);
  EXPECT_EQ(connect["sid"], sid);
  EXPECT_EQ(connect["status"], 0);

  const Json& id = records[1];
  EXPECT_EQ(id["sid"], sid);
  EXPECT_EQ(id["function"], "0x10000");
  EXPECT_EQ(id["name"], "CardId");
  EXPECT_EQ(id["args"], Json::parse("[3, 200]"));
  EXPECT_EQ(id["results"], Json::parse(R"(["CARD-3"])"));
  EXPECT_EQ(id["status"], 0);
  EXPECT_EQ(id["message"], "");

  const Json& failed = records[2];
  EXPECT_EQ(failed["name"], "ClearCard");
  EXPECT_EQ(failed["args"], Json::parse("[5]"));
  EXPECT_EQ(failed["status"], refused);
  EXPECT_EQ(failed["message"], Message(refused));
  // A failed call has no results field at all, not an empty list.
  EXPECT_FALSE(failed.contains("results"));

  const Json& arrays = records[3];
  EXPECT_EQ(arrays["args"], Json::parse("[1, 2, [7, 9]]"));
  EXPECT_EQ(arrays["results"], Json::parse("[[7, 9]]"));

  EXPECT_EQ(records[4]["sid"], sid);
  EXPECT_EQ(records[4]["unit"], "127.0.0.1");
  // These values differ from run to run, so only their presence is checked.
  for (const Json& r : records) {
    EXPECT_TRUE(r.contains("time") && r.contains("thread") && r.contains("us")) << r.dump();
  }
}

// A request that cannot go out is traced at once with its failure, and a
// failed connect and a search carry their status.
TEST_F(TraceTest, FailuresAndSearchesCarryTheirStatusAndMessage) {
  uint32_t sid = 0;
  // The listener is destroyed as the lambda returns, after its port number has been read. That
  // gives a port that was free a moment ago and has nothing listening on it.
  const uint16_t closed = [] {
    const LoopbackListener listener;
    return listener.port();
  }();
  EXPECT_EQ(TAVREN_Connect(0, "127.0.0.1", closed, 500, &sid), TAVREN_CONNECT_FAILED);
  AvailableLXIEntry entry{};
  const uint32_t echo = TAVREN_EchoDirect("127.0.0.1", closed, 300, &entry);
  EXPECT_NE(echo, 0u);
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &sid), 0u);  // the local system: nothing on a wire
  ASSERT_EQ(TAVREN_LockSession(sid), 0u);
  SessionInfo info{};
  ASSERT_EQ(TAVREN_CheckSid(sid, &info), 0u);
  // No Recv follows, so the call's record has to come from the failed Send itself.
  const uint32_t dropped = TAVREN_Send(static_cast<int32_t>(info.Handle), 0x10004, "u", 1);
  EXPECT_EQ(dropped, TAVREN_SEND_FAILED);
  ASSERT_EQ(TAVREN_UnlockSession(sid), 0u);

  const std::vector<Json> records = collector_.records();
  // The session is left open for the tear-down, which runs with the trace off, so no disconnect
  // record is expected.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["op"], "connect");
  EXPECT_EQ(records[0]["status"], TAVREN_CONNECT_FAILED);
  EXPECT_EQ(records[0]["message"], Message(TAVREN_CONNECT_FAILED));
  // A failed connect has no session to name, so the field is missing.
  EXPECT_FALSE(records[0].contains("sid"));
  EXPECT_EQ(records[1]["op"], "search");
  EXPECT_EQ(records[1]["method"], "echo direct");
  EXPECT_EQ(records[1]["unit"], "127.0.0.1");
  EXPECT_EQ(records[1]["units"], 0);
  EXPECT_EQ(records[1]["status"], echo);
  EXPECT_EQ(records[2]["op"], "connect");
  EXPECT_EQ(records[2]["unit"], "PXI");
  EXPECT_EQ(records[3]["op"], "call");
  EXPECT_EQ(records[3]["args"], Json::parse("[1]"));
  EXPECT_EQ(records[3]["status"], TAVREN_SEND_FAILED);
}

TEST_F(TraceTest, OffWritesNothingMore) {
  ScriptedPeer peer({Step{{Reply(0, Le32(4))}}});
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peer.port(), 1000, &sid), 0u);
  // Turned off between the connect and the call. The call must still work, and neither it nor the
  // disconnect may add a record.
  ASSERT_EQ(TAVREN_SetTrace(nullptr, nullptr), 0u);
  TAVREN_Lock();
  uint32_t value = 0;
  EXPECT_EQ(TAVREN_Send(0, 0x10031, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, "u", &value), 0u);
  TAVREN_Unlock();
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
  EXPECT_EQ(collector_.records().size(), 1u);  // the connect alone
}

// Values decoded by format from payload bytes, as a request sends them or
// a reply gives them.
TEST(TraceValues, DecodeEveryLetterAndShortenLongArrays) {
  // An array of twenty words behind its count. Past the limit the trace gives the count and the
  // first sixteen elements, 0 to 15, instead of the whole array.
  Bytes many = Le32(20);
  for (uint32_t i = 0; i < 20; ++i) many = Concat({many, Le32(i)});
  std::string first16;
  for (uint32_t i = 0; i < 16; ++i) first16.append(i ? "," : "").append(std::to_string(i));
  const float f = 1.5F;
  const double d = 2.25;
  Bytes f_bytes(4), d_bytes(8);
  std::memcpy(f_bytes.data(), &f, 4);
  std::memcpy(d_bytes.data(), &d, 8);
  struct Case {
    const char* format;
    Bytes payload;
    // The direction matters for some letters: the byte 0xFF under "b" reads -1 when received and
    // 255 when sent, and "R" gives 0 when received but nothing when sent.
    bool sending;
    std::string expected;
  };
  // The edge cases: a byte that is not valid UTF-8 becomes the replacement character, and a text's
  // terminator is dropped. Decoding stops where the payload ends, so "uu" over one word gives one
  // value. A null format gives an empty list.
  const Case cases[] = {
      {"u", Le32(7), false, "[7]"},
      {"i", Le32(0xFFFFFFFF), false, "[-1]"},
      {"b", {0xFF}, false, "[-1]"},
      {"b", {0xFF}, true, "[255]"},
      {"c", {'x'}, true, R"(["x"])"},
      {"f", f_bytes, false, "[1.5]"},
      {"d", d_bytes, true, "[2.25]"},
      {"R", {}, false, "[0]"},
      {"R", {}, true, "[]"},
      {"ac", Text("a b"), false, R"(["a b"])"},
      {"ac", Concat({Le32(3), {0xB5, 'x', 0}}), false, "[\"\xEF\xBF\xBDx\"]"},
      {"au", Concat({Le32(2), Le32(1), Le32(2)}), false, "[[1,2]]"},
      {"au", many, false, R"([{"count":20,"first":[)" + first16 + "]}]"},
      {"uu", Le32(1), false, "[1]"},  // the second word is not there
      {"uad", Concat({Le32(4), Le32(1), d_bytes}), true, "[4,[2.25]]"},
      {nullptr, Le32(1), false, "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trace::Values(c.payload.data(), c.payload.size(), c.format, c.sending), c.expected)
        << (c.format != nullptr ? c.format : "(null)") << (c.sending ? " sent" : " received");
  }
}

// Two threads on two sessions, traced to one file by the ready writer:
// every line is one whole record.
TEST_F(BridgeTest, TheLinesOfTwoThreadsNeverMix) {
  constexpr int kCalls = 100;
  char path[] = "/tmp/tavren-trace-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The context pointer carries the descriptor's number itself, not the address of a variable.
  ASSERT_EQ(TAVREN_SetTrace(&TAVREN_TraceToDescriptor, reinterpret_cast<void*>(intptr_t{fd})), 0u);
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  std::vector<uint32_t> sids(2);
  for (int t = 0; t < 2; ++t) {
    // Held by pointer because a ScriptedPeer can be neither copied nor moved. Each peer repeats
    // one reply, 200 times 'a' or 200 times 'b', so a record shows which session it came from.
    peers.push_back(std::make_unique<ScriptedPeer>(
        std::vector<Step>(kCalls, Step{{Reply(0, Text(std::string(200, 'a' + t)))}})));
    ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peers.back()->port(), 2000, &sids[t]), 0u);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      TAVREN_LockSession(sids[t]);
      SessionInfo info{};
      TAVREN_CheckSid(sids[t], &info);
      char text[256];
      for (int i = 0; i < kCalls; ++i) {
        TAVREN_Send(static_cast<int32_t>(info.Handle), 0x10000, "uu", i, 256);
        TAVREN_Recv(static_cast<int32_t>(info.Handle), nullptr, "ac", 256, text);
      }
      TAVREN_UnlockSession(sids[t]);
    });
  }
  // The threads must be finished before the trace is turned off and the descriptor closed, or a
  // late record could be lost or written to a closed descriptor.
  for (std::thread& thread : threads) thread.join();
  TAVREN_SetTrace(nullptr, nullptr);
  for (uint32_t sid : sids) EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
  close(fd);

  FILE* file = std::fopen(path, "r");
  ASSERT_NE(file, nullptr);
  int calls[2] = {0, 0};
  char line[4096];
  // The buffer is far longer than a record with a 200-character text, so each read takes in one
  // whole line. Two records run together would fail to parse.
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const Json record = Json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << line;
    // Skips the two connect records. The disconnects came after the trace was turned off.
    if (record["op"] != "call") continue;
    // Any SID but the first is taken as the second; the next check then catches one that belongs
    // to neither.
    const int t = record["sid"] == sids[0] ? 0 : 1;
    EXPECT_EQ(record["sid"], sids[t]);
    EXPECT_EQ(record["results"][0], std::string(200, static_cast<char>('a' + t)));
    ++calls[t];
  }
  std::fclose(file);
  std::remove(path);
  // Equal totals show that no line was lost, which parsing alone would not reveal.
  EXPECT_EQ(calls[0], kCalls);
  EXPECT_EQ(calls[1], kCalls);
}

}  // namespace
}  // namespace tavren::testing
