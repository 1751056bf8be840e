// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Each reply and echo fault a unit can play, seen as raw bytes.
#include <gtest/gtest.h>

#include <ostream>

#include "sim/tests/unit_fixture.h"
#include "sim/wire/wire.h"

namespace sim::testing {
namespace {

// The call each reply fault is tried on; it is sent with an empty payload and its clean reply
// carries one word.
constexpr uint32_t kVersion = 0x1001B;

// The undamaged reply to kVersion, 12 bytes: a status word, a length word of 4 and the 4 bytes it
// counts. The checks take begin() and end() from separate calls, so it must return the same object
// each time.
const Bytes& Good() {
  static const Bytes reply = wire::Message(0, Words({kModelVersion}));
  return reply;
}

Bytes Twice(const Bytes& b) {
  Bytes twice = b;
  twice.insert(twice.end(), b.begin(), b.end());
  return twice;
}

// One row of the table. `check` is a plain function pointer, so the lambdas given for it cannot
// capture; they return void, which lets them use ASSERT macros.
struct ReplyFault {
  const char* name;
  Faults faults;
  void (*check)(TestClient& client);
};

// gtest finds this by argument lookup and prints the name instead of the raw bytes of the struct.
void PrintTo(const ReplyFault& c, std::ostream* os) { *os << c.name; }

// UnitTest already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class ReplyFaultTest : public UnitTest, public ::testing::WithParamInterface<ReplyFault> {};

TEST_P(ReplyFaultTest, PlaysTheFault) {
  UnitConfig unit = LoopbackUnit();
  unit.faults = GetParam().faults;
  StartUnit(unit);
  TestClient client = Session();
  ASSERT_TRUE(client.connected());
  GetParam().check(client);
}

Faults With(void (*set)(Faults&)) {
  Faults f;
  set(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyFaultTest,
    ::testing::Values(
        ReplyFault{"Delay", With([](Faults& f) { f.reply_delay_ms = 400; }),
                   [](TestClient& c) {
                     // The 400 ms delay lies well between the two waits: nothing by 100 ms, then
                     // the whole reply unchanged.
                     c.Send(wire::Message(kVersion, {}));
                     EXPECT_TRUE(c.ReceiveOnce(100).empty());
                     EXPECT_EQ(c.Drain(2000), Good());
                   }},
        ReplyFault{"Split", With([](Faults& f) {
                     f.split_at = 5;
                     f.split_pause_ms = 400;
                   }),
                   [](TestClient& c) {
                     // Five bytes end one byte into the length word, so a reader cannot yet know
                     // the payload size. The pause keeps both parts from arriving in one receive.
                     c.Send(wire::Message(kVersion, {}));
                     EXPECT_EQ(c.ReceiveOnce(2000), Bytes(Good().begin(), Good().begin() + 5));
                     EXPECT_EQ(c.Drain(2000), Bytes(Good().begin() + 5, Good().end()));
                   }},
        ReplyFault{"Duplicate", With([](Faults& f) { f.glue = Faults::Glue::kDuplicate; }),
                   [](TestClient& c) {
                     c.Send(wire::Message(kVersion, {}));
                     EXPECT_EQ(c.Drain(500), Twice(Good()));
                   }},
        ReplyFault{"GlueWithNext", With([](Faults& f) { f.glue = Faults::Glue::kWithNext; }),
                   [](TestClient& c) {
                     // The first reply is held until a second request arrives, then both come
                     // together; without that second request the client would go on waiting.
                     c.Send(wire::Message(kVersion, {}));
                     EXPECT_TRUE(c.ReceiveOnce(200).empty());
                     c.Send(wire::Message(kVersion, {}));
                     EXPECT_EQ(c.Drain(500), Twice(Good()));
                   }},
        ReplyFault{"OversizedLength",
                   With([](Faults& f) { f.length = Faults::Length::kOversized; }),
                   [](TestClient& c) {
                     c.Send(wire::Message(kVersion, {}));
                     Bytes reply = c.Drain(500);
                     // The header promises 8 payload bytes and only 4 follow. The size is asserted
                     // first because U32At reads bytes 4 to 7.
                     ASSERT_EQ(reply.size(), 12u);
                     EXPECT_EQ(U32At(reply, 4), 8u);
                   }},
        ReplyFault{"ShortLength", With([](Faults& f) { f.length = Faults::Length::kShort; }),
                   [](TestClient& c) {
                     c.Send(wire::Message(kVersion, {}));
                     Bytes reply = c.Drain(500);
                     // Here 8 payload bytes follow a header that counts 4, so the last 4 would be
                     // taken for the start of the next reply.
                     ASSERT_EQ(reply.size(), 16u);
                     EXPECT_EQ(U32At(reply, 4), 4u);
                   }},
        ReplyFault{"CloseInsteadOfReply", With([](Faults& f) { f.close_instead_of_reply = true; }),
                   [](TestClient& c) {
                     c.Send(wire::Message(kVersion, {}));
                     bool closed = false;
                     // An empty result alone could also be a timeout; `closed` tells the two
                     // apart.
                     EXPECT_TRUE(c.Drain(2000, &closed).empty());
                     EXPECT_TRUE(closed);
                   }},
        ReplyFault{"CleanRequestsFirst", With([](Faults& f) {
                     f.clean_requests = 2;
                     f.close_instead_of_reply = true;
                   }),
                   [](TestClient& c) {
                     EXPECT_EQ(c.Call(kVersion).status, 0u);
                     EXPECT_EQ(c.Call(kVersion).status, 0u);
                     EXPECT_FALSE(c.Call(kVersion).ok);
                   }}),
    [](const auto& test) { return std::string(test.param.name); });

// The echo port speaks first: these tests connect and read without sending. StartWith must run
// before Echo(), which takes the address and port of the running unit.
class EchoFaultTest : public UnitTest {
 protected:
  TestClient Echo() { return TestClient(unit().address, unit().echo_port); }
  void StartWith(Faults::Echo echo, uint32_t delay_ms = 0) {
    UnitConfig u = LoopbackUnit();
    u.faults.echo = echo;
    u.faults.echo_delay_ms = delay_ms;
    StartUnit(u);
  }
};

TEST_F(EchoFaultTest, MalformedReplyCountsNineBytesTooMany) {
  StartWith(Faults::Echo::kMalformed);
  TestClient echo = Echo();
  Bytes reply = echo.Drain(2000);
  ASSERT_GE(reply.size(), 28u);
  // The true count is the size less the 8 header bytes. A reply of 28 bytes holds 20 after the
  // header and claims 29.
  EXPECT_EQ(U32At(reply, 4), reply.size() - 8 + 9);
}

TEST_F(EchoFaultTest, SilentUnitClosesWithoutReply) {
  StartWith(Faults::Echo::kSilent);
  TestClient echo = Echo();
  bool closed = false;
  EXPECT_TRUE(echo.Drain(2000, &closed).empty());
  EXPECT_TRUE(closed);
}

TEST_F(EchoFaultTest, LateReplyComesAfterTheDelay) {
  StartWith(Faults::Echo::kLate, 400);
  TestClient echo = Echo();
  ASSERT_TRUE(echo.connected());
  EXPECT_TRUE(echo.ReceiveOnce(100).empty());
  Bytes reply = echo.Drain(2000);
  ASSERT_GE(reply.size(), 28u);
  // Only the timing is wrong in this fault; the length word counts exactly what follows.
  EXPECT_EQ(U32At(reply, 4), reply.size() - 8);
}

}  // namespace
}  // namespace sim::testing
