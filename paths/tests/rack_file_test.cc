// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Rack files: what a good one reads into, and each mistake with the line
// and column it names.

#include "paths/rack_file.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "paths/rack_file_ascii.h"
#include "paths/service_address.h"

namespace orvalis::paths {
namespace {

constexpr const char* kHead = R"([units]
bench = { address = "10.77.1.1:9900" }
rf = { serial = "RF-2002" }
[cards]
mx = { unit = "bench", bus = 1, slot = 4, id = "40-520" }
)";

// One channel for each way of naming a terminal: row, column, common, channel and switch with a
// pole. The cards mux and sw land in [cards] because the head leaves that section open.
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
  // Channels are picked by name, so the checks do not depend on the order in which the layout
  // keeps them. A channel's card is an index into rack.cards.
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
      // The switch number and the pole are kept apart: switch = 3 with pole = "b" gives number 3
      // and terminal kPoleB.
      EXPECT_EQ(c.terminal, Terminal::kPoleB);
      EXPECT_EQ(c.number, 3U);
    } else if (c.name == "COM") {
      EXPECT_TRUE(c.configuration);
      EXPECT_EQ(c.terminal, Terminal::kCommon);
    }
  }
}

// A unit's key and value, as a copy of the file pointing the unit
// elsewhere replaces them: inline or in a table of its own.
TEST(RackFile, EachUnitKnowsWhereItsKeyAndValueStand) {
  const RackLayout rack = ParseRack(std::string(kHead) + R"(
[units.far]
hostname = "far-rack"   # by name
[channels]
A = { card = "mx", sub = 1, row = 1 }
)",
                                    "r.toml");
  std::map<std::string, std::string> spans;
  for (const UnitEntry& u : rack.units) {
    spans[u.name] = std::to_string(u.where.line) + ":" + std::to_string(u.where.column) + "-" +
                    std::to_string(u.where.end_line) + ":" + std::to_string(u.where.end_column);
  }
  EXPECT_EQ(spans, (std::map<std::string, std::string>{
                       {"bench", "2:11-2:37"},  // address = "10.77.1.1:9900"
                       {"rf", "3:8-3:26"},      // serial = "RF-2002"
                       {"far", "8:1-8:22"},     // hostname = "far-rack"
                   }));
}

struct ErrorCase {
  const char* name;
  std::string tail;  // text after kHead (whose five lines come first)
  uint32_t line, column;
  std::string says;
};

// A case reads as its name and the place it expects, in the test's listing
// and its failures.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name << " at " << c.line << ":" << c.column;
}

class RackFileErrors : public testing::TestWithParam<ErrorCase> {};

// Only RackFileError is caught, so an exception of another type fails the test. The place is
// checked twice, through line() and column() and as the prefix of the message.
TEST_P(RackFileErrors, NamesLineColumnAndFault) {
  const ErrorCase& c = GetParam();
  try {
    ParseRack(std::string(kHead) + c.tail, "rack.toml");
    FAIL() << "accepted";
  } catch (const RackFileError& e) {
    const std::string text = e.what();
    EXPECT_EQ(e.line(), c.line) << text;
    EXPECT_EQ(e.column(), c.column) << text;
    // Searching backwards from position 0 can match only at the start, so 0 means that the message
    // begins with this prefix.
    EXPECT_EQ(text.rfind(
                  "rack.toml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0),
              0U)
        << text;
    // An empty says is found in any text, so toml_syntax checks the place alone and leaves the
    // wording open.
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

// The column is that of the faulty value, or of the key when the key is wrong. In A = { card =
// "mx", sub = 1, rwo = 1 } the key rwo starts at column 29, while in unknown_card the value "mz"
// starts at column 14. A fault of the entry as a whole, such as two terminals or a slot already
// taken, points at its opening brace: column 5 after "A = ", column 6 after "sw = ".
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
  // In wires = [["A", "C"]] the inner list opens at column 10 and "C" at column 16, so a list of
  // the wrong length is reported at the list and a bad name at the name.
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
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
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

TEST(RackFile, StatesLifeAndPreference) {
  const std::string tail =
      "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\n"
      "B = { card = \"mx\", sub = 1, column = 1 }\n"
      "C = { card = \"mx\", sub = 1, column = 2 }\n";
  const RackLayout rack = ParseRack(
      "prefer = \"least-worn\"\n" +
          std::string(kHead).replace(std::string(kHead).find("id = "), 0, "life = 10000000, ") +
          tail + "[states]\nidle = []\nab = [[\"A\", \"B\"], [\"C\", \"A\"]]\n",
      "rack.toml");
  EXPECT_EQ(rack.prefer, Prefer::kLeastWorn);
  EXPECT_EQ(rack.cards[0].life, 10000000U);
  ASSERT_EQ(rack.states.size(), 2U);
  EXPECT_EQ(rack.states[0].name, "ab");
  EXPECT_EQ(rack.states[0].line, 13U);
  ASSERT_EQ(rack.states[0].pairs.size(), 2U);
  EXPECT_EQ(rack.channels[rack.states[0].pairs[1].a].name, "C");
  EXPECT_EQ(rack.channels[rack.states[0].pairs[1].b].name, "A");
  EXPECT_EQ(rack.states[0].pairs[1].line, 13U);
  EXPECT_EQ(rack.states[0].pairs[1].column, 19U);
  EXPECT_EQ(rack.states[1].name, "idle");
  EXPECT_TRUE(rack.states[1].pairs.empty());
  EXPECT_EQ(ParseRack(std::string(kHead) + tail, "rack.toml").prefer, Prefer::kNames);

  const struct {
    std::string text;
    uint32_t line, column;
    std::string says;
  } cases[] = {
      {"prefer = \"newest\"\n" + std::string(kHead) + tail, 1, 10,
       "prefer must be \"names\" or \"least-worn\""},
      {std::string(kHead).replace(std::string(kHead).find("id = "), 0, "life = 0, ") + tail, 5, 50,
       "card mx: life must be an integer from 1"},
      {std::string(kHead) + tail + "states = 3\n", 10, 10, "states must be a table"},
      {std::string(kHead) + tail + "[states]\nbig = [" +
           [] {
             std::string pairs;
             for (int i = 0; i < 257; ++i) pairs += "[\"A\", \"B\"], ";
             return pairs;
           }() +
           "]\n",
       11, 8 + 12 * 256, "state big: a state joins at most 256 pairs"},
      {std::string(kHead) + tail + "[states]\n" +
           [] {
             std::string states;
             for (int s = 0; s < 5; ++s) {
               states += "s" + std::to_string(s) + " = [";
               for (int i = 0; i < 256; ++i) states += "[\"A\", \"B\"], ";
               states += "]\n";
             }
             return states;
           }(),
       15, 7, "the states join at most 1024 pairs in all"},
  };
  for (const auto& c : cases) {
    try {
      ParseRack(c.text, "rack.toml");
      ADD_FAILURE() << c.text << " accepted";
    } catch (const RackFileError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The limit is 1048576, which is 1024 times 1024. With 1025 rows the product is 1025 * 1024 =
// 1049600, so the last row alone brings in the 1024 crosspoints too many.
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
      "lease-ttl = 2.5\norphans = \"keep\"\ntoken-file = \"bench.token\"\n"
      "tls-ca = \"bench.crt\"\n" +
          std::string(kHead) + channels,
      "rack.toml");
  EXPECT_EQ(shared.station.service, "unix:/run/orvalis/bench.sock");
  EXPECT_EQ(shared.station.token_file, "bench.token");
  EXPECT_EQ(shared.station.tls_ca, "bench.crt");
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
      {"tls-ca = true", 2, 10, "tls-ca"},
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

// The system's reason, once, after the file's name.
TEST(RackFile, UnreadableFileSaysWhy) {
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {"/nonexistent/rack.toml",
       "/nonexistent/rack.toml: cannot be read: No such file or directory"},
      {"/tmp", "/tmp: cannot be read: Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      ReadRackFile(c.path);
      ADD_FAILURE() << c.path << " read";
    } catch (const RackFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
      EXPECT_EQ(e.line(), 0U);
    }
  }
  // A device that never ends is read only to the bound.
  try {
    ReadRackFile("/dev/zero");
    ADD_FAILURE() << "/dev/zero read";
  } catch (const RackFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "/dev/zero: is larger than a rack file may be (8388608 bytes)");
  }
}

// Runs body on a thread with a stack of `bytes`, as a program's thread
// may have (1 MB is the default on Windows).
void OnStackOf(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<const std::function<void()>*>(arg))();
                  return nullptr;
                },
                const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string Repeated(const std::string& piece, size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

struct HostileCase {
  const char* name;
  std::string text;
  uint32_t line, column;  // 0: no place (the file as a whole)
  std::string says;
};

// The name and the place, never the text (up to megabytes).
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name << " (" << c.text.size() << " bytes) at " << c.line << ":" << c.column;
}

// Files no bench writes: each is refused with its place before the TOML
// parser sees it (which would recurse once per level, or reach a fault of
// its own), on a thread of 1 MB.
class HostileFiles : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, AreRefusedWithTheirPlace) {
  const HostileCase& c = GetParam();
  OnStackOf(size_t{1} << 20, [&] {
    try {
      ParseRack(c.text, "h.toml");
      ADD_FAILURE() << "accepted";
    } catch (const RackFileError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  });
}

const std::string kNested = "nested deeper than 8 levels";
const std::string kNoEscape = "a backslash before a character that is not ASCII";
const std::string kNotUtf8 = "that is not UTF-8 here: a rack file is UTF-8 text";

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileFiles,
    testing::Values(
        HostileCase{"dotted_key", "a" + Repeated(".a", 150000) + " = 1\n", 1, 18, kNested},
        HostileCase{"table_header", "[a" + Repeated(".a", 150000) + "]\n", 1, 17, kNested},
        HostileCase{"quoted_dotted_key", Repeated("\"a\".", 150000) + "b = 1\n", 1, 36, kNested},
        HostileCase{"spaced_dotted_key", "a" + Repeated(" . a", 150000) + " = 1\n", 1, 35, kNested},
        HostileCase{"arrays", "x = " + Repeated("[", 100000) + Repeated("]", 100000) + "\n", 1, 13,
                    kNested},
        HostileCase{"inline_tables", "x = " + Repeated("{a=", 100000) + "1" + Repeated("}", 100000),
                    1, 29, kNested},
        HostileCase{"dotted_keys_in_an_inline_table", "x = { a" + Repeated(".a", 100) + " = 1 }\n",
                    1, 22, kNested},
        // After a multi-line string that ends with quotes of its own, the
        // same line is code again.
        HostileCase{"key_after_a_closing_run_of_quotes",
                    "x = { a = \"\"\"q\"\"\"\", b" + Repeated(".b", 100) + " = 1 }\n", 1, 36,
                    kNested},
        HostileCase{"key_after_a_literal_string",
                    "x = { a = 'q\\', b" + Repeated(".b", 100) + " = 1 }\n", 1, 32, kNested},
        HostileCase{"non_ascii_bare_key",
                    "[units]\nu = { address = \"1.2.3.4\" }\n[cards]\n"
                    "m = { unit = \"u\", bus = 1, slot = 1 }\n[channels]\n"
                    "\xCE\xA9"
                    "1 = { card = \"m\", sub = 1, row = 1 }\n",
                    6, 1, "a character that is not ASCII, outside quotes"},
        HostileCase{"non_ascii_after_a_string",
                    "x = \"\xCE\xA9\" \xCE\xA9"
                    " = 1\n",
                    1, 9, "not ASCII"},
        // A quote inside a bare word opens no string: the parser reads on
        // through the word, and so does the check (found by the fuzzer).
        HostileCase{"quotes_inside_a_date", "x = { a =1979-05-27'''T07:00.5Z\xCE\xA9.b = 1 }\n", 1,
                    32, "not ASCII"},
        HostileCase{"quotes_after_a_sign", "x = { a =+\"\"\"q\"b.j\x01 }\n", 1, 19,
                    "a control character (0x01)"},
        HostileCase{"quote_after_the_dot_of_a_value", "x = 1.\"\xCE\xA9\"\n", 1, 8, "not ASCII"},
        HostileCase{"brackets_and_quotes_inside_a_number", "x =2{a={a={'\xCE\xA9'}}}\n", 1, 13,
                    "not ASCII"},
        // A backslash and a character that is not ASCII is no escape (its
        // escape after the backslash would read as "\\" and the character).
        HostileCase{"non_ascii_after_a_backslash", "x = \"\"\"a\\\xCE\xA9\"\"\"\n", 1, 10,
                    kNoEscape},
        HostileCase{"non_ascii_after_a_backslash_of_a_line", "x = \"a\\\xCE\xA9\"\n", 1, 8,
                    kNoEscape},
        // After a bare date the parser reads no string where a quote
        // follows: what it was handed there is ASCII, and malformed.
        HostileCase{"quotes_after_a_malformed_date",
                    "x = 1979-05-5= 4,\"1=0column.\xCE\xA9"
                    "7\xC2\xA7"
                    "1.1:9900\"",
                    1, 14, "expected 2-digit day"},
        HostileCase{"six_quotes_end_a_literal_string_of_lines", "x = '''\xCE\xA9''''''\n", 1, 9,
                    "six quotes in a row in a multi-line literal string"},
        // Text that is not UTF-8, in every place that may hold any UTF-8.
        HostileCase{"not_utf8_in_a_comment", "x = 1 # a\xFF\n", 1, 10, kNotUtf8},
        HostileCase{"longer_form_than_needed", "x = \"\xC0\x80\"\n", 1, 6, kNotUtf8},
        HostileCase{"surrogate", "x = \"a\xED\xA0\x80\"\n", 1, 7, kNotUtf8},
        HostileCase{"beyond_u10ffff", "x = \'\xF4\x90\x80\x80\'\n", 1, 6, kNotUtf8},
        HostileCase{"character_cut_short", "x = \"\xE2\x82\"\n", 1, 6, kNotUtf8},
        HostileCase{"stray_continuation_byte", "x = \"\"\"\n\x80\"\"\"\n", 2, 1, kNotUtf8},
        HostileCase{"cut_short_at_the_end", "x = 1\n# \xE2", 2, 3, kNotUtf8},
        // Places after characters that are not ASCII, counted in characters.
        HostileCase{"not_utf8_after_text_that_is_not_ascii", "x = \"Ω€\" # 𝄞 \xFF\n", 1, 14,
                    kNotUtf8},
        HostileCase{"not_ascii_after_a_string_that_is_not", "x = [\"Ω\", Я]\n", 1, 11,
                    "not ASCII, outside quotes"},
        HostileCase{"nested_after_a_key_that_is_not_ascii", "\"Ω\".a.b.c.d.e.f.g.h.i = 1\n", 1, 20,
                    kNested},
        HostileCase{"nul_byte", std::string("x = 1\n\0y = 2\n", 13), 2, 1,
                    "a control character (0x00) outside quotes"},
        HostileCase{"escape", "x = 1\x1B[2J\n", 1, 6, "a control character (0x1B)"},
        HostileCase{"larger_than_a_rack", "# " + std::string(size_t{8} << 20, 'x') + "\n", 0, 0,
                    "h.toml: is larger than a rack file may be (8388608 bytes)"}),
    [](const testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

// What the bounds leave alone: text in quotes and comments (UTF-8, dots,
// brackets), multi-line strings, a byte order mark, a few levels.
TEST(RackFile, BoundsLeaveStringsAndCommentsAlone) {
  const std::string text =
      std::string("\xEF\xBB\xBF# \xCE\xA9 .......... [[[[[[[[[[ {{{{{{\n") + kHead +
      R"(mux = { unit = "rf", bus = 2, slot = 2, id = "\u03A9 [[[[[[[[[[.....]" }
sw = { unit = "rf", bus = 2, slot = 3, id = """
  [[[[[[[[[[[ a.b.c.d.e.f.g.h.i.j ''' "" " ]""" }
hub = { unit = "rf", bus = 2, slot = 4, id = '''[[[[[[[[[[[[ 'q' ''''' }
[channels]
"DMM_HI" = { card = "mx", sub = 1, row = 1, source = true }  # ..........
MUX.card = "mux"
MUX.sub = 1
MUX.common = true
)";
  const RackLayout rack = ParseRack(text, "ok.toml");
  std::map<std::string, std::string> ids;
  for (const CardEntry& card : rack.cards) ids[card.name] = card.id;
  EXPECT_EQ(ids, (std::map<std::string, std::string>{
                     {"hub", "[[[[[[[[[[[[ 'q' ''"},
                     {"mux", "\xCE\xA9 [[[[[[[[[[.....]"},
                     {"mx", "40-520"},
                     {"sw", "  [[[[[[[[[[[ a.b.c.d.e.f.g.h.i.j ''' \"\" \" ]"}}));
  ASSERT_EQ(rack.channels.size(), 2U);
  EXPECT_EQ(rack.channels[1].name, "MUX");
}

// Every kind of string and comment holding characters that are not ASCII:
// the parser is handed ASCII only (each such character as its escape, a
// literal string as a basic one) and gives the values TOML gives.
struct TextCase {
  const char* name;
  std::string toml;   // a card's id as the file writes it
  std::string value;  // what it reads as
};

// The name alone: the texts hold bytes that are not ASCII, some of them
// alone or at the edges of UTF-8.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class NonAsciiText : public testing::TestWithParam<TextCase> {};

TEST_P(NonAsciiText, ReadsAsTomlReadsIt) {
  const TextCase& c = GetParam();
  const std::string text = "# Ω € 𝄞 ä\n" + std::string(kHead) +
                           "[cards.sw]  # ∑ ' \" '''\nunit = \"bench\"  # Ω\nbus = 1\nslot = 3\n"
                           "id = " +
                           c.toml +
                           "  # ΩΩ \\\n"
                           "[channels]\nA = { card = \"sw\", sub = 1, row = 1 }  # Я\n"
                           "B = { card = \"sw\", sub = 1, column = 2 }\n";
  const AsciiRackText ascii(text, "t.toml");
  for (const char ch : ascii.text())
    ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << ascii.text();
  const RackLayout rack = ParseAsciiRack(ascii, "t.toml");
  ASSERT_EQ(rack.cards.size(), 2U);
  EXPECT_EQ(rack.cards[1].name, "sw");
  EXPECT_EQ(rack.cards[1].id, c.value) << ascii.text();
  // The lines after the string stay where they are.
  ASSERT_EQ(rack.channels.size(), 2U);
  const auto lines = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(rack.channels[1].line, lines);
  EXPECT_EQ(rack.channels[1].column, 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, NonAsciiText,
    testing::Values(
        TextCase{"basic_two_bytes", R"("Ω ö")", "Ω ö"},
        TextCase{"basic_three_and_four_bytes", R"("€ ✓ 𝄞")", "€ ✓ 𝄞"},
        // The first and last code points of each length, and those around
        // the surrogates.
        TextCase{"basic_edges",
                 "\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80"
                 "\x80\xF4\x8F\xBF\xBF\"",
                 "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                 "\xF4\x8F\xBF\xBF"},
        TextCase{"basic_with_escapes", R"("\\Ω\"Ω\u00e9\tΩ")", "\\Ω\"Ωé\tΩ"},
        TextCase{"escape_then_character", R"("\u03A9Ω\U0001D11E𝄞")", "ΩΩ𝄞𝄞"},
        TextCase{"byte_order_mark_inside", "\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},
        // Blanks of other scripts, which the parser of this build reads as
        // blanks where TOML reads text.
        TextCase{"blanks_of_other_scripts", "\" \xC2\xA0 \xE3\x80\x80 \xE2\x80\xA8 \"",
                 " \xC2\xA0 \xE3\x80\x80 \xE2\x80\xA8 "},
        TextCase{"hash_inside", R"("Ω # no comment")", "Ω # no comment"},
        TextCase{"multi_line_basic", "\"\"\"\nΩ\n§\"\"\"", "Ω\n§"},
        TextCase{"line_ending_backslash", "\"\"\"a\\\n   Ωb\"\"\"", "aΩb"},
        TextCase{"line_ending_backslash_and_blank_lines", "\"\"\"a\\   \n\n   Ω\"\"\"", "aΩ"},
        // TOML's blanks are the space and the tab: a no-break space after
        // a line-ending backslash is text.
        TextCase{"no_break_space_after_a_line_ending_backslash",
                 "\"\"\"a\\\n\xC2\xA0"
                 "b\"\"\"",
                 "a\xC2\xA0"
                 "b"},
        TextCase{"multi_line_basic_closing_quotes", R"("""Ω""""")", "Ω\"\""},
        TextCase{"multi_line_basic_inner_quotes", R"("""Ω "" " \""" Ω""")", "Ω \"\" \" \"\"\" Ω"},
        TextCase{"literal", R"('C:\Ω\"x"')", "C:\\Ω\\\"x\""},
        TextCase{"literal_ending_in_a_backslash", R"('Ω\')", "Ω\\"},
        TextCase{"literal_hash_inside", "'Ω # no comment'", "Ω # no comment"},
        TextCase{"multi_line_literal", "'''\nΩ \\ \"q\" \"\"\" ''x'''''",
                 "Ω \\ \"q\" \"\"\" ''x''"},
        TextCase{"multi_line_literal_backslash_at_a_line_end", "'''Ω\\\nb'''", "Ω\\\nb"},
        TextCase{"multi_line_literal_opening_quote", "''''Ω'''", "'Ω"},
        TextCase{"ascii_literal", R"('a\b"c')", "a\\b\"c"}),
    [](const testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

// A file of ASCII is handed to the parser as it stands; a byte order mark
// is left out (the parser counts from after it).
TEST(RackFile, AsciiFileIsHandedAsItStands) {
  const std::string text =
      std::string(kHead) + "[channels]\nA = { card = 'mx', sub = 1, row = 1 }\n";
  EXPECT_EQ(AsciiRackText(text, "r.toml").text(), text);
  EXPECT_EQ(AsciiRackText("\xEF\xBB\xBF" + text, "r.toml").text(), text);
}

// The column in the file of each column of the parser's text, inside the
// escapes and after them.
TEST(RackFile, ParserColumnsMapToTheFiles) {
  const AsciiRackText ascii("x = \"aΩ€b𝄞c\"\ny = 'Ω\\\"'\nz = 1 # Ω\n", "r.toml");
  EXPECT_EQ(ascii.text(),
            "x = \"a\\u03A9\\u20ACb\\U0001D11Ec\"\ny = \"\\u03A9\\\\\\\"\"\nz = 1 #  \n");
  const struct {
    uint32_t line, text_column, column;
  } cases[] = {
      {1, 1, 1},  {1, 6, 6},   {1, 7, 7},   {1, 12, 7},  {1, 13, 8},  {1, 18, 8},
      {1, 19, 9}, {1, 20, 10}, {1, 29, 10}, {1, 30, 11}, {1, 31, 12}, {1, 32, 13},
      {2, 5, 5},  {2, 6, 6},   {2, 11, 6},  {2, 12, 7},  {2, 13, 7},  {2, 14, 8},
      {2, 15, 8}, {2, 16, 9},  {2, 17, 10}, {3, 9, 9},   {4, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii.ColumnInFile(c.line, c.text_column), c.column)
        << c.line << ":" << c.text_column;
  }
}

// The reader's and the parser's mistakes name the file's places, after
// characters the parser was given as escapes too.
TEST(RackFile, MistakesAfterNonAsciiTextNameTheFilesPlace) {
  const struct {
    std::string tail;  // after kHead
    uint32_t line, column;
    std::string says;
  } cases[] = {
      {"sw = { id = \"Ω€𝄞\", unit = \"bnch\", bus = 1, slot = 3 }\n", 6, 27,
       "card sw: unit \"bnch\" is not in [units]"},
      {"sw = { id = 'Ω\\\"', unit = \"bnch\", bus = 1, slot = 3 }\n", 6, 27, "not in [units]"},
      {"sw = { id = \"\"\"Ω\nΩΩ\"\"\", unit = \"bnch\", bus = 1, slot = 3 }\n", 7, 15,
       "not in [units]"},
      {"sw = { id = '''Ω\nΩ'Ω''', unit = \"bench\", bus = 1, slot = 3, life = 0 }\n", 7, 51,
       "card sw: life must be an integer"},
      {"sw = { id = \"ΩΩ\", bus = }\n", 6, 25, ""},
      {"[channels]\n\"ΩA\" = { card = \"mx\", sub = 1, row = 1 }\n", 7, 1,
       "channel \"ΩA\": a name is letters, digits"},
      {"[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\n'Ω\\' = 1\n", 8, 1,
       "channel \"Ω\\\": a name is letters, digits"},
      {"[channels] # Ω\r\nA = { card = \"mx\", sub = 1, row = 1, 'Ω€' = '€' }\r\n", 7, 38,
       "channel A: unknown key \"Ω€\""},
      {"[channels]\nA = { card = 'ΩΩ', sub = 1, row = 1 }\n", 7, 14,
       "card \"ΩΩ\" is not in [cards]"},
      // Where the parser names the place after a line end it has read (a
      // string, an array or a table's name open at the end of the file),
      // the end of the line is named.
      {"sw = { id = \"\n", 6, 14, "encountered end-of-file"},
      {"\"Ω\" = \"\n", 6, 8, "encountered end-of-file"},
      {"x = [\"Ω\",\n", 6, 10, "encountered end-of-file"},
      {"a = 1 # Ω\n[[cards.a.b]]\n", 7, 14, "cannot redefine existing integer"},
      // A string left open at a line end is named there.
      {"sw = { id = \"Ω€\nunit = 1 }\n", 6, 16, "unescaped control characters"},
  };
  for (const auto& c : cases) {
    try {
      ParseRack(std::string(kHead) + c.tail, "rack.toml");
      ADD_FAILURE() << c.tail << " accepted";
    } catch (const RackFileError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Large racks read at the pace of their size: names are found by a map,
// not searched for one by one.
// The text is appended piece by piece: GCC 12 at -O3 misreads
// `"..." + std::string` as an overlapping copy (-Wrestrict).
TEST(RackFile, ThousandsOfWiresAndAWideExclusion) {
  std::string text = "wires = [\n";
  for (int i = 0; i < 30000; ++i) {
    text.append("[\"S")
        .append(std::to_string(i))
        .append("\", \"S")
        .append(std::to_string(i + 1))
        .append("\"],\n");
  }
  text += "]\nexclusions = [[";
  for (int i = 0; i <= 30001; ++i)
    text.append(i == 0 ? "\"S" : ", \"S").append(std::to_string(i)).append("\"");
  text.append("]]\n").append(kHead).append("[channels]\n");
  for (int i = 0; i <= 30001; ++i) {
    text.append("S").append(std::to_string(i)).append(" = { card = \"mx\", sub = 1, row = ");
    text.append(std::to_string(i % 60000 + 1)).append(" }\n");
  }
  const RackLayout rack = ParseRack(text, "big.toml");
  EXPECT_EQ(rack.wires.size(), 30000U);
  ASSERT_EQ(rack.exclusions.size(), 1U);
  EXPECT_EQ(rack.exclusions[0].size(), 30002U);
  EXPECT_EQ(rack.channels.size(), 30002U);
}

}  // namespace
}  // namespace orvalis::paths
