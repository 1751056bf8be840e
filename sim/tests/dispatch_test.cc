// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/unit/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A request payload that satisfies a send format: its first words are
// `lead` (card, sub-unit, ...), every other word, flag and number is 1, and
// every array holds one element of 0.
Bytes PayloadFor(std::string_view format, std::vector<uint32_t> lead) {
  std::array<uint8_t, wire::kMaxPayload> buffer{};
  wire::Writer out(buffer);
  size_t word = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    switch (format[i]) {
      case 'u':
        out.U32(word < lead.size() ? lead[word] : 1);
        ++word;
        break;
      case 'b':
        out.U8(1);
        break;
      case 'f':
        out.F32(1.0f);
        break;
      case 'd':
        out.F64(1.0);
        break;
      case 'a': {
        char kind = format[++i];
        out.U32(1);
        if (kind == 'd') out.F64(0);
        if (kind == 'u') out.U32(0);
        break;
      }
    }
  }
  return Bytes(buffer.begin(), buffer.begin() + out.size());
}

TEST(Dispatch, EveryCardFunctionIdHasItsRow) {
  for (uint32_t id = kFirstCardFunction; id <= kLastCardFunction; ++id) {
    const CardRow* call = FindCardRow(id);
    ASSERT_NE(call, nullptr) << std::hex << id;
    EXPECT_EQ(call->id, id);
  }
  EXPECT_EQ(FindCardRow(lxi::protocol::kPastLastCardFunction), nullptr);
  EXPECT_EQ(FindCardRow(0xF0000), nullptr);
}

// Every function, called with payloads of its send format on the cards and
// sub-units of a fresh default unit, succeeds somewhere with results in its
// receive format, and otherwise answers a driver code; a payload one byte
// longer is always refused as corrupted.
TEST(Dispatch, RepliesFollowTheReceiveFormats) {
  for (const CardRow& call : CardRows()) {
    bool succeeded = false;
    for (uint32_t card = 1; card <= 3; ++card) {
      for (uint32_t sub = 1; sub <= 3; ++sub) {
        for (uint32_t third : {0u, 1u}) {
          CardModel cards(CardModel::DefaultCards());
          cards.OpenCards(1);
          Bytes payload = PayloadFor(call.send, {card, sub, third});
          std::array<uint8_t, wire::kMaxPayload> buffer{};
          wire::Writer out(buffer);
          uint32_t status = RunCardCall(call, cards, 1, payload, out);
          std::span<const uint8_t> results(buffer.data(), out.size());
          if (status == 0) {
            succeeded = true;
            EXPECT_TRUE(wire::MatchesFormat(call.receive, results)) << call.name;
          } else {
            EXPECT_LT(status, 40u) << call.name;
            EXPECT_EQ(out.size(), 0u) << call.name;
          }
          payload.push_back(0);
          wire::Writer ignored(buffer);
          EXPECT_EQ(RunCardCall(call, cards, 1, payload, ignored), wire::kCorruptedRpc)
              << call.name;
        }
      }
    }
    EXPECT_TRUE(succeeded) << call.name;
  }
}

TEST(Dispatch, TextsAreCutToTheLengthAsked) {
  CardModel cards(CardModel::DefaultCards());
  cards.OpenCards(1);
  const uint8_t request[] = {1, 0, 0, 0, 6, 0, 0, 0};  // card 1, 6 bytes
  std::array<uint8_t, wire::kMaxPayload> buffer{};
  wire::Writer out(buffer);
  ASSERT_EQ(RunCardCall(*FindCardRow(0x10000), cards, 1, request, out), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + out.size()),
            (Bytes{6, 0, 0, 0, '4', '0', '-', '1', '1', 0}));
}

TEST(Dispatch, ResultsTooLongForOneReply) {
  CardModel cards(CardModel::DefaultCards());
  cards.OpenCards(1);
  // ReadCalFP of 200 doubles would need 1604 bytes.
  const uint8_t request[] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0};
  std::array<uint8_t, wire::kMaxPayload> buffer{};
  wire::Writer out(buffer);
  EXPECT_EQ(RunCardCall(*FindCardRow(0x10036), cards, 1, request, out), wire::kDataTooLong);
}

}  // namespace
}  // namespace sim
