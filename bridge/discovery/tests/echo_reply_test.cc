// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Reading echo replies: the decoder and the completeness rule, on bytes.
#include "bridge/discovery/echo_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge/discovery/tests/echo_lab.h"

namespace tavren::testing {
namespace {

// Feeds byte strings to three functions that share one wire layout: a status word, a length word
// L, four numbers, an identity length n and the identity, with every word 4 bytes little-endian.
// The decoder turns a reply into an entry or a verdict, the fault finder names what is wrong with
// it, and the completeness rule tells a reader when to stop receiving. Decode and Fault only wrap
// the bytes in a span. Tables pin the edge cases of each function, and one test holds the decoder
// and the fault finder to the same verdict over many damaged replies.
EchoReplyResult Decode(const Bytes& bytes, AvailableLXIEntry* entry) {
  return DecodeEchoReply(std::span<const uint8_t>(bytes.data(), bytes.size()), entry);
}

// The second and third wire numbers are crossed on purpose of the layout: 1, 2, 3, 4 go to Value1,
// Value3, Value2 and Value0. Four different numbers are needed to show this.
TEST(EchoReplyTest, GoodReplyFillsNumbersInWireOrderAndTheIdentity) {
  AvailableLXIEntry entry{};
  const EchoReplyResult r = Decode(EchoReply("unit", 0, {1, 2, 3, 4}), &entry);
  ASSERT_EQ(r.kind, EchoReplyKind::kGood);
  EXPECT_EQ(entry.Value1, 1);
  EXPECT_EQ(entry.Value3, 2);
  EXPECT_EQ(entry.Value2, 3);
  EXPECT_EQ(entry.Value0, 4);
  EXPECT_STREQ(entry.Identity, "unit");
  EXPECT_STREQ(entry.IpAddress, "");  // the peer address is the caller's business
}

// The identity ends at whichever comes first: a zero byte, n bytes or 99 characters. With n = 2
// before x, y, z and 0 the result is xy, and the two bytes left over do not spoil the reply as
// long as L counts them.
TEST(EchoReplyTest, IdentityIsCutAtItsTerminatorItsLengthOr99) {
  struct Case {
    const char* what;
    Bytes identity_field;  // n and the bytes that follow it
    std::string expected;
  };
  const Case cases[] = {
      {"terminated", Concat({Le32(4), {'a', 'b', 'c', 0}}), "abc"},
      {"early terminator", Concat({Le32(6), {'a', 0, 'c', 'd', 'e', 0}}), "a"},
      {"no terminator within n", Concat({Le32(3), {'x', 'y', 'z'}}), "xyz"},
      {"n shorter than the text", Concat({Le32(2), {'x', 'y', 'z', 0}}), "xy"},
      {"empty", Concat({Le32(0)}), ""},
      {"150 characters", Concat({Le32(151), Bytes(150, 'q'), {0}}), std::string(99, 'q')},
  };
  for (const Case& c : cases) {
    const Bytes body = Concat({Le32(1), Le32(2), Le32(3), Le32(4), c.identity_field});
    // L is taken from the body as built, so it agrees in every row and only the identity field
    // varies. The longest row has a body of 16 + 4 + 151 = 171 bytes, well under the 1024-byte
    // limit.
    const Bytes reply = Concat({Le32(0), Le32(static_cast<uint32_t>(body.size())), body});
    AvailableLXIEntry entry{};
    // The fill makes a missing terminator visible: if the decoder wrote xyz without a zero after
    // it, the comparison would read on into the Z characters.
    std::memset(entry.Identity, 'Z', sizeof entry.Identity);
    ASSERT_EQ(Decode(reply, &entry).kind, EchoReplyKind::kGood) << c.what;
    EXPECT_EQ(std::string(entry.Identity), c.expected) << c.what;
  }
}

TEST(EchoReplyTest, BadRepliesAreJudgedAndLeaveTheEntryAlone) {
  Bytes too_many = EchoReply("x");
  // Nine bytes are added behind the text while L stays 22, so the reply is longer than it says.
  // Too many bytes are as corrupt as too few.
  too_many.resize(too_many.size() + 9, 0);
  struct Case {
    const char* what;
    Bytes bytes;
    EchoReplyKind kind;
    uint32_t status;
  };
  // A nonzero status is enough for kStatus even when no fields follow, as the bare header shows.
  // The last row is 8 + 1017 = 1025 bytes, one over the limit, and is refused although its L is
  // right.
  const Case cases[] = {
      {"status", EchoReply("x", 0x0100000E), EchoReplyKind::kStatus, 0x0100000E},
      {"bare status header", Concat({Le32(5), Le32(0)}), EchoReplyKind::kStatus, 5},
      {"empty", {}, EchoReplyKind::kCorrupted, 0},
      {"shorter than the header", {0, 0, 0, 0, 0}, EchoReplyKind::kCorrupted, 0},
      {"L one more", EchoReply("x", 0, {1, 2, 3, 4}, 1), EchoReplyKind::kCorrupted, 0},
      {"L one less", EchoReply("x", 0, {1, 2, 3, 4}, -1), EchoReplyKind::kCorrupted, 0},
      {"9 bytes too many", too_many, EchoReplyKind::kCorrupted, 0},
      {"shorter than its fields", Concat({Le32(0), Le32(8), Le32(1), Le32(2)}),
       EchoReplyKind::kCorrupted, 0},
      {"n past the end",
       Concat({Le32(0), Le32(24), Le32(1), Le32(2), Le32(3), Le32(4), Le32(9), {'a', 'b', 'c', 0}}),
       EchoReplyKind::kCorrupted, 0},
      {"over 1024 bytes", Concat({Le32(0), Le32(1017), Bytes(1017, 0)}), EchoReplyKind::kCorrupted,
       0},
  };
  for (const Case& c : cases) {
    AvailableLXIEntry entry{};
    std::memset(&entry, 0x7F, sizeof entry);
    const EchoReplyResult r = Decode(c.bytes, &entry);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    // The status is compared only where the reply carries one as its verdict.
    if (c.kind == EchoReplyKind::kStatus) {
      EXPECT_EQ(r.status, c.status) << c.what;
    }
    // Four bytes of 0x7F read as this number, so any write to Value0 by a refused reply would
    // show.
    EXPECT_EQ(entry.Value0, 0x7F7F7F7F) << c.what;
  }
}

EchoReplyFault Fault(const Bytes& bytes) {
  return FindEchoReplyFault(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

// The rows also pin the order of the checks: header, size, status, numbers, identity length. A
// reply with several faults must name the earliest, because the stated and found sizes only have
// meaning for that field.
TEST(EchoReplyTest, FaultNamesTheFirstFieldTheDecoderRefuses) {
  const Bytes good = EchoReply("abc");  // L = 24
  struct Case {
    const char* what;
    Bytes bytes;
    EchoReplyField field;
    // What the pair measures depends on the field. For the length it is L against the body bytes
    // present, so a 12-byte cut gives 24 and 4; for the numbers it is the 20 bytes they need with
    // n against the body's 8.
    uint32_t stated, found;
  };
  const Case cases[] = {
      {"good", good, EchoReplyField::kNone, 0, 0},
      {"status", EchoReply("x", 5), EchoReplyField::kNone, 0, 0},
      {"nothing", {}, EchoReplyField::kHeader, 8, 0},
      {"cut in the length word", Bytes(good.begin(), good.begin() + 6), EchoReplyField::kHeader, 8,
       6},
      // The simulator's malformed echo: L counts 9 bytes that never come.
      {"L 9 too many", EchoReply("abc", 0, {1, 2, 3, 4}, 9), EchoReplyField::kLength, 33, 24},
      {"cut after the header", Bytes(good.begin(), good.begin() + 12), EchoReplyField::kLength, 24,
       4},
      {"more than a reply holds", Concat({Le32(0), Le32(2000), Bytes(1017, 0)}),
       EchoReplyField::kLength, 2000, 1017},
      // Found by the fuzzer: the size is judged before the status.
      {"more than a reply holds, with a status", Concat({Le32(5), Le32(2000), Bytes(1017, 0)}),
       EchoReplyField::kLength, 2000, 1017},
      {"ends in its numbers", Concat({Le32(0), Le32(8), Le32(1), Le32(2)}),
       EchoReplyField::kNumbers, 20, 8},
      {"n past the end",
       Concat({Le32(0), Le32(24), Le32(1), Le32(2), Le32(3), Le32(4), Le32(9), {'a', 'b', 'c', 0}}),
       EchoReplyField::kIdentityLength, 9, 4},
  };
  for (const Case& c : cases) {
    const EchoReplyFault fault = Fault(c.bytes);
    EXPECT_EQ(fault.field, c.field) << c.what;
    EXPECT_EQ(fault.stated, c.stated) << c.what;
    EXPECT_EQ(fault.found, c.found) << c.what;
  }
}

// Both functions must refuse the same replies, or a reply could be dropped with no fault to name,
// or be blamed although it was taken.
TEST(EchoReplyTest, FaultAgreesWithTheDecoderOnEveryCutAndLength) {
  const Bytes good = EchoReply("LXI-SIM-60,SIM-1,simunit-1");
  std::vector<Bytes> replies;
  // The loop runs up to and including the full size, so the last entry is the undamaged reply.
  for (size_t cut = 0; cut <= good.size(); ++cut)
    replies.emplace_back(good.begin(), good.begin() + cut);
  // The true L is 37, so the length word runs from 7 to 67 and is right only at an adjustment of
  // 0.
  for (int adjust = -30; adjust <= 30; ++adjust) {
    replies.push_back(EchoReply("LXI-SIM-60,SIM-1", 0, {1, 2, 3, 4}, adjust));
  }
  for (uint32_t n = 0; n < 40; ++n) {
    Bytes reply = good;
    // Byte 24 is the low byte of n, after 8 header bytes and 16 of numbers. The true n is 27, so
    // values up to 27 fit in the reply and 28 to 39 run past its end.
    reply[24] = static_cast<uint8_t>(n);
    replies.push_back(reply);
  }
  for (const Bytes& reply : replies) {
    AvailableLXIEntry entry{};
    const bool corrupted = Decode(reply, &entry).kind == EchoReplyKind::kCorrupted;
    EXPECT_EQ(Fault(reply).field != EchoReplyField::kNone, corrupted) << reply.size() << " bytes";
  }
}

// A reply is complete when 8 + L bytes are there, or at once when 8 + L exceeds 1024, since such a
// reply can never be taken and waiting for it would be pointless. L = 1016 makes exactly 1024 and
// is still waited for; L = 1017 is not.
TEST(EchoReplyTest, ReplyIsCompleteOnceTheHeaderLengthIsCovered) {
  const Bytes reply = EchoReply("abc");
  struct Case {
    const char* what;
    Bytes bytes;
    bool complete;
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"part of the header", Bytes(reply.begin(), reply.begin() + 7), false},
      {"header only", Bytes(reply.begin(), reply.begin() + 8), false},
      {"all but one byte", Bytes(reply.begin(), reply.end() - 1), false},
      {"whole", reply, true},
      {"whole and more", Concat({reply, {1, 2}}), true},
      {"header announcing more than fits", Concat({Le32(0), Le32(1017)}), true},
      {"header announcing exactly the capacity", Concat({Le32(0), Le32(1016)}), false},
      {"bare failure header", Concat({Le32(0x0100000E), Le32(0)}), true},
  };
  // Complete does not mean good: the reply with two bytes too many counts as complete, and judging
  // it is left to the decoder.
  for (const Case& c : cases) {
    EXPECT_EQ(EchoReplyComplete(std::span<const uint8_t>(c.bytes.data(), c.bytes.size())),
              c.complete)
        << c.what;
  }
}

}  // namespace
}  // namespace tavren::testing
