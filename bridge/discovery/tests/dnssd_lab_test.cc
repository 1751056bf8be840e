// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DNS-SD discovery against a real avahi-daemon. Runs only under
// dnssd_lab.sh, which starts the daemon in private namespaces and announces
// the units listed there; elsewhere every test is skipped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bridge/core/clock.h"
#include "bridge/discovery/dnssd.h"
#include "bridge/tests/bridge_fixture.h"
#include "lab/descriptor_limit.h"
#include "lab/private_net.h"

namespace tavren::testing {
namespace {

constexpr uint32_t kTimeoutMs = 2500;
// How far past its time-out a discovery may return: the release of the
// connections still open at the deadline, on a busy machine.
constexpr int64_t kMarginMs = 500;

// Changes the lab through the control command of dnssd_lab.sh.
bool Lab(const std::string& arguments) {
  const char* control = std::getenv("TAVREN_DNSSD_LAB_CTL");
  return control != nullptr && std::system((std::string(control) + " " + arguments).c_str()) == 0;
}

class DnsSdLabTest : public BridgeTest {
 protected:
  void SetUp() override {
    const char* lab = std::getenv("TAVREN_DNSSD_LAB");
    if (lab == nullptr || std::string(lab) != "inside") GTEST_SKIP() << "not in the DNS-SD lab";
    // The variable alone proves nothing: a browse through the machine's own
    // daemon would be multicast on the real network.
    ASSERT_TRUE(lxi_lab::InNetworkNamespaceOfItsOwn())
        << "TAVREN_DNSSD_LAB is set, but this is the machine's own network namespace; not run";
    BridgeTest::SetUp();
  }

  // The records of the service list by instance name, and how many records
  // each name has.
  static std::map<std::string, LxiServiceInfo> ListByName(std::map<std::string, int>* seen) {
    std::map<std::string, LxiServiceInfo> records;
    const int32_t count = TAVREN_LxiServiceGetCount();
    for (int32_t i = 0; i < count; ++i) {
      LxiServiceInfo info{};
      EXPECT_EQ(TAVREN_LxiServiceGetInfo(i, &info), 0u);
      records[info.ServiceName] = info;
      ++(*seen)[info.ServiceName];
    }
    return records;
  }

  // Checks the units announced by "publish TYPE PREFIX COUNT SUBNET": each
  // listed once with every field of its announcement.
  static void ExpectPublished(const std::map<std::string, LxiServiceInfo>& records,
                              std::map<std::string, int>& seen, const std::string& type,
                              const std::string& prefix, int count, int subnet) {
    std::string host_prefix = prefix;
    for (char& c : host_prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 1; i <= count; ++i) {
      const std::string name = prefix + " " + std::to_string(i);
      ASSERT_EQ(seen[name], 1) << name;
      const LxiServiceInfo& info = records.at(name);
      EXPECT_EQ(info.ServiceType, type + ".") << name;
      EXPECT_STREQ(info.Domain, "local.") << name;
      EXPECT_EQ(info.FullName, prefix + "\\032" + std::to_string(i) + "." + type + ".local.")
          << name;
      EXPECT_EQ(std::string(info.HostTarget).rfind(host_prefix + std::to_string(i) + ".local", 0),
                0u)
          << info.HostTarget;
      EXPECT_EQ(info.HostAddress, "10.77." + std::to_string(subnet) + "." + std::to_string(i))
          << name;
      EXPECT_EQ(info.Port, 6000 + i) << name;
      EXPECT_EQ(info.TxtText, " unit=" + std::to_string(i)) << name;
    }
  }
};

TEST_F(DnsSdLabTest, AnnouncedInstancesAreListedResolved) {
  uint32_t count = 0;
  ASSERT_EQ(TAVREN_LxiServiceDiscovery(nullptr, kTimeoutMs, &count), 0u);
  EXPECT_EQ(GlobalLastError(), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(TAVREN_LxiServiceGetCount(), 3);

  std::map<std::string, int> seen;
  const auto records = ListByName(&seen);
  struct Expected {
    const char* name;
    const char* host;
    const char* address;
    int32_t port;
    // Avahi chooses the order of TXT strings on the wire; either is right.
    std::string txt[2];
  };
  const Expected expected[] = {
      {"Unit One",
       "unit1.local",
       "10.77.0.11",
       5025,
       {" txtvers=1 path=/a\\ b", " path=/a\\ b txtvers=1"}},
      {"Unit Two",
       "unit2.local",
       "10.77.0.12",
       5026,
       {" model=M9 bytes=\\xC3\\xA9\\x07", " bytes=\\xC3\\xA9\\x07 model=M9"}},
      // No TXT strings: Avahi sends one empty string, which renders empty.
      {"Unit Three", "unit3.local", "10.77.0.13", 80, {"", ""}},
  };
  for (const Expected& e : expected) {
    ASSERT_EQ(seen[e.name], 1) << e.name;
    const LxiServiceInfo& info = records.at(e.name);
    EXPECT_STREQ(info.ServiceType, "_lxi._tcp.") << e.name;
    EXPECT_STREQ(info.Domain, "local.") << e.name;
    EXPECT_EQ(std::string(info.FullName),
              std::string(e.name).replace(4, 1, "\\032") + "._lxi._tcp.local.")
        << e.name;
    EXPECT_EQ(std::string(info.HostTarget).rfind(e.host, 0), 0u) << info.HostTarget;
    EXPECT_STREQ(info.HostAddress, e.address) << e.name;
    EXPECT_EQ(info.Port, e.port) << e.name;
    EXPECT_TRUE(info.TxtText == e.txt[0] || info.TxtText == e.txt[1])
        << e.name << ": [" << info.TxtText << "]";
  }
}

TEST_F(DnsSdLabTest, UnitsAfterOnesThatNeverResolveAreStillListedResolved) {
  // Ghost (from the lab script) and two more have hosts without addresses;
  // ten good units are announced beside them.
  ASSERT_TRUE(Lab("publish _hislip._tcp Lost 2 2 noaddress"));
  ASSERT_TRUE(Lab("publish _hislip._tcp Good 10 3"));
  ASSERT_TRUE(Lab("wait _hislip._tcp 13"));
  uint32_t count = 0;
  const int64_t start = NowMs();
  ASSERT_EQ(TAVREN_DiscoveryServices("local", "_hislip._tcp", kTimeoutMs, &count), 0u);
  const int64_t elapsed = NowMs() - start;
  EXPECT_EQ(count, 13u);
  std::map<std::string, int> seen;
  const auto records = ListByName(&seen);
  for (const char* name : {"Ghost", "Lost 1", "Lost 2"}) {
    ASSERT_EQ(seen[name], 1) << name;
    const LxiServiceInfo& info = records.at(name);
    EXPECT_STREQ(info.ServiceType, "_hislip._tcp.") << name;
    EXPECT_STREQ(info.Domain, "local.") << name;
    EXPECT_STREQ(info.FullName, "") << name;
    EXPECT_STREQ(info.HostTarget, "") << name;
    EXPECT_STREQ(info.HostAddress, "") << name;
    EXPECT_STREQ(info.TxtText, "") << name;
    EXPECT_EQ(info.Port, 0) << name;
  }
  ExpectPublished(records, seen, "_hislip._tcp", "Good", 10, 3);
  // The resolves that never answer end with the call's own deadline.
  EXPECT_GE(elapsed, kTimeoutMs);
  EXPECT_LT(elapsed, kTimeoutMs + kMarginMs) << elapsed;
}

TEST_F(DnsSdLabTest, QuietNetworkReturnsAtItsTimeOut) {
  for (const uint32_t timeout_ms : {0u, 1000u}) {
    uint32_t count = 99;
    const int64_t start = NowMs();
    ASSERT_EQ(TAVREN_DiscoveryServices(nullptr, "_nobody._tcp", timeout_ms, &count), 0u);
    const int64_t elapsed = NowMs() - start;
    EXPECT_EQ(count, 0u);
    EXPECT_GE(elapsed, timeout_ms);
    EXPECT_LT(elapsed, timeout_ms + kMarginMs) << timeout_ms;
  }
}

TEST_F(DnsSdLabTest, SecondDiscoveryEmptiesTheListFirst) {
  uint32_t count = 0;
  ASSERT_EQ(TAVREN_LxiServiceDiscovery(nullptr, kTimeoutMs, &count), 0u);
  ASSERT_GT(count, 0u);
  ASSERT_EQ(TAVREN_DiscoveryServices(nullptr, "_nobody._tcp", 500, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(TAVREN_LxiServiceGetCount(), 0);
}

// A session opens by the .local name an announcement gives: the name is
// looked up (nss-mdns through the daemon), and the ping and the connect go to
// the address it gave, 10.77.0.11, where this test listens. The session
// keeps the name the caller passed.
TEST_F(DnsSdLabTest, SessionOpensByTheAnnouncedHostName) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("10.77.0.11");
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  uint32_t sid = 0;
  ASSERT_EQ(TAVREN_Connect(0, "unit1.local", ntohs(address.sin_port), 2000, &sid), 0u);
  SessionInfo info{};
  ASSERT_EQ(TAVREN_CheckSid(sid, &info), 0u);
  EXPECT_STREQ(info.Host, "unit1.local");
  EXPECT_EQ(info.Connected, 1u);
  EXPECT_EQ(TAVREN_Disconnect(sid), 0u);
  close(listener);
}

// A process out of descriptors is told so (0x1033), not that no daemon
// runs (0x1024) nor that nothing was found: when the browse itself cannot
// start, and when it starts but its resolves cannot (what was heard of is
// listed then, with its browse fields). The limits are the test's own: from
// no descriptor free upwards, until the browse starts. Once descriptors are
// free, discoveries work again.
TEST_F(DnsSdLabTest, OutOfDescriptorsIsToldAsSuch) {
  if (lxi_lab::kSanitized) GTEST_SKIP() << lxi_lab::kSanitizedSkip;
  bool browse_failed = false;
  bool resolves_failed = false;
  for (int free = 0; free <= 32 && !resolves_failed; ++free) {
    SCOPED_TRACE("with " + std::to_string(free) + " descriptors free");
    rlimit before{};
    ASSERT_TRUE(lxi_lab::LeaveFreeDescriptors(free, &before));
    uint32_t count = 77;
    const uint32_t result = TAVREN_LxiServiceDiscovery(nullptr, 1000, &count);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_EQ(result, TAVREN_OUT_OF_DESCRIPTORS) << "the first limit at which the browse started "
                                                    "and its resolves did not was not found";
    if (count == 0) {
      browse_failed = true;
      continue;
    }
    // The browse started: its three answers are listed, unresolved.
    EXPECT_EQ(count, 3u);
    for (int32_t i = 0; i < TAVREN_LxiServiceGetCount(); ++i) {
      LxiServiceInfo info{};
      ASSERT_EQ(TAVREN_LxiServiceGetInfo(i, &info), 0u);
      EXPECT_STREQ(info.ServiceType, "_lxi._tcp.");
    }
    resolves_failed = true;
  }
  EXPECT_TRUE(browse_failed);
  EXPECT_TRUE(resolves_failed);
  uint32_t count = 0;
  EXPECT_EQ(TAVREN_LxiServiceDiscovery(nullptr, kTimeoutMs, &count), 0u);
  EXPECT_EQ(count, 3u);
}

// Runs last: the restart ends the lab script's announcements.
TEST_F(DnsSdLabTest, ManyUnitsOnAFreshlyStartedDaemonAreAllResolved) {
  constexpr int kUnits = 50;
  constexpr uint32_t kColdTimeoutMs = 5000;
  // The units are announced by the second daemon of the lab; the lab's own
  // daemon then starts afresh, so it has nothing of them cached.
  ASSERT_TRUE(Lab("remote _scpi-raw._tcp Bulk 50 1"));
  ASSERT_TRUE(Lab("wait _scpi-raw._tcp 50"));
  ASSERT_TRUE(Lab("restart"));
  uint32_t count = 0;
  const int64_t start = NowMs();
  ASSERT_EQ(TAVREN_DiscoveryServices(nullptr, "_scpi-raw._tcp", kColdTimeoutMs, &count), 0u);
  const int64_t elapsed = NowMs() - start;
  EXPECT_EQ(count, static_cast<uint32_t>(kUnits));
  std::map<std::string, int> seen;
  const auto records = ListByName(&seen);
  ExpectPublished(records, seen, "_scpi-raw._tcp", "Bulk", kUnits, 1);
  EXPECT_LT(elapsed, kColdTimeoutMs + kMarginMs) << elapsed;
}

}  // namespace
}  // namespace tavren::testing
