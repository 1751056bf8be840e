// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The finder's search, card reports and switch walk against a scripted
// unit: line formats, the calls made, and what is left open afterwards.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/card_reports.h"
#include "app/switch_walk.h"
#include "app/unit_counts.h"
#include "app/unit_search.h"
#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {
namespace {

using Lines = std::vector<std::string>;

// Stands in for the finder's output list: the reports write through the OutputLines interface, and
// the tests read back what is left. Lines sit in a deque because the interface drops them from the
// front.
class RecordedLines : public OutputLines {
 public:
  void Clear() override {
    lines.clear();
    ++clears;
  }
  void Add(const std::string& line) override { lines.push_back(line); }
  size_t Count() const override { return lines.size(); }
  // Needs at least one line present: erasing at begin() of an empty deque is undefined.
  void RemoveFirst() override { lines.erase(lines.begin()); }
  // Copies into a vector, since a deque has no comparison with the Lines literals that the tests
  // expect.
  Lines All() const { return {lines.begin(), lines.end()}; }
  std::deque<std::string> lines;
  int clears = 0;
};

// ---- Search ----

struct SplitCase {
  // Also used as the generated test's name, so it has to be unique among the cases and made of
  // letters and digits only, as GoogleTest requires.
  const char* name;
  std::string identity;
  // There are seven entries whatever the identity holds; the ones it doesn't supply are expected
  // as empty strings, not left out.
  std::array<std::string, 7> fields;
};

// A case reads as its name in the test's listing and its failures.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitIdentityTest : public ::testing::TestWithParam<SplitCase> {};

// Compares the whole array, so a case also proves that the fields after the last one found stay
// empty.
TEST_P(SplitIdentityTest, GivesTheFields) {
  EXPECT_EQ(SplitIdentity(GetParam().identity.c_str()), GetParam().fields);
}

// The separators are '<', '>', ',' and newline, and a run of them counts as one, so "<<M>>,,\n<S>"
// gives M and S with no empty field between. A blank is no separator: in "<LXI 60>, <SN 1>" the
// one between ',' and '<' becomes a field of its own. In LongIdentity the text before the d's
// takes 40 + 1 + 40 + 9 = 90 characters, so 9 of the 60 d's fit into the 99 that are read.
INSTANTIATE_TEST_SUITE_P(
    Identities, SplitIdentityTest,
    ::testing::Values(
        SplitCase{
            "SevenBracketed", "<M>,<S>,<H>,<a>,<b>,<c>,<D>", {"M", "S", "H", "a", "b", "c", "D"}},
        SplitCase{"MoreThanSeven", "M,S,H,a,b,c,D,x,y", {"M", "S", "H", "a", "b", "c", "D"}},
        SplitCase{"FewerThanThree", "<M60>,<SN9>", {"M60", "SN9", "", "", "", "", ""}},
        SplitCase{"ThreeFields", "M,S,H", {"M", "S", "H", "", "", "", ""}},
        SplitCase{"RunsOfSeparators", "<<M>>,,\n<S>\n\n,H,,,a", {"M", "S", "H", "a", "", "", ""}},
        SplitCase{
            "BlanksStayInFields", "<LXI 60>, <SN 1>", {"LXI 60", " ", "SN 1", "", "", "", ""}},
        SplitCase{"Empty", "", {"", "", "", "", "", "", ""}},
        SplitCase{"OnlySeparators", "<>,\n", {"", "", "", "", "", "", ""}},
        // Only the first 99 characters are read: the seventh field is cut.
        SplitCase{
            "LongIdentity",
            std::string(40, 'm') + "," + std::string(40, 's') + ",h,a,b,c," + std::string(60, 'd'),
            {std::string(40, 'm'), std::string(40, 's'), "h", "a", "b", "c",
             std::string(99 - 90, 'd')}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(UnitSearch, BroadcastFailureIsOneMessageLine) {
  FakeUnitApi api;
  api.broadcast_result = TAVREN_ECHO_SERVER_START;
  // A unit is on offer although the broadcast fails, so the empty result below shows that the
  // failure decides, not a lack of units.
  api.units = {Unit("10.0.0.1", 9900, "M,S,H")};
  const SearchResult result = SearchUnits(api);
  EXPECT_EQ(result.lines, Lines{"Error seeking LXI units"});
  EXPECT_TRUE(result.units.empty());
  // The broadcast is the sole call logged: after it fails, the search asks the interface for
  // nothing more.
  EXPECT_EQ(api.log, Lines{"EchoBroadcast 9999 3000"});
  EXPECT_TRUE(result.output.empty());
}

// A lab-only build outside a private network: nothing is sent, and the
// reason goes to the output list, where the user sees it.
TEST(UnitSearch, RefusalSendsNothingAndSaysWhy) {
  FakeUnitApi api;
  api.refusal = "not inside a private network (interface eth0 may lead out of this machine)";
  api.units = {Unit("10.0.0.1", 9900, "M,S,H")};
  const SearchResult result = SearchUnits(api);
  // The search list shows the same line as for a failed broadcast; only the output list tells the
  // two cases apart.
  EXPECT_EQ(result.lines, Lines{"Error seeking LXI units"});
  EXPECT_TRUE(result.units.empty());
  // The adjacent literals join into one string, so this expects a single output line with the
  // refusal's text set between a fixed start and a fixed hint.
  EXPECT_EQ(result.output, Lines{"Search refused: not inside a private network (interface eth0 may "
                                 "lead out of this machine); run it in the lab: scripts/lab run -- "
                                 "orvalis"});
  EXPECT_TRUE(api.log.empty());
}

// With no units set up the broadcast itself succeeds, and the line differs from the one for a
// failed search. No header is shown above it.
TEST(UnitSearch, NoAnswerIsOneMessageLine) {
  FakeUnitApi api;
  EXPECT_EQ(SearchUnits(api).lines, Lines{"No LXI units found"});
}

TEST(UnitSearch, HeaderThenOneLinePerUnitInTheBridgesOrder) {
  FakeUnitApi api;
  // The higher address comes first, so a search that sorted its units would fail here. Of the
  // seven fields the list shows the first three and the seventh; the second unit has just three,
  // so its line ends in a tab with an empty description.
  api.units = {Unit("10.77.1.2", 9900, "<M60>,<SN2>,<host2>,<1.0>,<10.77.1.2>,<mac>,<Rack B>"),
               Unit("10.77.1.1", 9901, "M40,SN1,host1")};
  const SearchResult result = SearchUnits(api);
  EXPECT_EQ(result.lines,
            (Lines{"IP\tmodel\tserial no\thostname\tdescription",
                   "10.77.1.2\tM60\tSN2\thost2\tRack B", "10.77.1.1\tM40\tSN1\thost1\t"}));
  // An assertion that stops the test, because units[1] is read next and would be out of range in a
  // shorter result.
  ASSERT_EQ(result.units.size(), 2u);
  // The units keep the order of the lines, one place earlier because of the header: units[1]
  // belongs to lines[2].
  EXPECT_EQ(result.units[1].Value0, 9901);
}

TEST(UnitSearch, ListsEveryUnitBeyondAHundred) {
  FakeUnitApi api;
  for (int i = 0; i < 1000; ++i) {
    // Spreads the units over 250 addresses for each third number, which keeps both numbers valid
    // and the addresses distinct. The last one, i = 999, gives 1 + 999 / 250 = 4 and 1 + 999 % 250
    // = 250, hence 10.77.4.250.
    const std::string address =
        "10.77." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    api.units.push_back(Unit(address.c_str(), 9900, ("M,SN" + std::to_string(i) + ",h").c_str()));
  }
  const SearchResult result = SearchUnits(api);
  // 1000 units and the header. It stops the test on a mismatch, as index 1000 is read next.
  ASSERT_EQ(result.lines.size(), 1001u);
  EXPECT_EQ(result.lines[1000], "10.77.4.250\tM\tSN999\th\t");
  EXPECT_EQ(result.units.size(), 1000u);
}

// A unit's texts cannot add columns or lines to the list, nor act on it.
TEST(UnitSearch, UnitsTextsAreShownEscaped) {
  FakeUnitApi api;
  // Puts control characters into each field that is shown: a tab, an escape, a carriage return, a
  // delete, and U+009B as its two UTF-8 bytes c2 9b.
  api.units = {Unit("10.77.1.1", 9900, "M\tX,S\x1b[2J,h\r9,a,b,c,Rack\x7f\xc2\x9b")};
  const SearchResult result = SearchUnits(api);
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[1], "10.77.1.1\tM\\tX\tS\\x1b[2J\th\\r9\tRack\\x7f\\u009b");
}

// The unit's port, 9900 here, is left out of the address.
TEST(UnitSearch, BrowserAddressIsHttpAndTheUnitsAddress) {
  EXPECT_EQ(BrowserAddress(Unit("10.77.1.9", 9900, "")), "http://10.77.1.9");
}

// ---- Card reports ----

struct StatusCase {
  uint32_t status;
  std::string line;
};

// Sets the stream back to decimal at the end, because std::hex stays in force and would change
// numbers printed to it later.
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << "status word 0x" << std::hex << c.status << std::dec;
}

// The test's name: the state the line names ("CalibrationDue"), or for a
// word that is none of them, "Word" and the word in hex.
std::string StatusCaseName(const ::testing::TestParamInfo<StatusCase>& info) {
  const std::string& line = info.param.line;
  const size_t dash = line.find(" - ");
  std::string name;
  // No " - " means that the line gives the word without a meaning. The name then comes from the
  // number: 0xA becomes "WordA" and 0x60000 "Word60000".
  if (dash == std::string::npos) {
    std::ostringstream word;
    word << "Word" << std::uppercase << std::hex << info.param.status;
    return word.str();
  }
  bool upper = true;
  // Starts after the three characters of " - ". Blanks are dropped, since a test name can't hold
  // them, and the letter after each is raised: "Parity error" becomes "ParityError".
  for (const char c : line.substr(dash + 3)) {
    if (c == ' ') {
      upper = true;
      continue;
    }
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

class SubunitStatusTest : public ::testing::TestWithParam<StatusCase> {};

// The sub-unit number is fixed at 3, so the cases differ in the status word alone.
TEST_P(SubunitStatusTest, NamesTheState) {
  EXPECT_EQ(SubunitStatusLine(3, GetParam().status), GetParam().line);
}

// The word is matched whole, not bit by bit: 0x60000 is 0x20000 and 0x40000 together, and gets no
// meaning although each has one alone. The number is in lower-case hex with at least two digits,
// so 0 reads "00" and 0xA reads "0a".
INSTANTIATE_TEST_SUITE_P(
    States, SubunitStatusTest,
    ::testing::Values(StatusCase{0, "\t\tSubunit 3 status: 00 - OK"},
                      StatusCase{0x20000, "\t\tSubunit 3 status: 20000 - Calibration due"},
                      StatusCase{0x40000, "\t\tSubunit 3 status: 40000 - Uncalibrated"},
                      StatusCase{0x100000, "\t\tSubunit 3 status: 100000 - Corrupt"},
                      StatusCase{0x200000, "\t\tSubunit 3 status: 200000 - Current Limit"},
                      StatusCase{0x400000, "\t\tSubunit 3 status: 400000 - Shutdown"},
                      StatusCase{0x800000, "\t\tSubunit 3 status: 800000 - Inhibited"},
                      StatusCase{0x1000000, "\t\tSubunit 3 status: 1000000 - Parity error"},
                      StatusCase{0x2000000, "\t\tSubunit 3 status: 2000000 - Hardware fault"},
                      StatusCase{0x4000000, "\t\tSubunit 3 status: 4000000 - Busy"},
                      StatusCase{0x8000000, "\t\tSubunit 3 status: 8000000 - No subunit"},
                      StatusCase{0x10000000, "\t\tSubunit 3 status: 10000000 - Disabled"},
                      StatusCase{0x20000000, "\t\tSubunit 3 status: 20000000 - Eeprom error"},
                      StatusCase{0x40000000, "\t\tSubunit 3 status: 40000000 - Wrong driver"},
                      // Words that are none of the single states: no meaning.
                      StatusCase{0x80000, "\t\tSubunit 3 status: 80000"},
                      StatusCase{0x60000, "\t\tSubunit 3 status: 60000"},
                      StatusCase{0x80000000, "\t\tSubunit 3 status: 80000000"},
                      StatusCase{0xFFFFFFFF, "\t\tSubunit 3 status: ffffffff"},
                      StatusCase{0xA, "\t\tSubunit 3 status: 0a"}),
    StatusCaseName);

// Builds a card that works: everything not passed here stays at the fake's defaults, and a test
// then switches on the failure it wants.
FakeCard Card(uint32_t bus, uint32_t slot, std::string id, std::vector<FakeSub> outputs = {}) {
  FakeCard card;
  card.bus = bus;
  card.slot = slot;
  card.id = std::move(id);
  card.outputs = std::move(outputs);
  return card;
}

// GoogleTest makes a new fixture for each test, so the scripted unit, its call log and the output
// lines start afresh every time.
class CardReports : public ::testing::Test {
 protected:
  // Checks what the fake still holds open, so it belongs after a run has returned. It catches a
  // path that leaves early without closing its card or session.
  void ExpectNothingLeftOpen() {
    EXPECT_TRUE(api_.open_cards.empty());
    EXPECT_TRUE(api_.open_sessions.empty());
  }
  FakeUnitApi api_;
  RecordedLines out_;
  AvailableLXIEntry unit_ = Unit("10.77.1.3", 9955, "M,S,H");
};

TEST_F(CardReports, ListingHasOneLinePerReadableCardInOrder) {
  api_.cards = {Card(1, 5, "40-110-021,SIM1001,1.00"), Card(2, 7, "unreadable"),
                Card(1, 6, "40-520-001,SIM1002,1.10")};
  // The failing card sits between two good ones, so the test shows both that it leaves no line and
  // that the listing goes on after it.
  api_.cards[1].id_fails = true;
  // An old line that must be gone afterwards: the listing replaces what the output held.
  out_.Add("help text");
  ListFreeCards(api_, unit_, out_);
  EXPECT_EQ(out_.All(), (Lines{"TCPIP::10.77.1.3::1.5::INST  40-110-021,SIM1001,1.00",
                               "TCPIP::10.77.1.3::1.6::INST  40-520-001,SIM1002,1.10"}));
  EXPECT_EQ(api_.log.front(), "Connect 10.77.1.3:9955 1000");
  // Three identity calls for two lines: the card that failed was asked as well.
  EXPECT_EQ(api_.Calls("CardId 256"), 3u);
  ExpectNothingLeftOpen();
}

struct RunFailure {
  const char* name;
  // A plain function pointer, so only lambdas without captures fit. It changes the fake after the
  // two standard cards are in place.
  void (*arrange)(FakeUnitApi&);
  Lines listing;
  Lines report;
};

void PrintTo(const RunFailure& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because CardReports already derives from Test;
// TestWithParam would bring in a second Test base.
class ReportFailures : public CardReports, public ::testing::WithParamInterface<RunFailure> {};

TEST_P(ReportFailures, ShowTheirLinesAndCloseEverything) {
  api_.cards = {Card(1, 5, "first"), Card(1, 6, "second")};
  // Has to follow the line that sets the cards, as some cases clear them or change cards[1].
  GetParam().arrange(api_);
  out_.Add("previous");
  ListFreeCards(api_, unit_, out_);
  EXPECT_EQ(out_.All(), GetParam().listing);
  // Checked between the two runs as well, so that something left open by the listing isn't put
  // down to the report.
  ExpectNothingLeftOpen();
  // Gives the second run an old line of its own to clear. Cases that expect no lines at all, such
  // as ConnectFails, thus show that the output is emptied even when the unit can't be reached.
  out_.Add("previous");
  ReportDiagnostics(api_, unit_, out_);
  EXPECT_EQ(out_.All(), GetParam().report);
  ExpectNothingLeftOpen();
}

// 4294967295 is the count 0xFFFFFFFF from the FreeCardsBeyondTheLimit case, printed as an unsigned
// decimal.
const char kTooManyCards[] = "Unit 10.77.1.3 reports 4294967295 free cards; a unit has at most 126";
const Lines kCorrupted = {"0x100F Corrupted data"};

// Each case gives the listing's lines first and then the report's. A failed connection leaves both
// empty, while a failed count shows the code. When the second card does not open, the first card's
// lines stay and the second adds none.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReportFailures,
    ::testing::Values(RunFailure{"ConnectFails",
                                 [](FakeUnitApi& a) { a.connect_result = TAVREN_HOST_UNAVAILABLE; },
                                 {},
                                 {}},
                      RunFailure{
                          "ConnectGivesNoSid", [](FakeUnitApi& a) { a.connect_sid = 0; }, {}, {}},
                      RunFailure{"CountFails",
                                 [](FakeUnitApi& a) {
                                   a.count_result = TAVREN_CORRUPTED_DATA;
                                   // The text is looked up by code. Without this entry the line
                                   // would end after the code and its blank, as in the next case.
                                   a.messages[TAVREN_CORRUPTED_DATA] = "Corrupted data";
                                 },
                                 kCorrupted, kCorrupted},
                      // The card library's own codes have no bridge message: the code and
                      // a blank.
                      RunFailure{"CountFailsWithoutMessage",
                                 [](FakeUnitApi& a) { a.count_result = 0x2003; },
                                 {"0x2003 "},
                                 {"0x2003 "}},
                      RunFailure{"NoFreeCards", [](FakeUnitApi& a) { a.cards.clear(); }, {}, {}},
                      // A count no unit can have: one line, and no card is looked at.
                      RunFailure{"FreeCardsBeyondTheLimit",
                                 [](FakeUnitApi& a) { a.reported_count = 0xFFFFFFFF; },
                                 {kTooManyCards},
                                 {kTooManyCards}},
                      RunFailure{"SecondCardDoesNotOpen",
                                 [](FakeUnitApi& a) { a.cards[1].open_fails_from = 1; },
                                 {"TCPIP::10.77.1.3::1.5::INST  first"},
                                 {"Bus 1, Slot: 5", "\tCard Identity: first", "\tCard status: 00",
                                  "\tDiagnostic: No faults found.", "\tInput subunits: 0",
                                  "\tOutput subunits: 0"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CardReports, DiagnosticsOfEveryKindOfCard) {
  // The third sub-unit's 0x840000 combines 0x800000 and 0x40000, so its line is expected without a
  // meaning.
  FakeCard full = Card(1, 5, "40-110-021,SIM1001,1.00",
                       {{.status = 0}, {.status = 0x40000}, {.status = 0x840000}});
  full.inputs = 2;
  // Each newline becomes a blank, the last one too, which keeps the diagnostic on one line: "Relay
  // 3 worn " with a blank at its end.
  full.diagnostic = "Relay 3\nworn\n";
  FakeCard no_id = Card(2, 3, "");
  // Without an identity the card gets neither its "Bus, Slot" heading nor an identity line, but
  // its status, diagnostic and counts still follow.
  no_id.id_fails = true;
  no_id.status = 0x2000000;
  FakeCard no_diagnostic = Card(2, 4, "quiet", {{}});
  // A failed diagnostic ends this card's part after the status line. Its one output sub-unit is
  // there to show that no counts or states are printed.
  no_diagnostic.diagnostic_fails = true;
  FakeCard no_counts = Card(2, 5, "counts", {{}});
  // Here the diagnostic line still appears, and the part ends where the counts would come. The
  // cards after a failing one are reported all the same.
  no_counts.enumerate_fails = true;
  api_.cards = {full, no_id, no_diagnostic, no_counts};
  ReportDiagnostics(api_, unit_, out_);
  EXPECT_EQ(out_.All(), (Lines{
                            "Bus 1, Slot: 5",
                            "\tCard Identity: 40-110-021,SIM1001,1.00",
                            "\tCard status: 00",
                            "\tDiagnostic: Relay 3 worn ",
                            "\tInput subunits: 2",
                            "\tOutput subunits: 3",
                            "\t\tSubunit 1 status: 00 - OK",
                            "\t\tSubunit 2 status: 40000 - Uncalibrated",
                            "\t\tSubunit 3 status: 840000",
                            "\tCard status: 2000000",
                            "\tDiagnostic: No faults found.",
                            "\tInput subunits: 0",
                            "\tOutput subunits: 0",
                            "Bus 2, Slot: 4",
                            "\tCard Identity: quiet",
                            "\tCard status: 00",
                            "Bus 2, Slot: 5",
                            "\tCard Identity: counts",
                            "\tCard status: 00",
                            "\tDiagnostic: No faults found.",
                        }));
  ExpectNothingLeftOpen();
}

// Exactly the calls of a report, nothing more: one card with two output
// sub-units.
TEST_F(CardReports, ReportMakesOnlyItsCalls) {
  api_.cards = {Card(1, 5, "one", {{}, {}})};
  ReportDiagnostics(api_, unit_, out_);
  // Compares the whole log, so order counts too: the number of cards found is passed on to
  // FindFreeCards, sub-units are numbered from 1, and the card is closed before the session ends.
  EXPECT_EQ(api_.log, (Lines{"Connect 10.77.1.3:9955 1000", "CountFreeCards", "FindFreeCards 1",
                             "OpenSpecifiedCard 1.5", "CardId 256", "Status", "Diagnostic 100",
                             "EnumerateSubs", "SubStatus 1", "SubStatus 2", "CloseSpecifiedCard 1",
                             "Disconnect"}));
}

struct SubunitCountCase {
  const char* name;
  uint32_t inputs;
  uint32_t outputs;
  std::string line;
};

void PrintTo(const SubunitCountCase& c, std::ostream* os) {
  *os << c.name << " (" << c.inputs << " inputs, " << c.outputs << " outputs)";
}

class DiagnosticsCounts : public CardReports,
                          public ::testing::WithParamInterface<SubunitCountCase> {};

// Sub-unit counts beyond what a card can have: one line naming the card in
// place of the counts and the sub-unit states, no call per sub-unit, and the
// next card reported as usual.
TEST_P(DiagnosticsCounts, BeyondTheLimitIsOneLine) {
  FakeCard odd = Card(1, 5, "odd", {{}});
  odd.inputs = GetParam().inputs;
  // Overrides the count that the fake reports, while the card really has one output, so a huge
  // number can be tried without building that many sub-units.
  odd.reported_outputs = GetParam().outputs;
  api_.cards = {odd, Card(1, 6, "fine", {{}})};
  ReportDiagnostics(api_, unit_, out_);
  EXPECT_EQ(out_.All(), (Lines{"Bus 1, Slot: 5", "\tCard Identity: odd", "\tCard status: 00",
                               "\tDiagnostic: No faults found.", GetParam().line, "Bus 1, Slot: 6",
                               "\tCard Identity: fine", "\tCard status: 00",
                               "\tDiagnostic: No faults found.", "\tInput subunits: 0",
                               "\tOutput subunits: 1", "\t\tSubunit 1 status: 00 - OK"}));
  // The single call belongs to the second card. A call for the first card's sub-unit would make it
  // two.
  EXPECT_EQ(api_.Calls("SubStatus"), 1u);
  ExpectNothingLeftOpen();
}

// Either count alone is enough to trip the limit, since the other one is within range in each
// case. OutputsJustBeyond tests the edge: kMaxSubunits + 1 is 257, the smallest count refused.
INSTANTIATE_TEST_SUITE_P(
    Counts, DiagnosticsCounts,
    ::testing::Values(
        SubunitCountCase{
            "OutputsAllBits", 0, 0xFFFFFFFF,
            "Card at bus 1, slot 5 reports 4294967295 output sub-units; a card has at most 256"},
        SubunitCountCase{
            "OutputsJustBeyond", 1, kMaxSubunits + 1,
            "Card at bus 1, slot 5 reports 257 output sub-units; a card has at most 256"},
        SubunitCountCase{
            "InputsAllBits", 0xFFFFFFFF, 1,
            "Card at bus 1, slot 5 reports 4294967295 input sub-units; a card has at most 256"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CardReports, AtMostFortyCardsPerRun) {
  // Places 20 cards on each bus, numbered from 1. The fortieth, i = 39, lands on bus 1 + 39 / 20 =
  // 2, slot 1 + 39 % 20 = 20, which is the last line expected below.
  for (uint32_t i = 0; i < 45; ++i)
    api_.cards.push_back(Card(1 + i / 20, 1 + i % 20, std::string("c").append(std::to_string(i))));
  ListFreeCards(api_, unit_, out_);
  // The limit is applied to the request itself: 40 cards are asked for although the unit counts
  // 45, and the last five are left out without a line saying so.
  EXPECT_EQ(api_.Calls("FindFreeCards 40"), 1u);
  EXPECT_EQ(out_.lines.size(), 40u);
  EXPECT_EQ(out_.lines.back(), "TCPIP::10.77.1.3::2.20::INST  c39");
  ExpectNothingLeftOpen();
}

}  // namespace
}  // namespace orvalis::testing
