// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The reachability check.
#include "bridge/core/ping.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bridge/core/clock.h"
#include "bridge/core/messages.h"
#include "bridge/tests/bridge_fixture.h"
#include "lab/descriptor_limit.h"
#include "lab/run_in_private_network.h"

namespace tavren::testing {

using lxi_lab::kNoPrivateNetwork;
using lxi_lab::RunInPrivateNetwork;
namespace {

using PingTest = BridgeTest;

// A bridge with one address of ours, 10.77.0.1/24, and no default route:
// nobody else is on it, and nothing beyond the /24 has a route.
lxi_lab::Bridge LoneBridge() {
  lxi_lab::Bridge bridge;
  bridge.client_address = "10.77.0.1";
  bridge.prefix = 24;
  bridge.default_route = false;
  return bridge;
}

TEST_F(PingTest, LoopbackAnswersWellBeforeTheTimeout) {
  const int64_t start = NowMs();
  EXPECT_EQ(TAVREN_Ping("127.0.0.1", 2000), 1);
  EXPECT_LT(NowMs() - start, 1000);
  EXPECT_EQ(GlobalLastError(), 0u);
}

TEST_F(PingTest, HostTextsThatAreNotDottedAddressesGiveNo) {
  for (const char* host : {"localhost", "", "127.0.0", "1.2.3.4.5", "x"}) {
    EXPECT_EQ(TAVREN_Ping(host, 100), 0) << host;
  }
  EXPECT_EQ(TAVREN_Ping(nullptr, 100), 0);
}

TEST_F(PingTest, AddressWithNoHostBehindItTimesOut) {
  const int result = RunInPrivateNetwork(LoneBridge(), [] {
    const int64_t start = NowMs();
    const bool answered = Ping("10.77.0.2", 300) == PingResult::kAnswered;
    const int64_t elapsed = NowMs() - start;
    // About the time-out: not at once, and not much longer.
    return !answered && elapsed >= 290 && elapsed < 3000 ? 0 : 1;
  });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, 0);
}

TEST_F(PingTest, UnroutableAddressGivesNoAtOnce) {
  const int result = RunInPrivateNetwork(std::nullopt, [] {
    const int64_t start = NowMs();
    const bool answered = Ping("10.77.0.2", 5000) == PingResult::kAnswered;
    return !answered && NowMs() - start < 2500 ? 0 : 1;
  });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, 0);
}

// A process the system lets open no ICMP socket (no privilege, and a new
// namespace's ping group range holds no group) still reaches loopback
// addresses, as a simulated unit there is reached without root.
TEST_F(PingTest, LoopbackAnswersAProcessThatMayOpenNoIcmpSocket) {
  const int result = RunInPrivateNetwork(LoneBridge(), [] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
      const int fd = socket(AF_INET, type, IPPROTO_ICMP);
      if (fd >= 0) {
        close(fd);
        return 78;  // this system lets it ping after all
      }
    }
    return Ping("127.0.0.1", 1000) == PingResult::kAnswered &&
                   Ping("127.0.1.9", 1000) == PingResult::kAnswered
               ? 0
               : 1;
  });
  if (result == kNoPrivateNetwork || result == 77) GTEST_SKIP() << "no unprivileged user here";
  if (result == 78) GTEST_SKIP() << "an unprivileged process may ping here";
  EXPECT_EQ(result, 0);
}

TEST_F(PingTest, OwnBridgeAddressAnswers) {
  const int result = RunInPrivateNetwork(
      LoneBridge(), [] { return Ping("10.77.0.1", 1000) == PingResult::kAnswered ? 0 : 1; });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, 0);
}

// Every other echo request, or every other reply, is dropped (the first
// one first): the check's next request is answered, a quarter of the
// time-out later, and well within it.
TEST_F(PingTest, OneLostPacketIsMadeUpWithinTheTimeOut) {
  for (const char* lost : {"echo-request", "echo-reply"}) {
    SCOPED_TRACE(lost);
    const int result = RunInPrivateNetwork(LoneBridge(), [lost] {
      const std::string drop =
          "nft add table inet loss && nft add chain inet loss in '{ type filter hook input "
          "priority 0; }' && nft add rule inet loss in icmp type " +
          std::string(lost) + " numgen inc mod 2 0 drop";
      if (std::system(drop.c_str()) != 0) return 3;
      const int64_t start = NowMs();
      const PingResult answer = Ping("10.77.0.1", 1000);
      const int64_t elapsed = NowMs() - start;
      if (answer != PingResult::kAnswered) return 1;
      return elapsed >= 240 && elapsed < 900 ? 0 : 2;
    });
    if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
    if (result == 3) GTEST_SKIP() << "no nftables here";
    EXPECT_EQ(result, 0) << "1: unanswered; 2: answered outside the time of the second request";
  }
}

// No descriptor for the check's socket: nothing is asked, and the answer
// says so rather than blaming the host.
TEST_F(PingTest, OutOfDescriptorsIsToldApart) {
  if (lxi_lab::kSanitized) GTEST_SKIP() << lxi_lab::kSanitizedSkip;
  const int result = RunInPrivateNetwork(std::nullopt, [] {
    rlimit before{};
    if (!lxi_lab::LeaveFreeDescriptors(0, &before)) return 3;
    const PingResult direct = Ping("127.0.0.1", 300);
    const uint8_t answered = TAVREN_Ping("127.0.0.1", 300);
    const uint32_t last = GlobalLastError();
    return direct == PingResult::kNoSocket && answered == 0 && last == kOutOfDescriptors ? 0 : 1;
  });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  ASSERT_NE(result, 3) << "cannot lower the descriptor limit";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tavren::testing
