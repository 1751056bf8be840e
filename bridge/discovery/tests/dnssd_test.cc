// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DNS-SD discovery without a daemon, and the service list readers.
//
// The daemon behind the dns_sd client library is reached over the D-Bus
// system bus; pointing the bus address at a socket that does not exist
// makes sure no daemon of this machine is ever asked.
#include "bridge/discovery/dnssd.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/core/clock.h"
#include "bridge/tests/bridge_fixture.h"

namespace tavren::testing {
namespace {

// Exercises the discovery calls where no daemon can answer, and the list readers on records put
// straight into the bridge's service list. Record builds a filled entry and Push stores a copy of
// it under the bridge's locks, so the readers need no successful discovery. The tests compare
// return codes, the caller's output buffers and the stored last error, which a later call may
// change, so the order of the checks matters.
class DnsSdTest : public BridgeTest {
 protected:
  static void SetUpTestSuite() {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavren-test/system_bus_socket", 1);
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
  }

  static LxiServiceInfo Record(const std::string& name) {
    LxiServiceInfo info{};
    std::strcpy(info.Domain, "local.");
    std::strcpy(info.ServiceType, "_lxi._tcp.");
    // The copy stops one byte short of the field and info starts zeroed, so a name that fills the
    // field still ends in a zero.
    std::strncpy(info.ServiceName, name.c_str(), sizeof info.ServiceName - 1);
    std::strcpy(info.FullName, (name + "._lxi._tcp.local.").c_str());
    std::strcpy(info.HostTarget, "unit1.local.");
    std::strcpy(info.HostAddress, "10.77.0.11");
    info.Port = 80;
    std::strcpy(info.TxtText, " txtvers=1 path=/a\\ b");
    return info;
  }

  static void Push(const LxiServiceInfo& info) {
    {
      // The gate is taken before the table, the same order as where a test reads the list
      // directly.
      GateHold lock(Bridge()->gate);
      MutexHold table(Bridge()->table);
      Bridge()->services.Push(std::make_unique<LxiServiceInfo>(info));
    }
  }
};

TEST_F(DnsSdTest, WithoutADaemonDiscoveryFailsPromptlyAndEmptiesTheList) {
  // With a record already listed, the later count of 0 shows that the failed discovery emptied the
  // list.
  Push(Record("left over"));
  uint32_t count = 99;
  const int64_t start = NowMs();
  EXPECT_EQ(TAVREN_LxiServiceDiscovery(nullptr, 5000, &count), 0x1024u);
  // Well before the time-out: the browse cannot even start.
  EXPECT_LT(NowMs() - start, 2500);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(TAVREN_LxiServiceGetCount(), 0);
  EXPECT_EQ(GlobalLastError(), 0u);  // the count reader clears it
  // The count reader has just cleared the error, so the 0x1024 read back below can only come from
  // this call.
  EXPECT_EQ(TAVREN_DiscoveryServices("local", "_other._tcp", 100, &count), 0x1024u);
  uint32_t global = 0;
  TAVREN_GetLastErrorCode(0, &global);
  EXPECT_EQ(global, 0x1024u);
}

TEST_F(DnsSdTest, RecordsAreReadByIndexFromTheHead) {
  Push(Record("first"));
  Push(Record("second"));
  EXPECT_EQ(TAVREN_LxiServiceGetCount(), 2);
  LxiServiceInfo info{};
  // "first" was pushed before "second" yet sits at index 1: a new record goes to the head, and
  // index 0 is the latest.
  ASSERT_EQ(TAVREN_LxiServiceGetInfo(1, &info), 0u);
  {
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    EXPECT_EQ(std::memcmp(&info, Bridge()->services.Get(1), sizeof info), 0);
  }
  EXPECT_STREQ(info.ServiceName, "first");
  // Two records make 0 and 1 valid; -1 and 2 lie just outside on either side.
  for (const int32_t index : {-1, 2}) {
    EXPECT_EQ(TAVREN_LxiServiceGetInfo(index, &info), 0x1013u) << index;
    {
      GateHold lock(Bridge()->gate);
      EXPECT_EQ(Bridge()->library_error, 0x1013u);
    }
    EXPECT_EQ(GlobalLastError(), 0x1013u);
  }
  // Index 0 is valid here, so the null pointer alone causes the error.
  EXPECT_EQ(TAVREN_LxiServiceGetInfo(0, nullptr), 0x1013u);
}

TEST_F(DnsSdTest, ExFormCopiesEachFieldCutToTheSmallerSize) {
  LxiServiceInfo long_names = Record(std::string(127, 'n'));
  Push(long_names);
  char domain[8], type[128], name[200], full[4], host[128], address[6], txt[2000];
  int32_t port = 0;
  ASSERT_EQ(TAVREN_LxiServiceGetInfoEx(0, domain, sizeof domain, type, sizeof type, name,
                                       sizeof name, full, sizeof full, host, sizeof host, address,
                                       sizeof address, &port, txt, sizeof txt),
            0u);
  EXPECT_STREQ(domain, "local.");
  EXPECT_STREQ(type, "_lxi._tcp.");
  EXPECT_EQ(std::string(name), std::string(127, 'n'));
  EXPECT_STREQ(full, "nnn");
  EXPECT_STREQ(host, "unit1.local.");
  EXPECT_STREQ(address, "10.77");
  EXPECT_EQ(port, 80);
  EXPECT_STREQ(txt, " txtvers=1 path=/a\\ b");
}

TEST_F(DnsSdTest, ExFormWithABadIndexEmptiesTheNamesButNotAddressAndPort) {
  // No record is pushed in this test, so even index 0 is out of range.
  char names[6][128];
  for (auto& n : names) std::strcpy(n, "old");
  char address[20] = "1.2.3.4";
  int32_t port = 42;
  EXPECT_EQ(
      TAVREN_LxiServiceGetInfoEx(0, names[0], 128, names[1], 128, names[2], 128, names[3], 128,
                                 names[4], 128, address, sizeof address, &port, names[5], 128),
      0x1013u);
  for (const auto& n : names) EXPECT_STREQ(n, "");
  EXPECT_STREQ(address, "1.2.3.4");
  EXPECT_EQ(port, 42);
  EXPECT_EQ(GlobalLastError(), 0x1013u);
}

}  // namespace
}  // namespace tavren::testing
