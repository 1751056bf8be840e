// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The framing: lines as they arrive in pieces, and the bound.

#include "station/line_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalis::station {
namespace {

// Feeds a LineBuffer text in pieces, as a socket might deliver it, and takes whole lines out with
// Next until it has none to give. The tests tell an empty line, which is an empty string, from no
// line yet.
TEST(LineBuffer, LinesInPieces) {
  LineBuffer buffer(16);
  buffer.Add("{\"a\":");
  EXPECT_FALSE(buffer.Next());
  buffer.Add("1}\n{\"b\":2}\r\n\n{\"c\"");
  EXPECT_EQ(buffer.Next(), "{\"a\":1}");
  EXPECT_EQ(buffer.Next(), "{\"b\":2}");
  EXPECT_EQ(buffer.Next(), "");
  EXPECT_FALSE(buffer.Next());
  // The unfinished {"c" is four characters and stays in the buffer for the next Add to complete.
  EXPECT_EQ(buffer.pending(), 4U);
  buffer.Add(":3}\n");
  EXPECT_EQ(buffer.Next(), "{\"c\":3}");
  EXPECT_FALSE(buffer.overflowed());
}

TEST(LineBuffer, ALineOverTheBoundIsRefusedWhetherOrNotItEnds) {
  for (const bool ends : {false, true}) {
    LineBuffer buffer(16);
    buffer.Add("{}\n");
    buffer.Add(std::string(10, 'x'));
    EXPECT_EQ(buffer.Next(), "{}");
    EXPECT_FALSE(buffer.Next());
    // Ten and seven make 17, one over the bound of 16; the {} lines behind it are refused as well.
    buffer.Add(std::string(7, 'x') + (ends ? "\n{}\n" : ""));
    EXPECT_FALSE(buffer.Next());
    EXPECT_TRUE(buffer.overflowed()) << ends;
    buffer.Add("{}\n");
    EXPECT_FALSE(buffer.Next());
    EXPECT_EQ(buffer.pending(), 0U);
  }
  LineBuffer exact(16);
  // Sixteen characters fit a bound of 16: the newline is not counted.
  exact.Add(std::string(16, 'y') + "\n");
  EXPECT_EQ(exact.Next(), std::string(16, 'y'));
}

TEST(LineBuffer, ManyLinesDoNotGrowTheBuffer) {
  LineBuffer buffer(64);
  for (int i = 0; i < 100000; ++i) {
    buffer.Add("{\"id\":1}\n");
    ASSERT_EQ(buffer.Next(), "{\"id\":1}");
  }
  EXPECT_EQ(buffer.pending(), 0U);
}

}  // namespace
}  // namespace orvalis::station
