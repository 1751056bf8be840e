// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/cards/card_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace sim {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Checks the card model through direct calls, mostly against the default unit of three cards: a
// switch card with an input, a matrix card and an analog card. The fixture opens all three for
// client A; a test then changes something and reads it back, often by a second route, such as a
// crosspoint set by row and column and viewed as a bit. Client B serves to test ownership and read
// access. Refusals are a table of short cases, each tied to its driver code. Cards, sub-units,
// bits, rows and columns count from 1, so bit n is 1 << (n - 1) in its word.
constexpr ClientId kA = 1;
constexpr ClientId kB = 2;
// Cards of the default unit, in chassis order.
constexpr uint32_t kSwitchCard = 1, kMatrixCard = 2, kAnalogCard = 3;
// Sub-units of the analog card.
constexpr uint32_t kAtten = 1, kPsu = 2, kRes = 3;

// The default unit with every card open for client A.
class CardModelTest : public ::testing::Test {
 protected:
  // Here the result is a count of opened cards, not an error code. A constructor cannot use
  // ASSERT_EQ, which returns from the function, so a failure here is recorded and the test still
  // runs.
  CardModelTest() : model_(CardModel::DefaultCards()) { EXPECT_EQ(model_.OpenCards(kA), 3u); }
  CardModel model_;
};

TEST_F(CardModelTest, CardsBelongToOneClientAtATime) {
  uint32_t card = 0, count = 0;
  EXPECT_EQ(model_.OpenSpecifiedCard(kB, 1, 5, &card), kCardInUseByOther);
  char id[64];
  EXPECT_EQ(model_.CardId(kB, kSwitchCard, id, sizeof id), kCardInUseByOther);
  EXPECT_EQ(model_.OpBit(kB, kSwitchCard, 1, 1, 1), kCardInUseByOther);
  EXPECT_EQ(model_.CountFreeCards(kB, &count), 0u);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(model_.CloseSpecifiedCard(kA, kMatrixCard), 0u);
  EXPECT_EQ(model_.CountFreeCards(kB, &count), 0u);
  EXPECT_EQ(count, 1u);
  uint32_t buses[4] = {}, slots[4] = {};
  // The 4 is the room in the arrays. With one card free the call still succeeds and fills the
  // first entry.
  EXPECT_EQ(model_.FindFreeCards(kB, 4, buses, slots), 0u);
  EXPECT_EQ(buses[0], 1u);
  EXPECT_EQ(slots[0], 6u);
  EXPECT_EQ(model_.OpenSpecifiedCard(kB, 1, 6, &card), 0u);
  EXPECT_EQ(card, kMatrixCard);
  EXPECT_EQ(model_.CardId(kA, kMatrixCard, id, sizeof id), kCardInUseByOther);

  // Frees the two cards A still holds. The matrix card stays with B, so the count is 2 and not 3.
  model_.ReleaseClient(kA);
  EXPECT_EQ(model_.CountFreeCards(kB, &count), 0u);
  EXPECT_EQ(count, 2u);
  // Now nobody holds the card, so the code differs from the kCardInUseByOther that A got for B's
  // card.
  EXPECT_EQ(model_.CardId(kA, kSwitchCard, id, sizeof id), kNoSuchCard);
}

TEST_F(CardModelTest, ReadersMayLookButNotChange) {
  EXPECT_EQ(model_.OpenCardsForRead(kB), 3u);
  char id[64];
  EXPECT_EQ(model_.CardId(kB, kSwitchCard, id, sizeof id), 0u);
  EXPECT_STREQ(id, "40-110-021,SIM1001,1.00");
  EXPECT_EQ(model_.OpBit(kB, kSwitchCard, 1, 1, 1), kAccessDenied);
  // Closing ends B's read access only. A still owns the cards, so B is back to kCardInUseByOther,
  // not kNoSuchCard.
  EXPECT_EQ(model_.CloseCards(kB), 0u);
  EXPECT_EQ(model_.CardId(kB, kSwitchCard, id, sizeof id), kCardInUseByOther);
}

// One refused call. The name becomes part of the test's name, so it must be unique in the table
// and use only letters and digits.
struct ErrorCase {
  const char* name;
  std::function<uint32_t(CardModel&)> call;
  uint32_t code;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name << " (code " << c.code << ")"; }

class CardModelErrors : public CardModelTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CardModelErrors, AnswersTheDriverCode) {
  EXPECT_EQ(GetParam().call(model_), GetParam().code);
}

// Places for outputs that no case reads. The table's lambdas capture nothing, so these stand at
// namespace scope, and one variable may serve several outputs of a call.
uint32_t u;
double d;
float f;
// Nine closures, all within the matrix's 32 bits, so it is the closure limit that refuses them and
// not the size.
const uint32_t kNine[1] = {0x1FF};
const uint32_t kOne[1] = {1};

// Many of the bad numbers lie just past a limit of the default unit: card 4 of 3, bit 17 of 16,
// input 9 of 8, row 5 of 4, column 9 of 8, pad 6 of 5. Changing the default cards can therefore
// change what these cases test. A new case must keep its other arguments valid, or another check
// could answer first with a different code.
INSTANTIATE_TEST_SUITE_P(
    Table, CardModelErrors,
    ::testing::Values(
        ErrorCase{"CardZero", [](CardModel& m) { return m.CardLoc(kA, 0, &u, &u); }, kNoSuchCard},
        ErrorCase{"CardPastEnd", [](CardModel& m) { return m.CardLoc(kA, 4, &u, &u); },
                  kNoSuchCard},
        ErrorCase{"NoCardAtLocation",
                  [](CardModel& m) { return m.OpenSpecifiedCard(kA, 9, 9, &u); }, kCannotOpenCard},
        ErrorCase{"SubUnitPastEnd", [](CardModel& m) { return m.OpBit(kA, 1, 3, 1, 1); },
                  kBadSubUnit},
        ErrorCase{"InputSubUnitPastEnd", [](CardModel& m) { return m.ReadSub(kA, 1, 2, &u); },
                  kBadSubUnit},
        ErrorCase{"BitZero", [](CardModel& m) { return m.OpBit(kA, 1, 1, 0, 1); }, kBadBit},
        ErrorCase{"BitPastEnd", [](CardModel& m) { return m.OpBit(kA, 1, 1, 17, 1); }, kBadBit},
        ErrorCase{"InputBitPastEnd", [](CardModel& m) { return m.ReadBit(kA, 1, 1, 9, &u); },
                  kBadBit},
        ErrorCase{"ShortArray", [](CardModel& m) { return m.ViewSub(kA, 1, 1, &u, 0); },
                  kBadArraySize},
        ErrorCase{"MuxNonZeroWrite", [](CardModel& m) { return m.WriteSub(kA, 1, 2, kOne, 1); },
                  kMuxNonZeroWrite},
        ErrorCase{"ClosureLimit", [](CardModel& m) { return m.WriteSub(kA, 2, 1, kNine, 1); },
                  kClosureLimitExceeded},
        ErrorCase{"MaskOnMux", [](CardModel& m) { return m.MaskBit(kA, 1, 2, 1, 1); }, kCannotMask},
        ErrorCase{"MaskedOutput",
                  [](CardModel& m) {
                    // The mask must come first. If it did not take, closing bit 4 would succeed
                    // and the case would fail, so the mask call's own code need not be compared.
                    m.MaskBit(kA, 1, 1, 4, 1);
                    return m.OpBit(kA, 1, 1, 4, 1);
                  },
                  kIllegalInState},
        ErrorCase{"BitOnPsu", [](CardModel& m) { return m.OpBit(kA, 3, kPsu, 1, 1); },
                  kIncompatibleSubUnit},
        ErrorCase{"CrosspointOnSwitch",
                  [](CardModel& m) { return m.OpCrosspoint(kA, 1, 1, 1, 1, 1); },
                  kIncompatibleSubUnit},
        ErrorCase{"Row", [](CardModel& m) { return m.OpCrosspoint(kA, 2, 1, 5, 1, 1); }, kBadRow},
        ErrorCase{"Column", [](CardModel& m) { return m.ViewCrosspoint(kA, 2, 1, 1, 9, &u); },
                  kBadColumn},
        ErrorCase{"MaskRow", [](CardModel& m) { return m.MaskCrosspoint(kA, 2, 1, 0, 1, 1); },
                  kBadRow},
        ErrorCase{"AttenuationNotAStep",
                  [](CardModel& m) { return m.AttenSetAttenuation(kA, 3, kAtten, 2.5f); },
                  kBadAttenuation},
        ErrorCase{"AttenuationTooHigh",
                  [](CardModel& m) { return m.AttenSetAttenuation(kA, 3, kAtten, 32.0f); },
                  kBadAttenuation},
        ErrorCase{"PadPastEnd", [](CardModel& m) { return m.AttenPadValue(kA, 3, kAtten, 6, &f); },
                  kBadBit},
        ErrorCase{"VoltageTooHigh", [](CardModel& m) { return m.PsuSetVoltage(kA, 3, kPsu, 30.5); },
                  kBadVoltage},
        ErrorCase{"VoltageNegative",
                  [](CardModel& m) { return m.PsuSetVoltage(kA, 3, kPsu, -1.0); }, kBadVoltage},
        ErrorCase{"NoIntegerCalibration", [](CardModel& m) { return m.ReadCal(kA, 1, 1, 0, &u); },
                  kNoCalibration},
        ErrorCase{"CalibrationIndex", [](CardModel& m) { return m.WriteCal(kA, 2, 1, 8, 0); },
                  kBadCalibrationRef},
        ErrorCase{"CalibrationRange",
                  [](CardModel& m) { return m.ReadCalFP(kA, 2, 1, 0, 10, 7, &d); },
                  kBadCalibrationRef},
        ErrorCase{"CalibrationStore",
                  [](CardModel& m) { return m.ReadCalDate(kA, 2, 1, 2, &u, &u, &u); },
                  kBadCalibrationStore},
        ErrorCase{"SwitchFunction",
                  [](CardModel& m) { return m.OpSwitch(kA, 2, 1, 1, 1, 1, 1, 1, &u); },
                  kBadSwitchFunction},
        ErrorCase{"Segment", [](CardModel& m) { return m.OpSwitch(kA, 2, 1, 0, 2, 1, 1, 1, &u); },
                  kBadSegment},
        ErrorCase{"Switch", [](CardModel& m) { return m.OpSwitch(kA, 2, 1, 0, 1, 5, 1, 1, &u); },
                  kNoSuchChannel},
        ErrorCase{"Subswitch", [](CardModel& m) { return m.OpSwitch(kA, 2, 1, 0, 1, 1, 9, 1, &u); },
                  kBadSubswitch},
        ErrorCase{"Action", [](CardModel& m) { return m.OpSwitch(kA, 2, 1, 0, 1, 1, 1, 3, &u); },
                  kBadAction},
        ErrorCase{"Attribute", [](CardModel& m) { return m.SubAttribute(kA, 1, 1, 1, 99, &u); },
                  kBadAttribute},
        ErrorCase{"ResistanceMode",
                  [](CardModel& m) { return m.ResSetResistance(kA, 3, kRes, 2, 10.0); }, kBadMode},
        ErrorCase{"ResistanceTooHigh",
                  [](CardModel& m) { return m.ResSetResistance(kA, 3, kRes, 0, 1000.5); },
                  kBadResistance},
        ErrorCase{"ResistanceNotExact",
                  [](CardModel& m) { return m.ResSetResistance(kA, 3, kRes, 1, 10.2); },
                  kBadResistance}),
    [](const auto& test) { return std::string(test.param.name); });

// The observer's view needs no client and sees every client's cards.
TEST_F(CardModelTest, ObserverSeesOpenCardsAndBitsOn) {
  EXPECT_EQ(model_.OpenCardCount(), 3u);
  EXPECT_TRUE(model_.OutputBitsOn().empty());
  EXPECT_EQ(model_.OpBit(kA, kSwitchCard, 1, 3, 1), 0u);
  EXPECT_EQ(model_.OpCrosspoint(kA, kMatrixCard, 1, 2, 1, 1), 0u);  // bit 8 + 1
  const std::vector<std::array<uint32_t, 3>> expected = {{kSwitchCard, 1, 3}, {kMatrixCard, 1, 9}};
  EXPECT_EQ(model_.OutputBitsOn(), expected);
  EXPECT_EQ(model_.CloseSpecifiedCard(kA, kMatrixCard), 0u);
  uint32_t card = 0;
  EXPECT_EQ(model_.OpenSpecifiedCardForRead(kB, 1, 6, &card), 0u);
  EXPECT_EQ(model_.CloseCards(kA), 0u);
  // A has closed everything, so the one card left is the matrix card B opened for reading: read
  // access counts as open too.
  EXPECT_EQ(model_.OpenCardCount(), 1u);
  model_.ReleaseClient(kB);
  EXPECT_EQ(model_.OpenCardCount(), 0u);
}

TEST_F(CardModelTest, SwitchBitsFollowOperations) {
  uint32_t state = 0, word = 0, ops = 0;
  EXPECT_EQ(model_.OpBit(kA, kSwitchCard, 1, 3, 1), 0u);
  EXPECT_EQ(model_.OpBit(kA, kSwitchCard, 1, 16, 1), 0u);
  EXPECT_EQ(model_.ViewBit(kA, kSwitchCard, 1, 3, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(model_.ViewSub(kA, kSwitchCard, 1, &word, 1), 0u);
  // Bit 3 is 1 << 2 = 0x4 and bit 16 is 1 << 15 = 0x8000.
  EXPECT_EQ(word, 0x8004u);
  const uint32_t pattern[1] = {0xFFFF00F0};  // the high half lies past bit 16
  EXPECT_EQ(model_.WriteSub(kA, kSwitchCard, 1, pattern, 1), 0u);
  EXPECT_EQ(model_.ViewSub(kA, kSwitchCard, 1, &word, 1), 0u);
  EXPECT_EQ(word, 0x00F0u);
  // The count rises with each bit that changes, not with each call, so the single WriteSub adds 6.
  EXPECT_EQ(model_.CardOpsCount(kA, kSwitchCard, &ops), 0u);
  EXPECT_EQ(ops, 2u + 6u);  // two closures, then bits 3 and 16 open and 5..8 close
  EXPECT_EQ(model_.ClearSub(kA, kSwitchCard, 1), 0u);
  EXPECT_EQ(model_.ViewSub(kA, kSwitchCard, 1, &word, 1), 0u);
  EXPECT_EQ(word, 0u);
}

TEST_F(CardModelTest, MultiplexerClosesOneChannelAtATime) {
  uint32_t word = 0, limit = 0;
  EXPECT_EQ(model_.OpBit(kA, kSwitchCard, 2, 3, 1), 0u);
  // Closing channel 5 opens channel 3 without an explicit call, so only 1 << 4 is left.
  EXPECT_EQ(model_.OpBit(kA, kSwitchCard, 2, 5, 1), 0u);
  EXPECT_EQ(model_.ViewSub(kA, kSwitchCard, 2, &word, 1), 0u);
  EXPECT_EQ(word, 1u << 4);
  const uint32_t zero[1] = {0};
  EXPECT_EQ(model_.WriteSub(kA, kSwitchCard, 2, zero, 1), 0u);
  EXPECT_EQ(model_.ViewSub(kA, kSwitchCard, 2, &word, 1), 0u);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(model_.ClosureLimit(kA, kSwitchCard, 2, &limit), 0u);
  EXPECT_EQ(limit, 1u);
}

TEST_F(CardModelTest, MatrixCrosspointsAreBitsRowByRow) {
  uint32_t state = 0;
  // Bits run along the rows, so row 2, column 3 is (2 - 1) * 8 + 3 = 11.
  EXPECT_EQ(model_.OpCrosspoint(kA, kMatrixCard, 1, 2, 3, 1), 0u);
  EXPECT_EQ(model_.ViewBit(kA, kMatrixCard, 1, 8 + 3, &state), 0u);
  EXPECT_EQ(state, 1u);
  // The switch number is the row and the subswitch the column, in segment 1. Row 4, column 8 is
  // bit 32, the top bit of the word.
  EXPECT_EQ(model_.OpSwitch(kA, kMatrixCard, 1, kSwitchCrosspoint, 1, 4, 8, kSwitchClose, &state),
            0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(model_.ViewCrosspoint(kA, kMatrixCard, 1, 4, 8, &state), 0u);
  EXPECT_EQ(state, 1u);
  uint32_t word = 0;
  EXPECT_EQ(model_.ViewSub(kA, kMatrixCard, 1, &word, 1), 0u);
  EXPECT_EQ(word, (1u << 10) | (1u << 31));
  // The state given back is the one after the action, here 0 once the crosspoint is open.
  EXPECT_EQ(model_.OpSwitch(kA, kMatrixCard, 1, kSwitchCrosspoint, 1, 2, 3, kSwitchOpen, &state),
            0u);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(model_.ClearCard(kA, kMatrixCard), 0u);
  EXPECT_EQ(model_.ViewCrosspoint(kA, kMatrixCard, 1, 4, 8, &state), 0u);
  EXPECT_EQ(state, 0u);
}

TEST_F(CardModelTest, MasksAreKeptPerSubUnit) {
  uint32_t state = 0, word = 0;
  const uint32_t mask[1] = {0x0000F00F};
  EXPECT_EQ(model_.WriteMask(kA, kSwitchCard, 1, mask, 1), 0u);
  // 0xF00F sets bits 1 to 4 and 13 to 16. Unmasking 13 takes away 1 << 12 = 0x1000 and leaves
  // 0xE00F.
  EXPECT_EQ(model_.ViewMaskBit(kA, kSwitchCard, 1, 13, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(model_.MaskBit(kA, kSwitchCard, 1, 13, 0), 0u);
  EXPECT_EQ(model_.ViewMask(kA, kSwitchCard, 1, &word, 1), 0u);
  EXPECT_EQ(word, 0x0000E00Fu);
  EXPECT_EQ(model_.MaskCrosspoint(kA, kMatrixCard, 1, 3, 2, 1), 0u);
  EXPECT_EQ(model_.ViewMaskCrosspoint(kA, kMatrixCard, 1, 3, 2, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(model_.ViewMaskBit(kA, kMatrixCard, 1, 16 + 2, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(model_.ClearMask(kA, kMatrixCard, 1), 0u);
  // Shows that the mask is gone: a masked output would answer kIllegalInState.
  EXPECT_EQ(model_.OpCrosspoint(kA, kMatrixCard, 1, 3, 2, 1), 0u);
}

TEST_F(CardModelTest, InputsShowTheDrivenWord) {
  uint32_t word = 0, state = 0;
  EXPECT_EQ(model_.ReadSub(kA, kSwitchCard, 1, &word), 0u);
  EXPECT_EQ(word, 0xA5u);
  // Takes no client, since it plays the outside world driving the inputs. The ninth bit of 0x1FF
  // is dropped because the sub-unit has eight.
  EXPECT_EQ(model_.SetInputWord(kSwitchCard, 1, 0x1FF), 0u);
  EXPECT_EQ(model_.ReadSub(kA, kSwitchCard, 1, &word), 0u);
  EXPECT_EQ(word, 0xFFu);  // eight inputs
  EXPECT_EQ(model_.SetInputWord(kSwitchCard, 1, 0x02), 0u);
  EXPECT_EQ(model_.ReadBit(kA, kSwitchCard, 1, 2, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(model_.ReadBit(kA, kSwitchCard, 1, 1, &state), 0u);
  EXPECT_EQ(state, 0u);
}

TEST_F(CardModelTest, CalibrationValuesAndDates) {
  uint32_t word = 0;
  EXPECT_EQ(model_.WriteCal(kA, kMatrixCard, 1, 7, 0xBEEF), 0u);
  EXPECT_EQ(model_.ReadCal(kA, kMatrixCard, 1, 7, &word), 0u);
  EXPECT_EQ(word, 0xBEEFu);

  const double in[3] = {1.25, -2.5, 1e-9};
  double out[3] = {};
  // Offset 13 plus 3 values ends at 16, the end of the store; the error table's 10 plus 7 runs one
  // past it.
  EXPECT_EQ(model_.WriteCalFP(kA, kMatrixCard, 1, 1, 13, 3, in), 0u);
  EXPECT_EQ(model_.ReadCalFP(kA, kMatrixCard, 1, 1, 13, 3, out), 0u);
  EXPECT_EQ(std::vector<double>(out, out + 3), std::vector<double>(in, in + 3));
  EXPECT_EQ(model_.ReadCalFP(kA, kMatrixCard, 1, 0, 13, 3, out), 0u);
  EXPECT_EQ(out[0], 0.0);  // the other store is untouched

  // A fixed clock makes the date stored by WriteCalDate and the due check of SubStatus the same on
  // any day the test runs.
  model_.SetClock([] { return sys_days(std::chrono::year(2024) / 3 / 1) + 10h; });
  uint32_t year = 0, day = 0, interval = 0;
  EXPECT_EQ(model_.SubStatus(kA, kAnalogCard, kAtten), kStatusUncalibrated);
  EXPECT_EQ(model_.WriteCalDate(kA, kAnalogCard, kAtten, 0, 30), 0u);
  EXPECT_EQ(model_.ReadCalDate(kA, kAnalogCard, kAtten, 0, &year, &day, &interval), 0u);
  EXPECT_EQ(year, 2024u);
  // 2024 is a leap year: 31 + 29 + 1 = 61.
  EXPECT_EQ(day, 61u);
  EXPECT_EQ(interval, 30u);
  EXPECT_EQ(model_.SubStatus(kA, kAnalogCard, kAtten), 0u);
  // 30 days from 1 March is 31 March, so on 2 April the calibration has run out.
  model_.SetClock([] { return sys_days(std::chrono::year(2024) / 4 / 2) + 1h; });
  EXPECT_EQ(model_.SubStatus(kA, kAnalogCard, kAtten), kStatusCalibrationDue);

  EXPECT_EQ(model_.SetCalPoint(kA, kAnalogCard, kRes, 5), 0u);
  EXPECT_EQ(model_.SubAttribute(kA, kAnalogCard, kRes, 1,
                                static_cast<uint32_t>(Attribute::kCalibrationPoint), &word),
            0u);
  EXPECT_EQ(word, 5u);
}

TEST_F(CardModelTest, AttenuatorSetsPads) {
  float db = 0;
  uint32_t type = 0, steps = 0, pads = 0;
  // 13 dB is 8 + 4 + 1, so pads 4, 3 and 1 go in. Pad n is worth 2^(n-1) dB, and the pads are also
  // the sub-unit's bits, 0b01101.
  EXPECT_EQ(model_.AttenSetAttenuation(kA, kAnalogCard, kAtten, 13.0f), 0u);
  EXPECT_EQ(model_.AttenGetAttenuation(kA, kAnalogCard, kAtten, &db), 0u);
  EXPECT_FLOAT_EQ(db, 13.0f);
  EXPECT_EQ(model_.ViewSub(kA, kAnalogCard, kAtten, &pads, 1), 0u);
  EXPECT_EQ(pads, 0b01101u);
  EXPECT_EQ(model_.AttenPadValue(kA, kAnalogCard, kAtten, 3, &db), 0u);
  EXPECT_FLOAT_EQ(db, 4.0f);
  EXPECT_EQ(model_.AttenInfo(kA, kAnalogCard, kAtten, &type, &steps, &db), 0u);
  EXPECT_EQ(type, static_cast<uint32_t>(SubKind::kAttenuator));
  // Five pads give 2^5 = 32 settings, 0 to 31 dB, which is why the error table finds 32 dB
  // refused.
  EXPECT_EQ(steps, 32u);
  EXPECT_FLOAT_EQ(db, 1.0f);
}

TEST_F(CardModelTest, PowerSupplyKeepsVoltageAndEnable) {
  double volts = -1, amps = 0;
  uint32_t type = 0, precision = 0, caps = 0;
  // Status flags add up. Enabling the supply later removes only kStatusPsuDisabled and leaves the
  // other.
  EXPECT_EQ(model_.SubStatus(kA, kAnalogCard, kPsu), kStatusPsuDisabled | kStatusUncalibrated);
  EXPECT_EQ(model_.PsuSetVoltage(kA, kAnalogCard, kPsu, 12.5), 0u);
  EXPECT_EQ(model_.PsuEnable(kA, kAnalogCard, kPsu, 1), 0u);
  EXPECT_EQ(model_.PsuGetVoltage(kA, kAnalogCard, kPsu, &volts), 0u);
  EXPECT_EQ(volts, 12.5);
  EXPECT_EQ(model_.SubStatus(kA, kAnalogCard, kPsu), kStatusUncalibrated);
  // Overwrites volts with the supply's rating of 30 V, not the 12.5 V that was set.
  EXPECT_EQ(model_.PsuInfo(kA, kAnalogCard, kPsu, &type, &volts, &amps, &precision, &caps), 0u);
  EXPECT_EQ(volts, 30.0);
  EXPECT_EQ(amps, 1.0);
  EXPECT_EQ(model_.ClearSub(kA, kAnalogCard, kPsu), 0u);
  EXPECT_EQ(model_.PsuGetVoltage(kA, kAnalogCard, kPsu, &volts), 0u);
  EXPECT_EQ(volts, 0.0);
}

TEST_F(CardModelTest, ResistorRoundsToItsStep) {
  double ohms = 0, lo = -1, hi = 0, step = 0, other = 0;
  uint32_t caps = 0;
  // With a step of 0.5, 100.2 lies 0.2 from 100.0 and 0.3 from 100.5, so it goes down.
  EXPECT_EQ(model_.ResSetResistance(kA, kAnalogCard, kRes, kResNearest, 100.2), 0u);
  EXPECT_EQ(model_.ResGetResistance(kA, kAnalogCard, kRes, &ohms), 0u);
  EXPECT_EQ(ohms, 100.0);
  // Exact mode rounds nothing and refuses values between steps; 100.5 is 201 steps, so it is
  // stored as given.
  EXPECT_EQ(model_.ResSetResistance(kA, kAnalogCard, kRes, kResExact, 100.5), 0u);
  EXPECT_EQ(model_.ResGetResistance(kA, kAnalogCard, kRes, &ohms), 0u);
  EXPECT_EQ(ohms, 100.5);
  EXPECT_EQ(
      model_.ResInfo(kA, kAnalogCard, kRes, &lo, &hi, &step, &other, &other, &other, &other, &caps),
      0u);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1000.0);
  EXPECT_EQ(step, 0.5);
}

TEST_F(CardModelTest, TextsAreCutToTheirCapacity) {
  char text[5] = "xxxx";
  EXPECT_EQ(model_.CardId(kA, kSwitchCard, text, sizeof text), 0u);
  EXPECT_STREQ(text, "40-1");
  struct Case {
    uint32_t card, sub, output;
    const char* type;
  };
  for (const Case& c :
       {Case{1, 1, 1, "SWITCH(16)"}, Case{1, 2, 1, "MUX(8)"}, Case{1, 1, 0, "INPUT(8)"},
        Case{2, 1, 1, "MATRIX(4X8)"}, Case{3, 1, 1, "ATTEN(5,1dB)"}, Case{3, 2, 1, "PSU(30V,1A)"},
        Case{3, 3, 1, "RES(0-1000R)"}}) {
    char buffer[64] = {};
    EXPECT_EQ(model_.SubType(kA, c.card, c.sub, c.output, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, c.type) << c.card << "/" << c.sub;
  }
}

TEST_F(CardModelTest, SubUnitShapes) {
  struct Case {
    uint32_t card, sub, output;
    SubKind kind;
    uint32_t rows, columns;
  };
  // A sub-unit without crosspoints reports one row, with its bits as columns; for the attenuator
  // those are the pads.
  for (const Case& c : {Case{1, 1, 1, SubKind::kSwitch, 1, 16}, Case{1, 2, 1, SubKind::kMux, 1, 8},
                        Case{1, 1, 0, SubKind::kInput, 1, 8}, Case{2, 1, 1, SubKind::kMatrix, 4, 8},
                        Case{3, 1, 1, SubKind::kAttenuator, 1, 5}}) {
    uint32_t type = 0, rows = 0, columns = 0;
    EXPECT_EQ(model_.SubInfo(kA, c.card, c.sub, c.output, &type, &rows, &columns), 0u);
    EXPECT_EQ(type, static_cast<uint32_t>(c.kind));
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(columns, c.columns);
  }
  uint32_t inputs = 0, outputs = 0;
  EXPECT_EQ(model_.EnumerateSubs(kA, kAnalogCard, &inputs, &outputs), 0u);
  EXPECT_EQ(inputs, 0u);
  EXPECT_EQ(outputs, 3u);
}

// Stands outside the fixture because the designs must be altered before the model is built.
TEST(CardModel, StatusWordsAndTypeCounts) {
  std::vector<CardDesign> cards = CardModel::DefaultCards();
  cards[0].disabled = true;
  cards[1].status = kStatusHardwareFault;
  CardModel model(std::move(cards));
  // Until a client opens it, even the disabled card answers kStatusNoCard; the design's flags show
  // only after OpenCards.
  EXPECT_EQ(model.Status(kA, 1), kStatusNoCard);  // not open yet
  model.OpenCards(kA);
  EXPECT_EQ(model.Status(kA, 1), kStatusDisabled);
  EXPECT_EQ(model.OpBit(kA, 1, 1, 1, 1), kCardDisabled);
  EXPECT_EQ(model.Status(kA, 2), kStatusHardwareFault);
  EXPECT_EQ(model.Status(kA, 3), 0u);
  EXPECT_EQ(model.SubStatus(kA, 3, 9), kStatusNoSubUnit);
  EXPECT_EQ(model.CountCardsOfType(50), 1u);
  EXPECT_EQ(model.CountCardsOfType(99), 0u);
  EXPECT_EQ(model.SetMode(kA, 7), 0u);
  // SetMode gives back the previous mode, so the first call returns 0 and this one 7.
  EXPECT_EQ(model.SetMode(kA, 9), 7u);
  EXPECT_EQ(model.Version(kA), kModelVersion);
}

}  // namespace
}  // namespace sim
