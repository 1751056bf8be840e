// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A sub-unit's relays as whole words: the bits of crosspoints and channels,
// the words a step writes from the relays last read back, and what a
// multiplexer takes in one write.

#include "paths/sub_words.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace orvalis::paths {
namespace {

// A 4 x 12 matrix (48 bits: two words), a 40-way switch, an 8-way
// multiplexer.
const SubShape kMatrix{.card = 0, .sub = 1, .kind = SubKind::kMatrix, .rows = 4, .columns = 12};
const SubShape kSwitch{.card = 1, .sub = 1, .kind = SubKind::kSwitch, .rows = 1, .columns = 40};
const SubShape kMux{.card = 1, .sub = 2, .kind = SubKind::kMux, .rows = 1, .columns = 8};

RelayId Crosspoint(uint32_t row, uint32_t column) {
  return RelayId{.card = 0, .sub = 1, .row = row, .column = column};
}
RelayId Bit(uint32_t sub, uint32_t bit) {
  return RelayId{.card = 1, .sub = sub, .row = 0, .column = bit};
}

TEST(SubWords, RelaysAndBitsBothWays) {
  // Row 3, column 9: bit (3 - 1) * 12 + 9 = 33, the first bit of word 1.
  EXPECT_EQ(BitOfRelay(kMatrix, Crosspoint(3, 9)), 33U);
  EXPECT_EQ(RelayOfBit(kMatrix, 33), Crosspoint(3, 9));
  EXPECT_EQ(BitOfRelay(kSwitch, Bit(1, 40)), 40U);
  EXPECT_EQ(RelayOfBit(kMux, 5), Bit(2, 5));

  const std::set<RelayId> closed = {Crosspoint(1, 1), Crosspoint(3, 9), Crosspoint(4, 12),
                                    Bit(1, 2),        Bit(1, 33),       Bit(2, 5)};
  EXPECT_EQ(WordsOf(kMatrix, closed), (std::vector<uint32_t>{0x1, 0x8001}));
  EXPECT_EQ(WordsOf(kSwitch, closed), (std::vector<uint32_t>{0x2, 0x1}));
  EXPECT_EQ(WordsOf(kMux, closed), (std::vector<uint32_t>{0x10}));
  EXPECT_EQ(RelaysOf(kMatrix, WordsOf(kMatrix, closed)),
            (std::vector<RelayId>{Crosspoint(1, 1), Crosspoint(3, 9), Crosspoint(4, 12)}));
  // Bits past the sub-unit are no relays.
  EXPECT_EQ(RelaysOf(kMux, std::vector<uint32_t>{0x80000101}), (std::vector<RelayId>{Bit(2, 1)}));
  EXPECT_EQ(Differing(kMatrix, std::vector<uint32_t>{0x1, 0x8001}, std::vector<uint32_t>{0x3, 0x1}),
            (std::vector<RelayId>{Crosspoint(1, 2), Crosspoint(4, 12)}));
}

TEST(SubWords, AStepWritesEachSubUnitFromItsRelaysAsTheyAre) {
  const std::vector<SubShape> shapes = {kMatrix, kSwitch, kMux};
  // Relays closed by another path stay closed in the word written.
  const std::set<RelayId> closed = {Crosspoint(2, 2), Bit(1, 7)};
  const std::vector<RelayId> close = {Crosspoint(1, 12), Crosspoint(3, 9), Bit(1, 1)};
  const auto moves = PlanSubMoves(shapes, closed, close, true, {});
  ASSERT_EQ(moves.size(), 2U);
  EXPECT_EQ(moves[0].shape.card, 0U);
  EXPECT_EQ(moves[0].before, (std::vector<uint32_t>{0x2000, 0}));
  EXPECT_EQ(moves[0].after, (std::vector<uint32_t>{0x2800, 0x1}));
  EXPECT_EQ(moves[0].relays, (std::vector<RelayId>{Crosspoint(1, 12), Crosspoint(3, 9)}));
  EXPECT_TRUE(moves[0].whole);
  EXPECT_EQ(moves[1].after, (std::vector<uint32_t>{0x41, 0}));
  EXPECT_TRUE(moves[1].whole);

  const auto opens =
      PlanSubMoves(shapes, {Bit(1, 7), Bit(1, 8)}, std::vector{Bit(1, 7)}, false, {});
  ASSERT_EQ(opens.size(), 1U);
  EXPECT_EQ(opens[0].after, (std::vector<uint32_t>{0x80, 0}));
  EXPECT_FALSE(opens[0].close);
}

TEST(SubWords, AMultiplexerTakesAWholeWordOnlyToOpenEveryChannel) {
  const std::vector<SubShape> shapes = {kMux};
  // Closing channel 5 while 3 opens by itself: relay by relay, and the
  // word the read-back must show holds channel 5 alone.
  const auto close =
      PlanSubMoves(shapes, {Bit(2, 3)}, std::vector{Bit(2, 5)}, true, std::vector{Bit(2, 3)});
  ASSERT_EQ(close.size(), 1U);
  EXPECT_FALSE(close[0].whole);
  EXPECT_EQ(close[0].after, (std::vector<uint32_t>{0x10}));
  const auto open = PlanSubMoves(shapes, {Bit(2, 3)}, std::vector{Bit(2, 3)}, false, {});
  ASSERT_EQ(open.size(), 1U);
  EXPECT_TRUE(open[0].whole);
  EXPECT_EQ(open[0].after, (std::vector<uint32_t>{0}));
  EXPECT_FALSE(WritesWhole(kMux, std::vector<uint32_t>{0x10}));
  EXPECT_TRUE(WritesWhole(kSwitch, std::vector<uint32_t>{0x10, 0}));
}

}  // namespace
}  // namespace orvalis::paths
