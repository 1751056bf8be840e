// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The session and the card against the scripted unit: what each opens it
// closes, exactly once, whatever path the caller takes; a card opened for
// reading moves nothing; every failure carries its code and message; and
// the searches answer the units the library holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/card.h"
#include "client/discovery.h"
#include "client/private_network.h"
#include "client/session.h"
#include "client/tests/fake_unit_api.h"

namespace orvalis::testing {
namespace {

using client::Access;
using client::CardPlace;
using client::Crosspoint;
using client::Direction;
using client::Session;
using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the log, the relays and the scripted answers
// start afresh. Sessions and cards are locals of the test bodies and therefore go before api_,
// which they still call while closing.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    FakeCard card;
    card.bus = 2;
    card.slot = 5;
    card.id = "40-520-204,MX2401";
    // Sub-units count from 1: the first is a default FakeSub, the second a matrix (type 4) of 4
    // rows by 8 columns, whose 32 bits fill exactly one word.
    card.outputs = {FakeSub{}, FakeSub{.type = 4, .rows = 4, .columns = 8}};
    api_.cards = {card};
  }
  Session Connect() {
    auto session = Session::Connect(api_, "10.77.1.1", 9900, 1000);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a Session.
    EXPECT_TRUE(session.ok());
    // The move picks the overload of value() that gives up its content; a Session cannot be
    // copied.
    return std::move(session).value();
  }
  FakeUnitApi api_;
};

TEST_F(ClientTest, ASessionIsClosedOnceWhenItGoes) {
  {
    // The inner block ends both sessions before the checks after it, so those see what the
    // destructors did.
    Session session = Connect();
    EXPECT_EQ(session.sid(), 7u);
    EXPECT_EQ(api_.open_sessions.size(), 1u);
    // A moved-from session closes nothing.
    Session moved = std::move(session);
    EXPECT_TRUE(moved.is_open());
    EXPECT_FALSE(session.is_open());  // NOLINT(bugprone-use-after-move): that is the point
  }
  EXPECT_TRUE(api_.open_sessions.empty());
  // Comparing the whole log proves that two destroyed objects made one Disconnect between them,
  // after the Connect.
  EXPECT_EQ(api_.log, (Lines{"Connect 10.77.1.1:9900 1000", "Disconnect"}));
}

TEST_F(ClientTest, ACloseBeforeTheEndIsTheOnlyOne) {
  Session session = Connect();
  session.Close();
  session.Close();
  // Counted while the session is still in scope, so this covers the two explicit closes; the
  // destructor then finds it closed.
  EXPECT_EQ(api_.Calls("Disconnect"), 1u);
}

TEST_F(ClientTest, AFailedConnectLeavesNothingOpenAndSaysWhy) {
  // Scripted before connecting: the fake answers this code, and the text set for it is what the
  // Error must carry.
  api_.connect_result = TAVREN_CONNECT_FAILED;
  api_.messages[TAVREN_CONNECT_FAILED] = "Client: Can't connect to remote host.";
  auto session = Session::Connect(api_, "10.77.1.9", 9900, 250);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.code(), TAVREN_CONNECT_FAILED);
  EXPECT_EQ(session.error().message(), "Client: Can't connect to remote host.");
  EXPECT_EQ(api_.Calls("Disconnect"), 0u);
}

TEST_F(ClientTest, ACardIsClosedWhenItGoesAndBeforeItsSession) {
  {
    Session session = Connect();
    // Declared after the session, so it is destroyed first. The expected log depends on that
    // order: the card's close has to come before the Disconnect.
    auto card = session.OpenCard({2, 5});
    ASSERT_TRUE(card.ok());
    EXPECT_EQ(card->number(), 1u);
    EXPECT_EQ(card->Id().value_or(""), "40-520-204,MX2401");
    EXPECT_EQ(api_.open_cards.size(), 1u);
  }
  EXPECT_TRUE(api_.open_cards.empty());
  EXPECT_EQ(api_.log, (Lines{"Connect 10.77.1.1:9900 1000", "OpenSpecifiedCard 2.5", "CardId 256",
                             "CloseSpecifiedCard 1", "Disconnect"}));
}

TEST_F(ClientTest, ACardThatDoesNotOpenGivesTheLibrarysCode) {
  Session session = Connect();
  // The fixture has its one card at bus 2 slot 5, so nothing can open here. No message is scripted
  // for the code, and the fake then answers "code 12".
  auto card = session.OpenCard({9, 9});
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.code(), 12u);
  EXPECT_EQ(card.error().message(), "code 12");
  EXPECT_EQ(api_.Calls("CloseSpecifiedCard"), 0u);
}

TEST_F(ClientTest, ACardOpenedForReadingReadsButMovesNothing) {
  Session session = Connect();
  auto writer = session.OpenCard({2, 5});
  ASSERT_TRUE(writer.ok());
  // Closes a relay through a writing card first, so that the reader has a state it could wrongly
  // change.
  ASSERT_TRUE(writer->SetBit(1, 3, true).ok());
  writer->Close();
  auto reader = session.OpenCard({2, 5}, Access::kRead);
  ASSERT_TRUE(reader.ok());
  // rfind from position 0 compares the start of the line alone; whatever follows the place in the
  // log does not matter.
  EXPECT_EQ(api_.log.back().rfind("OpenSpecifiedCardForRead 2.5", 0), 0u);
  // The fallback is the opposite of the expected value, so a failed call cannot pass for the right
  // answer. The other value_or checks on relays work the same way.
  EXPECT_EQ(reader->ViewBit(1, 3).value_or(false), true);
  EXPECT_EQ(reader->SetBit(1, 3, false).code(), TAVREN_SERVER_ACCESS_DENIED);
  EXPECT_EQ(reader->Clear().code(), TAVREN_SERVER_ACCESS_DENIED);
  // Looks at the fake's own relays rather than asking the card, which shows that neither refused
  // call moved anything.
  EXPECT_EQ(api_.bits_on.count({1, 1, 3}), 1u);
}

TEST_F(ClientTest, RelaysReadBackInTheOneLayout) {
  Session session = Connect();
  auto card = session.OpenCard({2, 5});
  ASSERT_TRUE(card.ok());
  ASSERT_TRUE(card->SetCrosspoint(2, {2, 3}, true).ok());
  // The last crosspoint is (4 - 1) * 8 + 8 = 32, the top bit of word 0: an off-by-one in the
  // layout would push it into a second word.
  ASSERT_TRUE(card->SetCrosspoint(2, {4, 8}, true).ok());
  auto info = card->Info(2);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->kind(), client::SubunitKind::kMatrix);
  EXPECT_EQ(info->bits(), 32u);
  // WordsFor(32) is (32 + 31) / 32 = 1, so one word is asked for and the comparison below expects
  // a vector of one.
  auto words = card->ViewSub(2, client::WordsFor(info->bits()));
  ASSERT_TRUE(words.ok());
  // Row 2 column 3 of 8 columns is bit 11; row 4 column 8 is bit 32.
  EXPECT_EQ(*words, (std::vector<uint32_t>{(1u << 10) | (1u << 31)}));
  EXPECT_EQ(card->ViewCrosspoint(2, {2, 3}).value_or(false), true);
  EXPECT_EQ(card->ViewCrosspoint(2, {2, 4}).value_or(true), false);
  ASSERT_TRUE(card->Clear().ok());
  // The fallback is an empty vector, which differs from one word of zero, so a failed read does
  // not pass for a cleared card.
  EXPECT_EQ(card->ViewSub(2, 1).value_or({}), (std::vector<uint32_t>{0}));
}

// A whole word sets every relay of the sub-unit: the bits it holds close,
// the others open, and reading it back gives the same word.
TEST_F(ClientTest, AWholeWordSetsEveryRelayOfTheSubunit) {
  Session session = Connect();
  auto card = session.OpenCard({2, 5});
  ASSERT_TRUE(card.ok());
  // Bit 1, which the word below does not hold: it has to open when the word is written, proving
  // that WriteSub replaces the state instead of adding to it.
  ASSERT_TRUE(card->SetCrosspoint(2, {1, 1}, true).ok());
  // Bits 11 and 32 as masks, shifted by one less than the bit number: row 2 column 3 and row 4
  // column 8.
  const std::vector<uint32_t> word = {(1u << 10) | (1u << 31)};
  ASSERT_TRUE(card->WriteSub(2, word).ok());
  EXPECT_EQ(api_.log.back(), "WriteSub 2 1");
  EXPECT_EQ(card->ViewSub(2, 1).value_or({}), word);
  EXPECT_EQ(card->ViewCrosspoint(2, {1, 1}).value_or(true), false);
  EXPECT_EQ(card->ViewCrosspoint(2, {4, 8}).value_or(false), true);
  // Sub-unit 1 is untouched.
  ASSERT_TRUE(card->SetBit(1, 2, true).ok());
  // The braces make one word of value 0, not an empty vector; it opens the matrix's 32 relays
  // while bit 2 of sub-unit 1 must stay closed.
  ASSERT_TRUE(card->WriteSub(2, std::vector<uint32_t>{0}).ok());
  EXPECT_EQ(card->ViewBit(1, 2).value_or(false), true);
  EXPECT_EQ(card->ViewSub(2, 1).value_or({1}), (std::vector<uint32_t>{0}));
  // Read-only cards are refused, as every change.
  card->Close();
  auto reader = session.OpenCard({2, 5}, Access::kRead);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->WriteSub(2, word).code(), TAVREN_SERVER_ACCESS_DENIED);
}

TEST_F(ClientTest, FailuresCarryTheCodeAndTheCardLibrarysMessage) {
  api_.messages[17] = "Incompatible sub-unit.";
  // Refuses this one call by name; connecting and opening the card still work, so the failure
  // arises in SetBit itself.
  api_.refuse["OpBit"] = 17;
  Session session = Connect();
  auto card = session.OpenCard({2, 5});
  ASSERT_TRUE(card.ok());
  const auto set = card->SetBit(1, 1, true);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.code(), 17u);
  EXPECT_EQ(set.message(), "Incompatible sub-unit.");
  // The card has two output sub-units, so number 9 does not exist. This is a second failure, by
  // another call and with another code than the scripted 17.
  EXPECT_EQ(card->Info(9, Direction::kOutput).code(), 4u);
  EXPECT_TRUE(api_.bits_on.empty());
}

TEST_F(ClientTest, FreeCardsAreCountedAndPlaced) {
  FakeCard second;
  second.bus = 3;
  second.slot = 1;
  // Added before the session connects, and after the fixture's card, which is the order the places
  // are expected in below.
  api_.cards.push_back(second);
  Session session = Connect();
  EXPECT_EQ(session.CountFreeCards().value_or(0), 2u);
  EXPECT_EQ(session.FindFreeCards(2).value_or({}), (std::vector<CardPlace>{{2, 5}, {3, 1}}));
  // Set after a good count, so the same session shows both the value and the error.
  api_.count_result = TAVREN_CORRUPTED_DATA;
  EXPECT_EQ(session.CountFreeCards().code(), TAVREN_CORRUPTED_DATA);
}

TEST_F(ClientTest, AGoneUnitIsConnectedAgainAndItsCardOpenedAgain) {
  Session session = Connect();
  // An optional, so that the test can end this card's life at a chosen moment, between the
  // reconnect and the new opening.
  std::optional<client::Card> card;
  {
    auto opened = session.OpenCard({2, 5});
    ASSERT_TRUE(opened.ok());
    // Moves the card out of the Result, which goes at the end of this block; the card itself has
    // to live on to be used on the lost connection.
    card.emplace(std::move(opened).value());
  }
  api_.GoAway(TAVREN_CONNECTION_LOST);
  EXPECT_EQ(session.CheckConnection().code(), TAVREN_CONNECTION_LOST);
  EXPECT_EQ(card->Clear().code(), TAVREN_CONNECTION_LOST);
  // Holds one result: the first Reconnect uses it up and fails, and the second succeeds.
  api_.reconnect_results = {TAVREN_CONNECT_FAILED};
  EXPECT_EQ(session.Reconnect(500).code(), TAVREN_CONNECT_FAILED);
  ASSERT_TRUE(session.Reconnect(500).ok());
  EXPECT_TRUE(session.CheckConnection().ok());
  // The old number is the old connection's: it is closed, the card opened anew.
  card.reset();
  auto again = session.OpenCard({2, 5});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Clear().ok());
  // The SID is the same after the reconnect, so the Session object stays usable without being made
  // again.
  EXPECT_EQ(session.sid(), 7u);
}

TEST_F(ClientTest, TheUnitAsAWhole) {
  Session session = Connect();
  EXPECT_EQ(session.ServerVersion().value_or(0), 3);
  EXPECT_EQ(session.Information().value_or(""), "LXI unit");
  api_.cards_of_type[0x42] = 2;
  EXPECT_EQ(session.CountCardsOfType(0x42), 2);
  ASSERT_TRUE(session.LockDevice(100).ok());
  EXPECT_TRUE(api_.device_locked);
  ASSERT_TRUE(session.UnlockDevice().ok());
  EXPECT_FALSE(api_.device_locked);
  // A version that cannot be read answers -1; its code is the session's.
  api_.server_version = -1;
  // ServerVersion takes its error from this second call, since -1 alone does not say what went
  // wrong.
  api_.last_error = TAVREN_RECEIVE_FAILED;
  EXPECT_EQ(session.ServerVersion().code(), TAVREN_RECEIVE_FAILED);
  api_.lock_result = TAVREN_SERVER_DEVICE_LOCKED;
  EXPECT_EQ(session.LockDevice(0).code(), TAVREN_SERVER_DEVICE_LOCKED);
}

// Loopback addresses, which every build may reach, and what is not one.
TEST(ClientNetwork, LoopbackAddressesAreThoseOf127) {
  for (const char* address : {"127.0.0.1", "127.255.255.254", "127.0.0.0"}) {
    EXPECT_TRUE(client::IsLoopbackAddress(address)) << address;
  }
  for (const char* address :
       {"10.77.1.1", "128.0.0.1", "127.0.0", "127.0.0.1.1", "127.0.0.256", "127.0.0.1 ",
        " 127.0.0.1", "127..0.1", "127.0.0.1/8", "localhost", "", "::1", "127.0.0.01"}) {
    EXPECT_FALSE(client::IsLoopbackAddress(address)) << address;
  }
}

TEST(ClientDiscovery, SearchesAnswerTheUnitsTheLibraryHolds) {
  FakeUnitApi api;
  // The second unit has another port than the first, so the check of Value0 below shows that the
  // direct search returned the right one.
  api.units = {Unit("10.77.1.1", 9900, "M,S1,h1"), Unit("10.77.1.2", 9901, "M,S2,h2")};
  auto broadcast = client::EchoBroadcast(api, 9999, 1000);
  ASSERT_TRUE(broadcast.ok());
  ASSERT_EQ(broadcast->size(), 2u);
  EXPECT_STREQ((*broadcast)[1].IpAddress, "10.77.1.2");
  auto sweep = client::EchoSweep(api, "10.77.1.0/29", 9999, 500);
  ASSERT_TRUE(sweep.ok());
  EXPECT_EQ(sweep->size(), 2u);
  auto direct = client::EchoDirect(api, "10.77.1.2", 9999, 500);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->Value0, 9901);
  // No unit holds this address, so the fake's answer is a timeout: an error, not an empty success.
  EXPECT_EQ(client::EchoDirect(api, "10.77.1.7", 9999, 500).code(), TAVREN_ECHO_DIRECT_TIMEOUT);
  api.broadcast_result = TAVREN_ECHO_SERVER_START;
  EXPECT_EQ(client::EchoBroadcast(api, 9999, 1000).code(), TAVREN_ECHO_SERVER_START);
  // Failed searches are logged too, and five searches leave exactly five lines, so none was
  // repeated.
  EXPECT_EQ(api.log, (Lines{"EchoBroadcast 9999 1000", "EchoSweep 10.77.1.0/29 9999",
                            "EchoDirect 10.77.1.2 9999", "EchoDirect 10.77.1.7 9999",
                            "EchoBroadcast 9999 1000"}));
}

TEST(ClientDiscovery, ABrowseAnswersItsServices) {
  FakeUnitApi api;
  LxiServiceInfo service{};
  // `service` starts zeroed and the copy stops one byte short of the array, so the name ends in a
  // terminator whatever its length.
  std::strncpy(service.ServiceName, "unit one", sizeof service.ServiceName - 1);
  api.services = {service};
  auto found = client::BrowseServices(api, "_lxi._tcp", 1500);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_STREQ(found->front().ServiceName, "unit one");
  // Set while the service is still in the list, so the second browse must report the code and not
  // the stored service.
  api.browse_result = TAVREN_DNS_SERVICE_FAILED;
  EXPECT_EQ(client::BrowseServices(api, "_lxi._tcp", 1500).code(), TAVREN_DNS_SERVICE_FAILED);
}

}  // namespace
}  // namespace orvalis::testing
