// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The message lookups: every card-API code, driver code and status word to
// its text, the bridge's codes through the bridge, and cutting to the
// buffer.
#include "cardapi/src/messages.h"

#include <cstring>
#include <string>

#include "cardapi/tests/korva_fixture.h"

namespace korva_test {
namespace {

// Drives the two message lookups with tables of codes and expected texts, and checks that each
// call returns 0 and leaves exactly that text in the caller's buffer. ExpectTexts runs a whole
// table through either lookup, since both take a code, a buffer and a length. Two further tests
// vary the length down to 0 and pass a null buffer. The fixture attaches both libraries' states
// before each test and detaches them afterwards in the reverse order.
struct CodeText {
  uint32_t code;
  const char* text;
};

// Two kinds of answer carry no detail: 0x2001, 0x2004 and 11 must give "Unknown error code.",
// while 0, 40, 0x2000 and 0x2008, just outside the ranges 1 to 39 and 0x2001 to 0x2007, must give
// an empty string. Both kinds still return 0, so the result alone doesn't tell a caller whether
// the code was known.
constexpr CodeText kCodeTexts[] = {
    {0x2001, "Unknown error code."},
    {0x2002, "Desired function not loaded from 'libmorvex.so' library."},
    {0x2003, "You are not connected to remote host."},
    {0x2004, "Unknown error code."},
    {0x2005, "Library wasn't initialized!"},
    {0x2006, "Argument is NULL or a value is outside the valid range."},
    {0x2007, "The session was connected again since this card was opened: open the card again."},
    {1, "No Kestrane card has the specified number."},
    {2, "Card information unobtainable - hardware problem."},
    {3, "Specified card is disabled."},
    {4, "Sub-unit value out of range for target card."},
    {5, "Bit number out of range for target card."},
    {6, "Target sub-unit has no calibration data to read/write."},
    {7, "SafeArray type, shape or size is incorrect."},
    {8, "Non zero write data value is illegal for MUX sub-unit."},
    {9, "Execution would cause closure limit to be exceeded."},
    {10, "One or more of the specified channels can not be masked."},
    {11, "Unknown error code."},
    {12, "Can not open a Kestrane card at the specified location."},
    {13, "Failed read from hardware."},
    {14, "Failed write to hardware."},
    {15, "Hardware driver failure."},
    {16, "Incompatible hardware driver version."},
    {17, "Function call incompatible with sub-unit type or capabilities."},
    {18, "Matrix row value out of range."},
    {19, "Matrix column value out of range."},
    {20, "Attenuation value out of range."},
    {21, "Voltage value out of range."},
    {22, "Calibration reference out of range."},
    {23, "Segment number out of range."},
    {24, "Function code value out of range."},
    {25, "Subswitch value out of range."},
    {26, "Action code out of range."},
    {27, "Can not execute due to sub-unit corrupt state."},
    {28, "Unrecognized attribute code."},
    {29, "Timeout writing to EEPROM."},
    {30, "Operation is illegal in the sub-unit's current state."},
    {31, "Unrecognized pot number."},
    {32, "Invalid write pattern for MATRIX sub-unit."},
    {33, "Attempted operation on non-existent channel."},
    {34, "Card can not be accessed (failed/removed/unpowered)."},
    {35, "Unsupported internal floating-point format (internal error)."},
    {36, "Sub-unit is not calibrated."},
    {37, "Unobtainable resistance value."},
    {38, "Invalid calibration store number."},
    {39, "Invalid mode value."},
    // Everything else is the bridge's: its texts, or nothing.
    {0x1002, "Client: Invalid session ID."},
    {0x1022, "Server: Wait timeout expired."},
    {0, ""},
    {40, ""},
    {0x2000, ""},
    {0x2008, ""},
};

// The lookup matches the whole word and doesn't pick out flags. 0x04000000 and 0x00020000 each
// have a text, but the two together, 0x04020000, are an unknown flag, and so is 0x04000001 with
// its one extra bit.
constexpr CodeText kStatusTexts[] = {
    {0x00000000, "Status is OK."},
    {0x80000000, "No card with specified number."},
    {0x40000000, "Card requires later driver version."},
    {0x20000000, "Error interpreting card EEPROM."},
    {0x10000000, "Card is disabled."},
    {0x08000000, "Card has no sub-unit with specified number."},
    {0x04000000, "Busy (card or sub-unit)."},
    {0x02000000, "Hardware fault (eg. defective serial loop)."},
    {0x01000000, "9050 parity error."},
    {0x00800000, "PSU sub-unit - supply is disabled (by software)."},
    {0x00400000, "PSU sub-unit - supply is shutdown (due to overload)."},
    {0x00200000, "PSU sub-unit - supply is operating in current-limit mode."},
    {0x00100000, "Sub-unit logical state is corrupted."},
    {0x00080000, "Card cannot be accessed - failed/removed/unpowered."},
    {0x00040000, "Sub-unit is uncalibrated."},
    {0x00020000, "Sub-unit is due for calibration."},
    {0x04000001, "Unknown status flag."},
    {0x04000000 | 0x00020000, "Unknown status flag."},
    {0x00010000, "Unknown status flag."},
    {0xFFFFFFFF, "Unknown status flag."},
};

using MessagesTest = KorvaTest;

// Taking the array by reference lets the compiler deduce n, so a row added to a table is covered
// without a count to update.
template <size_t n>
void ExpectTexts(const CodeText (&table)[n], uint32_t (*lookup)(uint32_t, char*, uint32_t)) {
  for (const CodeText& c : table) {
    char buffer[100];
    // With no terminator anywhere in the buffer beforehand, the rows that expect "" pass only if
    // the lookup itself writes one.
    std::memset(buffer, 'x', sizeof buffer);
    // A failure prints the code in decimal, so 0x2003 shows up as 8195.
    EXPECT_EQ(lookup(c.code, buffer, sizeof buffer), 0u) << c.code;
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
}

TEST_F(MessagesTest, EveryCodeGivesItsText) { ExpectTexts(kCodeTexts, KORVA_ErrorCodeToMessage); }

TEST_F(MessagesTest, EveryStatusWordGivesItsText) {
  ExpectTexts(kStatusTexts, KORVA_StatusCodeToMessage);
}

// Every text is cut to length - 1 characters and terminated, and nothing is
// written past the length.
TEST_F(MessagesTest, TextsAreCutToTheBuffer) {
  // The lengths sit on both sides of an exact fit. The text for code 5 has 40 characters, so
  // length 41 holds it whole and length 40 loses the full stop; "Status is OK." has 13 and does
  // the same at 14 and 13. The 0x1002 row holds a bridge text to the same rule.
  struct Cut {
    bool status;
    uint32_t code;
    uint32_t length;
    const char* text;
  } const cuts[] = {
      {false, 0x2003, 10, "You are n"},
      {false, 5, 1, ""},
      {false, 5, 41, "Bit number out of range for target card."},
      {false, 5, 40, "Bit number out of range for target card"},
      {false, 0x1002, 10, "Client: I"},
      {true, 0x04000000, 5, "Busy"},
      {true, 0, 14, "Status is OK."},
      {true, 0, 13, "Status is OK"},
  };
  for (const Cut& c : cuts) {
    // Each length in the table must stay below 64, because the check past the length reads
    // buffer[c.length].
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    const uint32_t result = c.status ? KORVA_StatusCodeToMessage(c.code, buffer, c.length)
                                     : KORVA_ErrorCodeToMessage(c.code, buffer, c.length);
    EXPECT_EQ(result, 0u);
    EXPECT_STREQ(buffer, c.text) << c.code << " in " << c.length;
    EXPECT_EQ(buffer[c.length], 'x') << "written past the length";
  }
}

TEST_F(MessagesTest, NullBufferOrZeroLengthIsABadArgumentAndWritesNothing) {
  char buffer[8] = "keep";
  EXPECT_EQ(KORVA_ErrorCodeToMessage(0x2003, buffer, 0), 0x1013u);
  EXPECT_EQ(KORVA_ErrorCodeToMessage(0x2003, nullptr, 8), 0x1013u);
  // A bridge code gets the same refusal as the library's own codes.
  EXPECT_EQ(KORVA_ErrorCodeToMessage(0x1002, buffer, 0), 0x1013u);
  EXPECT_EQ(KORVA_StatusCodeToMessage(0, buffer, 0), 0x1013u);
  EXPECT_EQ(KORVA_StatusCodeToMessage(0, nullptr, 8), 0x1013u);
  // The calls with length 0 were given this buffer, so its old content shows that not even a
  // terminator was written.
  EXPECT_STREQ(buffer, "keep");
}

}  // namespace
}  // namespace korva_test
