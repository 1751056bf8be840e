// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The sweep's range and settings rules, and its argument checks through the
// export. None of these tests sends a packet: every case is refused before
// a socket is made.
#include "bridge/discovery/echo_sweep.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "bridge/tests/bridge_fixture.h"

namespace tavren::testing {
namespace {

uint32_t Address(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  return ntohl(a.s_addr);
}

TEST(SweepRangeTest, AcceptedRangesAskTheRightAddresses) {
  struct Case {
    const char* text;
    const char* first;
    const char* last;
    uint32_t size;
  };
  // The size is last - first + 1 in each row. Up to /30 the two end addresses are left out, so /22
  // gives 1024 - 2 = 1022; /31 and /32 keep all of theirs. The last two rows end at the highest
  // 32-bit address, where one past last would wrap to 0.
  const Case cases[] = {
      {"10.77.1.0/24", "10.77.1.1", "10.77.1.254", 254},
      {"10.77.1.200/24", "10.77.1.1", "10.77.1.254", 254},  // host bits ignored
      {"10.77.0.0/22", "10.77.0.1", "10.77.3.254", 1022},
      {"10.77.0.0/16", "10.77.0.1", "10.77.255.254", 65534},
      {"192.168.5.4/30", "192.168.5.5", "192.168.5.6", 2},
      {"192.168.5.4/31", "192.168.5.4", "192.168.5.5", 2},
      {"192.168.5.4/32", "192.168.5.4", "192.168.5.4", 1},
      {"192.168.5.4", "192.168.5.4", "192.168.5.4", 1},
      {"255.255.255.255/32", "255.255.255.255", "255.255.255.255", 1},
      {"255.255.255.254/31", "255.255.255.254", "255.255.255.255", 2},
  };
  for (const Case& c : cases) {
    const std::optional<SweepRange> range = ParseSweepRange(c.text);
    // Stops the test here on a refusal, because the checks below read through the optional.
    ASSERT_TRUE(range.has_value()) << c.text;
    EXPECT_EQ(range->first, Address(c.first)) << c.text;
    EXPECT_EQ(range->last, Address(c.last)) << c.text;
    EXPECT_EQ(range->size(), c.size) << c.text;
  }
}

TEST(SweepRangeTest, MalformedOrTooWideRangesAreRefused) {
  // The prefixes 15 and 33 lie just outside the accepted 16 to 32, and 2147483648 is one more than
  // a signed 32-bit number holds. The rest are signs, leading zeros, spaces, trailing text, short
  // or oversized addresses, a host name and IPv6.
  for (const char* text :
       {"", "/24", "10.77.1.0/", "10.77.1.0/33", "10.77.1.0/15", "10.77.1.0/0", "10.77.1.0/-1",
        "10.77.1.0/+24", "10.77.1.0/024", "10.77.1.0/24x", "10.77.1.0/24/8", " 10.77.1.0/24",
        "10.77.1.0 /24", "10.77.1/24", "10.77.1.256/24", "010.77.1.0/24", "unit.local/24",
        "10.77.1.0/2147483648", "::1/128"}) {
    EXPECT_FALSE(ParseSweepRange(text).has_value()) << '"' << text << '"';
  }
}

TEST(SweepSettingsTest, DefaultInFlightStaysWithinTheDescriptorLimit) {
  // The result is the limit less 64, held between 1 and 1024: 1024 gives 960, 1088 reaches the
  // cap, and 65 gives 1. For 64 and 0 the floor applies; a plain unsigned subtraction from 0 would
  // wrap to a huge number.
  const std::pair<uint64_t, uint32_t> cases[] = {
      {1024, 960}, {1088, 1024}, {65536, 1024}, {UINT64_MAX, 1024},
      {100, 36},   {65, 1},      {64, 1},       {0, 1},
  };
  for (const auto& [open_files, in_flight] : cases) {
    EXPECT_EQ(DefaultSweepInFlight(open_files), in_flight) << open_files << " open files";
  }
}

TEST(SweepSettingsTest, ZerosTakeDefaultsAndOutOfRangeValuesAreRefused) {
  const std::optional<SweepSettings> defaults = ResolveSweepSettings(0, 0, 0, 0);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->port, 9901);
  EXPECT_EQ(defaults->timeout_ms, 1000u);
  EXPECT_EQ(defaults->limit_ms, 0u);
  // The expected default depends on the process's soft descriptor limit, so it is read here
  // instead of being written as a constant.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(defaults->max_in_flight, DefaultSweepInFlight(files.rlim_cur));

  const std::optional<SweepSettings> given = ResolveSweepSettings(5000, 250, 900, 4096);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->port, 5000);
  EXPECT_EQ(given->timeout_ms, 250u);
  EXPECT_EQ(given->limit_ms, 900u);
  EXPECT_EQ(given->max_in_flight, 4096u);
  // The highest port and time-out are accepted, as 4096 in flight was above; the refusals below go
  // one past each of these bounds.
  EXPECT_TRUE(ResolveSweepSettings(65535, 60000, 0, 1).has_value());

  EXPECT_FALSE(ResolveSweepSettings(65536, 0, 0, 0).has_value());
  EXPECT_FALSE(ResolveSweepSettings(0, 60001, 0, 0).has_value());
  EXPECT_FALSE(ResolveSweepSettings(0, 0, 0, 4097).has_value());
}

using EchoSweepArgumentTest = BridgeTest;

// A refused call returns 0x1013, stores it, and leaves both the count and
// the unit list as they were.
TEST_F(EchoSweepArgumentTest, RefusedCallsLeaveCountAndListAlone) {
  struct Case {
    const char* name;
    const char* range;
    uint32_t port, timeout_ms, max_in_flight;
    bool null_count;
  };
  // Each row has one thing wrong and zeros, which take defaults, elsewhere, so a refusal can be
  // put down to the named argument.
  const Case cases[] = {
      {"null range", nullptr, 0, 0, 0, false},
      {"null count", "10.77.1.0/24", 0, 0, 0, true},
      {"bad text", "10.77.1.0/24 ", 0, 0, 0, false},
      {"too wide", "10.0.0.0/8", 0, 0, 0, false},
      {"port", "10.77.1.0/24", 70000, 0, 0, false},
      {"time-out", "10.77.1.0/24", 0, 60001, 0, false},
      {"in flight", "10.77.1.0/24", 0, 0, 5000, false},
  };
  for (const Case& c : cases) {
    {
      // The gate is taken before the table, and both are released at the end of this block, before
      // the export is called.
      GateHold lock(Bridge()->gate);
      MutexHold table(Bridge()->table);
      auto kept = std::make_unique<AvailableLXIEntry>();
      std::memset(kept.get(), 0, sizeof(AvailableLXIEntry));
      std::strcpy(kept->Identity, "kept");
      // Leaves exactly one known unit for each case, whatever the case before did to the list.
      Bridge()->units.Clear();
      Bridge()->units.Push(std::move(kept));
    }
    // A value the sweep would not plausibly write, so that any write to the count shows.
    uint32_t count = 77;
    SetGlobalLastError(0);
    EXPECT_EQ(TAVREN_EchoSweep(c.range, c.port, c.timeout_ms, 0, c.max_in_flight,
                               c.null_count ? nullptr : &count),
              0x1013u)
        << c.name;
    // Read before another export runs, so the code can only be the sweep's own; the reset to 0
    // above rules out a leftover.
    EXPECT_EQ(GlobalLastError(), 0x1013u) << c.name;
    EXPECT_EQ(count, 77u) << c.name;
    AvailableLXIEntry entry{};
    ASSERT_EQ(TAVREN_GetAvailableLXICount(), 1) << c.name;
    ASSERT_EQ(TAVREN_GetAvailableLXIEntry(0, &entry), 0u);
    EXPECT_STREQ(entry.Identity, "kept") << c.name;
  }
}

TEST_F(EchoSweepArgumentTest, MissingStateGives0x1001) {
  WithoutState([] {
    uint32_t count = 0;
    SetGlobalLastError(0);
    // The arguments are all acceptable, so the missing state is the only ground for refusal.
    EXPECT_EQ(TAVREN_EchoSweep("10.77.1.0/24", 0, 0, 0, 0, &count), 0x1001u);
    EXPECT_EQ(GlobalLastError(), 0x1001u);
  });
}

}  // namespace
}  // namespace tavren::testing
