// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Sessions: local and remote, handles, SIDs, options.
#include "bridge/core/sessions.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "bridge/core/clock.h"
#include "bridge/tests/bridge_fixture.h"
#include "bridge/tests/scripted_peer.h"
#include "lab/run_in_private_network.h"

namespace tavren::testing {

using lxi_lab::kNoPrivateNetwork;
using lxi_lab::RunInPrivateNetwork;
namespace {

using SessionTest = BridgeTest;

// Fetches a session's record by SID for the tests below. A failed look-up is recorded with EXPECT,
// since a function that returns a value cannot use ASSERT; the caller then goes on with a zeroed
// record.
SessionInfo Check(uint32_t sid) {
  SessionInfo info{};
  EXPECT_EQ(TAVREN_CheckSid(sid, &info), 0u);
  return info;
}

TEST(LocalHostTest, EmptyNullAndPxiInAnyCaseAreLocal) {
  // The whole text must match, whatever its case: a trailing space, a prefix or a doubled word
  // makes it a host name. Loopback names count as remote too, which lets the later tests reach a
  // peer on 127.0.0.1.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"", true},    {"PXI", true},        {"pxi", true},        {"pXi", true},
      {"PXI ", false}, {"PX", false}, {"localhost", false}, {"127.0.0.1", false}, {"PXIPXI", false},
  };
  for (const auto& [host, local] : cases) {
    EXPECT_EQ(IsLocalHost(host), local) << (host ? host : "(null)");
  }
}

TEST_F(SessionTest, LocalSessionNeedsNoNetwork) {
  // Starts outside the range checked below, so a Connect that succeeded without writing the SID
  // would be caught.
  uint32_t sid = 99999;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 1000, &sid), 0u);
  EXPECT_LT(sid, 32768u);
  const SessionInfo info = Check(sid);
  EXPECT_EQ(info.Remote, 0);
  EXPECT_EQ(info.Connected, 0);
  EXPECT_EQ(info.HostLength, 0u);
  EXPECT_EQ(info.Host, nullptr);
  EXPECT_EQ(info.Sid, sid);
  EXPECT_EQ(info.Handle, 0u);
  EXPECT_EQ(info.ErrorCode, 0u);

  // A local session cannot carry calls.
  EXPECT_EQ(TAVREN_Send(0, 0x10000, "u", 1), 0x1010u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, nullptr), 0x100Eu);
  // Starts at -1 so that the 0 read back must have been written by the call. Option calls return 1
  // for success, unlike the calls that return 0. A local session reads 0 here although Connect was
  // given 1000.
  int32_t timeout = -1;
  EXPECT_EQ(TAVREN_GetOption(0, 0, &timeout), 1u);
  EXPECT_EQ(timeout, 0);
}

TEST_F(SessionTest, NullAndEmptyHostsAreLocalToo) {
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(TAVREN_Connect(0, nullptr, 0, 0, &a), 0u);
  EXPECT_EQ(TAVREN_Connect(0, "", 0, 0, &b), 0u);
  EXPECT_EQ(TAVREN_Connect(0, "pxi", 7, 0, &c), 0u);
  EXPECT_EQ(Check(c).Port, 7u);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
}

TEST_F(SessionTest, NullSidPointerIsRefused) {
  EXPECT_EQ(TAVREN_Connect(0, "PXI", 0, 0, nullptr), 0x1013u);
  uint32_t code = 0;
  TAVREN_GetLastErrorCode(0, &code);
  EXPECT_EQ(code, 0x1013u);
}

// A handle is a position in the table counted from the newest session, so it shifts as sessions
// come and go, while a SID stays put. With s1, s2, s3 opened in turn the handles are 2, 1, 0;
// closing s2 moves s1 from 2 to 1. Code that keeps a handle across a connect or disconnect must
// look it up again.
TEST_F(SessionTest, HandlesFollowTheTableOrder) {
  uint32_t s1 = 0, s2 = 0, s3 = 0;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &s1), 0u);
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &s2), 0u);
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &s3), 0u);
  EXPECT_EQ(Check(s3).Handle, 0u);
  EXPECT_EQ(Check(s2).Handle, 1u);
  EXPECT_EQ(Check(s1).Handle, 2u);

  EXPECT_EQ(TAVREN_Disconnect(s2), 0u);
  EXPECT_EQ(Check(s3).Handle, 0u);
  EXPECT_EQ(Check(s1).Handle, 1u);

  EXPECT_EQ(TAVREN_Disconnect(s2), 0x1002u);
  // A null record pointer is accepted, which makes CheckSid a plain test of whether the SID names
  // a session.
  EXPECT_EQ(TAVREN_CheckSid(s2, nullptr), 0x1002u);
  EXPECT_EQ(TAVREN_CheckSid(s1, nullptr), 0u);
}

TEST_F(SessionTest, CheckOfUnknownSidLeavesRecordUntouched) {
  SessionInfo info{};
  // Filled with a pattern rather than zeros, so that even a write of zeros into the record would
  // show.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(TAVREN_CheckSid(1234, &info), 0x1002u);
  EXPECT_EQ(info.Sid, 0xABABABABu);
}

TEST_F(SessionTest, ConnectFailsCleanlyWhenEverySidIsInUse) {
  {
    // The gate is taken before the table, the order used wherever this file takes both. The block
    // ends before Connect runs, so the test does not hold either lock across that call.
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    // Marks the SIDs directly, so that running out of them does not take kSidCount open sessions.
    for (uint32_t sid = 0; sid < kSidCount; ++sid) Bridge()->MarkSidUsed(sid);
  }
  // Must survive the failed call: with no SID to give, Connect leaves the output alone. This
  // differs from a refused connection, where a SID has already been written.
  uint32_t sid = 77777;
  EXPECT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &sid), 0x1002u);
  EXPECT_EQ(sid, 77777u);
  {
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    Bridge()->ReleaseSid(4321);
  }
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &sid), 0u);
  EXPECT_EQ(sid, 4321u);  // the only one left
}

TEST_F(SessionTest, SidsAreFreedOnDisconnect) {
  uint32_t sid = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &sid), 0u);
    ASSERT_EQ(TAVREN_Disconnect(sid), 0u);
  }
  {
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    // Reads the table itself, under both locks: after a hundred pairs of connect and disconnect no
    // entry may be left behind.
    EXPECT_EQ(Bridge()->sessions.Count(), 0);
  }
}

TEST_F(SessionTest, RemoteSessionConnectsAndKeepsItsHost) {
  // With no steps the peer accepts and then only drains until the client closes. Connect must
  // therefore succeed without any reply from the unit.
  ScriptedPeer peer({});
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peer.port(), 1000, &sid), 0u);
  const SessionInfo info = Check(sid);
  EXPECT_EQ(info.Remote, 1);
  EXPECT_EQ(info.Connected, 1);
  EXPECT_STREQ(info.Host, "127.0.0.1");
  // The length includes the terminator: nine characters and a zero byte.
  EXPECT_EQ(info.HostLength, 10u);
  EXPECT_EQ(info.Port, peer.port());

  int32_t timeout = 0;
  EXPECT_EQ(TAVREN_GetOption(0, 0, &timeout), 1u);
  EXPECT_EQ(timeout, 1000);
  // Only option 0 of the one open session, handle 0, can be read or set. Another option number, a
  // handle past the last session or a negative handle gives 0, the failure value of these calls.
  EXPECT_EQ(TAVREN_GetOption(0, 1, &timeout), 0u);
  EXPECT_EQ(TAVREN_GetOption(1, 0, &timeout), 0u);
  EXPECT_EQ(TAVREN_SetOption(0, 0, 250), 1u);
  EXPECT_EQ(TAVREN_GetOption(0, 0, &timeout), 1u);
  EXPECT_EQ(timeout, 250);
  EXPECT_EQ(TAVREN_SetOption(0, 2, 250), 0u);
  EXPECT_EQ(TAVREN_SetOption(-1, 0, 250), 0u);
  // Closing the connection ends the peer's drain loop; its destructor joins that thread and would
  // otherwise wait.
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
}

// A unit that restarts: its first connection closes after one request. The
// session says so, reconnects to the same port keeping its SID and receive
// time-out, and its calls work again.
TEST_F(SessionTest, ReconnectsAfterTheUnitClosedTheConnection) {
  // One listener serves both connections, so the reconnect finds the same port open.
  LoopbackListener listener;
  std::thread unit([&] {
    for (int connection = 1; connection <= 2; ++connection) {
      const int fd = listener.Accept();
      if (fd < 0) return;
      Bytes request;
      // The first connection is closed with its request unanswered. The second is answered with 42
      // and then held in another read, so that the unit does not hang up before the client is
      // finished.
      if (ReadRequest(fd, &request) && connection == 2) {
        const Bytes reply = Reply(0, Le32(42));
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ReadRequest(fd, &request);  // until the client closes
      }
      close(fd);
    }
  });
  uint32_t sid = 0, count = 0, value = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", listener.port(), 1000, &sid), 0u);
  ASSERT_EQ(TAVREN_GetConnectionCount(sid, &count), 0u);
  // Counts the connections made over the session's life: 1 after the connect, 2 after the
  // reconnect.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, "u", &value), TAVREN_CONNECTION_CLOSED);
  EXPECT_EQ(TAVREN_Send(0, 1, nullptr), TAVREN_CONNECTION_CLOSED);
  // Set while the connection is down, and different from the 1000 given to both Connect and
  // Reconnect. Reading 700 afterwards proves that the reconnect kept the option and did not put
  // its own argument in its place.
  ASSERT_EQ(TAVREN_SetOption(0, 0, 700), 1u);

  ASSERT_EQ(TAVREN_Reconnect(sid, 1000), 0u);
  EXPECT_EQ(Check(sid).Connected, 1);
  ASSERT_EQ(TAVREN_GetConnectionCount(sid, &count), 0u);
  EXPECT_EQ(count, 2u);
  int32_t timeout = 0;
  EXPECT_EQ(TAVREN_GetOption(0, 0, &timeout), 1u);
  EXPECT_EQ(timeout, 700);
  EXPECT_EQ(TAVREN_Send(0, 1, nullptr), 0u);
  EXPECT_EQ(TAVREN_Recv(0, nullptr, "u", &value), 0u);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
  // Must come after the disconnect: the unit thread sits in its last read until the client closes,
  // so joining earlier would never return.
  unit.join();
}

// What a reconnect refuses, and a session whose reconnect failed: it stays
// open, and its calls say it is not connected.
TEST_F(SessionTest, AFailedReconnectLeavesTheSessionUnconnected) {
  uint32_t local = 0, count = 99;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 1000, &local), 0u);
  EXPECT_EQ(TAVREN_Reconnect(local, 200), TAVREN_NOT_SUPPORTED_LOCALLY);
  EXPECT_EQ(TAVREN_GetConnectionCount(local, &count), 0u);
  EXPECT_EQ(count, 0u);
  // Only one SID is in use here, so the next number names no session.
  EXPECT_EQ(TAVREN_Reconnect(local + 1, 200), TAVREN_INVALID_SESSION);
  EXPECT_EQ(TAVREN_GetConnectionCount(local + 1, &count), TAVREN_INVALID_SESSION);
  EXPECT_EQ(TAVREN_GetConnectionCount(local, nullptr), TAVREN_BAD_ARGUMENT);

  uint32_t sid = 0;
  {
    // The kernel completes the connection from the backlog; nobody serves
    // it, and closing the listener resets it.
    LoopbackListener gone;
    ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", gone.port(), 1000, &sid), 0u);
  }  // nothing listens on its port any more
  EXPECT_EQ(TAVREN_Reconnect(sid, 200), TAVREN_CONNECT_FAILED);
  // The look-up still succeeds after the failed reconnect, which shows that the session stayed in
  // the table. Two sessions are open, so the handle is asked for and not assumed.
  const auto handle = static_cast<int32_t>(Check(sid).Handle);
  EXPECT_EQ(TAVREN_Send(handle, 1, nullptr), TAVREN_NOT_CONNECTED);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, nullptr), TAVREN_NOT_CONNECTED);
  EXPECT_EQ(TAVREN_CheckConnection(sid), TAVREN_NOT_CONNECTED);
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
  EXPECT_EQ(TAVREN_Disconnect(local), 0u);
}

// A unit that closes an idle connection is noticed without a call, and the
// session then fails every call the same way until it reconnects; bytes
// waiting on a standing connection are not taken for a hang-up.
TEST_F(SessionTest, CheckConnectionNoticesAClosedConnectionWithoutTraffic) {
  LoopbackListener listener;
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", listener.port(), 1000, &sid), 0u);
  // Accepting after Connect on the same thread works because the kernel completes the connection
  // from the backlog. The reconnect further down relies on the same thing.
  const int first = listener.Accept();
  ASSERT_GE(first, 0);
  EXPECT_EQ(TAVREN_CheckConnection(sid), 0u);
  const Bytes unasked = Reply(0, Le32(7));
  ASSERT_EQ(send(first, unasked.data(), unasked.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(unasked.size()));
  EXPECT_EQ(TAVREN_CheckConnection(sid), 0u);

  close(first);
  uint32_t code = 0;
  // The close reaches the client's socket a little later, so the check is repeated: up to 200
  // tries, 10 ms apart, about two seconds in all. The loop stops at the first code other than 0.
  for (int tries = 0; tries < 200 && (code = TAVREN_CheckConnection(sid)) == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, TAVREN_CONNECTION_CLOSED);
  EXPECT_EQ(TAVREN_CheckConnection(sid), TAVREN_CONNECTION_CLOSED);
  EXPECT_EQ(TAVREN_Send(static_cast<int32_t>(Check(sid).Handle), 1, nullptr),
            TAVREN_CONNECTION_CLOSED);

  ASSERT_EQ(TAVREN_Reconnect(sid, 1000), 0u);
  const int second = listener.Accept();
  ASSERT_GE(second, 0);
  EXPECT_EQ(TAVREN_CheckConnection(sid), 0u);
  close(second);

  uint32_t local = 0;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 1000, &local), 0u);
  EXPECT_EQ(TAVREN_CheckConnection(local), TAVREN_NOT_SUPPORTED_LOCALLY);
  EXPECT_EQ(TAVREN_CheckConnection(local + 1), TAVREN_INVALID_SESSION);
  EXPECT_EQ(TAVREN_Disconnect(local), 0u);
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
}

TEST_F(SessionTest, RefusedConnectionReportsConnectFailed) {
  uint32_t sid = 0;
  // The test counts on nothing listening on port 1 of the loopback, so the connection is refused.
  EXPECT_EQ(TAVREN_Connect(0, "127.0.0.1", 1, 200, &sid), 0x100Du);
  EXPECT_LT(sid, 32768u);  // written, but names no session
  EXPECT_EQ(TAVREN_CheckSid(sid, nullptr), 0x1002u);
  {
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    EXPECT_EQ(Bridge()->sessions.Count(), 0);
  }
}

// A host name is looked up, then checked and connected to at the address
// it gave; the session keeps the name. Run in a namespace of its own so
// that no look-up leaves the machine.
TEST_F(SessionTest, ConnectsByHostName) {
  // The lambda reports through its return value: 0 for success, and a different number for each
  // step that can fail, so a failing result names the step.
  const int result = RunInPrivateNetwork(std::nullopt, [] {
    // One step, which waits for the call's request before it answers with 7.
    ScriptedPeer peer({Step{{Reply(0, Le32(7))}}});
    uint32_t sid = 0;
    if (TAVREN_Connect(0, "localhost", peer.port(), 1000, &sid) != 0) return 1;
    SessionInfo info{};
    if (TAVREN_CheckSid(sid, &info) != 0 || std::strcmp(info.Host, "localhost") != 0 ||
        info.HostLength != 10) {
      return 2;
    }
    uint32_t value = 0;
    TAVREN_Lock();
    const bool called = TAVREN_Send(static_cast<int32_t>(info.Handle), 1, nullptr) == 0 &&
                        TAVREN_Recv(static_cast<int32_t>(info.Handle), nullptr, "u", &value) == 0;
    TAVREN_Unlock();
    if (!called || value != 7) return 3;
    return TAVREN_Disconnect(sid) == 0 ? 0 : 4;
  });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, 0);
}

TEST_F(SessionTest, NameThatDoesNotResolveIsUnavailable) {
  const int result = RunInPrivateNetwork(std::nullopt, [] {
    // Unlike a refused connection, a failed look-up must leave this value as it was and give
    // 0x1003, not 0x100D.
    uint32_t sid = 55;
    const int64_t start = NowMs();
    // Names under .invalid are reserved never to resolve. The time-out of 10000 ms is twice the
    // limit checked below, so waiting it out would fail the test.
    if (TAVREN_Connect(0, "no-such-unit.invalid", 9900, 10000, &sid) != 0x1003u) return 1;
    if (sid != 55) return 2;
    // The failed look-up ends the call; the time-out is not waited out.
    return NowMs() - start < 5000 ? 0 : 3;
  });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, 0);
}

TEST_F(SessionTest, DetachClosesEverySession) {
  ScriptedPeer peer({});
  uint32_t local = 0, remote = 0;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &local), 0u);
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", peer.port(), 1000, &remote), 0u);
  // Attach follows at once so that the look-ups below have a bridge to ask. The remote socket must
  // be closed by then: the peer's destructor joins a thread that reads until the connection ends.
  Detach();
  Attach();
  EXPECT_EQ(TAVREN_CheckSid(remote, nullptr), 0x1002u);
  EXPECT_EQ(TAVREN_CheckSid(local, nullptr), 0x1002u);
  // The peer saw the connection close (its thread ends and joins).
}

}  // namespace
}  // namespace tavren::testing
