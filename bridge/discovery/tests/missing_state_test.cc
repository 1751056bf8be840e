// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Every discovery and device-service export reports a missing library state.
#include <functional>

#include "bridge/tests/bridge_fixture.h"

namespace tavren::testing {
namespace {

using MissingStateTest = BridgeTest;

TEST_F(MissingStateTest, EveryExportReturns0x1001AndRecordsIt) {
  struct Case {
    const char* name;
    // The exports return signed or unsigned 32-bit values; int64_t holds both unchanged, so one
    // comparison with 0x1001 serves for all. The braces in the rows would reject a narrowing
    // conversion at compile time.
    std::function<int64_t()> run;
  };
  AvailableLXIEntry entry{};
  LxiServiceInfo info{};
  int32_t v = 0;
  uint32_t count = 0;
  // As large as the largest size passed below. Several rows pass it for more than one output,
  // since the values written are of no interest here.
  char text[128];
  // The rows pass usable places and sizes, so a refused argument cannot stand in for the missing
  // state. A new discovery or device-service export needs its own row here.
  const Case cases[] = {
      {"EchoBroadcast", [&] { return int64_t{TAVREN_EchoBroadcast(9999, 500, &count)}; }},
      {"GetAvailableLXICount", [] { return int64_t{TAVREN_GetAvailableLXICount()}; }},
      {"GetAvailableLXIEntry", [&] { return int64_t{TAVREN_GetAvailableLXIEntry(0, &entry)}; }},
      {"GetAvailableLXIEntryEx",
       [&] {
         return int64_t{TAVREN_GetAvailableLXIEntryEx(0, &v, &v, &v, &v, text, 100, text, 20)};
       }},
      {"EchoDirect", [&] { return int64_t{TAVREN_EchoDirect("127.0.0.1", 1, 100, &entry)}; }},
      {"EchoDirectEx",
       [&] {
         return int64_t{
             TAVREN_EchoDirectEx("127.0.0.1", 1, 100, &v, &v, &v, &v, text, 100, text, 20)};
       }},
      {"DiscoveryServices",
       [&] { return int64_t{TAVREN_DiscoveryServices(nullptr, "_lxi._tcp", 100, &count)}; }},
      {"LxiServiceDiscovery",
       [&] { return int64_t{TAVREN_LxiServiceDiscovery(nullptr, 100, &count)}; }},
      {"LxiServiceGetCount", [] { return int64_t{TAVREN_LxiServiceGetCount()}; }},
      {"LxiServiceGetInfo", [&] { return int64_t{TAVREN_LxiServiceGetInfo(0, &info)}; }},
      {"LxiServiceGetInfoEx",
       [&] {
         return int64_t{TAVREN_LxiServiceGetInfoEx(0, text, 128, text, 128, text, 128, text, 128,
                                                   text, 128, text, 128, &v, text, 128)};
       }},
      {"SbVersion", [] { return int64_t{TAVREN_SbVersion(1)}; }},
      {"SbInfo", [&] { return int64_t{TAVREN_SbInfo(1, text, 128)}; }},
      {"GetCountCardType", [] { return int64_t{TAVREN_GetCountCardType(1, 5)}; }},
      {"DeviceLock", [] { return int64_t{TAVREN_DeviceLock(1, 0)}; }},
      {"DeviceUnlock", [] { return int64_t{TAVREN_DeviceUnlock(1)}; }},
  };
  // The table above only stores the calls; they run in here, while the state is missing.
  WithoutState([&] {
    for (const Case& c : cases) {
      // Cleared before each call, so a code left by the previous row cannot pass for this one's.
      SetGlobalLastError(0);
      // For the exports that return a count or a version, 0x1001 comes back as if it were that
      // value, not as -1.
      EXPECT_EQ(c.run(), 0x1001) << c.name;
      EXPECT_EQ(GlobalLastError(), 0x1001u) << c.name;
    }
  });
}

}  // namespace
}  // namespace tavren::testing
