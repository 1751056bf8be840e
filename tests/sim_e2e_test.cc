// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Tavren, loaded as the shared library a program would load, talking to
// simulated units on loopback addresses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tavren.h>

#include <cstring>
#include <memory>
#include <string>

#include "lab/descriptor_limit.h"
#include "sim/unit/unit_server.h"

namespace {

constexpr uint32_t kOpenSpecifiedCard = 0x10011, kCardId = 0x10000, kCardLoc = 0x10001,
                   kOpBit = 0x1000E, kViewBit = 0x1001C;

sim::UnitConfig Unit(const std::string& address) { return sim::EphemeralUnit(address); }

class BridgeOnSimulator : public ::testing::Test {
 protected:
  void Start(sim::UnitConfig unit) {
    sim::HostConfig config;
    config.units = {std::move(unit)};
    config.udp_port = 0;
    host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    host_->Start();
  }
  void TearDown() override {
    for (uint32_t sid : sids_) TAVREN_Disconnect(sid);
  }
  const sim::UnitEndpoints& unit() const { return host_->endpoints().front(); }
  uint32_t Connect() {
    uint32_t sid = 0;
    EXPECT_EQ(TAVREN_Connect(0, unit().address.c_str(), unit().session_port, 2000, &sid), 0u);
    sids_.push_back(sid);
    return sid;
  }
  int32_t Handle(uint32_t sid) {
    SessionInfo info{};
    EXPECT_EQ(TAVREN_CheckSid(sid, &info), 0u);
    return static_cast<int32_t>(info.Handle);
  }

  std::unique_ptr<sim::UnitHost> host_;
  std::vector<uint32_t> sids_;
};

TEST_F(BridgeOnSimulator, PingsConnectsAndCarriesCardCalls) {
  Start(Unit("127.0.0.1"));
  EXPECT_EQ(TAVREN_Ping(unit().address.c_str(), 1000), 1);
  uint32_t sid = Connect();
  TAVREN_Lock();
  int32_t handle = Handle(sid);
  uint32_t card = 0;
  EXPECT_EQ(TAVREN_Send(handle, kOpenSpecifiedCard, "uu", 1u, 5u), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "u", &card), 0u);
  EXPECT_EQ(card, 1u);
  char id[100] = {};
  EXPECT_EQ(TAVREN_Send(handle, kCardId, "uu", card, 100u), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "ac", 100, id), 0u);
  EXPECT_STREQ(id, "40-110-021,SIM1001,1.00");
  int32_t state = -1;
  EXPECT_EQ(TAVREN_Send(handle, kOpBit, "uuub", card, 1u, 7u, 1), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, nullptr), 0u);
  EXPECT_EQ(TAVREN_Send(handle, kViewBit, "uuu", card, 1u, 7u), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "b", &state), 0u);
  EXPECT_EQ(state, 1);
  // A driver code from the unit reaches the caller unchanged.
  EXPECT_EQ(TAVREN_Send(handle, kOpBit, "uuub", card, 1u, 99u, 1), 0u);
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, nullptr), 5u);
  TAVREN_Unlock();
}

TEST_F(BridgeOnSimulator, DeviceServicesAndTheLock) {
  Start(Unit("127.0.0.2"));
  uint32_t first = Connect(), second = Connect();
  EXPECT_EQ(TAVREN_SbVersion(first), 100);
  char info[8] = {};
  EXPECT_EQ(TAVREN_SbInfo(first, info, sizeof info), 0u);
  EXPECT_STREQ(info, "Simulat");
  EXPECT_EQ(TAVREN_GetCountCardType(first, 60), 1);
  EXPECT_EQ(TAVREN_GetCountCardType(first, 99), -1);
  uint32_t code = 0;
  TAVREN_GetLastErrorCode(first, &code);
  EXPECT_EQ(code, TAVREN_SERVER_NO_SUCH_CARD_TYPE);
  EXPECT_EQ(TAVREN_DeviceLock(first, 0), 0u);
  EXPECT_EQ(TAVREN_DeviceLock(second, 50), TAVREN_SERVER_WAIT_TIMEOUT);
  EXPECT_EQ(TAVREN_DeviceUnlock(second), TAVREN_SERVER_DEVICE_LOCKED);
  EXPECT_EQ(TAVREN_DeviceUnlock(first), 0u);
  EXPECT_EQ(TAVREN_DeviceLock(second, 0), 0u);
}

TEST_F(BridgeOnSimulator, DirectEchoReadsTheUnitsIdentity) {
  sim::UnitConfig config = Unit("127.0.0.3");
  config.identity.text = "<M60>,<SN9>,<bench>,a,b,c,<Rack 9>";
  Start(config);
  AvailableLXIEntry entry{};
  ASSERT_EQ(TAVREN_EchoDirect(unit().address.c_str(), unit().echo_port, 2000, &entry), 0u);
  EXPECT_EQ(entry.Value0, unit().session_port);
  EXPECT_STREQ(entry.Identity, "<M60>,<SN9>,<bench>,a,b,c,<Rack 9>");
  EXPECT_STREQ(entry.IpAddress, "127.0.0.3");
}

// A program out of descriptors: each call that needs a socket says so (not
// that the unit is unavailable), the sessions it has go on working, and the
// calls succeed again once descriptors are free.
TEST_F(BridgeOnSimulator, OutOfDescriptorsIsToldAndPassesWhenDescriptorsComeBack) {
  if (lxi_lab::kSanitized) GTEST_SKIP() << lxi_lab::kSanitizedSkip;
  Start(Unit("127.0.0.4"));
  const uint32_t kept = Connect();
  // Served, so the unit (in this process, under the same limit) holds its
  // end of the connection before the descriptors run out.
  ASSERT_EQ(TAVREN_SbVersion(kept), 100);
  const std::string echo_range = unit().address + "/32";
  rlimit before{};
  ASSERT_TRUE(lxi_lab::LeaveFreeDescriptors(0, &before));
  uint32_t sid = 0, count = 0, last = 0;
  AvailableLXIEntry entry{};
  const uint32_t connect =
      TAVREN_Connect(0, unit().address.c_str(), unit().session_port, 1000, &sid);
  const uint32_t direct = TAVREN_EchoDirect(unit().address.c_str(), unit().echo_port, 1000, &entry);
  const uint32_t sweep = TAVREN_EchoSweep(echo_range.c_str(), unit().echo_port, 500, 0, 0, &count);
  const uint8_t answered = TAVREN_Ping(unit().address.c_str(), 500);
  TAVREN_GetLastErrorCode(0, &last);
  const int32_t version = TAVREN_SbVersion(kept);
  // With one descriptor free, the direct echo holds it for its connection
  // and has none for its ping.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(lxi_lab::LeaveFreeDescriptors(1, &before));
  const uint32_t direct_one =
      TAVREN_EchoDirect(unit().address.c_str(), unit().echo_port, 1000, &entry);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

  EXPECT_EQ(connect, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(direct, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(direct_one, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(sweep, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(last, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(version, 100);
  char text[128] = {};
  TAVREN_ErrorCodeToMessage(TAVREN_OUT_OF_DESCRIPTORS, text, sizeof text);
  EXPECT_STREQ(text, "Client: Out of descriptors: this process can't open another socket.");

  const uint32_t fresh = Connect();  // expects the connect to succeed
  EXPECT_EQ(TAVREN_SbVersion(fresh), 100);
  EXPECT_EQ(TAVREN_EchoDirect(unit().address.c_str(), unit().echo_port, 1000, &entry), 0u);
  EXPECT_EQ(TAVREN_EchoSweep(echo_range.c_str(), unit().echo_port, 500, 0, 0, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(TAVREN_SbVersion(kept), 100);
}

// A host name looked up without a descriptor to spare is a look-up this
// process could not make, not a host that is unavailable (0x1003) nor a
// name that does not resolve: connect, the direct echo and the echo probe
// by name say so, and work by that name once descriptors are free.
TEST_F(BridgeOnSimulator, AHostNameLookedUpOutOfDescriptorsIsToldSo) {
  if (lxi_lab::kSanitized) GTEST_SKIP() << lxi_lab::kSanitizedSkip;
  Start(Unit("127.0.0.1"));
  uint32_t sid = 0;
  AvailableLXIEntry entry{};
  EchoProbeResult probe{};
  rlimit before{};
  ASSERT_TRUE(lxi_lab::LeaveFreeDescriptors(0, &before));
  const uint32_t connect = TAVREN_Connect(0, "localhost", unit().session_port, 1000, &sid);
  const uint32_t probed = TAVREN_EchoProbe("localhost", unit().echo_port, 1000, &probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  // The direct echo opens its connection's socket first: the look-up after
  // it has none left.
  ASSERT_TRUE(lxi_lab::LeaveFreeDescriptors(1, &before));
  const uint32_t direct = TAVREN_EchoDirect("localhost", unit().echo_port, 1000, &entry);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

  EXPECT_EQ(connect, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(probed, 0u);
  EXPECT_EQ(probe.Outcome, TAVREN_PROBE_NO_SOCKET);
  EXPECT_EQ(direct, TAVREN_OUT_OF_DESCRIPTORS);

  ASSERT_EQ(TAVREN_Connect(0, "localhost", unit().session_port, 1000, &sid), 0u);
  sids_.push_back(sid);
  EXPECT_EQ(TAVREN_SbVersion(sid), 100);
  EXPECT_EQ(TAVREN_EchoDirect("localhost", unit().echo_port, 1000, &entry), 0u);
  EXPECT_EQ(TAVREN_EchoProbe("localhost", unit().echo_port, 1000, &probe), 0u);
  EXPECT_EQ(probe.Outcome, TAVREN_PROBE_GOOD);
}

// How the client sees a unit's faulty replies. Replies are framed by their
// header, so a reply split over two writes is one good reply; one whose
// length field promises bytes that never come, or that comes after the
// receive time-out, fails the receive; a unit that closes instead of
// answering says so.
TEST_F(BridgeOnSimulator, ReplyFaultsBecomeClientCodes) {
  struct Case {
    const char* name;
    void (*set)(sim::Faults&);
    uint32_t code;
  };
  const Case cases[] = {
      {"closed", [](sim::Faults& f) { f.close_instead_of_reply = true; }, TAVREN_CONNECTION_CLOSED},
      {"split",
       [](sim::Faults& f) {
         f.split_at = 5;
         f.split_pause_ms = 50;
       },
       0},
      {"oversized length", [](sim::Faults& f) { f.length = sim::Faults::Length::kOversized; },
       TAVREN_RECEIVE_FAILED},
      {"late", [](sim::Faults& f) { f.reply_delay_ms = 600; }, TAVREN_RECEIVE_FAILED},
      {"none", [](sim::Faults&) {}, 0},
  };
  for (const Case& c : cases) {
    sim::UnitConfig config = Unit("127.0.0.4");
    c.set(config.faults);
    Start(config);
    uint32_t sid = Connect();
    TAVREN_Lock();
    EXPECT_EQ(TAVREN_SetOption(Handle(sid), 0, 300), 1u);  // receive time-out
    TAVREN_Unlock();
    EXPECT_EQ(TAVREN_SbVersion(sid), c.code == 0 ? 100 : -1) << c.name;
    uint32_t code = 0;
    TAVREN_GetLastErrorCode(sid, &code);
    EXPECT_EQ(code, c.code) << c.name;
    TAVREN_Disconnect(sid);
    sids_.clear();
    host_.reset();
  }
}

// Two replies glued into one write are two messages on the stream: the
// first call takes its own, and the copy waits for the next receive.
TEST_F(BridgeOnSimulator, GluedReplyStaysForTheNextReceive) {
  sim::UnitConfig config = Unit("127.0.0.5");
  config.faults.glue = sim::Faults::Glue::kDuplicate;
  Start(config);
  uint32_t sid = Connect();
  EXPECT_EQ(TAVREN_SbVersion(sid), 100);
  TAVREN_Lock();
  const int32_t handle = Handle(sid);
  uint32_t version = 0;
  // No request: the duplicate of the first reply is already waiting.
  EXPECT_EQ(TAVREN_Recv(handle, nullptr, "u", &version), 0u);
  TAVREN_Unlock();
  EXPECT_EQ(version, 100u);
}

// A unit whose replies come after the session's time-out: the call that
// gave up owes its reply, and later calls discard it when it comes. With
// the time-out still too short every later call fails; once it is long
// enough, each call gets its own reply again.
TEST_F(BridgeOnSimulator, LateRepliesNeverAnswerLaterCalls) {
  struct Case {
    const char* name;
    void (*set)(sim::Faults&);
  };
  const Case cases[] = {
      {"late reply", [](sim::Faults& f) { f.reply_delay_ms = 700; }},
      {"partial header, then the rest late",
       [](sim::Faults& f) {
         f.split_at = 3;
         f.split_pause_ms = 700;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::UnitConfig config = Unit("127.0.0.6");
    config.faults.clean_requests = 1;
    c.set(config.faults);
    Start(config);
    const uint32_t sid = Connect();
    TAVREN_Lock();
    const int32_t handle = Handle(sid);
    ASSERT_EQ(TAVREN_SetOption(handle, 0, 500), 1u);
    uint32_t card = 0;
    ASSERT_EQ(TAVREN_Send(handle, kOpenSpecifiedCard, "uu", 1u, 5u), 0u);
    ASSERT_EQ(TAVREN_Recv(handle, nullptr, "u", &card), 0u);  // the clean request
    char id[100] = "none";
    ASSERT_EQ(TAVREN_Send(handle, kCardId, "uu", card, 100u), 0u);
    EXPECT_EQ(TAVREN_Recv(handle, nullptr, "ac", 100, id), TAVREN_RECEIVE_FAILED);
    uint32_t bus = 0, slot = 0;
    ASSERT_EQ(TAVREN_Send(handle, kCardLoc, "u", card), 0u);
    EXPECT_EQ(TAVREN_Recv(handle, nullptr, "uu", &bus, &slot), TAVREN_RECEIVE_FAILED);
    EXPECT_EQ(bus, 0u);
    EXPECT_EQ(slot, 0u);

    ASSERT_EQ(TAVREN_SetOption(handle, 0, 2500), 1u);
    ASSERT_EQ(TAVREN_Send(handle, kCardLoc, "u", card), 0u);
    EXPECT_EQ(TAVREN_Recv(handle, nullptr, "uu", &bus, &slot), 0u);
    EXPECT_EQ(bus, 1u);
    EXPECT_EQ(slot, 5u);
    ASSERT_EQ(TAVREN_Send(handle, kCardId, "uu", card, 100u), 0u);
    EXPECT_EQ(TAVREN_Recv(handle, nullptr, "ac", 100, id), 0u);
    EXPECT_STREQ(id, "40-110-021,SIM1001,1.00");
    TAVREN_Unlock();
    TAVREN_Disconnect(sid);
    sids_.clear();
    host_.reset();
  }
}

}  // namespace
