// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Device services against a unit server: the five calls, the session
// checks, and the unit's device lock seen from two clients.
#include "bridge/core/device_services.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/tests/bridge_fixture.h"
#include "bridge/tests/device_unit.h"
#include "sim/unit/unit_server.h"

namespace tavren::testing {
namespace {

uint32_t SessionError(uint32_t sid) {
  uint32_t code = 0xDEAD;
  EXPECT_EQ(TAVREN_GetLastErrorCode(sid, &code), 0u);
  return code;
}

class DeviceServiceTest : public BridgeTest {
 protected:
  uint32_t Connect(const char* host = "127.0.0.1") {
    uint32_t sid = 0;
    EXPECT_EQ(TAVREN_Connect(0, host, unit_.port(), 2000, &sid), 0u);
    return sid;
  }

  DeviceUnit unit_;
};

// The five calls, each with a uniform face: its return value as a 64-bit
// number, so that -1 and codes sit in one table.
struct Call {
  const char* name;
  std::function<int64_t(uint32_t sid)> run;
  bool returns_value;  // -1 on failure rather than a code
};

char g_info[64];

const Call kCalls[] = {
    {"SbVersion", [](uint32_t sid) { return int64_t{TAVREN_SbVersion(sid)}; }, true},
    {"SbInfo", [](uint32_t sid) { return int64_t{TAVREN_SbInfo(sid, g_info, sizeof g_info)}; },
     false},
    {"GetCountCardType",
     [](uint32_t sid) { return int64_t{TAVREN_GetCountCardType(sid, DeviceUnit::kKnownCardType)}; },
     true},
    {"DeviceLock", [](uint32_t sid) { return int64_t{TAVREN_DeviceLock(sid, 0)}; }, false},
    {"DeviceUnlock", [](uint32_t sid) { return int64_t{TAVREN_DeviceUnlock(sid)}; }, false},
};

int64_t Failure(const Call& call, uint32_t code) {
  return call.returns_value ? int64_t{-1} : int64_t{code};
}

TEST_F(DeviceServiceTest, EachCallCarriesItsRequestAndReply) {
  const uint32_t sid = Connect();
  struct Case {
    const char* name;
    std::function<int64_t()> run;
    int64_t expected;
    Bytes request;
  };
  const Case cases[] = {
      {"SbVersion", [&] { return int64_t{TAVREN_SbVersion(sid)}; }, DeviceUnit::kVersion,
       Concat({Le32(0xF0000), Le32(0)})},
      {"SbInfo", [&] { return int64_t{TAVREN_SbInfo(sid, g_info, sizeof g_info)}; }, 0,
       Concat({Le32(0xF0002), Le32(4), Le32(sizeof g_info)})},
      {"GetCountCardType", [&] { return int64_t{TAVREN_GetCountCardType(sid, 5)}; },
       DeviceUnit::kCardsOfKnownType, Concat({Le32(0xF0003), Le32(4), Le32(5)})},
      {"DeviceLock", [&] { return int64_t{TAVREN_DeviceLock(sid, 0x1234)}; }, 0,
       Concat({Le32(0xF0004), Le32(4), Le32(0x1234)})},
      {"DeviceUnlock", [&] { return int64_t{TAVREN_DeviceUnlock(sid)}; }, 0,
       Concat({Le32(0xF0005), Le32(0)})},
  };
  for (const Case& c : cases) {
    SetGlobalLastError(0x100D);
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_EQ(GlobalLastError(), 0u) << c.name;
    ASSERT_FALSE(unit_.requests().empty());
    EXPECT_EQ(unit_.requests().back(), c.request) << c.name;
    EXPECT_EQ(SessionError(sid), 0u) << c.name;
  }
  EXPECT_STREQ(g_info, DeviceUnit::kInfo);
}

TEST_F(DeviceServiceTest, InfoTextNeverPassesTheCallersBuffer) {
  const uint32_t sid = Connect();
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(TAVREN_SbInfo(sid, buffer, 6), 0u);
  EXPECT_STREQ(buffer, "Simul");
  EXPECT_EQ(std::string(buffer + 6, 10), std::string(10, '#'));

  // A size of 0 or less, or no buffer, sends nothing.
  const size_t sent = unit_.requests().size();
  EXPECT_EQ(TAVREN_SbInfo(sid, buffer, 0), 0x1013u);
  EXPECT_EQ(TAVREN_SbInfo(sid, buffer, -4), 0x1013u);
  EXPECT_EQ(TAVREN_SbInfo(sid, nullptr, 16), 0x1013u);
  EXPECT_EQ(unit_.requests().size(), sent);
  EXPECT_EQ(GlobalLastError(), 0u);
  EXPECT_EQ(SessionError(sid), 0u);
}

TEST_F(DeviceServiceTest, UnknownCardTypeGivesMinusOneAndTheServerCode) {
  const uint32_t sid = Connect();
  EXPECT_EQ(TAVREN_GetCountCardType(sid, 99), -1);
  EXPECT_EQ(SessionError(sid), 0x101Eu);
  EXPECT_EQ(GlobalLastError(), 0u);
}

TEST_F(DeviceServiceTest, LocalSessionIsRefusedAndRecorded) {
  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "PXI", 0, 0, &sid), 0u);
  for (const Call& call : kCalls) {
    TAVREN_SetSessionErrorCode(0, 0);
    EXPECT_EQ(call.run(sid), Failure(call, 0x1011)) << call.name;
    EXPECT_EQ(GlobalLastError(), 0u) << call.name;
    EXPECT_EQ(SessionError(sid), 0x1011u) << call.name;
  }
  EXPECT_TRUE(unit_.requests().empty());
}

TEST_F(DeviceServiceTest, SessionThatIsNotConnectedIsRefusedAndRecorded) {
  const uint32_t sid = Connect();
  // The library never clears the flag of a live session itself; the test
  // does, to reach the check.
  {
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    Bridge()->sessions.Get(0)->connected = false;
  }
  for (const Call& call : kCalls) {
    TAVREN_SetSessionErrorCode(0, 0);
    EXPECT_EQ(call.run(sid), Failure(call, 0x1012)) << call.name;
    EXPECT_EQ(SessionError(sid), 0x1012u) << call.name;
  }
  EXPECT_TRUE(unit_.requests().empty());
}

TEST_F(DeviceServiceTest, SidOfNoSessionRecordsNothing) {
  const uint32_t sid = Connect();
  const uint32_t other = (sid + 1) % 32768;
  for (const Call& call : kCalls) {
    EXPECT_EQ(call.run(other), Failure(call, 0x1002)) << call.name;
    EXPECT_EQ(GlobalLastError(), 0u) << call.name;
    {
      GateHold lock(Bridge()->gate);
      MutexHold table(Bridge()->table);
      EXPECT_EQ(Bridge()->library_error, 0x1002u) << call.name;
      EXPECT_EQ(Bridge()->sessions.Get(0)->error_code, 0u) << call.name;
    }
  }
  EXPECT_TRUE(unit_.requests().empty());
}

// The device lock as a unit keeps it: against the simulator's own, which
// holds one lock per unit across all its connections and turns away the
// card calls (and the unlock) of every other connection.
class DeviceLockTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    sim::HostConfig config;
    config.units = {sim::EphemeralUnit("127.0.0.1")};
    config.udp_port = 0;
    host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    host_->Start();
  }
  void TearDown() override {
    for (const uint32_t sid : sids_) TAVREN_Disconnect(sid);
    host_->Stop();
    BridgeTest::TearDown();
  }
  uint32_t Connect() {
    const sim::UnitEndpoints& unit = host_->endpoints().front();
    uint32_t sid = 0;
    EXPECT_EQ(TAVREN_Connect(0, unit.address.c_str(), unit.session_port, 2000, &sid), 0u);
    sids_.push_back(sid);
    return sid;
  }

  // One card call (open cards: no arguments, one value back) on a session.
  static uint32_t OpenCards(uint32_t sid, uint32_t* count) {
    SessionInfo info{};
    TAVREN_Lock();
    uint32_t code = TAVREN_CheckSid(sid, &info);
    if (code == 0) code = TAVREN_Send(info.Handle, 0x10010, "");
    if (code == 0) code = TAVREN_Recv(info.Handle, nullptr, "u", count);
    TAVREN_Unlock();
    return code;
  }

  std::unique_ptr<sim::UnitHost> host_;
  std::vector<uint32_t> sids_;
};

TEST_F(DeviceLockTest, LockByOneClientLocksOthersOutUntilUnlocked) {
  const uint32_t a = Connect();
  const uint32_t b = Connect();
  uint32_t cards = 0;
  ASSERT_EQ(OpenCards(b, &cards), 0u);
  ASSERT_EQ(TAVREN_DeviceLock(a, 0), 0u);

  // The other client's card calls, and its unlock, meet the lock.
  TAVREN_SetSessionErrorCode(0, 0);
  EXPECT_EQ(OpenCards(b, &cards), 0x1023u);
  EXPECT_EQ(SessionError(b), 0x1023u);
  EXPECT_EQ(TAVREN_DeviceUnlock(b), 0x1023u);
  EXPECT_EQ(SessionError(b), 0x1023u);
  EXPECT_EQ(GlobalLastError(), 0u);
  // The holder itself goes on as usual.
  EXPECT_EQ(OpenCards(a, &cards), 0u);

  ASSERT_EQ(TAVREN_DeviceUnlock(a), 0u);
  EXPECT_EQ(OpenCards(b, &cards), 0u);
}

TEST_F(DeviceLockTest, LockRequestWhoseWaitExpiresTimesOut) {
  const uint32_t a = Connect();
  const uint32_t b = Connect();
  ASSERT_EQ(TAVREN_DeviceLock(a, 0), 0u);
  EXPECT_EQ(TAVREN_DeviceLock(b, 200), 0x1022u);
  EXPECT_EQ(SessionError(b), 0x1022u);
  EXPECT_EQ(GlobalLastError(), 0u);
  // Once the holder lets go, the same request succeeds.
  ASSERT_EQ(TAVREN_DeviceUnlock(a), 0u);
  EXPECT_EQ(TAVREN_DeviceLock(b, 200), 0u);
}

TEST_F(DeviceLockTest, HoldersDisconnectReleasesTheLock) {
  const uint32_t a = Connect();
  const uint32_t b = Connect();
  ASSERT_EQ(TAVREN_DeviceLock(a, 0), 0u);
  ASSERT_EQ(TAVREN_Disconnect(a), 0u);
  std::erase(sids_, a);
  EXPECT_EQ(TAVREN_DeviceLock(b, 1000), 0u);
}

}  // namespace
}  // namespace tavren::testing
