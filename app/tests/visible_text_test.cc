// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Hostile texts from the network through the one function that makes them
// safe to show.
#include "app/visible_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvalis::testing {
namespace {

// Checks, by exact comparison, how VisibleText and VisibleLine turn control characters and
// malformed UTF-8 into printable escapes. Each VisibleCase in the table at the end becomes one run
// of the parameterized test, which compares the output and then checks two properties of it.
// VisibleLine has its own test, because it treats tabs at the start of a line differently.
struct VisibleCase {
  // Becomes the test's name suffix through the lambda below, so it must be unique and hold only
  // letters and digits.
  const char* name;
  // A std::string rather than a pointer, so that NulInside can carry all three bytes of "a\0b".
  std::string text;
  std::string shown;
};

// The name alone: the texts hold the very control characters under test.
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.name; }

class VisibleTextTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTextTest, ShowsControlsAsEscapes) {
  const std::string shown = VisibleText(GetParam().text);
  EXPECT_EQ(shown, GetParam().shown);
  // Nothing a terminal acts on is left, and escaping again changes nothing.
  for (const char c : shown) {
    // Where char is signed, the bytes of printable UTF-8 such as 0xc2 are negative and would fail
    // the >= 0x20 test without this cast.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int{byte} << " in " << shown;
  }
  // This holds only because backslashes pass through unescaped, as BackslashStays pins; doubling
  // them would make a second pass change "\\x1b".
  EXPECT_EQ(VisibleText(shown), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextTest,
    ::testing::Values(VisibleCase{"Plain", "LXI 60-102 rev. B", "LXI 60-102 rev. B"},
                      VisibleCase{"Empty", "", ""},
                      VisibleCase{"WindowTitle", "M\x1b]0;pwned\x07X", "M\\x1b]0;pwned\\x07X"},
                      VisibleCase{"ClearScreen", "S\x1b[2J1", "S\\x1b[2J1"},
                      VisibleCase{"CarriageReturn", "h\r10.0.0.9", "h\\r10.0.0.9"},
                      VisibleCase{"LineFeed", "one\ntwo", "one\\ntwo"},
                      VisibleCase{"Tab", "col\tumn", "col\\tumn"},
                      VisibleCase{"Backspace", "ab\bc", "ab\\x08c"},
                      VisibleCase{"Delete", "a\x7f", "a\\x7f"},
                      VisibleCase{"NulInside", std::string("a\0b", 3), "a\\x00b"},
                      // C1 controls: as UTF-8 code points and as the lone 8-bit bytes
                      // (0x9b is the one-byte CSI some terminals act on).
                      VisibleCase{"C1AsUtf8",
                                  "\xc2\x9b"
                                  "2J \xc2\x85",
                                  "\\u009b2J \\u0085"},
                      VisibleCase{"C1AsLoneBytes",
                                  "\x9b"
                                  "2J\x90",
                                  "\\x9b2J\\x90"},
                      VisibleCase{"Latin1NotUtf8", "caf\xe9", "caf\\xe9"},
                      VisibleCase{"TruncatedSequence", "\xe2\x82", "\\xe2\\x82"},
                      VisibleCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                      VisibleCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                      VisibleCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                      VisibleCase{"PrintableUtf8Stays", "\xc2\xb5s \xe2\x82\xac \xf0\x9f\x94\x8c",
                                  "\xc2\xb5s \xe2\x82\xac \xf0\x9f\x94\x8c"},
                      VisibleCase{"NoBreakSpaceStays",
                                  "a\xc2\xa0"
                                  "b",
                                  "a\xc2\xa0"
                                  "b"},
                      VisibleCase{"BackslashStays", "C:\\x", "C:\\x"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(VisibleLine, KeepsTheLeadingIndentationAndEscapesTheRest) {
  // Only the first tab is indentation; the one between A and B comes out as \t.
  EXPECT_EQ(VisibleLine("\tCard Identity: A\tB\x1b[2J"), "\tCard Identity: A\\tB\\x1b[2J");
  EXPECT_EQ(VisibleLine("\t\tSubunit 1 status: 00"), "\t\tSubunit 1 status: 00");
  // The line ending is escaped, not trimmed, and the two spaces before it stay.
  EXPECT_EQ(VisibleLine("TCPIP::10.77.1.1::1.2::INST  \r\n"),
            "TCPIP::10.77.1.1::1.2::INST  \\r\\n");
  EXPECT_EQ(VisibleLine("\t"), "\t");
}

}  // namespace
}  // namespace orvalis::testing
