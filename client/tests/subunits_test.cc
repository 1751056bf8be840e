// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The one bit layout, pinned to exact words and masks, and the kinds'
// numbers held against the simulator's own table.
#include "client/subunits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/cards/card_model.h"

namespace orvalis::client {
namespace {

TEST(Subunits, KindsAreTheNumbersTheCardsReport) {
  // The simulator numbers them on its own; the two must agree.
  struct Pair {
    SubunitKind kind;
    sim::SubKind simulated;
  };
  for (const Pair& p : {Pair{SubunitKind::kInput, sim::SubKind::kInput},
                        Pair{SubunitKind::kSwitch, sim::SubKind::kSwitch},
                        Pair{SubunitKind::kMux, sim::SubKind::kMux},
                        Pair{SubunitKind::kMatrix, sim::SubKind::kMatrix},
                        Pair{SubunitKind::kAttenuator, sim::SubKind::kAttenuator},
                        Pair{SubunitKind::kPsu, sim::SubKind::kPsu},
                        Pair{SubunitKind::kResistor, sim::SubKind::kResistor}}) {
    EXPECT_EQ(TypeNumber(p.kind), static_cast<uint32_t>(p.simulated));
    // The way back is checked as well, so a kind that TypeNumber knows but KindOfType lacks fails
    // here.
    EXPECT_EQ(KindOfType(TypeNumber(p.kind)), p.kind);
  }
  // A number that belongs to no kind must come back as nullopt, not as an enum value without a
  // name.
  EXPECT_EQ(KindOfType(0), std::nullopt);
  EXPECT_EQ(KindOfType(8), std::nullopt);
  EXPECT_EQ(KindOfType(0xFFFFFFFF), std::nullopt);
}

TEST(Subunits, BitsSitInWordsLeastSignificantFirst) {
  struct Case {
    uint32_t bit;
    BitPlace place;
  };
  // Bits count from 1, so the word is (bit - 1) / 32 and the mask is 1 shifted left by (bit - 1) %
  // 32. Bit 32 is thus still the top of word 0 and bit 33 opens word 1; for 16384, 16383 / 32
  // gives word 511 with 31 left over.
  for (const Case& c :
       {Case{1, {0, 0x00000001}}, Case{2, {0, 0x00000002}}, Case{32, {0, 0x80000000}},
        Case{33, {1, 0x00000001}}, Case{64, {1, 0x80000000}}, Case{65, {2, 0x00000001}},
        Case{16384, {511, 0x80000000}}}) {
    EXPECT_EQ(PlaceOfBit(c.bit), c.place) << "bit " << c.bit;
  }
  for (uint32_t bit = 1; bit <= 200; ++bit) {
    const BitPlace place = PlaceOfBit(bit);
    // BitAt takes a position from 0 to 31, which the count of trailing zeros recovers from the
    // one-bit mask. Going up to 200 crosses into word 6.
    EXPECT_EQ(BitAt(place.word, static_cast<uint32_t>(__builtin_ctz(place.mask))), bit);
  }
}

TEST(Subunits, WordsHoldEveryBit) {
  EXPECT_EQ(WordsFor(0), 0u);
  EXPECT_EQ(WordsFor(1), 1u);
  EXPECT_EQ(WordsFor(32), 1u);
  EXPECT_EQ(WordsFor(33), 2u);
  // A partly filled word counts as a whole one, so 33 bits need 2, while 8000 bits fill exactly
  // 250.
  EXPECT_EQ(WordsFor(64 * 125), 250u);
  EXPECT_EQ(WordsFor(uint64_t{4096} * 4096), 524288u);
}

TEST(Subunits, SetAndReadBitsInWords) {
  std::vector<uint32_t> words(2, 0u);
  SetBit(words, 1, true);
  SetBit(words, 33, true);
  SetBit(words, 64, true);
  // Bit 33 is the lowest of the second word and bit 64 its highest, hence 0x80000001. Clearing 33
  // below must leave 64 standing.
  EXPECT_EQ(words, (std::vector<uint32_t>{0x00000001, 0x80000001}));
  EXPECT_TRUE(BitIsSet(words, 33));
  EXPECT_FALSE(BitIsSet(words, 34));
  SetBit(words, 33, false);
  EXPECT_EQ(words, (std::vector<uint32_t>{0x00000001, 0x80000000}));
  // Bit 0 and bits beyond the words are neither set nor read.
  SetBit(words, 0, true);
  // Two words end at bit 64. Comparing the whole vector afterwards also shows that it did not
  // grow.
  SetBit(words, 65, true);
  EXPECT_EQ(words, (std::vector<uint32_t>{0x00000001, 0x80000000}));
  EXPECT_FALSE(BitIsSet(words, 0));
  EXPECT_FALSE(BitIsSet(words, 65));
  EXPECT_FALSE(BitIsSet({}, 1));
}

TEST(Subunits, CrosspointsRunAlongTheRows) {
  struct Case {
    Crosspoint at;
    uint32_t columns;
    uint32_t bit;
  };
  // The bit is (row - 1) * columns + column: row 3, column 5 of 125 gives 2 * 125 + 5 = 255. The
  // last column is where the inverse easily slips, as bit 8 of 8 columns is {1, 8} and not {2, 0}.
  for (const Case& c :
       {Case{{1, 1}, 8, 1}, Case{{1, 8}, 8, 8}, Case{{2, 1}, 8, 9}, Case{{4, 8}, 8, 32},
        Case{{3, 5}, 125, 255}, Case{{64, 125}, 125, 8000}, Case{{7, 1}, 1, 7}}) {
    EXPECT_EQ(CrosspointBit(c.at, c.columns), c.bit);
    EXPECT_EQ(CrosspointOfBit(c.bit, c.columns), c.at);
  }
  for (uint32_t row = 1; row <= 64; ++row) {
    for (uint32_t column = 1; column <= 125; ++column) {
      // ASSERT stops at the first mismatch, where EXPECT could report up to 8000.
      ASSERT_EQ(CrosspointOfBit(CrosspointBit({row, column}, 125), 125), (Crosspoint{row, column}));
    }
  }
}

TEST(Subunits, RelaysByKind) {
  // A multiplexer's channel and a switch are their bit; a matrix's relay is
  // its crosspoint.
  EXPECT_EQ(RelayBit(SubunitKind::kMux, {0, 5}, 8), 5u);
  EXPECT_EQ(RelayBit(SubunitKind::kSwitch, {0, 3}, 16), 3u);
  // (2 - 1) * 8 + 3 = 11; the kinds without rows carry row 0 instead.
  EXPECT_EQ(RelayBit(SubunitKind::kMatrix, {2, 3}, 8), 11u);
  EXPECT_EQ(RelayOfBit(SubunitKind::kMux, 5, 8), (RelayPlace{0, 5}));
  EXPECT_EQ(RelayOfBit(SubunitKind::kMatrix, 11, 8), (RelayPlace{2, 3}));
  // With 8 columns, 32 bits make four matrix rows, while switch and multiplexer numbers simply run
  // on past 8.
  for (uint32_t bit = 1; bit <= 32; ++bit) {
    for (SubunitKind kind : {SubunitKind::kSwitch, SubunitKind::kMux, SubunitKind::kMatrix}) {
      EXPECT_EQ(RelayBit(kind, RelayOfBit(kind, bit, 8), 8), bit);
    }
  }
}

}  // namespace
}  // namespace orvalis::client
