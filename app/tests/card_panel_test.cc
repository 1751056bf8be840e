// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The front panel's core against a scripted unit: sections by kind, every
// value as the card reports it after each change, refusals that leave the
// read-back state, the card limits, and what opening and closing leave on
// the unit.
#include "app/card_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/unit_counts.h"
#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {
namespace {

using Kind = client::SubunitKind;
// Gives the number a card reports for a kind, so the tables below follow the client's own
// numbering instead of repeating literals.
constexpr uint32_t Type(Kind kind) { return client::TypeNumber(kind); }

// Direction is decided before type. An input sub-unit gets an input section even when its type
// says matrix, while an output whose type is input, 0 or 99 falls to kOther.
TEST(SectionKindOf, FromDirectionAndType) {
  const struct {
    bool output;
    uint32_t type;
    SectionKind kind;
  } cases[] = {
      {true, Type(Kind::kSwitch), SectionKind::kSwitch},
      {true, Type(Kind::kMux), SectionKind::kMux},
      {true, Type(Kind::kMatrix), SectionKind::kMatrix},
      {true, Type(Kind::kAttenuator), SectionKind::kAttenuator},
      {true, Type(Kind::kPsu), SectionKind::kPsu},
      {true, Type(Kind::kResistor), SectionKind::kResistor},
      {true, Type(Kind::kInput), SectionKind::kOther},
      {true, 0, SectionKind::kOther},
      {true, 99, SectionKind::kOther},
      {false, Type(Kind::kInput), SectionKind::kInput},
      {false, Type(Kind::kMatrix), SectionKind::kInput},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SectionKindOf(c.output, c.type), c.kind) << c.output << " " << c.type;
  }
}

// The address is what stands between the first two "::", then come bus and slot joined by a dot.
// The identity after INST is optional, and the address may be a name as well as dotted numbers.
TEST(ParseCardLine, ReadsTheListingsCardLines) {
  const auto card = ParseCardLine("TCPIP::10.77.1.2::1.13::INST  40-110-008,SW8001,1.02");
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->address, "10.77.1.2");
  EXPECT_EQ(card->bus, 1u);
  EXPECT_EQ(card->slot, 13u);
  const auto bare = ParseCardLine("TCPIP::host::2.3::INST");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->address, "host");
  // Each line breaks one rule: no TCPIP prefix, an empty address, a slot that is missing or not a
  // number, an empty bus, no INST at the end, a bus too large for 32 bits, or a leading blank. The
  // whole line is refused then, with no partly filled card.
  for (const char* line : {"", "Bus 1, Slot: 3", "\tCard Identity: x", "TCPIP::::1.3::INST",
                           "TCPIP::10.0.0.1::1::INST", "TCPIP::10.0.0.1::1.x::INST",
                           "TCPIP::10.0.0.1::.3::INST", "TCPIP::10.0.0.1::1.3",
                           "TCPIP::10.0.0.1::99999999999.3::INST", " TCPIP::10.0.0.1::1.3::INST"}) {
    EXPECT_FALSE(ParseCardLine(line).has_value()) << line;
  }
}

TEST(ChangedBits, ListsEveryDifferingBitWithinTheWidth) {
  // Bits count from 1 at the low end: 1010 and 0110 differ in 1100, which is bits 3 and 4.
  EXPECT_EQ(ChangedBits({0b1010}, {0b0110}, 8), (std::vector<uint32_t>{3, 4}));
  // Numbering runs on across words, so the top bit of the second word is 32 + 32 = 64.
  EXPECT_EQ(ChangedBits({0, 0}, {0, 1u << 31}, 64), (std::vector<uint32_t>{64}));
  // A state with no words counts as all off. The width of 33 lets in just the first bit of the
  // second word.
  EXPECT_EQ(ChangedBits({}, {1, 1}, 33), (std::vector<uint32_t>{1, 33}));
  // All 32 bits differ here, but those above the width are not bits of the sub-unit and are not
  // listed.
  EXPECT_EQ(ChangedBits({0}, {0xFFFFFFFFu}, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(ChangedBits({5}, {5}, 32).empty());
}

FakeSub Sub(uint32_t type, uint32_t rows, uint32_t columns, std::string text) {
  return {.type = type, .rows = rows, .columns = columns, .type_text = std::move(text)};
}

// One card of every kind of sub-unit, and two 8-bit inputs.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api.cards.resize(1);
    api.cards[0].bus = 2;
    api.cards[0].slot = 5;
    api.cards[0].id = "41-000-050,ALL,1.0";
    api.cards[0].inputs = 2;
    api.cards[0].input_word = 0x5A;
    // The order fixes the indexes used in the tests: output sub-unit n is section n - 1, and the
    // two inputs follow the seven outputs as sections 7 and 8. Inserting a sub-unit shifts them.
    // Type 42 stands for a type the panel has no kind for.
    api.cards[0].outputs = {Sub(Type(Kind::kSwitch), 1, 16, "SWITCH(16)"),
                            Sub(Type(Kind::kMux), 1, 8, "MUX(8)"),
                            Sub(Type(Kind::kMatrix), 4, 8, "MATRIX(4X8)"),
                            Sub(Type(Kind::kAttenuator), 1, 6, "ATTEN(6,1dB)"),
                            Sub(Type(Kind::kPsu), 1, 1, "PSU(30V,1A)"),
                            Sub(Type(Kind::kResistor), 1, 1, "RES(0-1000R)"),
                            Sub(42, 1, 4, "RELAY(4)")};
    // A code with an entry here is reported by its text; one without, such as 9 or 7 in the tests
    // below, comes out as "code 9" or "code 7".
    api.messages[21] = "Voltage value out of range.";
  }
  // The message is checked here, so a failed opening shows its reason. The result goes back to the
  // caller, whose ASSERT_TRUE ends the test before it indexes sections that are not there.
  bool OpenPanel() {
    std::string message;
    const bool opened =
        panel.Open({.address = "10.77.1.1", .port = 1024, .bus = 2, .slot = 5}, &message);
    EXPECT_EQ(message, "");
    return opened;
  }

  // Declared before the panel, which is built on it. Members are destroyed in reverse order, so
  // the unit outlives the panel.
  FakeUnitApi api;
  CardPanel panel{api};
};

TEST_F(PanelTest, OpenMakesOneSectionPerSubunitByKind) {
  ASSERT_TRUE(OpenPanel());
  EXPECT_EQ(panel.card_id(), "41-000-050,ALL,1.0");
  EXPECT_EQ(api.open_sessions.size(), 1u);
  EXPECT_EQ(api.open_cards.size(), 1u);
  std::vector<std::string> headings;
  std::vector<SectionKind> kinds;
  for (const PanelSection& s : panel.sections()) {
    headings.push_back(s.Heading());
    kinds.push_back(s.kind);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{
                          "Sub-unit 1: SWITCH(16)", "Sub-unit 2: MUX(8)", "Sub-unit 3: MATRIX(4X8)",
                          "Sub-unit 4: ATTEN(6,1dB)", "Sub-unit 5: PSU(30V,1A)",
                          "Sub-unit 6: RES(0-1000R)", "Sub-unit 7: RELAY(4)",
                          "Input sub-unit 1: INPUT(8)", "Input sub-unit 2: INPUT(8)"}));
  EXPECT_EQ(kinds, (std::vector<SectionKind>{
                       SectionKind::kSwitch, SectionKind::kMux, SectionKind::kMatrix,
                       SectionKind::kAttenuator, SectionKind::kPsu, SectionKind::kResistor,
                       SectionKind::kOther, SectionKind::kInput, SectionKind::kInput}));
  // Ranges from the card; inputs read on open.
  EXPECT_EQ(panel.sections()[3].maximum, 63.0);
  EXPECT_EQ(panel.sections()[3].step, 1.0);
  EXPECT_EQ(panel.sections()[4].maximum, 30.0);
  EXPECT_EQ(panel.sections()[5].step, 0.5);
  EXPECT_EQ(panel.sections()[7].words, (std::vector<uint32_t>{0x5A}));
  // The inputs read 0x5A, with four bits on, yet they do not count: only outputs do.
  EXPECT_FALSE(panel.AnyOutputOn());
}

TEST_F(PanelTest, EachChangeShowsWhatTheCardReadsBack) {
  ASSERT_TRUE(OpenPanel());
  // The section index counts from 0 but the bit from 1, so this is bit 16 of sub-unit 1, its last.
  EXPECT_EQ(panel.SetBit(0, 16, true), "");
  EXPECT_TRUE(panel.sections()[0].Bit(16));
  EXPECT_EQ(panel.SetBit(1, 3, true), "");
  EXPECT_EQ(panel.SetBit(1, 5, true), "");  // the card opens channel 3
  EXPECT_EQ(panel.sections()[1].words, (std::vector<uint32_t>{1u << 4}));
  EXPECT_EQ(panel.SetCrosspoint(2, 2, 3, true), "");
  // Crosspoints are numbered row by row: row 2, column 3 of an 8-column matrix is bit (2 - 1) * 8
  // + 3 = 11.
  EXPECT_TRUE(panel.sections()[2].Bit(8 + 3));
  EXPECT_EQ(panel.SetValue(3, 6.0), "");
  EXPECT_EQ(panel.sections()[3].value, 6.0);
  EXPECT_EQ(panel.SetValue(4, 12.5), "");
  EXPECT_EQ(panel.SetEnabled(4, true), "");
  // Checked after the supply was switched on as well, so enabling it must not disturb the voltage
  // set before.
  EXPECT_EQ(panel.sections()[4].value, 12.5);
  EXPECT_TRUE(panel.sections()[4].enabled);
  EXPECT_EQ(panel.SetValue(5, 470.0), "");
  EXPECT_EQ(panel.sections()[5].value, 470.0);
  // A section of an unknown type can still be operated bit by bit.
  EXPECT_EQ(panel.SetBit(6, 2, true), "");
  EXPECT_TRUE(panel.sections()[6].Bit(2));
  // The calls made: one change, then the section's read-back.
  EXPECT_EQ(api.Calls("OpCrosspoint 3 2 3 1"), 1u);
  EXPECT_EQ(api.Calls("ResSetResistance 6"), 1u);
  EXPECT_EQ(api.Calls("ViewSub 3 1"), 2u);  // on open and after the change
  EXPECT_TRUE(panel.AnyOutputOn());
  EXPECT_EQ(panel.SetBit(0, 16, false), "");
  EXPECT_FALSE(panel.sections()[0].Bit(16));
}

TEST_F(PanelTest, ARefusedChangeKeepsTheReadBackStateAndGivesTheMessage) {
  ASSERT_TRUE(OpenPanel());
  ASSERT_EQ(panel.SetValue(4, 5.0), "");
  // A refusal stays in force until it is erased, so it also meets later calls of the same name.
  api.refuse["PsuSetVoltage"] = 21;
  EXPECT_EQ(panel.SetValue(4, 45.0), "Voltage value out of range.");
  EXPECT_EQ(panel.sections()[4].value, 5.0);
  api.refuse["OpBit"] = 9;
  EXPECT_EQ(panel.SetBit(0, 1, true), "code 9");
  EXPECT_FALSE(panel.sections()[0].Bit(1));
  // A read-back that fails shows nothing set, and says why.
  ASSERT_EQ(panel.SetCrosspoint(2, 1, 1, true), "");
  api.refuse["ViewSub"] = 7;
  EXPECT_EQ(panel.ReadBack(2), "code 7");
  EXPECT_FALSE(panel.sections()[2].Bit(1));
}

TEST_F(PanelTest, ClearCardAndClosing) {
  ASSERT_TRUE(OpenPanel());
  // Row 4, column 8 is bit 3 * 8 + 8 = 32, the last crosspoint and the top bit of the section's
  // only word.
  panel.SetCrosspoint(2, 4, 8, true);
  panel.SetEnabled(4, true);
  ASSERT_TRUE(panel.AnyOutputOn());
  EXPECT_EQ(panel.ClearCard(), "");
  // This needs both the matrix bit and the supply's enable to be gone, since either alone counts
  // as an output that is on.
  EXPECT_FALSE(panel.AnyOutputOn());
  EXPECT_TRUE(api.bits_on.empty());

  panel.SetBit(0, 1, true);
  // With true, the card is cleared before it is closed, and the session is closed too.
  EXPECT_EQ(panel.Close(true), "");
  EXPECT_TRUE(api.bits_on.empty());
  EXPECT_TRUE(api.open_cards.empty());
  EXPECT_TRUE(api.open_sessions.empty());

  // Leaving as set: the card keeps its bit.
  ASSERT_TRUE(OpenPanel());
  panel.SetBit(0, 4, true);
  EXPECT_EQ(panel.Close(false), "");
  // The entry ends in sub-unit 1, bit 4: section index 0 became sub-unit number 1.
  EXPECT_EQ(api.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 4}}));
  EXPECT_TRUE(api.open_cards.empty());
  EXPECT_TRUE(api.open_sessions.empty());
}

TEST_F(PanelTest, ACardThatWillNotOpenLeavesNothingOpen) {
  api.cards[0].open_fails_from = 1;
  api.messages[12] = "Unable to open card.";
  std::string message;
  EXPECT_FALSE(panel.Open({.address = "10.77.1.1", .port = 1024, .bus = 2, .slot = 5}, &message));
  EXPECT_EQ(message, "Unable to open card.");
  EXPECT_FALSE(panel.is_open());
  // The session is opened before the card, so a card that fails to open must take the session down
  // with it.
  EXPECT_TRUE(api.open_sessions.empty());
  // Now the failure comes one step earlier, at the connection. The same panel is used again, and
  // its message must be the new one.
  api.connect_result = TAVREN_INVALID_SESSION;
  api.messages[TAVREN_INVALID_SESSION] = "no session";
  EXPECT_FALSE(panel.Open({.address = "10.77.1.1", .port = 1024, .bus = 2, .slot = 5}, &message));
  EXPECT_EQ(message, "no session");
}

TEST_F(PanelTest, AUnitThatDoesNotAnswerLeavesTheSectionsAsLastRead) {
  ASSERT_TRUE(OpenPanel());
  ASSERT_EQ(panel.SetBit(0, 2, true), "");
  api.messages[TAVREN_RECEIVE_FAILED] = "Client: Can't receive data.";
  api.refuse["OpBit"] = TAVREN_RECEIVE_FAILED;
  // Counted after the first change, so the checks below see only the reads made from here on.
  const size_t reads = api.Calls("ViewSub");
  EXPECT_EQ(panel.SetBit(0, 3, true), "Client: Can't receive data.");
  EXPECT_EQ(panel.last_code(), TAVREN_RECEIVE_FAILED);
  EXPECT_TRUE(UnitSilent(panel.last_code()));
  // No read-back, which would wait its whole time-out too; the section as
  // last read, not shown cleared.
  EXPECT_EQ(api.Calls("ViewSub"), reads);
  EXPECT_TRUE(panel.sections()[0].Bit(2));
  // Reading everything back stops at the first read without answer.
  api.refuse.erase("OpBit");
  api.refuse["ViewSub"] = TAVREN_RECEIVE_FAILED;
  EXPECT_EQ(panel.ReadBackAll(), "Client: Can't receive data.");
  // One read in all, although seven outputs could be read: each further one could wait out its own
  // time-out.
  EXPECT_EQ(api.Calls("ViewSub"), reads + 1);
  EXPECT_TRUE(panel.sections()[0].Bit(2));
  // A read the card refuses still shows nothing set.
  api.refuse["ViewSub"] = 7;
  // A refusal is an answer, so the old bits can no longer be vouched for and the section is
  // emptied. After silence nothing new is known, and the last reading stays.
  EXPECT_EQ(panel.ReadBack(0), "code 7");
  EXPECT_EQ(panel.last_code(), 7u);
  EXPECT_FALSE(UnitSilent(7) || UnitGone(7));
  EXPECT_FALSE(panel.sections()[0].Bit(2));
}

TEST_F(PanelTest, AUnitThatWentAwayIsReachedAgainByAReconnectAndTheCardOpenedAgain) {
  ASSERT_TRUE(OpenPanel());
  EXPECT_EQ(panel.Probe(), 0u);
  api.GoAway(TAVREN_CONNECTION_CLOSED);
  panel.SetBit(0, 1, true);
  EXPECT_EQ(panel.last_code(), TAVREN_CONNECTION_CLOSED);
  EXPECT_TRUE(UnitGone(panel.last_code()));
  // Holds one result for one attempt: the first Reconnect fails with it, and the second finds the
  // list used up and succeeds.
  api.reconnect_results = {TAVREN_CONNECT_FAILED};
  EXPECT_EQ(panel.Reconnect(), TAVREN_CONNECT_FAILED);
  EXPECT_EQ(panel.Reconnect(), 0u);
  // One opening by Open and one by the Reconnect that succeeded; the failed attempt does not get
  // as far as the card.
  EXPECT_EQ(api.Calls("OpenSpecifiedCard 2.5"), 2u);
  EXPECT_EQ(api.Calls("Reconnect 1000"), 2u);
  EXPECT_EQ(panel.SetBit(0, 1, true), "");
  EXPECT_TRUE(panel.sections()[0].Bit(1));
  EXPECT_EQ(panel.Close(false), "");
  EXPECT_TRUE(api.open_cards.empty());
  EXPECT_TRUE(api.open_sessions.empty());
}

// A card a station service holds is opened for reading, and a reconnect
// opens it for reading again, never for writing.
TEST_F(PanelTest, ACardOpenedForReadingIsOpenedForReadingAgainAfterAReconnect) {
  std::string message;
  ASSERT_TRUE(panel.Open({.address = "10.77.1.1", .port = 1024, .bus = 2, .slot = 5}, &message,
                         client::Access::kRead))
      << message;
  ASSERT_EQ(api.open_cards.size(), 1u);
  EXPECT_EQ(api.read_only_cards, api.open_cards);
  api.GoAway(TAVREN_CONNECTION_CLOSED);
  EXPECT_EQ(panel.Reconnect(), 0u);
  EXPECT_EQ(api.Calls("OpenSpecifiedCardForRead 2.5"), 2u);
  // The card opened before the connection was lost no longer counts, so just the new one is open.
  ASSERT_EQ(api.open_cards.size(), 1u);
  EXPECT_EQ(api.read_only_cards, api.open_cards);
}

TEST_F(PanelTest, AnOpeningWithoutAnswerLeavesNothingOpen) {
  // Connecting and opening the card still succeed; the first read of an output fails. Open must
  // then undo both steps rather than show a panel without states.
  api.refuse["ViewSub"] = TAVREN_RECEIVE_FAILED;
  api.messages[TAVREN_RECEIVE_FAILED] = "Client: Can't receive data.";
  std::string message;
  EXPECT_FALSE(panel.Open(
      {.address = "10.77.1.1", .port = 1024, .bus = 2, .slot = 5, .timeout_ms = 2500}, &message));
  EXPECT_EQ(message, "Client: Can't receive data.");
  EXPECT_EQ(api.Calls("Connect 10.77.1.1:1024 2500"), 1u);
  EXPECT_FALSE(panel.is_open());
  EXPECT_TRUE(api.open_cards.empty());
  EXPECT_TRUE(api.open_sessions.empty());
}

TEST_F(PanelTest, InputsAreReadAgainAndWideOnesBitByBit) {
  api.cards[0].input_bits = 40;
  // Bits 1 and 40 are on. Bit 40 lies beyond the first 32-bit word, at position 40 - 33 = 7 of the
  // second.
  api.cards[0].input_word = (uint64_t{1} << 39) | 1u;
  ASSERT_TRUE(OpenPanel());
  // The reference is kept across the reads below, so ReadBackInputs must refresh the section in
  // place and not rebuild the list.
  const PanelSection& input = panel.sections()[7];
  ASSERT_EQ(input.kind, SectionKind::kInput);
  EXPECT_EQ(input.words, (std::vector<uint32_t>{1u, 1u << 7}));
  // The blank after the 1 keeps the count to input sub-unit 1. Its first 32 bits come in one read,
  // and the 8 left over are read singly.
  EXPECT_EQ(api.Calls("ReadBit 1 "), 8u);  // bits 33 to 40
  api.cards[0].input_word = 2;
  const size_t outputs_read = api.Calls("ViewSub");
  EXPECT_EQ(panel.ReadBackInputs(), "");
  EXPECT_EQ(input.words, (std::vector<uint32_t>{2u, 0u}));
  EXPECT_EQ(api.Calls("ViewSub"), outputs_read);  // outputs are not read again
  api.refuse["ReadSub"] = 4;
  api.messages[4] = "Sub-unit value out of range for target card.";
  EXPECT_EQ(panel.ReadBackInputs(), "Sub-unit value out of range for target card.");
  // Both words are emptied, not just the one the refused read would have filled.
  EXPECT_EQ(input.words, (std::vector<uint32_t>{0u, 0u}));
}

TEST_F(PanelTest, CountsBeyondTheCardLimitsShowOneLine) {
  api.cards[0].outputs[2].columns = kMaxSubunitBits;  // 4 x 8032 crosspoints
  api.cards[0].outputs[0].columns = kMaxSubunitBits;  // at the limit: shown
  ASSERT_TRUE(OpenPanel());
  EXPECT_EQ(panel.sections()[0].kind, SectionKind::kSwitch);
  // 8032 bits fill 8032 / 32 = 251 words exactly. The limit itself is still allowed.
  EXPECT_EQ(panel.sections()[0].words.size(), kMaxSubunitBits / 32);
  const PanelSection& big = panel.sections()[2];
  EXPECT_EQ(big.kind, SectionKind::kNote);
  EXPECT_EQ(big.note, "Sub-unit 3: MATRIX(4X8) reports 32128 bits; a sub-unit has at most 8032");
  // The check comes before any read, so nothing is sized or fetched by the excessive count.
  EXPECT_EQ(api.Calls("ViewSub 3"), 0u);
  // Closed first so that the second opening starts afresh and reads the changed counts.
  panel.Close(false);

  api.cards[0].reported_outputs = kMaxSubunits + 1;
  ASSERT_TRUE(OpenPanel());
  ASSERT_FALSE(panel.sections().empty());
  // The note takes the place of the output sections and stands first, so index 0 is no longer
  // sub-unit 1.
  EXPECT_EQ(panel.sections()[0].note,
            "Card at bus 2, slot 5 reports 257 output sub-units; a card has at most 256");
  EXPECT_EQ(api.Calls("SubInfo 257"), 0u);
}

}  // namespace
}  // namespace orvalis::testing
