// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo probe: what it reports of each way a unit's echo port can
// answer, against scripted echo ports on loopback, and in a private network
// for a host that answers nothing and a name that does not resolve.
#include "bridge/discovery/echo_probe.h"

#include <chrono>
#include <string>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/discovery/tests/echo_lab.h"
#include "bridge/tests/bridge_fixture.h"
#include "lab/private_net.h"

namespace tavren::testing {
namespace {

using EchoProbeTest = BridgeTest;

// Drives TAVREN_EchoProbe end to end and checks the result structure it fills. Probe makes the
// call against loopback and expects it to return 0 even when the unit is silent, refusing or
// malformed, because what the port did is told in Outcome and not in the return value. Each test
// first sets up a port that behaves in one known way, then probes it and compares the fields. Only
// bad arguments and missing library state are expected as error codes, so those tests call the
// function directly.
EchoProbeResult Probe(uint16_t port, uint32_t timeout_ms = 1000) {
  EchoProbeResult result{};
  EXPECT_EQ(TAVREN_EchoProbe("127.0.0.1", port, timeout_ms, &result), 0u);
  return result;
}

// One table covers the outcomes that need a listening port. Each row pairs a scripted answer with
// the whole judgement expected of it, so fields that do not apply to an outcome are checked to be
// 0 as well.
TEST_F(EchoProbeTest, EachWayAnEchoPortAnswersIsTold) {
  struct Case {
    const char* what;
    Step step;
    uint32_t outcome;
    uint32_t closed;
    // For a malformed reply, field names the part at fault, stated is the size called for and
    // actual the size found. In the row cut in its header the header takes 8 bytes and 5 came; in
    // the last row the identity claims 9 bytes and 4 follow.
    uint32_t field, stated, actual;
    uint32_t status;
  };
  // Neither step sends a byte. They differ in the last member alone, which makes the port close at
  // once in the first and keep the connection open in the second, so both are silent but only the
  // first sets Closed.
  Step close_at_once{{}, std::chrono::milliseconds(0), false, true};
  Step say_nothing{{}, std::chrono::milliseconds(0), false, false};
  // Closed says whether the probe saw the unit close: a reply whole by its
  // length word ends the probe before that.
  const Case cases[] = {
      {"good",
       {{EchoReply("LXI-SIM-60,SIM-1")}, {}, false, true},
       TAVREN_PROBE_GOOD,
       0,
       0,
       0,
       0,
       0},
      {"closes without a word", close_at_once, TAVREN_PROBE_SILENT, 1, 0, 0, 0, 0},
      {"says nothing", say_nothing, TAVREN_PROBE_SILENT, 0, 0, 0, 0, 0},
      {"status",
       {{EchoReply("x", 0x0100000E)}, {}, false, true},
       TAVREN_PROBE_STATUS,
       0,
       0,
       0,
       0,
       0x0100000E},
      // The simulator's malformed echo: L counts 9 bytes that never come.
      {"length counts 9 too many",
       {{EchoReply("abc", 0, {1, 2, 3, 4}, 9)}, {}, false, true},
       TAVREN_PROBE_MALFORMED,
       1,
       TAVREN_ECHO_FIELD_LENGTH,
       33,
       24,
       0},
      {"cut in its header",
       {{Bytes(5, 0)}, {}, false, true},
       TAVREN_PROBE_MALFORMED,
       1,
       TAVREN_ECHO_FIELD_HEADER,
       8,
       5,
       0},
      {"header alone",
       {{Concat({Le32(0), Le32(0)})}, {}, false, true},
       TAVREN_PROBE_MALFORMED,
       0,
       TAVREN_ECHO_FIELD_NUMBERS,
       20,
       0,
       0},
      {"identity length past the end",
       {{Concat(
            {Le32(0), Le32(24), Le32(1), Le32(2), Le32(3), Le32(4), Le32(9), {'a', 'b', 'c', 0}})},
        {},
        false,
        true},
       TAVREN_PROBE_MALFORMED,
       0,
       TAVREN_ECHO_FIELD_IDENTITY_LENGTH,
       9,
       4,
       0},
  };
  for (const Case& c : cases) {
    // Every case gets a new peer with a single step, so nothing of one case reaches the next.
    ScriptedPeer unit({c.step});
    const EchoProbeResult r = Probe(unit.port(), 300);
    EXPECT_EQ(r.Outcome, c.outcome) << c.what;
    EXPECT_EQ(r.Closed, c.closed) << c.what;
    EXPECT_EQ(r.Field, c.field) << c.what;
    EXPECT_EQ(r.Stated, c.stated) << c.what;
    EXPECT_EQ(r.Actual, c.actual) << c.what;
    EXPECT_EQ(r.Status, c.status) << c.what;
    // The port that says nothing and stays open holds the probe for its whole 300 ms. The bound of
    // 600 leaves room for a busy machine and still catches a time-out that is waited for twice.
    EXPECT_LE(r.ElapsedMs, 600u) << c.what;
  }
}

TEST_F(EchoProbeTest, GoodReplyGivesTheUnitAsTheDirectEchoDoes) {
  ScriptedPeer unit({{{EchoReply("LXI-SIM-60,SIM-1", 0, {1, 2, 3, 9900})}, {}, false, true}});
  const EchoProbeResult r = Probe(unit.port());
  // The checks below read the unit, so the test stops here when the reply was not judged good.
  ASSERT_EQ(r.Outcome, TAVREN_PROBE_GOOD);
  EXPECT_STREQ(r.Unit.Identity, "LXI-SIM-60,SIM-1");
  EXPECT_STREQ(r.Unit.IpAddress, "127.0.0.1");
  // Value0 takes the fourth number on the wire, here 9900.
  EXPECT_EQ(r.Unit.Value0, 9900);
  // Received counts the header too: 8 bytes, 16 for the numbers, 4 for the identity length and 17
  // for the text with its terminator make 45.
  EXPECT_EQ(r.Received, EchoReply("LXI-SIM-60,SIM-1").size());
}

TEST_F(EchoProbeTest, ReplyInPiecesWithinTheTimeOutIsGood) {
  const Bytes reply = EchoReply("slow unit");
  // The first piece holds the 8 header bytes and 2 bytes of the first number, and the rest follows
  // 100 ms later. A probe that judged the first read alone would call this malformed.
  ScriptedPeer unit(
      {{{Bytes(reply.begin(), reply.begin() + 10), Bytes(reply.begin() + 10, reply.end())},
        std::chrono::milliseconds(100),
        false,
        true}});
  EXPECT_EQ(Probe(unit.port()).Outcome, TAVREN_PROBE_GOOD);
}

TEST_F(EchoProbeTest, SilentPortHoldsTheProbeForItsTimeOutAlone) {
  ScriptedPeer unit({{{}, {}, false, false}});
  const int64_t start = NowMs();
  const EchoProbeResult r = Probe(unit.port(), 400);
  const int64_t elapsed = NowMs() - start;
  EXPECT_EQ(r.Outcome, TAVREN_PROBE_SILENT);
  // The lower bound is 10 ms under the time-out to allow for clock rounding.
  EXPECT_GE(elapsed, 390);
  EXPECT_LT(elapsed, 1000);
}

TEST_F(EchoProbeTest, PortWhereNothingListensIsRefused) {
  uint16_t port = 0;
  {
    // The listener supplies a port number and gives the port up at the end of the block, so the
    // probe below finds nobody there.
    const LoopbackListener gone;
    port = gone.port();
  }
  EXPECT_EQ(Probe(port).Outcome, TAVREN_PROBE_REFUSED);
}

TEST_F(EchoProbeTest, BadArgumentsAreRefusedAndStored) {
  EchoProbeResult r{};
  EXPECT_EQ(TAVREN_EchoProbe(nullptr, 9901, 100, &r), TAVREN_BAD_ARGUMENT);
  EXPECT_EQ(TAVREN_EchoProbe("127.0.0.1", 9901, 100, nullptr), TAVREN_BAD_ARGUMENT);
  // 65536 is the first number past the 16-bit port range. It has to be refused as it stands, since
  // cutting it to 16 bits would give port 0.
  EXPECT_EQ(TAVREN_EchoProbe("127.0.0.1", 65536, 100, &r), TAVREN_BAD_ARGUMENT);
  EXPECT_EQ(TAVREN_EchoProbe("127.0.0.1", 9901, 60001, &r), TAVREN_BAD_ARGUMENT);
  uint32_t code = 0;
  // The refusal must also be readable afterwards as the global error code, not only as the return
  // value.
  EXPECT_EQ(TAVREN_GetLastErrorCode(0, &code), 0u);
  EXPECT_EQ(code, TAVREN_BAD_ARGUMENT);
}

// The arguments are in range, so the missing state is the only reason left for a refusal.
TEST_F(EchoProbeTest, ProbeWithoutStateIsRefused) {
  WithoutState([] {
    EchoProbeResult r{};
    EXPECT_EQ(TAVREN_EchoProbe("127.0.0.1", 9901, 100, &r), TAVREN_NOT_INITIALIZED);
  });
}

// A host switched off: frames go out and nothing answers, so the probe
// waits for its time-out; and a name no resolver of the namespace knows.
TEST_F(EchoProbeTest, SwitchedOffHostAndUnknownNameInAPrivateNetwork) {
  struct Outcomes {
    uint32_t off = 99, unknown = 99;
    int64_t off_ms = 0, unknown_ms = 0;
  };
  // The body hands its results out through this object and its return value, and the expectations
  // are made after it has ended.
  Shared<Outcomes> outcomes;
  const int status = RunInPrivateNetwork(LabBridge(0), [&] {
    std::string error;
    // Returning 1 ends in the status assertion below, so a failed setup is not mistaken for a
    // wrong outcome.
    if (!lxi_lab::MakeBlackHole("10.99.0.0/16", "10.99.0.1", &error)) return 1;
    EchoProbeResult r{};
    int64_t start = NowMs();
    TAVREN_EchoProbe("10.99.0.1", 9901, 300, &r);
    outcomes->off_ms = NowMs() - start;
    outcomes->off = r.Outcome;
    start = NowMs();
    TAVREN_EchoProbe("no-such-unit.invalid", 9901, 300, &r);
    outcomes->unknown_ms = NowMs() - start;
    outcomes->unknown = r.Outcome;
    return 0;
  });
  // This has to come before the assertion on status, or a machine without namespaces would fail
  // the test instead of skipping it.
  if (status == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(outcomes->off, TAVREN_PROBE_NO_CONNECTION);
  // The probe must wait out its 300 ms, less 10 for rounding, because no refusal comes back to end
  // it early.
  EXPECT_GE(outcomes->off_ms, 290);
  EXPECT_LT(outcomes->off_ms, 1000);
  EXPECT_EQ(outcomes->unknown, TAVREN_PROBE_UNRESOLVED);
  EXPECT_LT(outcomes->unknown_ms, 1000);
}

}  // namespace
}  // namespace tavren::testing
