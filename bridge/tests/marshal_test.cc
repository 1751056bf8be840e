// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Remote calls: request bytes, reply checks, decoding, framing on a byte
// stream, and the status table.
#include "bridge/core/marshal.h"

#include <cstring>

#include "bridge/tests/bridge_fixture.h"
#include "bridge/tests/scripted_peer.h"

namespace tavren::testing {
namespace {

class MarshalTest : public BridgeTest {
 protected:
  // Connects a session to a peer that plays the given steps.
  void Start(std::vector<Step> steps, uint32_t timeout_ms = 1000) {
    peer_ = std::make_unique<ScriptedPeer>(std::move(steps));
    ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peer_->port(), timeout_ms, &sid_), 0u);
  }

  uint32_t SessionError() {
    uint32_t code = 0;
    EXPECT_EQ(TAVREN_GetLastErrorCode(sid_, &code), 0u);
    return code;
  }

  void TearDown() override {
    if (Bridge() != nullptr) TAVREN_Disconnect(sid_);
    peer_.reset();
    BridgeTest::TearDown();
  }

  std::unique_ptr<ScriptedPeer> peer_;
  uint32_t sid_ = 0;
};

Step Answer(const Bytes& reply) { return Step{{reply}}; }

TEST_F(MarshalTest, WorkedExampleRoundTrip) {
  Start({Answer(Reply(0, Le32(42))), Answer(Concat({Le32(0x01000005), Le32(0)}))});
  ASSERT_EQ(TAVREN_Send(0, 0x00010010, "uuu", 3, 1, 2), 0u);
  uint32_t value = 0;
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "u", &value), 0u);
  EXPECT_EQ(value, 42u);

  ASSERT_EQ(TAVREN_Send(0, 0x00010010, "uuu", 3, 1, 2), 0u);
  value = 7;
  EXPECT_EQ(TAVREN_Recv(0, nullptr, "u", &value), 0x1019u);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(SessionError(), 0x1019u);

  const Bytes expected = {0x10, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x00,
                          0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  ASSERT_EQ(peer_->requests().size(), 2u);
  EXPECT_EQ(peer_->requests()[0], expected);
}

// Each send case: the format and its arguments, and the payload it puts on
// the wire after the 8-byte header.
TEST_F(MarshalTest, SendFormatsPutExactBytes) {
  const char text[] = "abc";
  const uint32_t items[] = {1, 2};
  const double doubles[] = {1.5};
  const uint8_t bytes[] = {9, 8, 7};
  std::vector<Step> steps(13, Answer(Reply(0)));
  Start(steps);

  struct Case {
    const char* name;
    uint32_t result;
    Bytes payload;
  };
  std::vector<Case> cases;
  const auto send = [&](const char* name, uint32_t result, Bytes payload) {
    cases.push_back({name, result, std::move(payload)});
    EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0u) << name;
  };
  send("null format", TAVREN_Send(0, 0x000F0005, nullptr), {});
  send("f", TAVREN_Send(0, 1, "f", 1.5), {0x00, 0x00, 0xC0, 0x3F});
  send("d", TAVREN_Send(0, 1, "d", 1.5), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
  send("ac", TAVREN_Send(0, 1, "ac", 10, text), {4, 0, 0, 0, 'a', 'b', 'c', 0});
  send("ac cut", TAVREN_Send(0, 1, "ac", 2, text), {3, 0, 0, 0, 'a', 'b', 0});
  send("au", TAVREN_Send(0, 1, "au", 2, items), {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
  send("ad", TAVREN_Send(0, 1, "ad", 1, doubles), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
  send("ab", TAVREN_Send(0, 1, "ab", 3, bytes), {3, 0, 0, 0, 9, 8, 7});
  send("b c", TAVREN_Send(0, 1, "bc", 0x1FF, -1), {0xFF, 0xFF});
  send("i", TAVREN_Send(0, 1, "i", -2), {0xFE, 0xFF, 0xFF, 0xFF});
  send("unknown letter", TAVREN_Send(0, 1, "x"), {});
  send("unknown array", TAVREN_Send(0, 1, "az"), {});
  send("mixed", TAVREN_Send(0, 1, "ubx", 5, 1), {5, 0, 0, 0, 1});

  const std::vector<Bytes> requests = peer_->requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].result, 0u);
    const uint32_t function = i == 0 ? 0x000F0005 : 1;
    EXPECT_EQ(requests[i],
              Concat({Le32(function), Le32(static_cast<uint32_t>(cases[i].payload.size())),
                      cases[i].payload}));
  }
}

TEST_F(MarshalTest, RequestThatWouldNotFitIsRefusedBeforeSending) {
  Start({Answer(Reply(0))});
  const std::vector<uint8_t> big(1017, 1);
  EXPECT_EQ(TAVREN_Send(0, 1, "ab", static_cast<uint32_t>(big.size()), big.data()), 0x1013u);
  EXPECT_EQ(SessionError(), 0x1013u);
  EXPECT_EQ(TAVREN_Send(0, 1, "au", 2, nullptr), 0x1013u);
  EXPECT_EQ(TAVREN_Send(0, 1, "ac", 5, nullptr), 0x1013u);
  // The largest request that fits still goes: 8 + 4 + 1012 bytes.
  EXPECT_EQ(TAVREN_Send(0, 2, "ab", 1012, big.data()), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0u);
  ASSERT_EQ(peer_->requests().size(), 1u);
  EXPECT_EQ(peer_->requests()[0].size(), 1024u);
}

TEST_F(MarshalTest, FormatTakingMoreThanFiftyOneSlotsIsRefused) {
  Start({});
  EXPECT_EQ(SendSlots("dddddddu"), 15);
  EXPECT_EQ(ReceiveSlots("dddddddu"), 8);
  EXPECT_EQ(SendSlots("auac"), 4);
  const std::string too_many(26, 'd');  // 52 slots
  EXPECT_EQ(TAVREN_Send(0, 1, too_many.c_str()), 0x1013u);
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(MarshalTest, ReceiveFormatsDecodeEveryLetter) {
  const Bytes payload =
      Concat({Bytes{0xFF, 0xFF}, Le32(0x3FC00000) /* 1.5f */, Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
              Le32(7), Concat({Le32(2), Le32(10), Le32(20)}),
              Concat({Le32(4), Bytes{'x', 'y', 'z', 0}}), Concat({Le32(2), Bytes{5, 6}})});
  Start({Answer(Reply(0, payload))});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  int32_t b = 0;
  char c = 0;
  float f = 0;
  double d = 0;
  int32_t r = 99;
  uint32_t u = 0;
  uint32_t items[4] = {};
  char text[8];
  uint8_t bytes[2] = {};
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "bcfdRuauacab", &b, &c, &f, &d, &r, &u, 4u, items, 8u, text, 2u,
                        bytes),
            0u);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(c, static_cast<char>(0xFF));
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(items[0], 10u);
  EXPECT_EQ(items[1], 20u);
  EXPECT_EQ(items[2], 0u);
  EXPECT_STREQ(text, "xyz");
  EXPECT_EQ(bytes[1], 6);
}

TEST_F(MarshalTest, TextLongerThanItsBufferIsCutAndTerminated) {
  Start({Answer(Reply(0, Concat({Le32(6), Bytes{'h', 'e', 'l', 'l', 'o', 0}})))});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  char text[8];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "ac", 4u, text), 0u);
  EXPECT_STREQ(text, "hel");
  EXPECT_EQ(text[4], 'x');
}

TEST_F(MarshalTest, FormatAskingMoreThanThePayloadWritesNothing) {
  Start({Answer(Reply(0, Le32(5)))});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  uint32_t first = 1, second = 2;
  EXPECT_EQ(TAVREN_Recv(0, nullptr, "uu", &first, &second), 0x100Fu);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(SessionError(), 0x100Fu);
}

TEST_F(MarshalTest, RStoresZeroAndReadsNothing) {
  Start({Answer(Reply(0, Le32(9)))});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  int32_t r = 5;
  uint32_t u = 0;
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "Ru", &r, &u), 0u);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(u, 9u);
}

uint32_t Doubled(uint32_t status) { return status * 2; }

TEST(StatusTableTest, EveryServerStatusBecomesItsCode) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x01000000, 0x1014},     {0x01000001, 0x1015}, {0x01000002, 0x1016},
      {0x01000003, 0x1017},     {0x01000004, 0x1018}, {0x01000005, 0x1019},
      {0x01000006, 0x101A},     {0x01000007, 0x101B}, {0x01000008, 0x101C},
      {0x01000009, 0x101D},     {0x0100000A, 0x101E}, {0x0100000B, 0x101F},
      {0x0100000C, 0x1020},     {0x0100000D, 0x1022}, {0x0100000E, 0x1023},
      {0x0100000F, 0x0100000F}, {0x2005, 0x2005},     {5, 5},
  };
  for (const auto& [status, code] : cases) {
    EXPECT_EQ(TranslateStatus(status, nullptr), code) << std::hex << status;
  }
  EXPECT_EQ(TranslateStatus(0x2005, Doubled), 0x400Au);
  EXPECT_EQ(TranslateStatus(0x0100000E, Doubled), 0x1023u);  // the table comes first
}

TEST_F(MarshalTest, TranslatorSeesOtherStatuses) {
  Start({Answer(Reply(0x2005)), Answer(Reply(0x2005))});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0x2005u);
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, Doubled, nullptr), 0x400Au);
  EXPECT_EQ(SessionError(), 0x400Au);
}

TEST_F(MarshalTest, ReplySplitAcrossSegmentsIsOneReply) {
  const Bytes reply = Reply(0, Concat({Le32(1), Le32(2)}));
  Step split{{Bytes(reply.begin(), reply.begin() + 3), Bytes(reply.begin() + 3, reply.begin() + 10),
              Bytes(reply.begin() + 10, reply.end())},
             std::chrono::milliseconds(30)};
  Start({split});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "uu", &a, &b), 0u);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
}

TEST_F(MarshalTest, GluedRepliesAreReadOneByOne) {
  // Both replies arrive in one write, after the first request.
  Step glued{{Concat({Reply(0, Le32(11)), Reply(0, Le32(22))})}};
  Step second_request{{}};
  Start({glued, second_request});
  uint32_t value = 0;
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "u", &value), 0u);
  EXPECT_EQ(value, 11u);
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "u", &value), 0u);
  EXPECT_EQ(value, 22u);
}

TEST_F(MarshalTest, HeaderAnnouncingTooMuchIsCorrupted) {
  Start({Answer(Concat({Le32(0), Le32(1017), Bytes(20, 0)}))});
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0x100Fu);
}

// A unit that closes the connection, before its reply or part way through
// it, has gone away (a restart, a power cycle): that is what the call says,
// not that the data was corrupted.
TEST_F(MarshalTest, PeerClosingSaysTheUnitClosedTheConnection) {
  Step partial{{Bytes{0, 0, 0, 0, 8, 0, 0, 0, 1, 2}}};
  partial.close_after = true;
  Step none{{}};
  none.close_after = true;
  for (const Step& closing : {partial, none}) {
    Start({closing});
    ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
    EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), TAVREN_CONNECTION_CLOSED);
    EXPECT_EQ(SessionError(), TAVREN_CONNECTION_CLOSED);
    EXPECT_EQ(TAVREN_Disconnect(sid_), 0u);
    peer_.reset();
  }
}

TEST_F(MarshalTest, NoReplyWithinTheTimeoutFailsTheReceive) {
  Start({Step{{}}}, 200);
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0x100Eu);
  EXPECT_EQ(SessionError(), 0x100Eu);
}

TEST_F(MarshalTest, SplitReplyMustCompleteWithinTheTimeout) {
  const Bytes reply = Reply(0, Le32(1));
  Step slow{{Bytes(reply.begin(), reply.begin() + 4), Bytes(reply.begin() + 4, reply.end())},
            std::chrono::milliseconds(600)};
  Start({slow}, 200);
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0x100Eu);
}

// One call on handle 0 that expects a single number: the code, and the
// number when the call succeeded (kNone otherwise).
constexpr uint32_t kNone = 0xDEAD;
std::pair<uint32_t, uint32_t> CallForNumber() {
  uint32_t value = kNone;
  if (const uint32_t sent = TAVREN_Send(0, 1, nullptr); sent != 0) return {sent, kNone};
  const uint32_t code = TAVREN_Recv(0, nullptr, "u", &value);
  return {code, value};
}

// A reply delayed past its call's time-out is owed: the next call discards
// it when it comes and then reads its own, so no call ever gets the reply
// of another.
TEST_F(MarshalTest, LateReplyIsNeverTakenAsTheNextCallsReply) {
  const Bytes late = Reply(0, Le32(11));
  struct Case {
    const char* name;
    Step first;
    std::vector<std::pair<uint32_t, uint32_t>> later;  // code and number of calls 2, 3, ...
  };
  const Case cases[] = {
      {"whole reply late",
       Step{{Bytes{}, late}, std::chrono::milliseconds(700)},
       {{0, 22}, {0, 33}, {0, 44}}},
      {"partial header, then the rest late",
       Step{{Bytes(late.begin(), late.begin() + 3), Bytes(late.begin() + 3, late.end())},
            std::chrono::milliseconds(700)},
       {{0, 22}, {0, 33}, {0, 44}}},
      {"header on time, payload late",
       Step{{Bytes(late.begin(), late.begin() + 8), Bytes(late.begin() + 8, late.end())},
            std::chrono::milliseconds(700)},
       {{0, 22}, {0, 33}, {0, 44}}},
      // The unit answers every later request, but the first answer never
      // comes: each reply is taken as the one owed before it.
      {"reply never comes", Step{{}}, {{0x100E, kNone}, {0x100E, kNone}, {0x100E, kNone}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({c.first, Answer(Reply(0, Le32(22))), Answer(Reply(0, Le32(33))),
           Answer(Reply(0, Le32(44)))},
          500);
    EXPECT_EQ(CallForNumber(), std::make_pair(0x100Eu, kNone));
    for (const auto& expected : c.later) EXPECT_EQ(CallForNumber(), expected);
    EXPECT_EQ(TAVREN_Disconnect(sid_), 0u);
    peer_.reset();
  }
}

// A unit that closes or sends a header no message can have leaves the
// stream out of step: later calls fail to send or receive, rather than
// decode whatever follows. A closed connection says so on every later call.
TEST_F(MarshalTest, BrokenStreamFailsLaterCallsUntilDisconnected) {
  Step closing{{Bytes{0, 0, 0, 0, 8, 0, 0, 0, 1, 2}}};
  closing.close_after = true;
  const Step corrupt_header = Answer(Concat({Le32(0), Le32(1017), Reply(0, Le32(21))}));
  struct Case {
    Step first;
    uint32_t first_call, later_send, later_receive;
  };
  const Case cases[] = {
      {closing, TAVREN_CONNECTION_CLOSED, TAVREN_CONNECTION_CLOSED, TAVREN_CONNECTION_CLOSED},
      {corrupt_header, 0x100F, 0x1010, 0x100E},
  };
  for (const Case& c : cases) {
    Start({c.first, Answer(Reply(0, Le32(22))), Answer(Reply(0, Le32(33)))});
    EXPECT_EQ(CallForNumber(), std::make_pair(c.first_call, kNone));
    EXPECT_EQ(CallForNumber(), std::make_pair(c.later_send, kNone));
    EXPECT_EQ(SessionError(), c.later_send);
    EXPECT_EQ(TAVREN_Recv(0, nullptr, "u", nullptr), c.later_receive);
    EXPECT_EQ(TAVREN_Disconnect(sid_), 0u);
    peer_.reset();
  }
  // The stream belonged to the session: a new one on a new peer is sound.
  Start({Answer(Reply(0, Le32(55)))});
  EXPECT_EQ(CallForNumber(), std::make_pair(0u, 55u));
}

TEST_F(MarshalTest, BadHandlesAreRefused) {
  Start({});
  EXPECT_EQ(TAVREN_Send(1, 1, nullptr), 0x1002u);
  EXPECT_EQ(TAVREN_Recv(-1, nullptr, nullptr), 0x1002u);
  EXPECT_EQ(SessionError(), 0x1002u);  // LibraryError answers first
}

// A unit that answers with more items than the caller has room for: the
// caller gets the first ones, and every field after the array or text is
// read from where it is on the wire.
TEST_F(MarshalTest, LongerArraysAndTextsDoNotShiftLaterFields) {
  const Bytes three_u = Concat({Le32(3), Le32(1), Le32(2), Le32(3)});
  const Bytes three_d =
      Concat({Le32(3), Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, Bytes{0, 0, 0, 0, 0, 0, 0, 0x40},
              Bytes{0, 0, 0, 0, 0, 0, 8, 0x40}});
  const Bytes text = Concat({Le32(9), Bytes{'4', '0', '-', '1', '1', '0', '-', '2', 0}});
  Start({Answer(Reply(0, Concat({three_u, Concat({Le32(3), Le32(7), Le32(8), Le32(9)})}))),
         Answer(Reply(0, Concat({text, Le32(42)}))), Answer(Reply(0, Concat({three_d, Le32(43)}))),
         Answer(Reply(0, Concat({Le32(2), Le32(1), Le32(2), Le32(44)})))});

  uint32_t buses[3] = {0, 0, 0xAA}, slots[3] = {0, 0, 0xBB};
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "auau", 2u, buses, 2u, slots), 0u);
  EXPECT_EQ(buses[0], 1u);
  EXPECT_EQ(buses[1], 2u);
  EXPECT_EQ(slots[0], 7u);
  EXPECT_EQ(slots[1], 8u);
  EXPECT_EQ(buses[2], 0xAAu);  // nothing past either capacity
  EXPECT_EQ(slots[2], 0xBBu);

  char id[5];
  uint32_t after = 0;
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "acu", 5u, id, &after), 0u);
  EXPECT_STREQ(id, "40-1");
  EXPECT_EQ(after, 42u);

  double values[3] = {0, 0, -1};
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  ASSERT_EQ(TAVREN_Recv(0, nullptr, "adu", 2u, values, &after), 0u);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], 2.0);
  EXPECT_EQ(values[2], -1.0);
  EXPECT_EQ(after, 43u);

  // A count whose items run past the payload is corrupted data, even when
  // the caller's capacity is smaller.
  ASSERT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  values[0] = -1;
  EXPECT_EQ(TAVREN_Recv(0, nullptr, "adu", 1u, values, &after), 0x100Fu);
  EXPECT_EQ(values[0], -1.0);
}

}  // namespace
}  // namespace tavren::testing
