// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Rack files: what a good one reads into, and each mistake with the line
// and column it names.

#include "paths/rack_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "paths/service_address.h"

namespace orvalis::paths {
namespace {

constexpr const char* kHead = R"([units]
bench = { address = "10.77.1.1:9900" }
rf = { serial = "RF-2002" }
[cards]
mx = { unit = "bench", bus = 1, slot = 4, id = "40-520" }
)";

TEST(RackFile, GoodFile) {
  const RackLayout rack = ParseRack(std::string(kHead) + R"(
mux = { unit = "rf", bus = 2, slot = 2 }
sw = { unit = "bench", bus = 1, slot = 3 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }  # a comment
BUS_A = { card = "mx", sub = 1, column = 4, configuration = true }
COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE = { card = "mux", sub = 2, channel = 7 }
LOAD_B = { card = "sw", sub = 1, switch = 3, pole = "b" }
)",
                                    "r.toml");
  ASSERT_EQ(rack.units.size(), 2U);
  EXPECT_EQ(rack.units[0].name, "bench");
  EXPECT_EQ(rack.units[0].text, "10.77.1.1");
  EXPECT_EQ(rack.units[0].port, 9900U);
  EXPECT_EQ(rack.units[1].find, UnitEntry::Find::kSerial);
  EXPECT_EQ(rack.units[1].text, "RF-2002");
  ASSERT_EQ(rack.cards.size(), 3U);
  ASSERT_EQ(rack.channels.size(), 5U);
  for (const ChannelEntry& c : rack.channels) {
    if (c.name == "DMM_HI") {
      EXPECT_TRUE(c.source);
      EXPECT_EQ(c.terminal, Terminal::kRow);
      EXPECT_EQ(rack.cards[c.card].name, "mx");
      EXPECT_EQ(rack.cards[c.card].id, "40-520");
    } else if (c.name == "SCOPE") {
      EXPECT_EQ(c.terminal, Terminal::kChannel);
      EXPECT_EQ(c.number, 7U);
      EXPECT_EQ(rack.cards[c.card].name, "mux");
    } else if (c.name == "LOAD_B") {
      EXPECT_EQ(c.terminal, Terminal::kPoleB);
      EXPECT_EQ(c.number, 3U);
    } else if (c.name == "COM") {
      EXPECT_TRUE(c.configuration);
      EXPECT_EQ(c.terminal, Terminal::kCommon);
    }
  }
}

struct ErrorCase {
  const char* name;
  std::string tail;  // text after kHead (whose five lines come first)
  uint32_t line, column;
  std::string says;
};

class RackFileErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(RackFileErrors, NamesLineColumnAndFault) {
  const ErrorCase& c = GetParam();
  try {
    ParseRack(std::string(kHead) + c.tail, "rack.toml");
    FAIL() << "accepted";
  } catch (const RackFileError& e) {
    const std::string text = e.what();
    EXPECT_EQ(e.line(), c.line) << text;
    EXPECT_EQ(e.column(), c.column) << text;
    EXPECT_EQ(text.rfind(
                  "rack.toml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0),
              0U)
        << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, RackFileErrors,
    testing::Values(
        ErrorCase{"toml_syntax", "[channels]\nA = { card = \"mx\", sub = 1, row = }\n", 7, 35, ""},
        ErrorCase{"unknown_card", "[channels]\nA = { card = \"mz\", sub = 1, row = 1 }\n", 7, 14,
                  "card \"mz\" is not in [cards]"},
        ErrorCase{"misspelt_key", "[channels]\nA = { card = \"mx\", sub = 1, rwo = 1 }\n", 7, 29,
                  "unknown key \"rwo\""},
        ErrorCase{"two_terminals",
                  "[channels]\nA = { card = \"mx\", sub = 1, row = 1, column = 2 }\n", 7, 5,
                  "give one of row, column, common, channel or switch"},
        ErrorCase{"sub_zero", "[channels]\nA = { card = \"mx\", sub = 0, row = 1 }\n", 7, 26,
                  "sub must be from 1"},
        ErrorCase{"row_not_a_number", "[channels]\nA = { card = \"mx\", sub = 1, row = \"1\" }\n",
                  7, 35, "row must be an integer"},
        ErrorCase{"pole_c",
                  "sw = { unit = \"bench\", bus = 1, slot = 3 }\n[channels]\n"
                  "L = { card = \"sw\", sub = 1, switch = 3, pole = \"c\" }\n",
                  8, 48, "pole must be \"a\" or \"b\""},
        ErrorCase{
            "same_terminal",
            "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\nB = { card = \"mx\", sub = 1, "
            "row = 1 }\n",
            8, 5, "the same terminal as channel A"},
        ErrorCase{
            "mixed_kinds",
            "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\nB = { card = \"mx\", sub = 1, "
            "common = true }\n",
            8, 5, "another kind of sub-unit"},
        ErrorCase{"unknown_unit", "sw = { unit = \"bnch\", bus = 1, slot = 3 }\n[channels]\n", 6,
                  15, "unit \"bnch\" is not in [units]"},
        ErrorCase{"same_slot", "sw = { unit = \"bench\", bus = 1, slot = 4 }\n[channels]\n", 6, 6,
                  "is card mx already"},
        ErrorCase{"unknown_section",
                  "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\n[extra]\n", 8, 2,
                  "unknown key \"extra\""},
        ErrorCase{"bad_name", "[channels]\n\"A->B\" = { card = \"mx\", sub = 1, row = 1 }\n", 7, 1,
                  "a name is letters, digits"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

TEST(RackFile, WiresAndExclusionsNameKnownChannels) {
  const std::string channels =
      "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\n"
      "B = { card = \"mx\", sub = 1, column = 1 }\n";
  const struct {
    std::string head;
    uint32_t line, column;
    std::string says;
  } cases[] = {
      {"wires = [[\"A\", \"C\"]]\n", 1, 16, "channel \"C\" is not in [channels]"},
      {"wires = [[\"A\"]]\n", 1, 10, "a wire joins two channels"},
      {"wires = [[\"A\", \"A\"]]\n", 1, 16, "channel \"A\" twice"},
      {"exclusions = [[\"A\"]]\n", 1, 15, "an exclusion names two channels or more"},
      {"exclusions = \"A\"\n", 1, 14, "exclusions must be a list"},
  };
  for (const auto& c : cases) {
    try {
      ParseRack(c.head + kHead + channels, "rack.toml");
      ADD_FAILURE() << c.head << " accepted";
    } catch (const RackFileError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  const RackLayout rack = ParseRack(
      "wires = [[\"A\", \"B\"]]\nexclusions = [[\"B\", \"A\"]]\n" + std::string(kHead) + channels,
      "rack.toml");
  ASSERT_EQ(rack.wires.size(), 1U);
  ASSERT_EQ(rack.exclusions.size(), 1U);
  EXPECT_EQ(rack.exclusions[0].size(), 2U);
}

TEST(RackFile, TooManyCrosspointsAreRefused) {
  // 1025 rows and 1024 columns on one matrix: one row past the limit.
  std::ostringstream channels;
  channels << kHead << "[channels]\n";
  for (int i = 1; i <= 1025; ++i) {
    channels << 'R' << i << " = { card = \"mx\", sub = 1, row = " << i << " }\n";
    if (i <= 1024) channels << 'C' << i << " = { card = \"mx\", sub = 1, column = " << i << " }\n";
  }
  const std::string text = channels.str();
  try {
    ParseRack(text, "big.toml");
    FAIL() << "accepted";
  } catch (const RackFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "big.toml:6:1: the channels name 1049600 crosspoints between them; a rack holds at "
              "most 1048576");
  }
}

TEST(RackFile, StationTable) {
  const std::string channels = "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\n";
  const RackLayout plain = ParseRack(std::string(kHead) + channels, "rack.toml");
  EXPECT_TRUE(plain.station.service.empty());
  EXPECT_EQ(plain.station.lease_ttl_ms, 10000U);
  EXPECT_FALSE(plain.station.exclusive);
  EXPECT_FALSE(plain.station.allow_break);
  EXPECT_FALSE(plain.station.keep_orphans);
  const RackLayout shared = ParseRack(
      "[station]\nservice = \"unix:/run/orvalis/bench.sock\"\nexclusive = true\nbreak = true\n"
      "lease-ttl = 2.5\norphans = \"keep\"\ntoken-file = \"bench.token\"\n" +
          std::string(kHead) + channels,
      "rack.toml");
  EXPECT_EQ(shared.station.service, "unix:/run/orvalis/bench.sock");
  EXPECT_EQ(shared.station.token_file, "bench.token");
  EXPECT_TRUE(shared.station.exclusive);
  EXPECT_TRUE(shared.station.allow_break);
  EXPECT_EQ(shared.station.lease_ttl_ms, 2500U);
  EXPECT_TRUE(shared.station.keep_orphans);

  const struct {
    std::string station;
    uint32_t line, column;
    std::string says;
  } cases[] = {
      {"service = \"bench.sock\"", 2, 11, "a service is \"unix:PATH\" or \"tcp:HOST:PORT\""},
      {"service = \"unix:run/x.sock\"", 2, 11, "named by its absolute path"},
      {"service = \"tcp:10.77.0.1\"", 2, 11, "give HOST:PORT"},
      {"service = \"tcp:10.77.0.1:70000\"", 2, 11, "the port 1 to 65535"},
      {"lease-ttl = 0", 2, 13, "lease-ttl must be a number of seconds from 0.1 to 3600"},
      {"lease-ttl = \"10\"", 2, 13, "lease-ttl must be a number"},
      {"orphans = \"hold\"", 2, 11, "orphans must be \"open\" or \"keep\""},
      {"brake = true", 2, 1, "station: unknown key \"brake\""},
      {"exclusive = 1", 2, 13, "exclusive must be true or false"},
  };
  for (const auto& c : cases) {
    try {
      ParseRack("[station]\n" + c.station + "\n" + kHead + channels, "rack.toml");
      ADD_FAILURE() << c.station << " accepted";
    } catch (const RackFileError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(ServiceAddress, Forms) {
  std::string why;
  const auto unix_socket = ParseServiceAddress("unix:/run/orvalis/bench.sock", &why);
  ASSERT_TRUE(unix_socket) << why;
  EXPECT_EQ(unix_socket->kind, ServiceAddress::Kind::kUnix);
  EXPECT_EQ(unix_socket->path, "/run/orvalis/bench.sock");
  EXPECT_EQ(unix_socket->Text(), "unix:/run/orvalis/bench.sock");
  const auto tcp = ParseServiceAddress("tcp:bench-host:7400", &why);
  ASSERT_TRUE(tcp) << why;
  EXPECT_EQ(tcp->host, "bench-host");
  EXPECT_EQ(tcp->port, 7400);
  const auto v6 = ParseServiceAddress("tcp:[::1]:7400", &why);
  ASSERT_TRUE(v6) << why;
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->Text(), "tcp:[::1]:7400");
  EXPECT_TRUE(LooksLikeServiceAddress("unix:/x"));
  EXPECT_FALSE(LooksLikeServiceAddress("rack.toml"));
  for (const char* bad :
       {"unix:", "tcp::7400", "tcp:::1:7400", "tcp:[::1]7400", "tcp:h:0", "tcp:h:x", "udp:h:1"}) {
    EXPECT_FALSE(ParseServiceAddress(bad, &why)) << bad;
  }
  EXPECT_FALSE(ParseServiceAddress("unix:/" + std::string(107, 'x'), &why));
  EXPECT_NE(why.find("at most 107 bytes"), std::string::npos) << why;
}

TEST(RackFile, UnreadableFileSaysSo) {
  try {
    ReadRackFile("/nonexistent/rack.toml");
    FAIL() << "read";
  } catch (const RackFileError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/rack.toml: cannot be read");
  }
}

}  // namespace
}  // namespace orvalis::paths
