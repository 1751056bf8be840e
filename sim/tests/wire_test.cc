// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/wire/wire.h"

#include <gtest/gtest.h>

#include <array>

namespace sim::wire {
namespace {

using Bytes = std::vector<uint8_t>;

// Pins down the wire format byte by byte, so that a change in layout shows up even if writer and
// reader change together. Written runs a fill function on a 64-byte buffer and returns just the
// bytes it produced; these are compared with literals or handed to a Reader. The later tests cover
// malformed counts, format strings and whole messages.
template <typename Fill>
Bytes Written(Fill fill) {
  std::array<uint8_t, 64> buffer{};
  Writer out(buffer);
  fill(out);
  return Bytes(buffer.begin(), buffer.begin() + out.size());
}

TEST(Wire, WritesLittleEndianValues) {
  EXPECT_EQ(Written([](Writer& w) { w.U32(0x0001001B); }), (Bytes{0x1B, 0x00, 0x01, 0x00}));
  // 1.5f is 0x3FC00000, sent low byte first.
  EXPECT_EQ(Written([](Writer& w) { w.F32(1.5f); }), (Bytes{0x00, 0x00, 0xC0, 0x3F}));
  EXPECT_EQ(Written([](Writer& w) { w.F64(1.5); }), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // The count includes the terminator: three letters give 4.
  EXPECT_EQ(Written([](Writer& w) { w.Text("abc", 10); }), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}));
  // The limit includes the terminator too, so 3 leaves room for two letters; a limit of 0 below
  // leaves the count alone.
  EXPECT_EQ(Written([](Writer& w) { w.Text("abcdef", 3); }), (Bytes{3, 0, 0, 0, 'a', 'b', 0}));
  EXPECT_EQ(Written([](Writer& w) { w.Text("abc", 0); }), (Bytes{0, 0, 0, 0}));
  const uint32_t words[] = {1, 2};
  EXPECT_EQ(Written([&](Writer& w) { w.Words(words); }),
            (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(Wire, WriterRefusesWhatDoesNotFit) {
  std::array<uint8_t, 6> buffer{};
  Writer out(buffer);
  out.U32(7);
  EXPECT_FALSE(out.overflowed());
  // Two of the six bytes are left, so the second word is refused whole and the size stays 4.
  out.U32(8);
  EXPECT_TRUE(out.overflowed());
  EXPECT_EQ(out.size(), 4u);
}

TEST(Wire, ReadsWhatItWrites) {
  Bytes bytes = Written([](Writer& w) {
    w.U32(42);
    // The single byte puts the values after it off their natural alignment, which the reader has
    // to cope with.
    w.U8(0xFF);
    w.F32(-2.25f);
    w.F64(1e300);
    const double values[] = {0.5, -0.5};
    w.Doubles(values);
    w.Text("unit", 100);
  });
  Reader in(bytes);
  EXPECT_EQ(in.U32(), 42u);
  EXPECT_EQ(in.U8(), 0xFF);
  EXPECT_EQ(in.F32(), -2.25f);
  EXPECT_EQ(in.F64(), 1e300);
  EXPECT_EQ(in.Doubles(), (std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(in.Text(), "unit");
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_FALSE(in.failed());
  // Reading past the end gives zero and sets the failure flag.
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_TRUE(in.failed());
}

TEST(Wire, ArrayCountsBeyondThePayloadFail) {
  // The count is 0x3FFFFFFF words, nearly 4 GiB, with only four bytes behind it.
  Bytes bytes{0xFF, 0xFF, 0xFF, 0x3F, 1, 2, 3, 4};
  Reader in(bytes);
  EXPECT_TRUE(in.Words().empty());
  EXPECT_TRUE(in.failed());
}

TEST(Wire, FormatMatching) {
  struct Case {
    const char* format;
    Bytes payload;
    bool matches;
  };
  // A payload must fit its format exactly: "uub" takes 4 + 4 + 1 = 9 bytes, so 10 fail. For "au"
  // the count sets the length: 2 words need 4 + 8 = 12.
  const Case cases[] = {
      {"", {}, true},
      {"", {0}, false},
      {"u", {1, 0, 0, 0}, true},
      {"u", {1, 0, 0}, false},
      {"uub", {1, 0, 0, 0, 2, 0, 0, 0, 1}, true},
      {"uub", {1, 0, 0, 0, 2, 0, 0, 0, 1, 0}, false},
      {"uud", Bytes(16, 0), true},
      {"uuf", Bytes(12, 0), true},
      {"au", {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, true},
      {"au", {2, 0, 0, 0, 1, 0, 0, 0}, false},
      {"ad", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"ac", {2, 0, 0, 0, 'a', 0}, true},
      {"Ru", {1, 0, 0, 0}, true},
      {"xu", {1, 0, 0, 0}, true},
      {"azu", {1, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFormat(c.format, c.payload), c.matches)
        << c.format << " with " << c.payload.size() << " bytes";
  }
}

TEST(Wire, MessagesAndEchoReplies) {
  EXPECT_EQ(Message(0x000F0005, {}), (Bytes{0x05, 0x00, 0x0F, 0x00, 0, 0, 0, 0}));
  const Bytes payload{0x2A, 0, 0, 0};
  EXPECT_EQ(Message(0, payload), (Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0x2A, 0, 0, 0}));

  Bytes echo = EchoReply(0, {1, 2, 3, 9900}, "M,S");
  // An 8-byte header, four words and a text count (20), then "M,S" with its terminator (4). The
  // fourth word is therefore at 20, the count at 24 and the text at 28.
  ASSERT_EQ(echo.size(), 8u + 20u + 4u);
  EXPECT_EQ(LoadU32(&echo[4]), 24u);  // L = 20 + n
  EXPECT_EQ(LoadU32(&echo[8]), 1u);
  EXPECT_EQ(LoadU32(&echo[20]), 9900u);
  EXPECT_EQ(LoadU32(&echo[24]), 4u);
  EXPECT_EQ(echo.back(), 0);
  EXPECT_EQ(echo[28], 'M');
}

}  // namespace
}  // namespace sim::wire
