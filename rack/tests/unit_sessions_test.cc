// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The units' sessions against the client layer's scripted unit: how a unit
// is found (its address and port, its port asked, its serial in the cache
// or by a search), what a failure names, that nothing stays connected
// after one, and the lab-only build's refusal before anything is sent.

#include "rack/src/unit_sessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/tests/fake_unit_api.h"
#include "paths/rack_file.h"
#include "rack/src/unit_cache.h"
#include "sarna.h"

namespace sarna {
namespace {

namespace fs = std::filesystem;
using orvalis::paths::UnitEntry;
using orvalis::testing::FakeUnitApi;
using Lines = std::vector<std::string>;

// The units of a rack file whose [units] table is `units`.
std::vector<UnitEntry> Units(const std::string& units) {
  // The unit's name is taken as the text up to the first space, so `units` must begin like "a =
  // {". It must also end with a newline, as the [cards] header is appended directly after it. The
  // card and channel complete the rack file on that first unit; only the parsed units are
  // returned.
  const std::string first = units.substr(0, units.find(' '));
  return orvalis::paths::ParseRack("[units]\n" + units + "[cards]\nc = { unit = \"" + first +
                                       "\", bus = 1, slot = 1 }\n[channels]\n"
                                       "X = { card = \"c\", sub = 1, switch = 1, pole = \"a\" }\n",
                                   "t.toml")
      .units;
}

// The tests keep their sessions in a local vector, which is destroyed before the fixture's fake
// unit and so before the list of open sessions it keeps. Calls in one test share what was learned
// only through the cache file.
class UnitSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/unit_sessions_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    cache_ = dir_ / "units.json";
    // The failure texts expected below carry this message after the code 0x100D.
    api_.messages[0x100D] = "Client: Can't connect to remote host.";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Hands over the cache's path, not a cache object, so each call starts from what is on disk.
  UnitsOutcome Connect(const std::string& units, std::vector<UnitSession>* sessions) {
    return ConnectUnits(api_, Units(units), cache_, sessions);
  }

  FakeUnitApi api_;
  fs::path dir_;
  fs::path cache_;
};

TEST_F(UnitSessionsTest, AnAddressWithItsPortIsConnectedAtOnce) {
  std::vector<UnitSession> sessions;
  const UnitsOutcome outcome = Connect("a = { address = \"10.77.1.1:9900\" }\n", &sessions);
  ASSERT_EQ(outcome.code, SARNA_OK) << outcome.text;
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].where, "unit a (10.77.1.1:9900)");
  EXPECT_TRUE(sessions[0].session.is_open());
  // The log holds one call: with the port given, no echo is sent first.
  EXPECT_EQ(api_.log, (Lines{"Connect 10.77.1.1:9900 2000"}));
  // Destroying a session disconnects it, so clearing the vector is enough to leave the unit with
  // none open.
  sessions.clear();
  EXPECT_TRUE(api_.open_sessions.empty());
}

TEST_F(UnitSessionsTest, AnAddressWithoutAPortIsAskedItsSessionPort) {
  // 9911 and not the usual 9900, so the connect below can have its port only from the unit's
  // reply. The echo itself goes to 9901.
  api_.units = {orvalis::testing::Unit("10.77.1.1", 9911, "Model, SW-1, bench-sw")};
  std::vector<UnitSession> sessions;
  ASSERT_EQ(Connect("a = { address = \"10.77.1.1\" }\n", &sessions).code, SARNA_OK);
  EXPECT_EQ(api_.log, (Lines{"EchoDirect 10.77.1.1 9901", "Connect 10.77.1.1:9911 2000"}));
  EXPECT_EQ(sessions.at(0).where, "unit a (10.77.1.1:9911)");

  // One that does not answer is not found, and named.
  api_.units.clear();
  api_.direct_result = 0x100D;
  // The vector still holds the session opened above. A failed call must leave it empty, not with
  // sessions from before. The text names the address without a port, since none was learned.
  const UnitsOutcome outcome = Connect("a = { address = \"10.77.1.1\" }\n", &sessions);
  EXPECT_EQ(outcome.code, SARNA_UNIT_NOT_FOUND);
  EXPECT_EQ(outcome.text,
            "unit a (10.77.1.1): asking its session port: 0x100D Client: Can't connect to "
            "remote host.");
  EXPECT_TRUE(sessions.empty());
}

TEST_F(UnitSessionsTest, ASerialIsSearchedForOnceThenFoundWhereTheCacheSays) {
  // The reply lists the model, the serial and the host name in that order; the search matches on
  // the second.
  api_.units = {orvalis::testing::Unit("10.77.1.2", 9900, "Model, RF-2002, rf-rack")};
  std::vector<UnitSession> sessions;
  // There is no cache file yet, so the unit can only be found by a broadcast. Its answer is
  // written to the cache, which the next call reads.
  ASSERT_EQ(Connect("rf = { serial = \"RF-2002\" }\n", &sessions).code, SARNA_OK);
  EXPECT_EQ(api_.log, (Lines{"EchoBroadcast 9999 1000", "Connect 10.77.1.2:9900 2000"}));
  ASSERT_NE(UnitCache(cache_).Find(UnitEntry::Find::kSerial, "RF-2002"), nullptr);

  // Next time: a direct echo where it was, its serial checked, no search.
  sessions.clear();
  // Cleared so that the log shows the second call's steps alone. The unit still answers at its old
  // address, so a direct echo takes the place of the broadcast.
  api_.log.clear();
  ASSERT_EQ(Connect("rf = { serial = \"RF-2002\" }\n", &sessions).code, SARNA_OK);
  EXPECT_EQ(api_.log, (Lines{"EchoDirect 10.77.1.2 9901", "Connect 10.77.1.2:9900 2000"}));

  // A host name no unit answers to is not found.
  sessions.clear();
  const UnitsOutcome outcome = Connect("x = { hostname = \"nobody\" }\n", &sessions);
  EXPECT_EQ(outcome.code, SARNA_UNIT_NOT_FOUND);
  EXPECT_EQ(outcome.text, "unit x: no unit with host name nobody answered the echo search");
}

TEST_F(UnitSessionsTest, AFailedConnectNamesTheUnitAndLeavesNothingConnected) {
  // The address and port are known, so this is a failed connect, SARNA_UNIT_CONNECT_FAILED, and
  // not a unit that was not found.
  api_.connect_result = 0x100D;
  std::vector<UnitSession> sessions;
  const UnitsOutcome outcome = Connect("a = { address = \"10.77.1.1:9900\" }\n", &sessions);
  EXPECT_EQ(outcome.code, SARNA_UNIT_CONNECT_FAILED);
  EXPECT_EQ(outcome.text, "unit a (10.77.1.1:9900): 0x100D Client: Can't connect to remote host.");
  EXPECT_TRUE(sessions.empty());
  // The fake's own list is checked too, as an empty vector alone would not show that the unit has
  // no session left.
  EXPECT_TRUE(api_.open_sessions.empty());
}

TEST_F(UnitSessionsTest, OutsideAPrivateNetworkALabBuildRefusesBeforeSendingAnything) {
  api_.refusal = "this build is for the lab only";
  api_.units = {orvalis::testing::Unit("10.77.1.2", 9900, "Model, RF-2002, rf-rack")};
  std::vector<UnitSession> sessions;
  // Three units in one call: a private address, a loopback address and a serial that needs a
  // search. One text names both refused steps together and leaves out the loopback unit. The empty
  // log shows that even the loopback unit is not connected when others in the same call are
  // refused.
  const UnitsOutcome outcome = Connect(
      "a = { address = \"10.77.1.1:9900\" }\nl = { address = \"127.0.0.2:9900\" }\n"
      "rf = { serial = \"RF-2002\" }\n",
      &sessions);
  EXPECT_EQ(outcome.code, SARNA_UNIT_CONNECT_FAILED);
  EXPECT_EQ(outcome.text,
            "connecting to unit a (10.77.1.1) and an echo search for unit rf (serial RF-2002) "
            "refused: this build is for the lab only; run it in the lab (scripts/lab run -- ...)");
  EXPECT_TRUE(api_.log.empty());
  EXPECT_TRUE(sessions.empty());
  // Loopback is this machine: always reached.
  ASSERT_EQ(Connect("l = { address = \"127.0.0.2:9900\" }\n", &sessions).code, SARNA_OK);
  // The refusal is still set; a call with the loopback unit alone goes through.
  EXPECT_EQ(api_.log, (Lines{"Connect 127.0.0.2:9900 2000"}));
}

TEST_F(UnitSessionsTest, SessionsAreConnectedAgainEachWithItsResult) {
  std::vector<UnitSession> sessions;
  ASSERT_EQ(Connect("a = { address = \"10.77.1.1:9900\" }\n", &sessions).code, SARNA_OK);
  // The session ends from the unit's side, while its UnitSession stays in the vector to be
  // connected again.
  api_.GoAway(0x1030);
  // One scripted result: the first attempt uses it up and fails, the second finds none left and
  // succeeds.
  api_.reconnect_results = {0x100D};
  auto results = ReconnectSideBySide({&sessions[0].session}, kUnitTimeoutMs);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].code(), 0x100Du);
  EXPECT_EQ(CodeText(results[0].error()), "0x100D Client: Can't connect to remote host.");
  // The same session object is tried again: a failed attempt does not spoil it for the next.
  results = ReconnectSideBySide({&sessions[0].session}, kUnitTimeoutMs);
  EXPECT_TRUE(results[0].ok());
  // With no sessions there are no results, and nothing to wait for.
  EXPECT_TRUE(ReconnectSideBySide({}, kUnitTimeoutMs).empty());
}

// The failure texts expected in the tests above have this same form, so a change to it has to be
// made there as well.
TEST(CodeText, TheCodeInHexThenItsMessage) {
  EXPECT_EQ(CodeText(orvalis::client::Error(0x1030, "Client: The unit closed the connection.")),
            "0x1030 Client: The unit closed the connection.");
  EXPECT_EQ(CodeText(orvalis::client::Error(0x3FFF, "")), "0x3FFF");
}

}  // namespace
}  // namespace sarna
