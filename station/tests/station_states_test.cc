// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Named states, scans and wear under the lease rules, on a rack in memory.

#include <gtest/gtest.h>
#include <sarna.h>

#include <string>

#include "station/station.h"
#include "station/tests/memory_rack.h"

namespace orvalis::station {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The expected error texts below spell these fields out, as in "alice@bench1 socket_a pid 101", so
// a changed value here must be changed there too.
const Holder kAlice{.user = "alice", .host = "bench1", .program = "socket_a", .pid = 101};
const Holder kBob{.user = "bob", .host = "bench2", .program = "socket_b", .pid = 202};

// Both clocks move by the same offset, so leases and printed times agree. The wall clock starts at
// 2026-01-04T10:02:03Z, and an offset under 1000 ms stays within that second, which is why a path
// connected at 10 ms prints that very time in the "since" of a refusal.
Now At(int ms) {
  return {SteadyTime(milliseconds(ms)), WallTime(seconds(1767520923)) + milliseconds(ms)};
}

class StationStates : public testing::Test {
 protected:
  StationStates() : rack_(kMemoryRackFile) {
    paths::StationSettings settings;
    // The expiry tests count on this length: a client that leaves at 200 ms keeps its lease at
    // 1199 ms and has lost it at 1200 ms.
    settings.lease_ttl_ms = 1000;
    station_ = std::make_unique<Station>(rack_, settings, At(0));
    alice_ = station_->Enter("alice/a1", kAlice, false, At(0));
    bob_ = station_->Enter("bob/b1", kBob, false, At(0));
  }
  // The default times put a Connect at 10 ms before an Apply at 20 ms, so a test that names no
  // times still runs forward. What each call reports is gathered in events_.
  Json Connect(HolderId who, const char* a, const char* b, int ms = 10) {
    return station_->Connect(who, a, b, At(ms), &events_);
  }
  Json Apply(HolderId who, const char* name, int ms = 20) {
    return station_->ApplyState(who, name, At(ms), &events_);
  }
  // Each change told since the last call: "CHANGE PATH HOLDER".
  std::vector<std::string> Changes() {
    std::vector<std::string> words;
    for (const Event& e : events_) {
      // An event without a change is skipped here; its log text can still be read from events_
      // directly.
      if (e.change.is_null()) continue;
      // Appended piece by piece: GCC 12 at -O3 misreads `" " + std::string`
      // as an overlapping copy (-Wrestrict).
      std::string word = e.change["change"].get<std::string>();
      // A change to a whole state or scan has an empty path. Leaving it out gives "state alice"
      // and not a doubled space.
      if (const auto path = e.change["path"].get<std::string>(); !path.empty())
        word.append(" ").append(path);
      word.append(" ").append(e.change["holder"]["user"].get<std::string>());
      words.push_back(word);
    }
    // Emptying the list lets each call tell only what is new, so a test can call Changes() just to
    // drop the events of its set-up.
    events_.clear();
    return words;
  }
  // Gives one "PATH USER" line for each path shown, whoever holds it. Show reports into events_ as
  // well, so whatever it adds there turns up in the next Changes().
  std::vector<std::string> Shown(HolderId who) {
    std::vector<std::string> lines;
    const Json shown = station_->Show(who, At(90), &events_);
    for (const Json& path : shown["paths"]) {
      lines.push_back(path["path"].get<std::string>() + " " +
                      path["holder"]["user"].get<std::string>());
    }
    return lines;
  }

  // Declared before station_, which works on this very rack: members are destroyed in reverse
  // order, so the station goes first. Tests change the rack directly to play a hardware event the
  // station did not cause.
  MemoryRack rack_;
  std::unique_ptr<Station> station_;
  HolderId alice_ = 0, bob_ = 0;
  // Grows over calls until Changes() or a test clears it. A test that looks at back() relies on
  // the last call having reported last.
  Events events_;
};

// Alice's one path runs over BUS_A and MUX_COM. Each state bob asks for would either open it or
// make it his, and both must be refused with the same holder and path but a different closing
// reason.
TEST_F(StationStates, AStateThatNeedsAnotherHoldersPathIsRefusedBeforeAnythingMoves) {
  ASSERT_EQ(Connect(alice_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  // Drops the event of alice's connect, so the empty list expected at the end speaks of the
  // refused calls alone.
  Changes();
  // Both are kept, because a path opened and closed again would leave the closed set equal while
  // the count of moves had gone up.
  const auto closed = rack_.closed;
  const int moves = rack_.moves;
  const struct {
    const char* state;
    const char* how;
  } cases[] = {
      {"meter_dut1", "applying the state would open it"},
      {"idle", "applying the state would open it"},
      // The state holds alice's path itself: it would be bob's afterwards.
      {"meter_scope", "applying the state would take it over"},
  };
  for (const auto& c : cases) {
    const Json refused = Apply(bob_, c.state);
    EXPECT_EQ(refused["code"], SARNA_REFUSED) << refused.dump();
    EXPECT_EQ(refused["status"], "held-by");
    EXPECT_EQ(refused["held"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
    EXPECT_EQ(refused["holder"]["user"], "alice");
    EXPECT_EQ(refused["holder"]["pid"], 101);
    EXPECT_EQ(refused["error"].get<std::string>(),
              std::string("state ") + c.state +
                  ": held-by alice@bench1 socket_a pid 101 (DMM_HI->BUS_A->MUX_COM->SCOPE, since "
                  "2026-01-04T10:02:03Z): " +
                  c.how);
  }
  EXPECT_EQ(rack_.moves, moves);
  EXPECT_EQ(rack_.closed, closed);
  EXPECT_TRUE(Changes().empty());

  // A name the file lacks: the rack's own words, whoever asks.
  const Json unknown = Apply(bob_, "nope");
  // The code is the same as for a held path; only the status tells the two refusals apart.
  EXPECT_EQ(unknown["code"], SARNA_REFUSED);
  EXPECT_EQ(unknown["status"], "unknown-state");
  EXPECT_EQ(rack_.closed, closed);
}

TEST_F(StationStates, AnAppliedStatesPathsAreItsClients) {
  // This pair is part of gen_dut2 as well, so applying the state must neither open nor close it
  // again.
  ASSERT_EQ(Connect(alice_, "LOAD_A", "LOAD_B")["code"], SARNA_OK);
  // Closes the path in the rack without the station, which therefore learns of it later and
  // reports it as found, with an unknown holder.
  rack_.CloseBehind("GEN", "DUT1");  // found closed: no one's
  Changes();
  const Json applied = Apply(alice_, "gen_dut2");
  ASSERT_EQ(applied["code"], SARNA_OK) << applied.dump();
  EXPECT_EQ(applied["state"], "gen_dut2");
  // Its own path, in the state, stays as it was; the one no one held is
  // opened.
  EXPECT_EQ(applied["opened"], Json::parse(R"(["DUT1->GEN"])"));
  EXPECT_EQ(applied["closed"], Json::parse(R"(["DUT2->GEN"])"));
  // The order matters: the stray path is found, then opened, then the new one is closed, and the
  // state itself is told last. LOAD_A->LOAD_B has no entry because nothing about it changed.
  EXPECT_EQ(Changes(),
            (std::vector<std::string>{"found DUT1->GEN unknown", "disconnected DUT1->GEN unknown",
                                      "connected DUT2->GEN alice", "state alice"}));
  EXPECT_EQ(Shown(bob_), (std::vector<std::string>{"DUT2->GEN alice", "LOAD_A->LOAD_B alice"}));

  const Json current = station_->CurrentState(bob_, At(30), &events_);
  EXPECT_EQ(current["code"], SARNA_OK);
  EXPECT_EQ(current["state"], "gen_dut2");
  EXPECT_EQ(current["holder"]["user"], "alice");
  // The flag is relative to who asks: bob asks about a state of alice's.
  EXPECT_EQ(current["holder"]["own"], false);
  // The state's paths are ordinary paths: another's disconnect and state
  // are refused, naming alice.
  EXPECT_EQ(station_->Disconnect(bob_, "GEN", "DUT2", false, At(40), &events_)["status"],
            "held-by");
  EXPECT_EQ(Apply(bob_, "idle")["holder"]["user"], "alice");
  // Its holder moves on to another state: its paths go with it.
  ASSERT_EQ(Apply(alice_, "meter_dut1", 50)["code"], SARNA_OK);
  // Neither path of gen_dut2 is in meter_dut1, so both are gone and a single new one is left.
  EXPECT_EQ(Shown(bob_), std::vector<std::string>{"DMM_HI->DUT1 alice"});
  ASSERT_EQ(Apply(alice_, "idle", 60)["code"], SARNA_OK);
  EXPECT_TRUE(rack_.closed.empty());
  const Json none = station_->CurrentState(bob_, At(70), &events_);
  // With nothing closed the rack is in the state idle, and with no paths there is no one to name
  // as holder.
  EXPECT_EQ(none["state"], "idle");
  EXPECT_TRUE(none["holder"].is_null());
}

TEST_F(StationStates, AStateTakesOverWhatNoLiveClientHolds) {
  ASSERT_EQ(Connect(bob_, "DMM_HI", "DUT1")["code"], SARNA_OK);
  station_->Leave(bob_, At(20));
  // Bob left at 20 ms, so his lease of 1000 ms ended at 1020 ms, well before this tick. Alice
  // never left, and is still served at 2100 ms.
  station_->Tick(At(2000), &events_);  // bob's lease ran out: opened
  EXPECT_TRUE(rack_.closed.empty());
  // The same path closed again, now without a client: bob's earlier hold must not count for it.
  rack_.CloseBehind("DMM_HI", "DUT1");
  Changes();
  const int moves = rack_.moves;
  ASSERT_EQ(Apply(alice_, "meter_dut1", 2100)["code"], SARNA_OK);
  // Applying the state goes to the rack as one move, although the path it needs is already closed.
  EXPECT_EQ(rack_.moves, moves + 1);
  EXPECT_EQ(Shown(alice_), std::vector<std::string>{"DMM_HI->DUT1 alice"});
  // The path is adopted and not disconnected and connected again, because the state wants exactly
  // what was found.
  EXPECT_EQ(Changes(), (std::vector<std::string>{"found DMM_HI->DUT1 unknown",
                                                 "adopted DMM_HI->DUT1 alice", "state alice"}));
}

TEST_F(StationStates, AScanHoldsEachStepsPathAndLeavesOnlyTheBase) {
  // Lies outside the scan, so it has to be there after each step and after the end: the base the
  // scan leaves as it was.
  ASSERT_EQ(Connect(bob_, "LOAD_A", "LOAD_B")["code"], SARNA_OK);
  Changes();
  // Both pairs use DMM_HI, so the second step can only close after the path of the first is
  // opened.
  const std::vector<paths::ChannelPair> pairs = {{"DMM_HI", "DUT1"}, {"DMM_HI", "DUT2"}};
  const Json begun = station_->ScanBegin(alice_, pairs, At(100), &events_);
  ASSERT_EQ(begun["code"], SARNA_OK) << begun.dump();
  EXPECT_EQ(begun["steps"], 2);

  const Json first = station_->ScanNext(alice_, At(110), &events_);
  ASSERT_EQ(first["code"], SARNA_OK) << first.dump();
  // Steps count from 0 in results but from 1 in messages: the refusal below says "step 1 of 2" for
  // this same step.
  EXPECT_EQ(first["step"], 0);
  EXPECT_EQ(first["path"], "DMM_HI->DUT1");
  EXPECT_EQ(first["channels"], Json::parse(R"(["DMM_HI", "DUT1"])"));
  EXPECT_EQ(Shown(bob_), (std::vector<std::string>{"DMM_HI->DUT1 alice", "LOAD_A->LOAD_B bob"}));

  // While it is under way, the others' changes are refused naming its
  // holder, and its steps are its own.
  for (const Json& refused : {Connect(bob_, "GEN", "PROBE", 120), Apply(bob_, "idle", 120),
                              station_->ScanBegin(bob_, {{"GEN", "PROBE"}}, At(120), &events_),
                              station_->Clear(bob_, At(120), &events_)}) {
    EXPECT_EQ(refused["code"], SARNA_SCAN_UNDER_WAY) << refused.dump();
    EXPECT_EQ(refused["error"],
              "a scan is under way on this rack: it ends after its last step, or when stopped "
              "(the scan of alice@bench1 socket_a pid 101, at step 1 of 2)");
    EXPECT_EQ(refused["holder"]["user"], "alice");
  }
  // Bob has no scan of his own, so there is no next step for him. Ending one is harmless: the next
  // call shows alice's scan still going.
  EXPECT_EQ(station_->ScanNext(bob_, At(130), &events_)["code"], SARNA_NO_SUCH_ENTRY);
  EXPECT_EQ(station_->ScanEnd(bob_, At(130), &events_)["code"], SARNA_OK);  // not bob's: nothing

  // At most 10 step notices go out each second, so one per 100 ms. This step comes 30 ms after the
  // first at 110 ms, and its notice waits.
  EXPECT_EQ(station_->ScanNext(alice_, At(140), &events_)["step"], 1);  // within 0.1 s: held back
  EXPECT_EQ(Shown(bob_), (std::vector<std::string>{"DMM_HI->DUT2 alice", "LOAD_A->LOAD_B bob"}));
  // Asking past the last step is what ends the scan and opens its last path.
  EXPECT_EQ(station_->ScanNext(alice_, At(150), &events_)["code"], SARNA_NO_SUCH_ENTRY);
  EXPECT_EQ(Shown(bob_), std::vector<std::string>{"LOAD_A->LOAD_B bob"});
  std::vector<std::string> changes;
  std::vector<int> skipped;
  for (const Event& e : events_) {
    if (e.change.is_null()) continue;
    changes.push_back(e.change["change"].get<std::string>() + " " +
                      e.change["path"].get<std::string>());
    // The held notice is sent when the scan ends, before "scan-ended", so no step was dropped and
    // both counts are 0.
    if (e.change["change"] == "step") skipped.push_back(e.change["skipped"].get<int>());
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"scan ", "step DMM_HI->DUT1", "step DMM_HI->DUT2",
                                               "scan-ended "}));
  EXPECT_EQ(skipped, (std::vector<int>{0, 0}));
  EXPECT_EQ(events_.back().change["why"], "done");
  // The rack is free for others again once the scan has ended.
  EXPECT_EQ(Connect(bob_, "GEN", "PROBE", 160)["code"], SARNA_OK);
}

TEST_F(StationStates, AScanStepThatNeedsAnotherHoldersPathIsRefusedBeforeAnythingMoves) {
  ASSERT_EQ(Connect(bob_, "DMM_HI", "SCOPE")["code"], SARNA_OK);
  const auto closed = rack_.closed;
  // The first pair is free, but the second runs over BUS_A and MUX_COM, which bob's path uses. The
  // refusal arrives at the beginning, so the steps are checked together and not as they are
  // reached.
  const Json refused =
      station_->ScanBegin(alice_, {{"GEN", "DUT1"}, {"GEN", "PROBE"}}, At(100), &events_);
  EXPECT_EQ(refused["code"], SARNA_REFUSED) << refused.dump();
  EXPECT_EQ(refused["status"], "held-by");
  EXPECT_EQ(refused["holder"]["user"], "bob");
  EXPECT_EQ(refused["held"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(refused["error"],
            "step 2, GEN to PROBE: held-by bob@bench2 socket_b pid 202 "
            "(DMM_HI->BUS_A->MUX_COM->SCOPE, since 2026-01-04T10:02:03Z)");
  EXPECT_EQ(rack_.closed, closed);
  // No scan began: bob goes on.
  EXPECT_EQ(Connect(bob_, "LOAD_A", "LOAD_B", 110)["code"], SARNA_OK);
}

TEST_F(StationStates, AScanWhoseClientIsGoneIsStoppedWithItsLease) {
  ASSERT_EQ(
      station_->ScanBegin(alice_, {{"DMM_HI", "DUT1"}, {"GEN", "DUT2"}}, At(100), &events_)["code"],
      SARNA_OK);
  ASSERT_EQ(station_->ScanNext(alice_, At(110), &events_)["code"], SARNA_OK);
  station_->Leave(alice_, At(200));
  // One millisecond before the lease ends (200 + 1000), the step's path must still be closed.
  station_->Tick(At(1199), &events_);
  EXPECT_FALSE(rack_.closed.empty());
  // Leaves in the list only what the next tick reports.
  events_.clear();
  station_->Tick(At(1200), &events_);
  EXPECT_TRUE(rack_.closed.empty());
  ASSERT_FALSE(events_.empty());
  // The flags let the two events come in any order among others, and make the test fail if either
  // is absent.
  bool ended = false;
  bool logged = false;
  for (const Event& e : events_) {
    if (!e.change.is_null() && e.change["change"] == "scan-ended") {
      ended = true;
      EXPECT_EQ(e.change["why"], "expired");
      // One step had been taken when the scan was stopped.
      EXPECT_EQ(e.change["step"], 1);
      // The service stopped it, not a client, so it names itself.
      EXPECT_EQ(e.change["by"]["user"], "sarnad");
    }
    if (e.log.find("the scan of alice@bench1 socket_a pid 101 ran out with its lease") !=
        std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(logged);
  EXPECT_TRUE(Shown(bob_).empty());
  EXPECT_EQ(Connect(bob_, "GEN", "PROBE", 1300)["code"], SARNA_OK);
}

TEST_F(StationStates, AFailedStepEndsTheScanAndItsClientsClearEndsItToo) {
  ASSERT_EQ(
      station_->ScanBegin(alice_, {{"DMM_HI", "DUT1"}, {"GEN", "DUT2"}}, At(100), &events_)["code"],
      SARNA_OK);
  ASSERT_EQ(station_->ScanNext(alice_, At(110), &events_)["code"], SARNA_OK);
  // Spoils one move only; bob's connect below succeeds without the flag being reset.
  rack_.fail_next_move = true;
  const Json failed = station_->ScanNext(alice_, At(120), &events_);
  EXPECT_EQ(failed["code"], SARNA_READ_BACK_MISMATCH);
  // The failed step leaves nothing behind, and the path of the step before it is gone too.
  EXPECT_TRUE(rack_.closed.empty());
  EXPECT_EQ(events_.back().change["why"], "failed");
  EXPECT_EQ(Connect(bob_, "GEN", "PROBE", 130)["code"], SARNA_OK);

  ASSERT_EQ(station_->ScanBegin(alice_, {{"DMM_HI", "DUT1"}}, At(200), &events_)["code"], SARNA_OK);
  ASSERT_EQ(station_->ScanNext(alice_, At(210), &events_)["code"], SARNA_OK);
  // The scan's own client is not turned away as bob was in the earlier test: its Clear stops the
  // scan and opens the step.
  const Json cleared = station_->Clear(alice_, At(220), &events_);
  EXPECT_EQ(cleared["code"], SARNA_OK) << cleared.dump();
  // Bob's path stays; the scan's step is open.
  EXPECT_EQ(Shown(alice_), std::vector<std::string>{"GEN->BUS_A->MUX_COM->PROBE bob"});
  // Counts the paths Clear did not open, here bob's one.
  EXPECT_EQ(cleared["left"], 1);
}

TEST_F(StationStates, WearAndWarningsAreTheRacks) {
  rack_.warnings = {"mx: crosspoint 1,1 is past 80% of its rated life"};
  ASSERT_EQ(Connect(alice_, "DMM_HI", "DUT1")["code"], SARNA_OK);
  const Json wear = station_->Wear(bob_, At(30), &events_);
  EXPECT_EQ(wear["code"], SARNA_OK);
  ASSERT_EQ(wear["relays"].size(), 1U);
  EXPECT_EQ(wear["relays"][0]["relay"], "mx/1 crosspoint 1,1");
  // The single connect above is the one operation counted.
  EXPECT_EQ(wear["relays"][0]["count"], 1);
  EXPECT_EQ(wear["cards"][0]["card_ops"], 7);
  EXPECT_EQ(station_->Warnings(bob_, At(40))["warnings"],
            Json::parse(R"(["mx: crosspoint 1,1 is past 80% of its rated life"])"));
  const Json states = station_->States()["states"];
  // The rack file's four states are the ones these tests apply by name.
  ASSERT_EQ(states.size(), 4U);
  EXPECT_EQ(states[0]["name"], "gen_dut2");
  // Pairs are given as the file has them, GEN before DUT2, whereas the path in use reads
  // DUT2->GEN.
  EXPECT_EQ(states[0]["pairs"], Json::parse(R"([["GEN", "DUT2"], ["LOAD_A", "LOAD_B"]])"));
}

}  // namespace
}  // namespace orvalis::station
