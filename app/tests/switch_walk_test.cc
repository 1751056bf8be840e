// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The switch walk against a scripted unit: the line sequence, the bits it
// sets, the controls and timer it asks for, that every way a test ends
// leaves no bit on and no card or session open, and that counts beyond
// what a card can have are reported rather than walked.
#include "app/switch_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/unit_counts.h"
#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {
namespace {

using Lines = std::vector<std::string>;

class Window : public OutputLines, public SwitchWalkHost {
 public:
  void Clear() override { lines.clear(); }
  void Add(const std::string& line) override { lines.push_back(line); }
  size_t Count() const override { return lines.size(); }
  void RemoveFirst() override { lines.erase(lines.begin()); }
  void StartTimer(int32_t period_ms) override {
    timer = true;
    period = period_ms;
  }
  void StopTimer() override { timer = false; }
  void ShowControls(WalkControls c) override { controls.push_back(c); }

  Lines lines;
  bool timer = false;
  int32_t period = -1;
  std::vector<WalkControls> controls;
};

FakeCard SwitchCard(uint32_t slot, std::vector<FakeSub> outputs, std::string id = "") {
  FakeCard card;
  card.bus = 1;
  card.slot = slot;
  card.id = id.empty() ? "card-" + std::to_string(slot) : id;
  card.outputs = std::move(outputs);
  return card;
}

class SwitchWalkTest : public ::testing::Test {
 protected:
  void Start(bool single_shot) { test_.Start(unit_, single_shot); }
  // Ticks `n` times; the lines each tick wrote, one string per tick.
  Lines Ticks(int n) {
    Lines written;
    for (int i = 0; i < n; ++i) {
      const size_t before = window_.lines.size();
      test_.Tick();
      std::string tick;
      for (size_t l = before; l < window_.lines.size(); ++l)
        tick += (tick.empty() ? "" : "|") + window_.lines[l];
      written.push_back(tick);
      // At most one bit of the unit is on, and only on an open card.
      EXPECT_LE(api_.bits_on.size(), 1u) << "tick " << i + 1;
      for (const auto& bit : api_.bits_on) {
        EXPECT_EQ(api_.open_cards.count(bit[0]), 1u) << "tick " << i + 1;
      }
    }
    return written;
  }
  void ExpectNothingLeftOpen() {
    EXPECT_TRUE(api_.bits_on.empty());
    EXPECT_TRUE(api_.open_cards.empty());
    EXPECT_TRUE(api_.open_sessions.empty());
    EXPECT_EQ(test_.session(), 0u);
    ExpectEveryWalkCloseAfterAClear(api_);
  }
  // Once the timer runs, the walk closes a card only right after clearing
  // it (the set-up before it opens cards only to read them), or, after the
  // unit went away, the old connection's number right after reconnecting.
  static void ExpectEveryWalkCloseAfterAClear(const FakeUnitApi& api) {
    bool walking = false;
    for (size_t i = 0; i < api.log.size(); ++i) {
      const std::string& line = api.log[i];
      if (line.starts_with("Connect")) walking = false;
      if (line.starts_with("ClearCard")) walking = true;
      if (!walking || !line.starts_with("CloseSpecifiedCard ")) continue;
      const std::string card = line.substr(std::string("CloseSpecifiedCard ").size());
      // Or right after a reconnect: the unit has nothing of the old card on.
      EXPECT_TRUE(i > 0 && (api.log[i - 1] == "ClearCard " + card ||
                            api.log[i - 1].starts_with("Reconnect ")))
          << "log line " << i;
    }
  }

  FakeUnitApi api_;
  Window window_;
  AvailableLXIEntry unit_ = Unit("10.77.1.4", 9900, "M,S,H");
  SwitchWalk test_{api_, window_, window_};
};

const Lines kTwoByFour = {
    "Opened card number 0, 40-520|Setting sub-unit: 1, Bit: 1",
    "Setting sub-unit: 1, Bit: 2",
    "Setting sub-unit: 1, Bit: 3",
    "Setting sub-unit: 1, Bit: 4",
    "Setting sub-unit: 1, Bit: 5",
    "Setting sub-unit: 1, Bit: 6",
    "Setting sub-unit: 1, Bit: 7",
    "Setting sub-unit: 1, Bit: 8",
};

TEST_F(SwitchWalkTest, SingleShotSetsEveryBitOnceThenEnds) {
  api_.cards = {SwitchCard(5, {{.type = 4, .rows = 2, .columns = 4}}, "40-520")};
  window_.lines = {"help"};
  Start(true);
  EXPECT_TRUE(window_.lines.empty());
  EXPECT_TRUE(window_.timer);
  EXPECT_EQ(window_.period, 1000);
  EXPECT_EQ(window_.controls, std::vector<WalkControls>{WalkControls::kStarted});
  EXPECT_TRUE(api_.open_cards.empty()) << "the set-up closes what it opened";

  EXPECT_EQ(Ticks(8), kTwoByFour);
  // Bit 8 has its period like every other: the card stays open until the
  // next tick clears and closes it.
  EXPECT_EQ(api_.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 8}}));
  EXPECT_EQ(api_.open_cards.size(), 1u);
  EXPECT_EQ(Ticks(1), Lines{""});
  EXPECT_FALSE(window_.timer);
  EXPECT_EQ(window_.controls.back(), WalkControls::kEnded);
  EXPECT_EQ(api_.Calls("OpBit"), 8u);
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, ContinuousWrapsToTheFirstCard) {
  api_.cards = {SwitchCard(5, {{.type = 4, .rows = 2, .columns = 4}}, "40-520")};
  Start(false);
  EXPECT_EQ(Ticks(8), kTwoByFour);
  EXPECT_EQ(Ticks(1), Lines{"Opened card number 0, 40-520|Setting sub-unit: 1, Bit: 1"});
  EXPECT_TRUE(window_.timer);
  test_.Stop();
  EXPECT_EQ(window_.controls.back(), WalkControls::kEnded);
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, WalksCardsSubunitsAndBitsInOrder) {
  FakeCard unreadable = SwitchCard(7, {});
  unreadable.id_fails = true;
  api_.cards = {
      SwitchCard(5, {{.type = 2, .rows = 1, .columns = 2}, {.type = 3, .rows = 1, .columns = 1}}),
      unreadable,  // no output sub-units: opened, cleared and closed in one tick
      SwitchCard(9, {{.info_fails = true},
                     {.type = 7, .rows = 1, .columns = 3},
                     {.type = 1, .rows = 1, .columns = 1}})};
  Start(true);
  EXPECT_EQ(
      Ticks(10),
      (Lines{"Opened card number 0, card-5|Setting sub-unit: 1, Bit: 1",
             "Setting sub-unit: 1, Bit: 2", "Setting sub-unit: 2, Bit: 1", "Opened card number 1",
             // Sub-unit 1 has no information: it has no bits and is
             // left in the tick that reaches it; type 7 then takes
             // three silent ticks.
             "Opened card number 2, card-9", "", "", "", "Setting sub-unit: 3, Bit: 1", ""}));
  EXPECT_EQ(api_.Calls("OpBit"), 4u);
  // One in each tick on a card (the tenth completes the run), and one as
  // each card is left.
  EXPECT_EQ(api_.Calls("ClearCard"), 9u + 3u);
  EXPECT_FALSE(window_.timer);
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, StopBetweenCardsClosesNoCard) {
  // Card 0's only sub-unit is not operated: the tick that reaches its end
  // sets nothing and leaves the card at once.
  api_.cards = {SwitchCard(5, {{.type = 7, .rows = 1, .columns = 1}}),
                SwitchCard(6, {{.type = 2, .rows = 1, .columns = 1}})};
  Start(false);
  Ticks(1);
  EXPECT_TRUE(api_.open_cards.empty());
  const size_t closes = api_.Calls("CloseSpecifiedCard");
  test_.Stop();
  EXPECT_EQ(api_.Calls("CloseSpecifiedCard"), closes);
  EXPECT_EQ(test_.card_index(), 0u);
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, StopAfterACardsLastBitClearsAndClosesIt) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 1}}),
                SwitchCard(6, {{.type = 2, .rows = 1, .columns = 1}})};
  Start(false);
  Ticks(1);  // sets card 0's only bit, which keeps its period
  EXPECT_EQ(api_.bits_on, (std::set<std::vector<uint32_t>>{{1, 1, 1}}));
  test_.Stop();
  EXPECT_EQ(api_.log[api_.log.size() - 3], "ClearCard 1");
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, AClearThatFailsIsReportedAndTheCardClosedAnyway) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 4}})};
  api_.cards[0].clear_result = 4;
  api_.messages[4] = "Sub-unit value out of range";
  Start(false);
  Ticks(1);
  test_.Stop();
  EXPECT_EQ(window_.lines.back(),
            "Failed to clear card number 0: 0x0004 Sub-unit value out of range");
  EXPECT_TRUE(api_.open_cards.empty());
  EXPECT_TRUE(api_.open_sessions.empty());
}

// A bit the card refuses is said so, never as set, and the walk goes on to
// the next one.
TEST_F(SwitchWalkTest, ABitTheCardRefusesIsSaidSoAndTheWalkGoesOn) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 2}})};
  api_.refuse["OpBit"] = 9;
  api_.messages[9] = "Closure limit exceeded";
  Start(true);
  EXPECT_EQ(Ticks(3),
            (Lines{"Opened card number 0, card-5|Failed to set sub-unit: 1, Bit: 1: "
                   "0x0009 Closure limit exceeded",
                   "Failed to set sub-unit: 1, Bit: 2: 0x0009 Closure limit exceeded", ""}));
  EXPECT_FALSE(window_.timer);
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, StopWithACardOpenClosesIt) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 4}})};
  Start(false);
  Ticks(2);
  EXPECT_EQ(api_.open_cards.size(), 1u);
  test_.Stop();
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, ACardThatFailsToOpenAbortsTheRun) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 1}}),
                SwitchCard(6, {{.type = 2, .rows = 1, .columns = 1}})};
  api_.cards[1].open_fails_from = 2;  // opens at the set-up, not in the walk
  Start(false);
  EXPECT_EQ(Ticks(2), (Lines{"Opened card number 0, card-5|Setting sub-unit: 1, Bit: 1",
                             "Failed to open card - aborting"}));
  EXPECT_FALSE(window_.timer);
  EXPECT_EQ(window_.controls.back(), WalkControls::kAborted);
  EXPECT_EQ(test_.card_index(), 1u);
  ExpectNothingLeftOpen();
}

// Two cards of two bits: tick 1 opens card 0 and sets bit 1, tick 2 bit 2,
// tick 3 leaves card 0 and opens card 1, tick 5 leaves card 1 and wraps.
struct GoneCase {
  const char* name;
  int ticks_before;  // ticks the unit answers
  uint32_t code;
  Lines after_resume;  // Resume's lines, then one string per tick after it
};

void PrintTo(const GoneCase& c, std::ostream* os) {
  *os << c.name << " (gone after " << c.ticks_before << " ticks)";
}

class SwitchWalkGone : public SwitchWalkTest, public ::testing::WithParamInterface<GoneCase> {};

// Wherever the walk is when the unit goes away, it stops with one line, keeps
// its session, and Resume carries on from the bit it stopped at.
TEST_P(SwitchWalkGone, StopsWithOneLineAndResumesWhereItStopped) {
  const GoneCase& c = GetParam();
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 2}}),
                SwitchCard(6, {{.type = 2, .rows = 1, .columns = 2}})};
  api_.messages[TAVREN_CONNECTION_CLOSED] = "Client: The unit closed the connection.";
  api_.messages[TAVREN_CONNECTION_LOST] = "Client: The connection to the unit was lost.";
  Start(false);
  Ticks(c.ticks_before);
  api_.GoAway(c.code);
  // The code in hex, as every line that names one.
  const std::map<uint32_t, std::string> hex = {{TAVREN_CONNECTION_CLOSED, "0x1030"},
                                               {TAVREN_CONNECTION_LOST, "0x1031"},
                                               {TAVREN_NOT_CONNECTED, "0x1012"}};
  const std::string gone =
      std::string(kUnitWentAway) + ": " + hex.at(c.code) + " " + api_.messages[c.code];
  EXPECT_EQ(Ticks(2), (Lines{gone, ""}));  // stopped: a tick then does nothing
  EXPECT_TRUE(test_.unit_gone());
  EXPECT_EQ(test_.gone_code(), c.code);
  EXPECT_FALSE(test_.running());
  EXPECT_FALSE(window_.timer);
  EXPECT_EQ(window_.controls.back(), WalkControls::kAborted);
  EXPECT_EQ(api_.open_sessions.size(), 1u);

  api_.reconnect_results = {TAVREN_CONNECT_FAILED};
  EXPECT_EQ(test_.Resume(700), TAVREN_CONNECT_FAILED);
  EXPECT_TRUE(test_.unit_gone());
  EXPECT_FALSE(window_.timer);
  const size_t before = window_.lines.size();
  ASSERT_EQ(test_.Resume(700), 0u);
  EXPECT_EQ(api_.Calls("Reconnect 700"), 2u);
  EXPECT_FALSE(test_.unit_gone());
  EXPECT_TRUE(window_.timer);
  EXPECT_EQ(window_.controls.back(), WalkControls::kStarted);
  Lines written(window_.lines.begin() + static_cast<std::ptrdiff_t>(before), window_.lines.end());
  for (const std::string& tick : Ticks(2)) written.push_back(tick);
  EXPECT_EQ(written, c.after_resume);
  test_.Stop();
  ExpectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SwitchWalkGone,
    ::testing::Values(GoneCase{"at_a_bit",
                               1,
                               TAVREN_CONNECTION_CLOSED,
                               {"Opened card number 0, card-5", "Setting sub-unit: 1, Bit: 2",
                                "Opened card number 1, card-6|Setting sub-unit: 1, Bit: 1"}},
                      GoneCase{"leaving_a_card",
                               2,
                               TAVREN_CONNECTION_LOST,
                               {"Opened card number 1, card-6|Setting sub-unit: 1, Bit: 1",
                                "Setting sub-unit: 1, Bit: 2"}},
                      GoneCase{"leaving_the_last_card",
                               4,
                               TAVREN_CONNECTION_CLOSED,
                               {"Opened card number 0, card-5|Setting sub-unit: 1, Bit: 1",
                                "Setting sub-unit: 1, Bit: 2"}},
                      GoneCase{"at_the_first_open",
                               0,
                               TAVREN_NOT_CONNECTED,
                               {"Opened card number 0, card-5|Setting sub-unit: 1, Bit: 1",
                                "Setting sub-unit: 1, Bit: 2"}}),
    [](const ::testing::TestParamInfo<GoneCase>& p) { return std::string(p.param.name); });

TEST_F(SwitchWalkTest, StoppingAfterTheUnitWentAwayAsksItNothingAndClosesTheSession) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 4}})};
  Start(false);
  Ticks(2);
  api_.GoAway(TAVREN_CONNECTION_CLOSED);
  Ticks(1);
  const size_t clears = api_.Calls("ClearCard");
  test_.Stop();
  EXPECT_EQ(api_.Calls("ClearCard"), clears);
  EXPECT_FALSE(test_.unit_gone());
  EXPECT_TRUE(api_.open_sessions.empty());
  EXPECT_EQ(std::count_if(window_.lines.begin(), window_.lines.end(),
                          [](const std::string& l) { return l.starts_with(kUnitWentAway); }),
            1);
  EXPECT_EQ(test_.Resume(100), TAVREN_NOT_CONNECTED);  // nothing to resume
}

// Cards of one bit each: every tick opens a card, two lines a tick. The
// output holds its last lines however long the walk runs.
TEST_F(SwitchWalkTest, OutputStaysBoundedOverManyCardChanges) {
  for (uint32_t slot = 1; slot <= 3; ++slot) {
    api_.cards.push_back(SwitchCard(slot, {{.type = 2, .rows = 1, .columns = 1}}));
  }
  Start(false);
  size_t most = 0;
  for (int i = 0; i < 30000; ++i) {
    test_.Tick();
    most = std::max(most, window_.lines.size());
  }
  EXPECT_LE(most, kMaxOutputLines + 2);
  EXPECT_EQ(window_.lines.back(), "Setting sub-unit: 1, Bit: 1");
  EXPECT_TRUE(test_.running());
  test_.Stop();
}

TEST_F(SwitchWalkTest, StartFailures) {
  struct Case {
    const char* name;
    void (*arrange)(FakeUnitApi&);
    Lines lines;
    std::vector<WalkControls> controls;
  };
  const Case cases[] = {
      {"no session",
       [](FakeUnitApi& a) { a.connect_result = TAVREN_HOST_UNAVAILABLE; },
       {"Unable to open session on LXI unit"},
       {}},
      {"no SID",
       [](FakeUnitApi& a) { a.connect_sid = 0; },
       {"Unable to open session on LXI unit"},
       {}},
      {"count fails",
       [](FakeUnitApi& a) {
         a.count_result = TAVREN_CORRUPTED_DATA;
         a.messages[TAVREN_CORRUPTED_DATA] = "Corrupted data";
       },
       {"0x100F Corrupted data"},
       {WalkControls::kStarted}},
      {"count fails without message",
       [](FakeUnitApi& a) { a.count_result = 0x2004; },
       {"0x2004 "},
       {WalkControls::kStarted}},
      {"no free cards",
       [](FakeUnitApi& a) { a.cards.clear(); },
       {"No free cards"},
       {WalkControls::kStarted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUnitApi api;
    api.cards = {SwitchCard(5, {{}})};
    c.arrange(api);
    Window window;
    SwitchWalk test(api, window, window);
    test.Start(unit_, false);
    EXPECT_EQ(window.lines, c.lines);
    EXPECT_EQ(window.controls, c.controls);
    EXPECT_FALSE(window.timer);
    EXPECT_FALSE(test.running());
    EXPECT_TRUE(api.open_sessions.empty());
    EXPECT_TRUE(test.cards().empty());
  }
}

TEST_F(SwitchWalkTest, OutputListKeepsFiftyLinesByDroppingOnePerTick) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 100}})};
  Start(false);
  for (int i = 0; i < 70; ++i) test_.Tick();
  // Each tick first drops the oldest line while more than 50 are held, then
  // adds one: the list settles at 51 between ticks.
  EXPECT_EQ(window_.lines.size(), 51u);
  EXPECT_EQ(window_.lines.back(), "Setting sub-unit: 1, Bit: 70");
  test_.Stop();
}

TEST_F(SwitchWalkTest, WalksAtMostFortyCards) {
  for (uint32_t i = 0; i < 45; ++i) api_.cards.push_back(SwitchCard(i + 1, {}));
  Start(true);
  EXPECT_EQ(test_.cards().size(), 40u);
  EXPECT_EQ(api_.Calls("FindFreeCards 40"), 1u);
  const Lines ticks = Ticks(41);
  EXPECT_EQ(ticks[39], "Opened card number 39, card-40");
  EXPECT_EQ(ticks[40], "");
  EXPECT_FALSE(window_.timer);
  EXPECT_EQ(api_.Calls("OpenSpecifiedCard 1.41"), 0u);
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, ANewStartEndsTheRunningTestFirst) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 4}})};
  Start(false);
  Ticks(2);
  ASSERT_EQ(api_.open_cards.size(), 1u);
  api_.connect_sid = 8;
  Start(true);
  EXPECT_TRUE(api_.bits_on.empty());
  EXPECT_EQ(api_.open_sessions, std::set<uint32_t>{8});
  EXPECT_TRUE(api_.open_cards.empty());
  EXPECT_EQ(test_.session(), 8u);
  EXPECT_TRUE(test_.single_shot());
  test_.Quit();
  ExpectNothingLeftOpen();
}

TEST_F(SwitchWalkTest, QuitAndDestructionCloseCardAndSession) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 4}})};
  Start(false);
  Ticks(1);
  test_.Quit();
  EXPECT_FALSE(window_.timer);
  ExpectNothingLeftOpen();

  FakeUnitApi api;
  api.cards = api_.cards;
  {
    SwitchWalk test(api, window_, window_);
    test.Start(unit_, false);
    test.Tick();
    EXPECT_EQ(api.open_cards.size(), 1u);
  }
  EXPECT_TRUE(api.bits_on.empty());
  EXPECT_TRUE(api.open_cards.empty());
  EXPECT_TRUE(api.open_sessions.empty());
  ExpectEveryWalkCloseAfterAClear(api);
}

struct CountCase {
  const char* name;
  void (*arrange)(FakeUnitApi&);
  Lines lines;  // written by the start
  bool walks;   // the good card 6 (two bits) is walked
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class SwitchWalkCounts : public SwitchWalkTest, public ::testing::WithParamInterface<CountCase> {};

// A count beyond what a real card can have is one line naming the card; no
// table of that size is made and no call is made per item.
TEST_P(SwitchWalkCounts, BeyondTheLimitIsOneLineAndTheWalkGoesOn) {
  api_.cards = {SwitchCard(5, {{.type = 2, .rows = 1, .columns = 1}}),
                SwitchCard(6, {{.type = 2, .rows = 1, .columns = 2}})};
  GetParam().arrange(api_);
  Start(true);
  EXPECT_EQ(window_.lines, GetParam().lines);
  EXPECT_LE(api_.log.size(), 30u) << "no call per item";
  if (!GetParam().walks) {
    EXPECT_FALSE(test_.running());
    ExpectNothingLeftOpen();
    return;
  }
  Ticks(6);
  EXPECT_FALSE(test_.running());
  EXPECT_EQ(api_.Calls("OpBit 2 1"), 2u);  // card 6 as usual
  EXPECT_EQ(api_.Calls("OpBit 1 "), 0u);
  ExpectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SwitchWalkCounts,
    ::testing::Values(
        CountCase{"FreeCardsAllBits",
                  [](FakeUnitApi& a) { a.reported_count = 0xFFFFFFFF; },
                  {"Unit 10.77.1.4 reports 4294967295 free cards; a unit has at most 126"},
                  false},
        CountCase{"FreeCardsJustBeyond",
                  [](FakeUnitApi& a) { a.reported_count = kMaxFreeCards + 1; },
                  {"Unit 10.77.1.4 reports 127 free cards; a unit has at most 126"},
                  false},
        CountCase{"OutputSubunitsAllBits",
                  [](FakeUnitApi& a) { a.cards[0].reported_outputs = 0xFFFFFFFF; },
                  {"Card at bus 1, slot 5 reports 4294967295 output sub-units; a card has at most "
                   "256"},
                  true},
        CountCase{"OutputSubunitsJustBeyond",
                  [](FakeUnitApi& a) { a.cards[0].reported_outputs = kMaxSubunits + 1; },
                  {"Card at bus 1, slot 5 reports 257 output sub-units; a card has at most 256"},
                  true},
        // 65536 x 65536 wraps to 0 in 32 bits.
        CountCase{"BitsBeyond32Bits",
                  [](FakeUnitApi& a) {
                    a.cards[0].outputs[0].rows = a.cards[0].outputs[0].columns = 65536;
                  },
                  {"Card at bus 1, slot 5, sub-unit 1 reports 4294967296 bits; a sub-unit has at "
                   "most 8032"},
                  true},
        CountCase{"BitsJustBeyond",
                  [](FakeUnitApi& a) { a.cards[0].outputs[0].columns = kMaxSubunitBits + 1; },
                  {"Card at bus 1, slot 5, sub-unit 1 reports 8033 bits; a sub-unit has at most "
                   "8032"},
                  true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SwitchWalkTest, ANewDelayAppliesFromTheNextStart) {
  api_.cards = {SwitchCard(5, {{}})};
  test_.SetDelayMs(DelayMs("0.5"));
  Start(false);
  EXPECT_EQ(window_.period, 500);
  test_.SetDelayMs(DelayMs("2"));
  EXPECT_EQ(window_.period, 500);
  test_.Stop();
  Start(false);
  EXPECT_EQ(window_.period, 2000);
  test_.Stop();
}

struct DelayCase {
  const char* name;
  const char* text;
  int32_t ms;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" as " << c.ms << " ms";
}

class DelayText : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayText, ReadsAsMilliseconds) { EXPECT_EQ(DelayMs(GetParam().text), GetParam().ms); }

INSTANTIATE_TEST_SUITE_P(
    Items, DelayText,
    ::testing::Values(
        DelayCase{"Zero", "0", 0}, DelayCase{"Tenth", "0.1", 100}, DelayCase{"Fifth", "0.2", 200},
        DelayCase{"Half", "0.5", 500}, DelayCase{"One", "1", 1000}, DelayCase{"Two", "2", 2000},
        DelayCase{"Five", "5", 5000}, DelayCase{"LeadingBlanksAndAUnit", "  1.5s", 1500},
        DelayCase{"PlusSign", "+2", 2000}, DelayCase{"Negative", "-0.25", -250},
        DelayCase{"Exponent", "1e-1", 100}, DelayCase{"FractionTruncated", "0.0019", 1},
        DelayCase{"NoNumber", "abc", 0}, DelayCase{"Empty", "", 0},
        DelayCase{"NoLeadingDigit", ".5", 500}, DelayCase{"HeldToTheLargest", "1e12", 2147483647},
        DelayCase{"HeldToTheSmallest", "-1e12", -2147483647 - 1}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orvalis::testing
