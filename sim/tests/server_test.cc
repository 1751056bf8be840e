// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lxi/card_ids.h"
#include "sim/tests/unit_fixture.h"
#include "sim/wire/wire.h"

namespace sim::testing {
namespace {

// Drives a simulated unit over loopback sockets and checks the bytes it answers, from card calls
// and refusals to the echo port and the web page. ServerTest starts a default unit before each
// test, while EchoPortTest leaves the start to the test, which can shape the configuration first.
// Each TestClient is one connection and so one session: a card opened on it is refused to other
// sessions until it closes. Requests are mostly 32-bit words, with a byte or a double appended
// where a call takes one.
constexpr uint32_t kOpenSpecifiedCard = 0x10011, kOpBit = 0x1000E, kViewSub = 0x10021,
                   kVersion = 0x1001B, kCardId = 0x10000;

class ServerTest : public UnitTest {
 protected:
  // Session() reads the address and port from the running host, so the unit has to be started
  // before a test body makes its first client.
  void SetUp() override { StartUnit(); }
};

TEST_F(ServerTest, CardCallsChangeCardState) {
  TestClient client = Session();
  ASSERT_TRUE(client.connected());
  Reply open = client.Call(kOpenSpecifiedCard, Words({1, 5}));
  ASSERT_TRUE(open.ok);
  EXPECT_EQ(open.status, 0u);
  EXPECT_EQ(open.payload, Words({1}));
  // The last argument is a single byte, so it is pushed after the three words: 12 + 1 = 13 bytes.
  Bytes op = Words({1, 1, 3});
  op.push_back(1);
  EXPECT_EQ(client.Call(kOpBit, op).status, 0u);
  Reply view = client.Call(kViewSub, Words({1, 1, 4}));
  EXPECT_EQ(view.status, 0u);
  // Bits count from 1, so bit 3 shows as 1 << 2 = 0x4.
  EXPECT_EQ(view.payload, Words({1, 0x4}));
}

TEST_F(ServerTest, ErrorStatuses) {
  struct Case {
    const char* name;
    uint32_t id;
    Bytes payload;
    uint32_t status;
  };
  // Has the full 13 bytes of the call, so only the bit number 17 can be refused, not the length.
  Bytes bad_bit = Words({1, 1, 17});
  bad_bit.push_back(1);
  const Case cases[] = {
      {"unknown card function", lxi::protocol::kPastLastCardFunction, {}, wire::kInvalidFunction},
      {"unknown service", 0xF0001, {}, wire::kInvalidFunction},
      {"unknown id", 0x12345678, {}, wire::kInvalidFunction},
      {"short payload", kOpBit, Words({1, 1, 3}), wire::kCorruptedRpc},
      {"payload where none belongs", kVersion, Words({1}), wire::kCorruptedRpc},
      {"service payload too long", 0xF0004, Words({1, 2}), wire::kCorruptedRpc},
      {"bit out of range", kOpBit, bad_bit, 5},
      {"sub-unit out of range", kViewSub, Words({1, 3, 1}), 4},
      {"no card of the type", 0xF0003, Words({99}), wire::kNoSuchCardType},
  };
  TestClient client = Session();
  // Opens card 1, which the bit and sub-unit cases name, so that the number out of range is what
  // gets refused.
  ASSERT_EQ(client.Call(kOpenSpecifiedCard, Words({1, 5})).status, 0u);
  for (const Case& c : cases) {
    Reply reply = client.Call(c.id, c.payload);
    ASSERT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_TRUE(reply.payload.empty()) << c.name;
  }
  // The connection still carries calls after every refusal.
  EXPECT_EQ(client.Call(kVersion).payload, Words({kModelVersion}));
}

TEST_F(ServerTest, UnframableRequestIsAnsweredOnceThenClosed) {
  // One byte past the largest payload, then the largest value the field holds, which would wrap if
  // a header size were added to it in 32 bits.
  for (uint32_t length : {uint32_t{wire::kMaxPayload + 1}, 0xFFFFFFFFu}) {
    TestClient client = Session();
    // Only the id and the announced length are sent. No payload follows, so the refusal has to
    // come from the length alone.
    ASSERT_TRUE(client.Send(Words({kVersion, length})));
    bool closed = false;
    // Drain() reads until the peer closes, so equality with one message also shows that nothing
    // came after it.
    EXPECT_EQ(client.Drain(2000, &closed), wire::Message(wire::kCorruptedRpc, {}));
    EXPECT_TRUE(closed);
  }
}

TEST_F(ServerTest, DeviceServices) {
  TestClient client = Session();
  EXPECT_EQ(client.Call(0xF0000).payload, Words({100}));
  Reply info = client.Call(0xF0002, Words({5}));
  EXPECT_EQ(info.status, 0u);
  // The 5 asked for includes the closing zero: the reply is the length 5, then four characters of
  // the description and the zero.
  EXPECT_EQ(info.payload, (Bytes{5, 0, 0, 0, 'S', 'i', 'm', 'u', 0}));
  EXPECT_EQ(client.Call(0xF0003, Words({50})).payload, Words({1}));
  EXPECT_EQ(client.Call(0xF0005).status, 0u);  // unlocking an unlocked unit
}

TEST_F(ServerTest, CardOpenInAnotherSessionIsRefused) {
  // Held by pointer so that reset() can close this connection while the second one stays open.
  auto first = std::make_unique<TestClient>(Session());
  TestClient second = Session();
  ASSERT_EQ(first->Call(kOpenSpecifiedCard, Words({1, 5})).status, 0u);
  EXPECT_EQ(second.Call(kOpenSpecifiedCard, Words({1, 5})).status, kCardInUseByOther);
  EXPECT_EQ(second.Call(kCardId, Words({1, 100})).status, kCardInUseByOther);
  EXPECT_EQ(second.Call(0x10031).payload, Words({2}));  // two cards still free
  // A closed connection gives its cards back, once the unit has seen it
  // close: asked again until then, for up to 5 s (a busy machine may take
  // longer than a hundred quick calls).
  first.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Reply open = second.Call(kOpenSpecifiedCard, Words({1, 5}));
  while (open.status == kCardInUseByOther && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    open = second.Call(kOpenSpecifiedCard, Words({1, 5}));
  }
  EXPECT_EQ(open.status, 0u);
}

TEST_F(ServerTest, RepliesNeverExceedOneMessage) {
  TestClient client = Session();
  ASSERT_EQ(client.Call(0x10010).payload, Words({3}));  // OpenCards
  // The 5000 is the room offered for the text; the reply still has to fit one message together
  // with its header.
  Reply id = client.Call(kCardId, Words({1, 5000}));
  EXPECT_EQ(id.status, 0u);
  EXPECT_LE(id.payload.size() + wire::kHeaderSize, wire::kMaxMessage);
  Reply cal = client.Call(0x10036, Words({3, 1, 0, 0, 200}));
  EXPECT_EQ(cal.status, wire::kDataTooLong);
  Reply info = client.Call(0xF0002, Words({100000}));
  EXPECT_EQ(info.status, 0u);
  // The description is shorter than the room offered, so its own length comes back: 20 characters
  // and the zero make 21.
  EXPECT_EQ(U32At(info.payload, 0), std::string("Simulated LXI unit 1").size() + 1);
}

TEST_F(ServerTest, PsuVoltageCanBeSet) {
  TestClient client = Session();
  ASSERT_EQ(client.Call(0x10011, Words({2, 3})).payload, Words({3}));
  // Two words and a double, 4 + 4 + 8 = 16 bytes, fill the request exactly.
  std::array<uint8_t, 16> request{};
  wire::Writer out(request);
  out.U32(3);
  out.U32(2);
  out.F64(12.5);
  EXPECT_EQ(client.Call(0x1002C, request).status, 0u);
  Reply volts = client.Call(0x1002D, Words({3, 2}));
  ASSERT_EQ(volts.payload.size(), 8u);
  EXPECT_EQ(wire::Reader(volts.payload).F64(), 12.5);
}

class EchoPortTest : public UnitTest {};

TEST_F(EchoPortTest, SendsTheEchoReplyOnEveryConnection) {
  UnitConfig config = LoopbackUnit("127.0.0.3");
  config.identity.model = "M60";
  config.identity.serial = "SN7";
  config.identity.hostname = "bench-unit";
  config.identity.description = "Rack 4";
  config.echo_numbers = {11, 22, 33};
  StartUnit(config);
  // The second round shows that the port still answers after it has served and closed a
  // connection.
  for (int connection = 0; connection < 2; ++connection) {
    TestClient echo(unit().address, unit().echo_port);
    bool closed = false;
    Bytes reply = echo.Drain(2000, &closed);
    EXPECT_TRUE(closed);
    ASSERT_GE(reply.size(), 28u);
    EXPECT_EQ(U32At(reply, 0), 0u);
    // The second word counts the bytes after the first two words, hence the 8.
    EXPECT_EQ(U32At(reply, 4) + 8, reply.size());
    EXPECT_EQ(U32At(reply, 8), 11u);
    EXPECT_EQ(U32At(reply, 16), 33u);
    EXPECT_EQ(U32At(reply, 20), unit().session_port);
    // Seven words, 28 bytes, come before the identity text, and this last one gives the text's
    // length with its closing zero.
    EXPECT_EQ(U32At(reply, 24), reply.size() - 28);
    EXPECT_EQ(reply.back(), 0);
    std::string identity(reply.begin() + 28, reply.end() - 1);
    EXPECT_EQ(identity, "M60,SN7,bench-unit,1.0.0,127.0.0.3,02-00-7F-00-00-03,Rack 4");
  }
}

TEST_F(EchoPortTest, WebPageNamesTheUnit) {
  StartUnit(LoopbackUnit("127.0.0.4"));
  TestClient web(unit().address, unit().http_port);
  const std::string request = "GET / HTTP/1.0\r\nHost: unit\r\n\r\n";
  ASSERT_TRUE(
      web.Send(std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size())));
  Bytes page = web.Drain(2000);
  std::string text(page.begin(), page.end());
  // With start position 0, rfind can match only at the very beginning, which makes this a prefix
  // check.
  EXPECT_EQ(text.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(text.find("<title>simunit-1</title>"), std::string::npos);
  EXPECT_NE(text.find("127.0.0.4"), std::string::npos);
}

}  // namespace
}  // namespace sim::testing
