// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The names of the numbers on the wire: remote functions and the card
// driver's codes.
#include "lxi/names.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lxi/card_ids.h"

namespace lxi::protocol {
namespace {

// The string_view makes == compare characters; two bare const char pointers would compare
// addresses. A mismatch here stops the build.
static_assert(std::string_view(FunctionName(0x10000)) == "CardId");
static_assert(DriverCodeText(0).empty());
static_assert(FunctionName(kFirstCardFunction) != nullptr);
static_assert(FunctionName(kLastCardFunction) != nullptr);
// Pins the table's upper end: a card function added at this id without moving the bounds fails to
// compile.
static_assert(FunctionName(kPastLastCardFunction) == nullptr);

TEST(Names, ComeFromTheCardFunctionTableAndTheDeviceServices) {
  EXPECT_STREQ(FunctionName(0x10000), "CardId");
  EXPECT_STREQ(FunctionName(0x10031), "CountFreeCards");
  EXPECT_STREQ(FunctionName(0xF0000), "ServerVersion");
  EXPECT_STREQ(FunctionName(kDeviceUnlockFunction), "DeviceUnlock");
  // An id that no case matches reaches the switch's default, which returns null.
  EXPECT_EQ(FunctionName(0x12345), nullptr);
}

TEST(Names, EveryDriverCodeHasItsText) {
  EXPECT_EQ(DriverCodeText(1), "No Kestrane card has the specified number.");
  EXPECT_EQ(DriverCodeText(4), "Sub-unit value out of range for target card.");
  EXPECT_EQ(DriverCodeText(11), "Unknown error code.");
  EXPECT_EQ(DriverCodeText(39), "Invalid mode value.");
  // The lookup goes from code to number, then number to text, so an empty result means either step
  // found no entry; the failure prints which code.
  for (uint32_t code = 1; code <= 39; ++code) EXPECT_FALSE(DriverCodeText(code).empty()) << code;
  EXPECT_TRUE(DriverCodeText(40).empty());
  EXPECT_TRUE(DriverCodeText(0x2001).empty());
}

}  // namespace
}  // namespace lxi::protocol
