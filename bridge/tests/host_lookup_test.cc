// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bounded host look-up the direct echo and orvalis-cli share.
#include "common/host_lookup.h"

#include <gtest/gtest.h>

#include <string>

namespace lxi_common {
namespace {

struct LookupCase {
  const char* host;
  uint32_t timeout_ms;
  bool resolves;
  const char* dotted;
};

TEST(HostLookup, DottedAddressesNamesAndFailures) {
  const LookupCase cases[] = {
      {"10.77.1.1", 1000, true, "10.77.1.1"},
      // A dotted address needs no look-up, so no time at all is enough.
      {"10.77.1.1", 1, true, "10.77.1.1"},
      {"localhost", 2000, true, "127.0.0.1"},
      {"localhost", 0, true, "127.0.0.1"},  // 0: no limit
      // .invalid never resolves (RFC 6761); nothing outside the test's
      // private network is asked.
      {"no-such-unit.invalid", 2000, false, ""},
      {"", 1000, false, ""},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.host << " within " << c.timeout_ms << " ms");
    std::string dotted = "untouched";
    EXPECT_EQ(LookUpIpv4Within(c.host, c.timeout_ms, &dotted), c.resolves);
    EXPECT_EQ(dotted, c.resolves ? c.dotted : "untouched");
  }
  EXPECT_TRUE(IsDottedIpv4("127.0.0.1"));
  EXPECT_FALSE(IsDottedIpv4("localhost"));
}

}  // namespace
}  // namespace lxi_common
