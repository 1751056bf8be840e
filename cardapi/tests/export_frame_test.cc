// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The export frame: session checks, the local and remote paths' own
// codes, what is stored where, the layered last errors, driver binding, and
// the library without its state.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "bridge/core/bridge_state.h"
#include "cardapi/src/card_api_state.h"
#include "cardapi/tests/korva_fixture.h"
#include "cardapi/tests/scripted_unit.h"

namespace korva_test {
namespace {

constexpr uint32_t kInvalid = 0xFFFFFFFF;

Bytes Ok(const Wire& payload = Wire()) { return Message(0, payload.bytes()); }

class FrameTest : public KorvaTest {
 protected:
  // A unit that answers every request with success and the value 42.
  ScriptedUnit unit_{[](const Request&) { return Ok(Wire().u(42)); }};
};

TEST_F(FrameTest, UnknownSidReturnsTheBridgeCodeAndStoresNothing) {
  const uint32_t local = ConnectLocal();
  const uint32_t remote = ConnectRemote(unit_.port());
  FakeDriver driver;
  driver.Reset(9);
  ASSERT_EQ(KORVA_ClearCard(local, 1), 9u);  // the local session now holds 9
  uint32_t unknown = 1;
  while (unknown == local || unknown == remote) ++unknown;

  EXPECT_EQ(KORVA_ClearCard(unknown, 1), 0x1002u);
  EXPECT_EQ(KORVA_Status(unknown, 1), kInvalid);
  EXPECT_EQ(SessionError(local), 9u);
  EXPECT_EQ(SessionError(remote), 0u);
  EXPECT_TRUE(unit_.requests().empty());
  // The failed check is the last call's error.
  char text[64];
  EXPECT_EQ(KORVA_GetLastErrorMessage(remote, text, sizeof text), 0x1002u);
}

TEST_F(FrameTest, NetworkSessionWithoutConnectionSendsNothing) {
  const uint32_t sid = ConnectRemote(unit_.port());
  {
    // A unit session whose connection is gone: the bridge keeps the record.
    TAVREN_Lock();
    SessionInfo info{};
    ASSERT_EQ(TAVREN_CheckSid(sid, &info), 0u);
    {
      tavren::GateHold lock(tavren::Bridge()->gate);
      tavren::MutexHold table(tavren::Bridge()->table);
      tavren::Bridge()->sessions.Get(info.Handle)->connected = false;
    }
    TAVREN_Unlock();
  }
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 0x2003u);
  EXPECT_EQ(SessionError(sid), 0x2003u);
  EXPECT_EQ(KORVA_Status(sid, 1), kInvalid);
  EXPECT_EQ(SessionError(sid), 0x2003u);
  EXPECT_TRUE(unit_.requests().empty());
}

TEST_F(FrameTest, ValueFunctionReturnsTheReceivedValueAndInvalidOnFailure) {
  const uint32_t sid = ConnectRemote(unit_.port());
  EXPECT_EQ(KORVA_Status(sid, 1), 42u);
  unit_.SetResponder([](const Request&) { return Message(0x0100000D, {}); });
  EXPECT_EQ(KORVA_Status(sid, 1), kInvalid);
  EXPECT_EQ(SessionError(sid), 0x1022u);  // the bridge's code for the status
}

TEST_F(FrameTest, EveryDriverFunctionIsBoundToItsOwnName) {
  // The recording driver exports every function of the driver's list and
  // also functions named after the three card functions that never bind
  // one (which card_functions_test shows are never called).
  void* library = korva::State()->driver_library.handle();
  ASSERT_NE(library, nullptr);
  const korva::DriverTable& table = korva::State()->driver_table;
  for (size_t slot = 0; slot < korva::kDriverSlotCount; ++slot) {
    const char* name = korva::kDriverFunctionNames[slot];
    EXPECT_NE(table[slot], nullptr) << name;
    EXPECT_EQ(table[slot], dlsym(library, name)) << name;
  }
  EXPECT_STREQ(
      korva::kDriverFunctionNames[korva::DriverFunction<korva::CardFunction::ViewBit>::kSlot],
      "MRV_ViewBit");
}

TEST_F(FrameTest, DriverCodeIsReturnedStoredAndHasItsMessage) {
  FakeDriver driver;
  driver.Reset(5);
  const uint32_t sid = ConnectLocal();
  EXPECT_EQ(KORVA_OpBit(sid, 1, 1, 99, 1), 5u);
  EXPECT_EQ(SessionError(sid), 5u);
  char text[64];
  EXPECT_EQ(KORVA_ErrorCodeToMessage(5, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Bit number out of range for target card.");
}

class NoDriverTest : public KorvaTest {
 protected:
  NoDriverTest() { driver_file_ = "libmorvex-not-here.so"; }
};

TEST_F(NoDriverTest, LocalCallsAnswerFunctionMissingAndUnitCallsStillWork) {
  EXPECT_FALSE(korva::State()->driver_library.loaded());
  const uint32_t local = ConnectLocal();
  char text[64];
  EXPECT_EQ(KORVA_OpenCards(local), kInvalid);
  EXPECT_EQ(SessionError(local), 0x2002u);
  EXPECT_EQ(KORVA_CardId(local, 1, text, sizeof text), 0x2002u);
  EXPECT_EQ(KORVA_PsuSetVoltage(local, 3, 2, 5.0), 0x2002u);

  ScriptedUnit unit([](const Request&) { return Ok(Wire().text("UNIT")); });
  const uint32_t remote = ConnectRemote(unit.port());
  EXPECT_EQ(KORVA_CardId(remote, 1, text, sizeof text), 0u);
  EXPECT_STREQ(text, "UNIT");
}

class PartialDriverTest : public KorvaTest {
 protected:
  PartialDriverTest() { driver_file_ = "libmorvex_partial.so"; }
};

TEST_F(PartialDriverTest, OnlyTheExportedNamesAreBound) {
  const korva::DriverTable& table = korva::State()->driver_table;
  constexpr size_t kOpBit = korva::DriverFunction<korva::CardFunction::OpBit>::kSlot;
  for (size_t slot = 0; slot < korva::kDriverSlotCount; ++slot) {
    EXPECT_EQ(table[slot] != nullptr, slot == kOpBit) << korva::kDriverFunctionNames[slot];
  }
  const uint32_t sid = ConnectLocal();
  EXPECT_EQ(KORVA_OpBit(sid, 1, 1, 1, 1), 5u);
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 0x2002u);
}

// The library without its state: every export but the version answers 8197.
TEST_F(FrameTest, WithoutStateEveryExportAnswersNotInitialized) {
  const uint32_t sid = ConnectLocal();
  korva::Detach();
  ASSERT_EQ(korva::State(), nullptr);
  uint32_t word = 0;
  char text[64] = "keep";

  EXPECT_EQ(KORVA_GetVersion(), 122u);
  // Nothing pending yet: the lookup itself finds no state.
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, &word), 0x2005u);
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 0x2005u);
  EXPECT_EQ(KORVA_Status(sid, 1), 0x2005u);
  EXPECT_EQ(KORVA_OpenCards(sid), 0x2005u);
  EXPECT_EQ(KORVA_PsuSetVoltage(sid, 3, 2, 5.0), 0x2005u);
  EXPECT_EQ(KORVA_StatusCodeToMessage(0, text, sizeof text), 0x2005u);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(KORVA_IsError(sid), 1u);
  // ModuleError is pending: it is what the last-error code reports.
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, &word), 0u);
  EXPECT_EQ(word, 0x2005u);
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, nullptr), 0x2006u);

  EXPECT_EQ(KORVA_ErrorCodeToMessage(0x2003, text, 36), 0x2005u);
  EXPECT_STREQ(text, "Client: Library wasn't initialized!");
  EXPECT_EQ(KORVA_GetLastErrorMessage(sid, text, 35), 0x2005u);
  EXPECT_STREQ(text, "");  // the whole text does not fit
  std::strcpy(text, "keep");
  EXPECT_EQ(KORVA_GetLastErrorMessage(sid, text, sizeof text), 0x2005u);
  EXPECT_STREQ(text, "Client: Library wasn't initialized!");
  EXPECT_EQ(KORVA_ErrorCodeToMessage(0x2003, nullptr, 36), 0x2005u);
  // The bridge's code for a missing bridge state passes through a card call.
  korva::Attach();
  tavren::Detach();
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 0x1001u);
  EXPECT_EQ(KORVA_Status(sid, 1), kInvalid);
  tavren::Attach();
}

// --- Layered last errors ---

TEST_F(FrameTest, FailedUnitCallIsPendingUntilASuccessfulOneClearsIt) {
  unit_.SetResponder([](const Request&) { return Message(7, {}); });
  const uint32_t sid = ConnectRemote(unit_.port());
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 7u);
  EXPECT_EQ(KORVA_IsError(sid), 1u);
  uint32_t word = 0;
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, &word), 0u);
  EXPECT_EQ(word, 7u);
  char text[80];
  EXPECT_EQ(KORVA_GetLastErrorMessage(sid, text, sizeof text), 0u);  // LastCallError: 0
  EXPECT_STREQ(text, "SafeArray type, shape or size is incorrect.");

  unit_.SetResponder([](const Request&) { return Ok(); });
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 0u);
  EXPECT_EQ(KORVA_IsError(sid), 0u);
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, &word), 0u);
  EXPECT_EQ(word, 0u);
}

TEST_F(FrameTest, SuccessfulLocalCallKeepsTheEarlierFailure) {
  FakeDriver driver;
  const uint32_t sid = ConnectLocal();
  driver.Reset(13);
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 13u);
  driver.Reset(0);
  EXPECT_EQ(KORVA_ClearCard(sid, 1), 0u);
  EXPECT_EQ(KORVA_IsError(sid), 1u);
  uint32_t word = 0;
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, &word), 0u);
  EXPECT_EQ(word, 13u);
}

TEST_F(FrameTest, LastCallErrorOfAnotherSessionIsReportedWhenTheBridgeHasNone) {
  const uint32_t unit_sid = ConnectRemote(unit_.port());
  const uint32_t local = ConnectLocal();
  EXPECT_EQ(KORVA_CardOpsCount(local, 1, nullptr), 0x2002u);  // slot never bound
  // The unit session holds no error, so the card library's last call counts.
  uint32_t word = 0;
  EXPECT_EQ(KORVA_GetLastErrorCode(unit_sid, &word), 0u);
  EXPECT_EQ(word, 0x2002u);
  EXPECT_EQ(KORVA_IsError(unit_sid), 1u);
  char text[80];
  EXPECT_EQ(KORVA_GetLastErrorMessage(unit_sid, text, sizeof text), 0x2002u);
  EXPECT_STREQ(text, "Desired function not loaded from 'libmorvex.so' library.");
}

TEST_F(FrameTest, LastErrorOfAnUnknownSessionIsTheBridgesAnswer) {
  const uint32_t sid = ConnectLocal();
  char text[80] = "keep";
  EXPECT_EQ(KORVA_GetLastErrorMessage(sid, text, 0), 0u);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(KORVA_GetLastErrorMessage(sid, text, sizeof text), 0u);
  EXPECT_STREQ(text, "");  // no error anywhere: the empty text
  EXPECT_EQ(KORVA_IsError(sid), 0u);

  uint32_t word = 0;
  EXPECT_EQ(KORVA_GetLastErrorCode(sid + 1, &word), 0u);
  EXPECT_EQ(word, 0x1002u);
  EXPECT_EQ(KORVA_IsError(sid + 1), 1u);
  EXPECT_EQ(KORVA_GetLastErrorCode(sid, nullptr), 0x2006u);
}

}  // namespace
}  // namespace korva_test
