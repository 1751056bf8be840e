// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A sub-unit's words and its relays, both ways, pinned to exact bits: a
// matrix's crosspoints row by row, a multiplexer's and a switch's relays by
// number, the bits beyond a sub-unit's size left out.

#include "rack/src/relay_words.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace sarna {
namespace {

using orvalis::paths::RelayId;
using orvalis::paths::SubKind;

SubunitShape Shape(SubKind kind, uint32_t rows, uint32_t columns) {
  return {.use = {.card = 2, .sub = 3, .kind = kind}, .rows = rows, .columns = columns};
}

RelayId Cross(uint32_t row, uint32_t column) {
  return {.card = 2, .sub = 3, .row = row, .column = column};
}

RelayId Bit(uint32_t number) { return {.card = 2, .sub = 3, .row = 0, .column = number}; }

TEST(RelayWords, EachKindsRelaysAndTheirBits) {
  const struct {
    SubunitShape shape;
    RelayId relay;
    uint32_t bit;
    std::vector<uint32_t> words;
  } cases[] = {
      // 4 x 8: row 2 column 3 is bit 11; row 4 column 8 the last of 32.
      {Shape(SubKind::kMatrix, 4, 8), Cross(1, 1), 1, {1u}},
      {Shape(SubKind::kMatrix, 4, 8), Cross(2, 3), 11, {1u << 10}},
      {Shape(SubKind::kMatrix, 4, 8), Cross(4, 8), 32, {1u << 31}},
      // 3 x 12: row 3 column 9 is bit 33, the first of the second word.
      {Shape(SubKind::kMatrix, 3, 12), Cross(3, 9), 33, {0u, 1u}},
      {Shape(SubKind::kMux, 1, 40), Bit(40), 40, {0u, 1u << 7}},
      {Shape(SubKind::kSwitch, 1, 8), Bit(1), 1, {1u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(BitOf(c.shape, c.relay), c.bit);
    EXPECT_EQ(WordsWith(c.shape, {c.relay}), c.words);
    EXPECT_EQ(ClosedRelays(c.shape, c.words), std::set<RelayId>{c.relay});
  }
}

TEST(RelayWords, WordsHoldEveryClosedRelayOfTheirSubunitAlone) {
  const SubunitShape matrix = Shape(SubKind::kMatrix, 2, 20);
  EXPECT_EQ(matrix.bits(), 40u);
  EXPECT_EQ(matrix.words(), 2u);
  RelayId elsewhere = Cross(1, 1);
  elsewhere.sub = 4;
  const std::set<RelayId> closed = {Cross(1, 1), Cross(1, 20), Cross(2, 1), Cross(2, 20),
                                    elsewhere};
  const std::vector<uint32_t> words = WordsWith(matrix, closed);
  EXPECT_EQ(words, (std::vector<uint32_t>{1u | 1u << 19 | 1u << 20, 1u << 7}));
  std::set<RelayId> own = closed;
  own.erase(elsewhere);
  EXPECT_EQ(ClosedRelays(matrix, words), own);
  EXPECT_EQ(WordsWith(matrix, {}), (std::vector<uint32_t>{0u, 0u}));
}

TEST(RelayWords, BitsBeyondTheSubunitAreNoRelays) {
  // An 8-switch sub-unit in one word: bits 9 to 32 are not its relays, nor
  // is a second word the card should not have sent.
  const SubunitShape switches = Shape(SubKind::kSwitch, 1, 8);
  EXPECT_EQ(ClosedRelays(switches, std::vector<uint32_t>{0xFFFFFF01u, 0xFFFFFFFFu}),
            std::set<RelayId>{Bit(1)});
  // Fewer words than the sub-unit needs: only what they hold.
  const SubunitShape mux = Shape(SubKind::kMux, 1, 64);
  EXPECT_EQ(ClosedRelays(mux, std::vector<uint32_t>{1u << 31}), std::set<RelayId>{Bit(32)});
  EXPECT_TRUE(ClosedRelays(mux, {}).empty());
}

TEST(RelayWords, TheShapeOfARelaysSubunit) {
  const std::vector<SubunitShape> subs = {Shape(SubKind::kMatrix, 4, 8),
                                          {.use = {.card = 0, .sub = 1}, .rows = 1, .columns = 4}};
  EXPECT_EQ(ShapeOf(subs, Cross(4, 8)), &subs[0]);
  EXPECT_EQ(ShapeOf(subs, RelayId{.card = 0, .sub = 1, .column = 2}), &subs[1]);
  EXPECT_EQ(ShapeOf(subs, RelayId{.card = 0, .sub = 2, .column = 2}), nullptr);
}

}  // namespace
}  // namespace sarna
