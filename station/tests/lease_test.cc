// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The lease rules without a unit: the book of holders, what a connect
// takes from whom, and the station's operations on a rack in memory.

#include <gtest/gtest.h>
#include <sarna.h>

#include <string>

#include "station/claims.h"
#include "station/lease_book.h"
#include "station/station.h"
#include "station/tests/memory_rack.h"

namespace orvalis::station {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kRack = kMemoryRackFile;

// Two holders that differ in every field, so that a mix-up of holder and caller shows in whichever
// field is compared.
const Holder kAlice{.user = "alice", .host = "bench1", .program = "socket_a", .pid = 101};
const Holder kBob{.user = "bob", .host = "bench2", .program = "socket_b", .pid = 202};

paths::StationSettings Settings(bool allow_break, bool keep_orphans) {
  paths::StationSettings settings;
  settings.allow_break = allow_break;
  settings.keep_orphans = keep_orphans;
  return settings;
}

// One offset drives both clocks: the steady one, which lease times run on, starts at 0, and the
// wall one at 2026-01-04T10:02:03Z. Offsets below 1000 ms stay within that second, which is why a
// lease taken at 10 ms is expected with exactly this time in the error texts.
Now At(int ms) {
  return {SteadyTime(milliseconds(ms)), WallTime(seconds(1767520923)) + milliseconds(ms)};
}

// Walks one book through connections, expiry, orphaning, reconciling and tidying. Each stage
// builds on the state the one before left, so the order of the calls matters.
TEST(LeaseBook, HoldersByKeyAndTheirTime) {
  LeaseBook book(milliseconds(1000));
  const HolderId alice = book.Enter("alice/1", kAlice, false, SteadyTime(milliseconds(0)));
  // The same key gives the same holder but counts as a second connection, so alice has to leave
  // twice below.
  EXPECT_EQ(book.Enter("alice/1", kAlice, false, SteadyTime(milliseconds(5))), alice);
  const HolderId kept = book.Enter("bob/session", kBob, true, SteadyTime(milliseconds(0)));
  EXPECT_NE(alice, kept);
  // The names are given in the other order than in the lookup below: KeyOf sorts them, so a path
  // has one key whichever end is named first.
  book.Grant(KeyOf("SCOPE", "DMM_HI"), alice, "DMM_HI->SCOPE", WallTime());
  book.Grant(KeyOf("LOAD_A", "LOAD_B"), kept, "LOAD_A->LOAD_B", WallTime());
  ASSERT_NE(book.Find({"DMM_HI", "SCOPE"}), nullptr);
  EXPECT_EQ(book.Find({"DMM_HI", "SCOPE"})->taker, kAlice);

  // Two connections: the leases stand until both are gone, then for the
  // lease time after the last.
  book.Leave(alice, SteadyTime(milliseconds(100)));
  book.Leave(kept, SteadyTime(milliseconds(100)));
  // Alice still has one connection. Bob's only one is gone, but a kept holder does not expire,
  // even 4900 ms later.
  EXPECT_TRUE(book.Expired(SteadyTime(milliseconds(5000))).empty());
  book.Leave(alice, SteadyTime(milliseconds(200)));
  // Left for good at 200 with a lease time of 1000, so the limit is 1200: not yet run out at 1199,
  // run out at 1200 exactly.
  EXPECT_TRUE(book.Expired(SteadyTime(milliseconds(1199))).empty());
  EXPECT_EQ(book.Expired(SteadyTime(milliseconds(1200))), std::vector<HolderId>{alice});
  // A message within the time (a heartbeat of a client without a
  // connection) keeps them.
  book.Seen(alice, SteadyTime(milliseconds(1100)));
  EXPECT_TRUE(book.Expired(SteadyTime(milliseconds(2099))).empty());
  EXPECT_EQ(book.State(alice), HolderState::kLive);
  book.MarkOrphaned(alice);
  EXPECT_EQ(book.State(alice), HolderState::kOrphaned);
  EXPECT_FALSE(book.Alive(alice));
  // An orphan is not reported a second time, however late; otherwise every tick would handle it
  // again.
  EXPECT_TRUE(book.Expired(SteadyTime(milliseconds(9999))).empty());
  EXPECT_EQ(book.State(kept), HolderState::kKept);
  EXPECT_TRUE(book.Alive(kept));

  // The rack reports what is closed: a lease of a path gone goes, a path
  // no one took is the unknown holder's.
  const auto difference = book.Reconcile(
      {{{"LOAD_A", "LOAD_B"}, "LOAD_A->LOAD_B"}, {{"DUT1", "GEN"}, "GEN->DUT1"}}, WallTime());
  ASSERT_EQ(difference.gone.size(), 1U);
  EXPECT_EQ(difference.gone[0].first, PathKey("DMM_HI", "SCOPE"));
  EXPECT_EQ(difference.found, std::vector<PathKey>{PathKey("DUT1", "GEN")});
  EXPECT_EQ(book.Find({"DUT1", "GEN"})->holder, kNoOne);
  EXPECT_EQ(HolderText(book.Find({"DUT1", "GEN"})->taker), "unknown");
  // Forgets alice, whose last lease went with the reconcile; bob stays because he still holds the
  // LOAD path.
  book.Tidy();
  EXPECT_EQ(book.State(alice), HolderState::kUnknown);  // forgotten: nothing held, not connected
  EXPECT_EQ(book.State(kept), HolderState::kKept);
}

// Covers the time between a scan's begin and its first path, when neither a lease nor a connection
// would keep the holder in the book.
TEST(LeaseBook, ABusyHolderStaysInTheBookUntilItIsDone) {
  LeaseBook book(milliseconds(1000));
  const HolderId alice = book.Enter("alice/1", kAlice, false, SteadyTime(milliseconds(0)));
  // A scan under way, no path held yet: gone, it stays known.
  book.SetBusy(alice, true);
  book.Leave(alice, SteadyTime(milliseconds(100)));
  book.Tidy();
  EXPECT_EQ(book.State(alice), HolderState::kLive);
  EXPECT_EQ(HolderText(book.Who(alice)), "alice@bench1 socket_a pid 101");
  // Silence follows the same limit as expiry, inclusive at the end: gone at 100, silent from 1100
  // on, not at 1099.
  EXPECT_FALSE(book.Silent(alice, SteadyTime(milliseconds(1099))));
  EXPECT_TRUE(book.Silent(alice, SteadyTime(milliseconds(1100))));
  // Kept or not, a holder without a connection for the lease time is
  // silent; one connected is not.
  const HolderId kept = book.Enter("bob/session", kBob, true, SteadyTime(milliseconds(0)));
  // Still connected, so not silent although nothing was heard since 0.
  EXPECT_FALSE(book.Silent(kept, SteadyTime(milliseconds(5000))));
  book.Leave(kept, SteadyTime(milliseconds(100)));
  EXPECT_TRUE(book.Silent(kept, SteadyTime(milliseconds(1100))));
  // An id the book has never given out is silent at once, without any lease time to wait for.
  EXPECT_TRUE(book.Silent(HolderId{999}, SteadyTime(milliseconds(0))));
  // With the mark gone nothing keeps alice any more, and the same Tidy that spared her above now
  // forgets her.
  book.SetBusy(alice, false);
  book.Tidy();
  EXPECT_EQ(book.State(alice), HolderState::kUnknown);
}

// An empty program and a pid of 0 are left out rather than printed, and a holder with no fields at
// all reads "unknown".
TEST(LeaseBook, HolderText) {
  EXPECT_EQ(HolderText(kAlice), "alice@bench1 socket_a pid 101");
  EXPECT_EQ(HolderText(Holder{.user = "carol", .host = "h", .program = "", .pid = 0}), "carol@h");
  EXPECT_EQ(HolderText(Holder{}), "unknown");
  EXPECT_EQ(KeyOf("SCOPE", "DMM_HI"), PathKey("DMM_HI", "SCOPE"));
}

// Asks ClaimOf directly, without a station or a book. The set mine_ takes the book's place: a
// closed path that is not in it counts as another's.
class Claims : public testing::Test {
 protected:
  Claims() : rack_(kRack) {}
  // Closes a path as the rack would and says whose it is.
  void Close(const std::string& a, const std::string& b, bool mine) {
    RackPort::Status status = paths::Status::kNoPath;
    // A failed ASSERT ends only this helper and not the test that called it, so the message names
    // the pair that could not be closed.
    ASSERT_EQ(rack_.Connect(a, b, &status), SARNA_OK) << a << " " << b;
    if (mine) mine_.insert(KeyOf(a, b));
  }
  Claim Of(const std::string& a, const std::string& b) {
    return ClaimOf(rack_.topology(), rack_.closed, a, b,
                   [&](const PathKey& key) { return mine_.contains(key); });
  }
  MemoryRack rack_;
  std::set<PathKey> mine_;
};

TEST_F(Claims, WhatAConnectTakesFromWhom) {
  Close("DMM_HI", "SCOPE", false);  // through BUS_A and MUX_COM
  Close("SW_COM", "SW1", false);    // a bit of the second multiplexer
  Close("LOAD_A", "LOAD_B", true);
  // In each row "taken" is the key of the other holder's path, and is empty where the rules alone
  // refuse or allow the connect. A path can therefore be in use or exist without being taken from
  // anyone.
  const struct {
    const char* a;
    const char* b;
    paths::Status status;
    std::optional<PathKey> taken;
  } cases[] = {
      // Needs the configuration channels of another's path.
      {"GEN", "PROBE", paths::Status::kInUse, PathKey("DMM_HI", "SCOPE")},
      // The path itself is another's.
      {"SCOPE", "DMM_HI", paths::Status::kExists, PathKey("DMM_HI", "SCOPE")},
      // Another bit of a multiplexer whose one bit another holds.
      {"SW_COM", "SW2", paths::Status::kInUse, PathKey("SW1", "SW_COM")},
      // One's own path: the rules' word alone.
      {"LOAD_B", "LOAD_A", paths::Status::kExists, std::nullopt},
      // The rules that are no one's holding.
      {"GEN", "DUT1", paths::Status::kAvailable, std::nullopt},
      {"DMM_HI", "NOPE", paths::Status::kUnknownChannel, std::nullopt},
      {"BUS_A", "DUT1", paths::Status::kNotAnEndpoint, std::nullopt},
      {"DUT1", "LOAD_A", paths::Status::kNoPath, std::nullopt},
  };
  for (const auto& c : cases) {
    const Claim claim = Of(c.a, c.b);
    EXPECT_EQ(claim.status, c.status) << c.a << " " << c.b;
    EXPECT_EQ(claim.taken, c.taken) << c.a << " " << c.b;
  }
}

// The same pair and the same obstacle as in the first row above, but the path is the caller's own:
// the status stays in-use and no path is named as taken.
TEST_F(Claims, OwnPathsInTheWayAreInUse) {
  Close("DMM_HI", "SCOPE", true);
  const Claim claim = Of("GEN", "PROBE");
  EXPECT_EQ(claim.status, paths::Status::kInUse);
  EXPECT_FALSE(claim.taken);
}

// A station on a rack in memory with alice and bob connected once each from time 0. The lease time
// is set to 1000 ms over whatever settings a derived fixture passes, so each test can count on it.
// Time moves only through the offsets handed to the calls.
class StationTest : public testing::Test {
 protected:
  explicit StationTest(paths::StationSettings settings = {}) : rack_(kRack) {
    settings.lease_ttl_ms = 1000;
    station_ = std::make_unique<Station>(rack_, settings, At(0));
    alice_ = station_->Enter("alice/a1", kAlice, false, At(0));
    bob_ = station_->Enter("bob/b1", kBob, false, At(0));
  }
  Json Connect(HolderId who, const char* a, const char* b, int ms = 10) {
    return station_->Connect(who, a, b, At(ms), &events_);
  }
  // Gives each change as word and path, then empties the events. A bare call therefore serves to
  // drop what the setup caused, so that a later count covers just the step under test. Events
  // without a change are passed over.
  std::vector<std::string> Changes() {
    std::vector<std::string> words;
    for (const Event& e : events_) {
      if (!e.change.is_null()) {
        words.push_back(e.change["change"].get<std::string>() + " " +
                        e.change["path"].get<std::string>());
      }
    }
    events_.clear();
    return words;
  }

  // Declared before station_, which works on this same rack, so that it is destroyed after it.
  // Tests reach in here to make the units fail or to look at the relays.
  MemoryRack rack_;
  std::unique_ptr<Station> station_;
  HolderId alice_ = 0, bob_ = 0;
  Events events_;
};

TEST_F(StationTest, AnotherHoldersPathIsRefusedWithTheHolderNamed) {
  const Json made = Connect(alice_, "DMM_HI", "SCOPE");
  ASSERT_EQ(made["code"], SARNA_OK) << made.dump();
  EXPECT_EQ(made["path"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(made["relays"], Json::parse(R"(["mx/1 crosspoint 1,8", "mux/2 bit 1"])"));
  EXPECT_EQ(Changes(), std::vector<std::string>{"connected DMM_HI->BUS_A->MUX_COM->SCOPE"});
  // Kept to show that neither the refusals nor the questions below move a relay.
  const int moves = rack_.moves;

  // Two kinds of conflict: a new path that needs the bus alice's path runs through, and alice's
  // own path asked for from its other end. Both name her path by its route, while the error text
  // begins with the pair as it was asked.
  for (const auto& [a, b] : {std::pair{"GEN", "PROBE"}, std::pair{"SCOPE", "DMM_HI"}}) {
    const Json refused = Connect(bob_, a, b);
    EXPECT_EQ(refused["code"], SARNA_REFUSED) << refused.dump();
    EXPECT_EQ(refused["status"], "held-by");
    EXPECT_EQ(refused["held"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
    EXPECT_EQ(refused["holder"]["user"], "alice");
    EXPECT_EQ(refused["holder"]["pid"], 101);
    EXPECT_EQ(refused["holder"]["own"], false);
    EXPECT_EQ(refused["error"].get<std::string>(),
              std::string(a) + " to " + b +
                  ": held-by alice@bench1 socket_a pid 101 (DMM_HI->BUS_A->MUX_COM->SCOPE, since "
                  "2026-01-04T10:02:03Z)");
    // The question itself succeeds, so its code is SARNA_OK where Connect answers SARNA_REFUSED;
    // the status is the same for both.
    const Json can = station_->CanConnect(bob_, a, b, At(20), &events_);
    EXPECT_EQ(can["code"], SARNA_OK);
    EXPECT_EQ(can["status"], "held-by");
  }
  EXPECT_EQ(rack_.moves, moves);  // nothing moved

  // To its holder the rules' own words.
  EXPECT_EQ(Connect(alice_, "GEN", "PROBE")["status"], "in-use");
  EXPECT_EQ(Connect(alice_, "SCOPE", "DMM_HI")["status"], "exists");
  EXPECT_EQ(Connect(bob_, "GEN", "DUT1")["code"], SARNA_OK);

  const Json disconnect = station_->Disconnect(bob_, "DMM_HI", "SCOPE", false, At(30), &events_);
  EXPECT_EQ(disconnect["status"], "held-by");
  // Alice's crosspoint and multiplexer bit, and the one crosspoint of bob's new path: the refused
  // disconnect opened nothing.
  EXPECT_EQ(rack_.closed.size(), 3U);

  const Json show = station_->Show(bob_, At(40), &events_);
  // Listed in the order of their keys, and DMM_HI sorts before DUT1.
  ASSERT_EQ(show["paths"].size(), 2U) << show.dump();
  EXPECT_EQ(show["paths"][0]["path"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(show["paths"][0]["holder"]["user"], "alice");
  EXPECT_EQ(show["paths"][0]["holder"]["own"], false);
  EXPECT_EQ(show["paths"][0]["holder"]["state"], "live");
  EXPECT_EQ(show["paths"][1]["path"], "DUT1->GEN");  // from the name that comes first
  EXPECT_EQ(show["paths"][1]["holder"]["own"], true);
  EXPECT_EQ(show["paths"][1]["relays"], Json::parse(R"(["mx/1 crosspoint 2,1"])"));
}

// Clear has two ways to work, told apart by rack_.clears: opening the caller's paths one by one
// while others hold some, and clearing the whole rack when no one else does.
TEST_F(StationTest, ClearOpensOnlyTheCallersPaths) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  ASSERT_EQ(Connect(bob_, "LOAD_A", "LOAD_B")["code"], SARNA_OK);
  ASSERT_EQ(Connect(bob_, "GEN", "DUT1")["code"], SARNA_OK);
  const Json cleared = station_->Clear(bob_, At(50), &events_);
  EXPECT_EQ(cleared["code"], SARNA_OK) << cleared.dump();
  EXPECT_EQ(cleared["opened"], Json::parse(R"(["DUT1->GEN", "LOAD_A->LOAD_B"])"));
  EXPECT_EQ(cleared["left"], 1);
  // The rack's own clear would have opened alice's path as well, so it must not have been used
  // here.
  EXPECT_EQ(rack_.clears, 0);
  EXPECT_EQ(rack_.closed.size(), 2U);  // alice's two relays
  // With no one else's path left, a clear is the safe state of every card.
  const Json all = station_->Clear(alice_, At(60), &events_);
  EXPECT_EQ(all["opened"], Json::parse(R"(["DMM_HI->BUS_A->MUX_COM->SCOPE"])"));
  EXPECT_EQ(rack_.clears, 1);
  EXPECT_TRUE(rack_.closed.empty());
}

// Left at 100, so the lease stands through the tick at 1099 and runs out at 1100. It is the tick
// that opens the relays; nothing happens between ticks.
TEST_F(StationTest, LeasesOfAHolderThatIsGoneRunOut) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  Changes();
  station_->Leave(alice_, At(100));
  station_->Tick(At(1099), &events_);
  EXPECT_EQ(rack_.closed.size(), 2U);
  station_->Tick(At(1100), &events_);
  EXPECT_TRUE(rack_.closed.empty());
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].change["change"], "expired");
  EXPECT_EQ(events_[0].change["holder"]["user"], "alice");
  EXPECT_NE(events_[0].log.find("the lease of alice@bench1 socket_a pid 101"), std::string::npos);
}

// Back at 900, before the limit of 1100, under the same key and so as the same holder. Being
// connected again, alice keeps her path through a tick far past the old limit.
TEST_F(StationTest, AClientThatReconnectsWithinTheTimeKeepsItsLeases) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  station_->Leave(alice_, At(100));
  EXPECT_EQ(station_->Enter("alice/a1", kAlice, false, At(900)), alice_);
  station_->Tick(At(5000), &events_);
  EXPECT_EQ(rack_.closed.size(), 2U);
  EXPECT_EQ(Connect(bob_, "GEN", "PROBE", 5001)["status"], "held-by");
}

// A holder entered as kept, like a command-line session whose connection ends after each command.
// The lease has to last far beyond the 1000 ms and to be found again under the same key.
TEST_F(StationTest, KeptLeasesOutliveTheConnection) {
  const HolderId cli = station_->Enter("bob/session:77", kBob, true, At(0));
  ASSERT_EQ(Connect(cli, "LOAD_A", "LOAD_B")["code"], SARNA_OK);
  station_->Leave(cli, At(10));
  station_->Tick(At(60000), &events_);
  EXPECT_EQ(rack_.closed.size(), 1U);
  // The next command of the same session is the same holder.
  const HolderId again = station_->Enter("bob/session:77", kBob, true, At(60001));
  EXPECT_EQ(again, cli);
  const Json shown = station_->Show(again, At(60002), &events_);
  EXPECT_EQ(shown["paths"][0]["holder"]["state"], "kept");
  // A kept holder counts as alive without a connection, so others are refused just as for a
  // connected one.
  EXPECT_EQ(station_->Disconnect(alice_, "LOAD_A", "LOAD_B", false, At(60003), &events_)["status"],
            "held-by");
  EXPECT_EQ(station_->Disconnect(again, "LOAD_A", "LOAD_B", false, At(60004), &events_)["code"],
            SARNA_OK);
  EXPECT_TRUE(rack_.closed.empty());
}

// Bob asks for the break outright, but the settings of this fixture do not allow it. The answer is
// still held-by, with the reason added, and both relays stay closed.
TEST_F(StationTest, ABreakNeedsTheRacksLeave) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  const Json refused = station_->Disconnect(bob_, "DMM_HI", "SCOPE", true, At(20), &events_);
  EXPECT_EQ(refused["status"], "held-by");
  EXPECT_NE(
      refused["error"].get<std::string>().find("the rack does not allow a lease to be broken"),
      std::string::npos);
  EXPECT_EQ(rack_.closed.size(), 2U);
}

class StationWithBreaks : public StationTest {
 protected:
  StationWithBreaks() : StationTest(Settings(true, false)) {}
};

// Even where breaks are allowed, a disconnect has to ask for one: without the flag it is refused
// and leaves no event, so the single event counted below is the break itself.
TEST_F(StationWithBreaks, ABreakIsToldToTheHolderAndLogged) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  Changes();
  EXPECT_EQ(station_->Disconnect(bob_, "DMM_HI", "SCOPE", false, At(20), &events_)["status"],
            "held-by");
  const Json broken = station_->Disconnect(bob_, "DMM_HI", "SCOPE", true, At(30), &events_);
  EXPECT_EQ(broken["code"], SARNA_OK) << broken.dump();
  EXPECT_TRUE(rack_.closed.empty());
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_EQ(events_[0].change["change"], "broken");
  EXPECT_EQ(events_[0].change["by"]["user"], "bob");
  // The event is marked for the holder who lost the lease, not for the one who broke it.
  EXPECT_EQ(events_[0].broken_for, alice_);
  EXPECT_EQ(events_[0].log,
            "bob@bench2 socket_b pid 202 broke the lease of alice@bench1 socket_a pid 101 on "
            "DMM_HI->BUS_A->MUX_COM->SCOPE");
}

class StationKeepingOrphans : public StationTest {
 protected:
  StationKeepingOrphans() : StationTest(Settings(false, true)) {}
};

// With orphans kept, the end of the lease time changes the lease's state but leaves the relays
// closed. An orphan's path still blocks a connect that needs its channels, and only a connect of
// the same path takes it over.
TEST_F(StationKeepingOrphans, OrphansStayUntilSomeoneOpensOrTakesThem) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  Changes();
  station_->Leave(alice_, At(100));
  station_->Tick(At(1100), &events_);
  EXPECT_EQ(rack_.closed.size(), 2U);
  EXPECT_EQ(Changes(), std::vector<std::string>{"orphaned DMM_HI->BUS_A->MUX_COM->SCOPE"});
  const Json refused = Connect(bob_, "GEN", "PROBE", 1200);
  EXPECT_EQ(refused["status"], "held-by");
  EXPECT_NE(refused["error"].get<std::string>().find(", orphaned, since"), std::string::npos)
      << refused.dump();
  // A connect of the orphan itself takes it over, moving nothing.
  const int moves = rack_.moves;
  const Json taken = Connect(bob_, "SCOPE", "DMM_HI", 1300);
  // The status is the rack's plain word for a path already closed; that the lease changed hands
  // shows in the "adopted" event and in Show.
  EXPECT_EQ(taken["status"], "exists");
  EXPECT_EQ(rack_.moves, moves);
  EXPECT_EQ(Changes(), std::vector<std::string>{"adopted DMM_HI->BUS_A->MUX_COM->SCOPE"});
  EXPECT_EQ(station_->Show(bob_, At(1400), &events_)["paths"][0]["holder"]["own"], true);
}

// The relays are closed before the station exists, as after a restart, and it finds them when it
// is made. Their lease time is when the station found them, hence the start time in the error
// text. Such a path blocks a connect like any held one, yet any client may open or clear it.
TEST(StationRestart, PathsFoundClosedAreNoOnesUntilCleared) {
  MemoryRack rack(kRack);
  rack.CloseBehind("DMM_HI", "SCOPE");
  rack.CloseBehind("LOAD_A", "LOAD_B");
  Station station(rack, {}, At(0));
  const HolderId bob = station.Enter("bob/1", kBob, false, At(0));
  Events events;
  const Json show = station.Show(bob, At(1), &events);
  ASSERT_EQ(show["paths"].size(), 2U);
  EXPECT_EQ(show["paths"][0]["holder"]["user"], "unknown");
  EXPECT_EQ(show["paths"][0]["holder"]["state"], "unknown");
  EXPECT_EQ(station.Connect(bob, "GEN", "PROBE", At(2), &events)["error"],
            "GEN to PROBE: held-by unknown (DMM_HI->BUS_A->MUX_COM->SCOPE, since "
            "2026-01-04T10:02:03Z)");
  // Any client may open what no one holds.
  EXPECT_EQ(station.Disconnect(bob, "LOAD_A", "LOAD_B", false, At(3), &events)["code"], SARNA_OK);
  EXPECT_EQ(station.Clear(bob, At(4), &events)["opened"],
            Json::parse(R"(["DMM_HI->BUS_A->MUX_COM->SCOPE"])"));
  EXPECT_TRUE(rack.closed.empty());
}

// Changes the rack without the station knowing, one path gone and one new, and lets Refresh find
// both. The lost path is told before the found one.
TEST(StationRestart, RelaysMovedBehindItsBackAreFoundAndLost) {
  MemoryRack rack(kRack);
  Station station(rack, {}, At(0));
  const HolderId bob = station.Enter("bob/1", kBob, false, At(0));
  Events events;
  ASSERT_EQ(station.Connect(bob, "LOAD_A", "LOAD_B", At(1), &events)["code"], SARNA_OK);
  rack.closed.clear();  // a unit that restarted opened it
  rack.CloseBehind("GEN", "DUT1");
  // Drops the event of the connect, so that the two counted below come from Refresh alone.
  events.clear();
  EXPECT_EQ(station.Refresh(bob, At(2), &events)["code"], SARNA_OK);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].change["change"], "lost");
  EXPECT_EQ(events[0].change["path"], "LOAD_A->LOAD_B");
  EXPECT_EQ(events[1].change["change"], "found");
  EXPECT_EQ(events[1].change["path"], "DUT1->GEN");
}

// A failing unit, a failed read-back and a refusal each reach the caller with the rack's own code
// and text, and none may leave a lease behind.
TEST_F(StationTest, FailuresPassThroughAndGrantNothing) {
  rack_.units_away = true;
  const Json away = Connect(alice_, "DMM_HI", "SCOPE");
  EXPECT_EQ(away["code"], SARNA_UNIT_CONNECT_FAILED);
  EXPECT_EQ(away["error"], "unit a (10.77.1.1:9900): the connection was gone");
  rack_.units_away = false;
  rack_.fail_next_move = true;
  const Json failed = Connect(alice_, "DMM_HI", "SCOPE");
  EXPECT_EQ(failed["code"], SARNA_READ_BACK_MISMATCH);
  EXPECT_EQ(failed["error"], "mx/1 crosspoint 1,1: read back in the wrong state");
  // After the failed move the book is checked through Show: the path did not come about, so alice
  // must not be holding it.
  EXPECT_TRUE(station_->Show(alice_, At(20), &events_)["paths"].empty());
  const Json refused = Connect(alice_, "GEN", "NOPE");
  EXPECT_EQ(refused["code"], SARNA_REFUSED);
  EXPECT_EQ(refused["status"], "unknown-channel");
  const Json none = station_->Disconnect(alice_, "GEN", "DUT1", false, At(30), &events_);
  // No one holds this path and it is not closed, so the answer is the rules' own no-path and not
  // held-by.
  EXPECT_EQ(none["code"], SARNA_REFUSED);
  EXPECT_EQ(none["status"], "no-path");
}

TEST_F(StationTest, Channels) {
  const Json channels = station_->Channels()["channels"];
  // The count covers the whole list, while the first entry alone is compared in full, to fix the
  // names and types of the fields.
  ASSERT_EQ(channels.size(), 13U);
  EXPECT_EQ(channels[0], Json::parse(R"({"name": "BUS_A", "unit": "a", "card": "mx", "sub": 1,
                                         "terminal": "column 8", "source": false,
                                         "configuration": true})"));
}

}  // namespace
}  // namespace orvalis::station
