// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Library state, messages and the layered last errors.
#include <cstring>
#include <string>

#include "bridge/core/messages.h"
#include "bridge/tests/bridge_fixture.h"

namespace tavren::testing {
namespace {

// Checks the text behind each error code and the order in which a last error is looked up: the
// global word first, then the status of the last session table operation, then the session's own
// code. The lower levels show only while those above are 0, so the tests make a failing or
// succeeding call first to set the upper levels, then query. Sessions are opened with the local
// "PXI" address where no peer is needed. Calls that must work or fail without library state run
// inside WithoutState.
struct MessageCase {
  uint32_t code;
  const char* text;
};

// The codes have gaps, and the table probes their edges: 0x1000 lies just below the first text,
// 0x1025 and 0x102F bound the gap between 0x1024 and 0x1030, and 0x1034 follows the last text. A
// code added in one of these places needs its row here changed too.
TEST_F(BridgeTest, EveryCodeHasItsMessage) {
  const MessageCase cases[] = {
      {0x1001, "Client: Library wasn't initialized!"},
      {0x1002, "Client: Invalid session ID."},
      {0x1003, "Client: Destination host is unavailable."},
      {0x1004, "Client: Can't start echo broadcast server."},
      {0x1005, "Client: Can't send broadcast message."},
      {0x1006, "Client: Can't get/set echo server socket options."},
      {0x1007, "Client: Can't create echo server listen thread."},
      {0x1008, "Client: Received corrupted data in EchoDirect function."},
      {0x1009, "Client: Can't receive data in EchoDirect function."},
      {0x100A, "Client: Can't create socket in EchoDirect function."},
      {0x100B, "Client: Echo direct request timeout."},
      {0x100C, "Client: Session can not be NULL!"},
      {0x100D, "Client: Can't connect to remote host."},
      {0x100E, "Client: Can't receive data."},
      {0x100F, "Client: Received corrupted data."},
      {0x1010, "Client: Can't send data."},
      {0x1011, "Client: Function is not supported on local system."},
      {0x1012, "Client: Not connected."},
      {0x1013, "Client: Argument is NULL or a value is outside the valid range."},
      {0x1014, "Server: Invalid function ID."},
      {0x1015, "Server: Corrupted RPC data."},
      {0x1016, "Server: Invalid card ID."},
      {0x1017, "Server: Address of the card is invalid."},
      {0x1018, "Server: The card is used."},
      {0x1019, "Server: Access denied."},
      {0x101A, "Server: Function is not supported by this LXI device."},
      {0x101B, "Server: Information about LXI device isn't obtainable or is not all."},
      {0x101C, "Server: Unknown error."},
      {0x101D, "Server: Required length of data is too long."},
      {0x101E, "Server: LXI device hasn't the card of this type."},
      {0x101F, "Server: Function is not implemented or it's reserved."},
      {0x1020, "Server: The card is already used by another client."},
      {0x1021, "Server: Undefined error."},
      {0x1022, "Server: Wait timeout expired."},
      {0x1023, "Server: Device is locked - another client has exclusive access."},
      {0x1024, "Client: DNSService call failed."},
      {0x1030, "Client: The unit closed the connection."},
      {0x1031, "Client: The connection to the unit was lost."},
      {0x1032, "DNS-SD is not available on this system"},
      {0x1033, "Client: Out of descriptors: this process can't open another socket."},
      // Codes without a text give the empty text.
      {0, ""},
      {0x1000, ""},
      {0x1025, ""},
      {0x102F, ""},
      {0x1034, ""},
      {0x2001, ""},
      {5, ""},
  };
  for (const MessageCase& c : cases) {
    // Without the trace, a failure would show only the two texts and not which row they came from.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Message(c.code), c.text);
  }
}

TEST_F(BridgeTest, MessageIsCutToCapacity) {
  char text[16];
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(TAVREN_ErrorCodeToMessage(0x1002, text, 10), 0u);
  // The capacity counts the terminating zero: 10 bytes hold the 9 characters of "Client: I" and
  // the zero at index 9, so index 10 is the first byte that must stay untouched.
  EXPECT_STREQ(text, "Client: I");
  EXPECT_EQ(text[10], 'x');  // nothing past the capacity

  // A capacity of 1 is still valid and leaves room for the terminator alone; refusal starts at 0.
  ASSERT_EQ(TAVREN_ErrorCodeToMessage(0x1002, text, 1), 0u);
  EXPECT_STREQ(text, "");
}

TEST_F(BridgeTest, MessageRefusesMissingBuffer) {
  char text[4] = "abc";
  EXPECT_EQ(TAVREN_ErrorCodeToMessage(0x1002, nullptr, 10), 0x1013u);
  EXPECT_EQ(TAVREN_ErrorCodeToMessage(0x1002, text, 0), 0x1013u);
  EXPECT_EQ(TAVREN_ErrorCodeToMessage(0x1002, text, -5), 0x1013u);
  // A refused call must not write even a terminator, so the earlier content survives.
  EXPECT_STREQ(text, "abc");
}

TEST_F(BridgeTest, VersionIsConstantWithOrWithoutState) {
  EXPECT_EQ(TAVREN_GetVersion(), 127u);
  WithoutState([] { EXPECT_EQ(TAVREN_GetVersion(), 127u); });
}

TEST_F(BridgeTest, EveryExportReportsMissingState) {
  WithoutState([] {
    uint32_t value = 0;
    int32_t option = 0;
    SessionInfo info{};
    char text[64];
    // The calls run while the array is built, in the order listed, and the results are compared
    // afterwards. Only exports that return an error code fit here; those with another kind of
    // return value are checked separately below.
    const std::pair<const char*, uint32_t> results[] = {
        {"Lock", TAVREN_Lock()},
        {"Unlock", TAVREN_Unlock()},
        {"SetSessionErrorCode", TAVREN_SetSessionErrorCode(0, 5)},
        {"Connect", TAVREN_Connect(0, "PXI", 0, 100, &value)},
        {"Disconnect", TAVREN_Disconnect(1)},
        {"CheckSid", TAVREN_CheckSid(1, &info)},
        {"GetOption", TAVREN_GetOption(0, 0, &option)},
        {"SetOption", TAVREN_SetOption(0, 0, 10)},
        {"Send", TAVREN_Send(0, 0x10000, nullptr)},
        {"Recv", TAVREN_Recv(0, nullptr, nullptr)},
    };
    for (const auto& [name, result] : results) EXPECT_EQ(result, 0x1001u) << name;

    // These two have no code to return: the missing state appears as 1, meaning an error, and as a
    // ping result of 0.
    EXPECT_EQ(TAVREN_IsError(1), 1u);
    EXPECT_EQ(TAVREN_Ping("127.0.0.1", 100), 0);
    uint32_t global = 0;
    EXPECT_EQ(TAVREN_GetLastErrorCode(1, &global), 0u);  // the global word answers first
    EXPECT_EQ(global, 0x1001u);

    // The two message exports also write the text of the missing state.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(TAVREN_ErrorCodeToMessage(0x1002, text, sizeof text), 0x1001u);
    EXPECT_STREQ(text, "Client: Library wasn't initialized!");
    std::memset(text, 'x', sizeof text);
    // The cut applies to this text as well: a capacity of 8 holds the 7 characters of "Client:"
    // and the zero.
    EXPECT_EQ(TAVREN_GetLastErrorMessage(1, text, 8), 0x1001u);
    EXPECT_STREQ(text, "Client:");
  });
}

// The extra Attach is paired with one Detach, so the count returns to what the fixture set up. The
// same pointer after both calls shows that the state was neither rebuilt nor dropped, and the
// device services must still be there too.
TEST_F(BridgeTest, AttachCountsAndOnlyTheLastDetachDestroys) {
  BridgeState* first = Bridge();
  Attach();
  EXPECT_EQ(Bridge(), first);
  Detach();
  EXPECT_EQ(Bridge(), first);
  EXPECT_NE(DeviceServices(), nullptr);
}

TEST_F(BridgeTest, FailedConnectIsReportedUntilClearedAtEveryLevel) {
  // A local session is always possible; a refused remote connect fails.
  uint32_t sid = 0;
  // Relies on nothing listening on port 1 of the loopback address.
  ASSERT_EQ(TAVREN_Connect(0, "127.0.0.1", 1, 100, &sid), 0x100Du);
  uint32_t code = 0;
  // 12345 names no session, yet the query succeeds with the connect's code, because the global
  // word answers before the sid matters.
  EXPECT_EQ(TAVREN_GetLastErrorCode(12345, &code), 0u);
  EXPECT_EQ(code, 0x100Du);
  EXPECT_EQ(TAVREN_IsError(12345), 1u);

  // An export that clears the global word leaves LibraryError, the status of
  // the last operation on the session table.
  SessionInfo info{};
  EXPECT_EQ(TAVREN_CheckSid(sid, &info), 0x1002u);
  EXPECT_EQ(TAVREN_GetLastErrorCode(sid, &code), 0u);
  EXPECT_EQ(code, 0x1002u);

  uint32_t local = 0;
  // A successful connect also replaces the 0x1002 left by the failed check; otherwise the new
  // session would report an error that is not its own.
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 100, &local), 0u);
  EXPECT_EQ(TAVREN_GetLastErrorCode(local, &code), 0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(TAVREN_IsError(local), 0u);
}

TEST_F(BridgeTest, SessionErrorCodeIsTheThirdLevel) {
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 100, &sid), 0u);
  SessionInfo info{};
  ASSERT_EQ(TAVREN_CheckSid(sid, &info), 0u);

  // The return value is the code just stored, so 0x2005 means success here. The preceding
  // successful check left both upper levels at 0, which lets the session's code show through.
  EXPECT_EQ(TAVREN_SetSessionErrorCode(static_cast<int32_t>(info.Handle), 0x2005), 0x2005u);
  uint32_t code = 0;
  EXPECT_EQ(TAVREN_GetLastErrorCode(sid, &code), 0u);
  EXPECT_EQ(code, 0x2005u);
  EXPECT_EQ(TAVREN_IsError(sid), 1u);

  char text[32] = "unchanged";
  // Having no text is not a failure: the call returns 0 and overwrites the buffer with an empty
  // string.
  EXPECT_EQ(TAVREN_GetLastErrorMessage(sid, text, sizeof text), 0u);
  EXPECT_STREQ(text, "");  // 0x2005 has no text of the bridge

  // A stored 0 clears the session's error; a bad handle stores nothing.
  EXPECT_EQ(TAVREN_SetSessionErrorCode(static_cast<int32_t>(info.Handle), 0), 0u);
  EXPECT_EQ(TAVREN_IsError(sid), 0u);
  // The argument is a position in the session table, not a sid. With a single session open only
  // position 0 exists, so 1 is just past the end and -1 lies below the range.
  EXPECT_EQ(TAVREN_SetSessionErrorCode(1, 7), 0x1002u);
  EXPECT_EQ(TAVREN_SetSessionErrorCode(-1, 7), 0x1002u);
}

TEST_F(BridgeTest, LastMessageOfUnknownSessionLeavesBuffer) {
  char text[32] = "unchanged";
  // Unlike the missing-state case, an unknown session returns its code without writing any text.
  EXPECT_EQ(TAVREN_GetLastErrorMessage(4242, text, sizeof text), 0x1002u);
  EXPECT_STREQ(text, "unchanged");
  uint32_t code = 0;
  // The refused null pointer is reported only by the return value; the next query still finds
  // 0x1002, not 0x1013.
  EXPECT_EQ(TAVREN_GetLastErrorCode(4242, nullptr), 0x1013u);
  EXPECT_EQ(TAVREN_GetLastErrorCode(4242, &code), 0u);  // LibraryError now 0x1002
  EXPECT_EQ(code, 0x1002u);
}

TEST_F(BridgeTest, LastMessageGivesTheSessionsText) {
  uint32_t sid = 0;
  // The lower-case spelling opens a local session as well.
  ASSERT_EQ(TAVREN_Connect(0, "pxi", 0, 100, &sid), 0u);
  SessionInfo info{};
  ASSERT_EQ(TAVREN_CheckSid(sid, &info), 0u);
  // Both upper levels are 0 after the successful check, so the message below is chosen by this
  // session code.
  TAVREN_SetSessionErrorCode(static_cast<int32_t>(info.Handle), 0x100E);
  char text[64];
  EXPECT_EQ(TAVREN_GetLastErrorMessage(sid, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Client: Can't receive data.");
}

}  // namespace
}  // namespace tavren::testing
