// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The relays and holders a shared rack's panel shows: the rack library's
// relay texts read back, and a holder's words.

#include "app/rack_watch.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orvalis {
namespace {

TEST(RackWatch, RelayTexts) {
  EXPECT_EQ(ParseRelayText("mx/1 crosspoint 1,4"),
            (std::pair{std::string("mx"), RelayKey{1, 1, 4}}));
  EXPECT_EQ(ParseRelayText("rf.sw-2/12 bit 7"),
            (std::pair{std::string("rf.sw-2"), RelayKey{12, 0, 7}}));
  for (const char* bad : {"", "mx", "mx/1", "mx/x bit 1", "mx/1 bit", "mx/1 bit 1a",
                          "mx/1 crosspoint 1", "mx/1 crosspoint ,4", "mx/1 pole 3"}) {
    EXPECT_FALSE(ParseRelayText(bad)) << bad;
  }
}

TEST(RackWatch, HolderWords) {
  SarnaHolder holder{};
  std::strcpy(holder.User, "alice");
  std::strcpy(holder.Host, "bench1");
  std::strcpy(holder.Program, "socket_a");
  holder.Pid = 4121;
  EXPECT_EQ(HolderText(holder), "alice@bench1 socket_a pid 4121");
  holder.State = SARNA_HOLDER_ORPHANED;
  EXPECT_EQ(HolderText(holder), "alice@bench1 socket_a pid 4121 (orphaned)");
  holder.State = SARNA_HOLDER_UNKNOWN;
  EXPECT_EQ(HolderText(holder), "unknown");
}

}  // namespace
}  // namespace orvalis
