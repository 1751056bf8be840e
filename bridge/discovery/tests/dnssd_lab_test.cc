// DNS-SD discovery against a real avahi-daemon. Runs only under
// dnssd_lab.sh, which starts the daemon in private namespaces and announces
// the units listed there; elsewhere every test is skipped.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bridge_fixture.h"
#include "core/clock.h"
#include "discovery/dnssd.h"

namespace tavren::testing {
namespace {

constexpr uint32_t kTimeoutMs = 2500;

class DnsSdLabTest : public BridgeTest {
 protected:
  void SetUp() override {
    const char* lab = std::getenv("TAVREN_DNSSD_LAB");
    if (lab == nullptr || std::string(lab) != "inside") GTEST_SKIP() << "not in the DNS-SD lab";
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

TEST_F(DnsSdLabTest, InstanceThatNeverResolvesKeepsItsBrowseFieldsOnly) {
  uint32_t count = 0;
  const int64_t start = NowMs();
  ASSERT_EQ(TAVREN_DiscoveryServices("local", "_hislip._tcp", kTimeoutMs, &count), 0u);
  const int64_t elapsed = NowMs() - start;
  ASSERT_EQ(count, 1u);
  LxiServiceInfo info{};
  ASSERT_EQ(TAVREN_LxiServiceGetInfo(0, &info), 0u);
  EXPECT_STREQ(info.ServiceName, "Ghost");
  EXPECT_STREQ(info.ServiceType, "_hislip._tcp.");
  EXPECT_STREQ(info.Domain, "local.");
  EXPECT_STREQ(info.FullName, "");
  EXPECT_STREQ(info.HostTarget, "");
  EXPECT_STREQ(info.HostAddress, "");
  EXPECT_STREQ(info.TxtText, "");
  EXPECT_EQ(info.Port, 0);
  // Its resolve was given up after a bounded wait, not left hanging.
  EXPECT_LT(elapsed, 4 * static_cast<int64_t>(kTimeoutMs)) << elapsed;
}

TEST_F(DnsSdLabTest, SecondDiscoveryEmptiesTheListFirst) {
  uint32_t count = 0;
  ASSERT_EQ(TAVREN_LxiServiceDiscovery(nullptr, kTimeoutMs, &count), 0u);
  ASSERT_GT(count, 0u);
  ASSERT_EQ(TAVREN_DiscoveryServices(nullptr, "_nobody._tcp", 500, &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(TAVREN_LxiServiceGetCount(), 0);
}

}  // namespace
}  // namespace tavren::testing
