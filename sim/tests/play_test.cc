// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What unitsim plays beyond its own descriptions: the units of a rack file
// and the copy pointing at them, units placed on loopback, a trace's values
// read and written as the trace shows them, and a replay answering call by
// call, departures included.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "paths/rack_file.h"
#include "sim/play/loopback.h"
#include "sim/play/rack_units.h"
#include "sim/play/trace_replay.h"
#include "sim/play/trace_values.h"
#include "sim/tests/test_client.h"

namespace sim::play {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::Words;

// The rack most RackUnits tests share. It names a unit in each of three ways (serial, address with
// port, host name), and its comments and uneven spacing are there for the copy to preserve.
constexpr const char* kRack = R"(# the bench
wires = [["BUS_A", "MUX_COM"]]

[units]
rf    = { serial = "RF-2002" }          # found by an echo search
bench = { address = "10.77.1.1:9911" }  # first in the file but one
far   = { hostname = "far-rack" }

[cards]
mx   = { unit = "bench", bus = 1, slot = 4, id = "40-520" }
sw   = { unit = "bench", bus = 1, slot = 3 }
rfsw = { unit = "rf", bus = 2, slot = 2, id = "40-110-021,SW1601,1.00" }

[channels]
DMM_HI  = { card = "mx", sub = 1, row = 1, source = true }
GEN     = { card = "mx", sub = 1, row = 3, source = true }
DUT1    = { card = "mx", sub = 1, column = 6 }
BUS_A   = { card = "mx", sub = 1, column = 2, configuration = true }
MUX_COM = { card = "rfsw", sub = 2, common = true, configuration = true }
SCOPE   = { card = "rfsw", sub = 2, channel = 5 }
LOAD_A  = { card = "sw", sub = 1, switch = 3, pole = "a" }
LOAD_B  = { card = "sw", sub = 1, switch = 3, pole = "b" }
)";

// ADD_FAILURE is used because FAIL cannot stand in a function that returns a value. The first card
// is returned so that the test can go on, which needs a unit with at least one card.
const CardDesign& CardAt(const UnitConfig& unit, uint32_t bus, uint32_t slot) {
  for (const CardDesign& card : unit.cards) {
    if (card.bus == bus && card.slot == slot) return card;
  }
  ADD_FAILURE() << "no card at " << bus << "." << slot;
  return unit.cards.front();
}

TEST(RackUnits, EachUnitCardAndSubUnitTheChannelsNeed) {
  const auto layout = orvalis::paths::ParseRack(kRack, "bench.toml");
  const RackUnits units = UnitsOfRack(layout, "dir/bench.toml", {.settle_us = 2500});
  ASSERT_EQ(units.host.units.size(), 3u);
  // In the order of the file, not of the names.
  const UnitConfig& rf = units.host.units[0];
  const UnitConfig& bench = units.host.units[1];
  const UnitConfig& far = units.host.units[2];
  // `entries` runs parallel to `host.units`: element i is the index in layout.units of the entry
  // that unit i was made from.
  EXPECT_EQ(layout.units[units.entries[0]].name, "rf");
  EXPECT_EQ(layout.units[units.entries[1]].name, "bench");
  // A unit found by serial or host name is the one after the unit before it.
  EXPECT_EQ(rf.address, "127.0.0.1");
  EXPECT_EQ(rf.identity.serial, "RF-2002");
  // The rack gives no port for this unit, so it gets the default; bench takes 9911 from its
  // address text.
  EXPECT_EQ(rf.session_port, 9900);
  EXPECT_EQ(bench.address, "10.77.1.1");
  EXPECT_EQ(bench.session_port, 9911);
  EXPECT_EQ(far.address, "10.77.1.2");
  EXPECT_EQ(far.identity.hostname, "far-rack");
  // No entry under [cards] names this unit, yet it is still played, with no cards.
  EXPECT_TRUE(far.cards.empty());
  EXPECT_NE(bench.info.find("bench.toml"), std::string::npos) << bench.info;

  const CardDesign& mx = CardAt(bench, 1, 4);
  // An ID with only the model part is filled up with a serial made from the card's name and a
  // version; the type is the number before the first dash.
  EXPECT_EQ(mx.id, "40-520,SIM-mx,1.00");
  EXPECT_EQ(mx.type, 40u);
  ASSERT_EQ(mx.outputs.size(), 1u);
  EXPECT_EQ(mx.outputs[0].kind, SubKind::kMatrix);
  // Sizes come from the highest number any channel uses: rows 1 and 3 give 3 rows, columns 2 and 6
  // give 6 columns.
  EXPECT_EQ(mx.outputs[0].rows, 3u);
  EXPECT_EQ(mx.outputs[0].columns, 6u);
  EXPECT_EQ(mx.outputs[0].settle_us, 2500u);
  const CardDesign& sw = CardAt(bench, 1, 3);
  // With no `id` in the rack, SIM stands in for the model too.
  EXPECT_EQ(sw.id, "SIM,SIM-sw,1.00");
  ASSERT_EQ(sw.outputs.size(), 1u);
  EXPECT_EQ(sw.outputs[0].kind, SubKind::kSwitch);
  // LOAD_A and LOAD_B are two poles of the same switch 3, so they need three switches, not four.
  EXPECT_EQ(sw.outputs[0].columns, 3u);
  // A whole ID text stays as it is; sub-unit 1, which no channel uses, is
  // there so that sub-unit 2 is.
  const CardDesign& rfsw = CardAt(rf, 2, 2);
  EXPECT_EQ(rfsw.id, "40-110-021,SW1601,1.00");
  ASSERT_EQ(rfsw.outputs.size(), 2u);
  EXPECT_EQ(rfsw.outputs[0].kind, SubKind::kSwitch);
  EXPECT_EQ(rfsw.outputs[1].kind, SubKind::kMux);
  // SCOPE's channel 5 sets the width; MUX_COM is the common of the same sub-unit and adds no
  // channel.
  EXPECT_EQ(rfsw.outputs[1].columns, 5u);
  EXPECT_EQ(rfsw.outputs[1].settle_us, 2500u);
}

TEST(RackUnits, TwoUnitsAtOneAddressAreRefused) {
  const auto layout = orvalis::paths::ParseRack(R"([units]
a = { address = "127.0.0.5" }
b = { serial = "B" }
c = { address = "127.0.0.6:9000" }
[cards]
[channels]
)",
                                                "r.toml");
  try {
    UnitsOfRack(layout, "r.toml", {});
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "units b and c would both play at 127.0.0.6: one unit per address");
  }
}

TEST(RackUnits, TheCopyPointsEveryUnitAtItsPlaceAndKeepsTheRest) {
  const auto layout = orvalis::paths::ParseRack(kRack, "bench.toml");
  const RackUnits units = UnitsOfRack(layout, "bench.toml", {});
  // The places are in the order of units.host.units: rf, bench, far. Only the address and the
  // first port reach the copy.
  const std::vector<UnitEndpoints> at = {
      {"127.0.1.1", 40001, 1, 2}, {"127.0.1.2", 9911, 3, 4}, {"127.0.1.3", 9900, 5, 6}};
  const std::string copy = PointedRack(kRack, layout, units, at);
  std::string expected = kRack;
  // Each text occurs once in kRack and none overlaps another, so the order in which the map yields
  // them does not matter.
  for (const auto& [from, to] : std::map<std::string, std::string>{
           {R"(serial = "RF-2002")", R"(address = "127.0.1.1:40001")"},
           {R"(address = "10.77.1.1:9911")", R"(address = "127.0.1.2:9911")"},
           {R"(hostname = "far-rack")", R"(address = "127.0.1.3:9900")"}}) {
    expected.replace(expected.find(from), from.size(), to);
  }
  // Comparing the whole text proves that comments, column alignment and the other tables come
  // through byte for byte.
  EXPECT_EQ(copy, expected);
  // The copy is a rack the path engine reads, with the same channels.
  const auto again = orvalis::paths::ParseRack(copy, "copy.toml");
  EXPECT_EQ(again.channels.size(), layout.channels.size());
  // The serial and host name searches are gone as well, so reading the copy sends no program
  // looking for the real units.
  for (const auto& unit : again.units) {
    EXPECT_EQ(unit.find, orvalis::paths::UnitEntry::Find::kAddress) << unit.name;
  }
}

// The ü takes two bytes in UTF-8. An edit position counted in characters from the start of the
// text would fall one byte short on the line after it.
TEST(RackUnits, TheCopyOfAUnitInATableOfItsOwnAfterWideCharacters) {
  const std::string good =
      "[units.bench]   # Prüfstand\n"
      "address = \"10.77.1.1\"   # Kabel\n"
      "[cards]\n[channels]\n";
  const auto layout = orvalis::paths::ParseRack(good, "r.toml");
  const RackUnits units = UnitsOfRack(layout, "r.toml", {});
  // The port is written out even though the original address named none.
  EXPECT_EQ(PointedRack(good, layout, units, {{"127.0.1.9", 9900, 0, 0}}),
            "[units.bench]   # Prüfstand\n"
            "address = \"127.0.1.9:9900\"   # Kabel\n"
            "[cards]\n[channels]\n");
}

TEST(Loopback, UnitsFromTheFirstAddressAndNoResponder) {
  HostConfig config;
  config.units.resize(3);
  config.units[0].address = "10.77.1.1";
  PlaceOnLoopback(config, kFirstLoopbackAddress);
  EXPECT_EQ(config.units[0].address, "127.0.1.1");
  EXPECT_EQ(config.units[2].address, "127.0.1.3");
  EXPECT_EQ(config.udp_port, 0);
  EXPECT_THROW(PlaceOnLoopback(config, "10.0.0.1"), std::runtime_error);
  EXPECT_THROW(PlaceOnLoopback(config, "127.255.255.254"), std::runtime_error);
  EXPECT_TRUE(IsLoopback("127.200.0.1"));
  EXPECT_FALSE(IsLoopback("128.0.0.1"));
  // Only numeric addresses count; a name is not looked up.
  EXPECT_FALSE(IsLoopback("localhost"));
}

// --- Values ---

Bytes Le(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// Copies the value in the byte order of the host, so the expected payloads agree with the
// little-endian ones from Le() on a little-endian host.
template <typename T>
void Append(Bytes& bytes, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof raw);
  bytes.insert(bytes.end(), raw, raw + sizeof raw);
}

// A request payload, the send format it is read by, and the JSON text expected for it.
struct ValuesCase {
  const char* format;
  Bytes payload;
  std::string request;  // RequestValues, as JSON
};

TEST(TraceValues, RequestsReadAsTheTraceShowsThem) {
  Bytes floats;
  Append<uint32_t>(floats, 7);
  // A float is shown widened to double, so 0.1f reads 0.10000000149011612, the digits needed to
  // get the same float back.
  Append<float>(floats, 0.1f);
  Append<double>(floats, -2.5);
  Bytes text;
  Append<uint32_t>(text, 6);
  // The length is given because the text holds a zero byte. All 6 bytes are on the wire, but the
  // value shown ends at the first zero: "ab".
  for (char c : std::string("ab\0cd\0", 6)) text.push_back(static_cast<uint8_t>(c));
  Bytes long_array;
  // Twenty items are more than a trace shows: it keeps the count and the first 16, so 16 to 19 are
  // dropped.
  Append<uint32_t>(long_array, 20);
  for (uint32_t i = 0; i < 20; ++i) Append<uint32_t>(long_array, i);
  const ValuesCase cases[] = {
      {"uub", Le({1, 0, 0, 0, 2, 0, 0, 0, 0xFF}), "[1,2,255]"},  // a request's byte is unsigned
      {"ufd", floats, "[7,0.10000000149011612,-2.5]"},
      {"ac", text, R"(["ab"])"},
      {"uu", Le({1, 0, 0, 0, 2, 0}), "[1]"},  // as far as the values are whole
      {"au", long_array, R"([{"count":20,"first":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]}])"},
      {"Ru", Le({9, 0, 0, 0}), "[9]"},  // R takes nothing in a request
      {"", {}, "[]"},
  };
  for (const ValuesCase& c : cases) {
    // The dumped text is compared, not the JSON value, so 1 and 1.0 would count as different.
    EXPECT_EQ(RequestValues(c.payload, c.format).dump(), c.request) << c.format;
  }
}

// The opposite direction: traced results become payload bytes again. A round trip is not always
// exact, since an array the trace cut short has lost its tail.
TEST(TraceValues, ResultsWrittenBackAsAUnitSendsThem) {
  struct Case {
    const char* format;
    const char* results;
    Bytes payload;
  };
  Bytes text;
  // The count includes the ending zero: three characters and one zero make 4.
  Append<uint32_t>(text, 4);
  for (char c : std::string("SW1", 3)) text.push_back(static_cast<uint8_t>(c));
  text.push_back(0);
  Bytes cut;
  // The record says 18 items and gives one. The reply must still have its full size, so 17 zero
  // words follow the 5: 76 bytes with the count.
  Append<uint32_t>(cut, 18);
  Append<uint32_t>(cut, 5);
  for (int i = 1; i < 18; ++i) Append<uint32_t>(cut, 0);
  Bytes floats;
  Append<float>(floats, 0.1f);
  Append<double>(floats, 1e300);
  const Case cases[] = {
      {"b", "[-1]", Le({0xFF})},  // a reply's byte is signed
      {"uu", "[1,2]", Le({1, 0, 0, 0, 2, 0, 0, 0})},
      {"ac", R"(["SW1"])", text},
      {"au", R"([{"count":18,"first":[5]}])", cut},  // cut to its first items: zeros after
      {"fd", "[0.10000000149011612,1e300]", floats},
      {"Ru", "[0,3]", Le({3, 0, 0, 0})},  // R's 0 is nothing on the wire
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(1016);
    wire::Writer out(buffer);
    std::string why;
    ASSERT_TRUE(WriteResults(json::parse(c.results), c.format, out, &why)) << c.format << why;
    // The buffer is larger than these cases need; cutting it to what was written makes the
    // comparison check the length too.
    buffer.resize(out.size());
    EXPECT_EQ(buffer, c.payload) << c.format;
  }
  // In order: a negative for an unsigned word, text for a number, too few values, too many, a
  // number for text, a value too big for a byte, and more items than the count states.
  const std::pair<const char*, const char*> wrong[] = {
      {"u", "[-1]"},
      {"u", R"(["x"])"},
      {"uu", "[1]"},
      {"u", "[1,2]"},
      {"ac", "[3]"},
      {"b", "[300]"},
      {"au", R"([{"count":2,"first":[1,2,3]}])"},
  };
  for (const auto& [format, results] : wrong) {
    std::vector<uint8_t> buffer(1016);
    wire::Writer out(buffer);
    std::string why;
    EXPECT_FALSE(WriteResults(json::parse(results), format, out, &why)) << format << results;
    EXPECT_FALSE(why.empty());
  }
}

// --- Traces ---

// A call record as the library writes it.
std::string Call(const char* unit, uint32_t sid, const char* function, const char* name,
                 const char* args, const char* results, uint32_t status = 0) {
  // One record is one line of JSON, ended by a newline, so a record's place in the joined text
  // gives its line number.
  json record = {{"op", "call"},
                 {"sid", sid},
                 {"unit", unit},
                 {"port", 9900},
                 {"function", function},
                 {"name", name},
                 {"args", json::parse(args)}};
  // A null `results` leaves the key out altogether, which is how the tests write a call that
  // brought nothing back.
  if (results != nullptr) record["results"] = json::parse(results);
  record["status"] = status;
  record["message"] = "";
  return record.dump() + "\n";
}

std::string Connect(const char* unit, uint32_t sid) {
  return json{{"op", "connect"}, {"sid", sid},         {"unit", unit},
              {"port", 9900},    {"timeout_ms", 1000}, {"status", 0}}
             .dump() +
         "\n";
}

// The search gives the echo port, the connects and calls give the sessions. "PXI" is no network
// address, so its connect makes no unit.
TEST(TraceReading, UnitsSessionsAndWhatEachCallAnswers) {
  const std::string trace =
      json{{"op", "search"},      {"method", "echo direct"},
           {"unit", "10.77.1.2"}, {"port", 9911},
           {"units", 1},          {"status", 0}}
          .dump() +
      "\n" + Connect("10.77.1.2", 7) + Connect("PXI", 9) + "\n" +
      Call("10.77.1.2", 7, "0x10031", "CountFreeCards", "[]", "[2]") +
      Call("10.77.1.2", 7, "0x10011", "OpenSpecifiedCard", "[9,9]", nullptr, 12) +
      Call("10.77.1.2", 7, "0x10008", "CloseSpecifiedCard", "[1]", nullptr, 0x1013) +
      Call("10.77.1.2", 7, "0xF0000", "ServerVersion", "[]", nullptr, 0x1020) +
      Call("10.77.1.1", 3, "0x10021", "ViewSub", "[1,1,1]", nullptr, 0x1030) +
      Call("10.77.1.1", 3, "0x10021", "ViewSub", "[1,1,1]", nullptr, 0x1030) +
      Call("10.77.1.1", 3, "0x1001B", "Version", "[]", "[200]");
  const TracePlan plan = ReadTrace(trace, "t.jsonl");
  ASSERT_EQ(plan.units.size(), 2u);
  EXPECT_EQ(plan.units[0].address, "10.77.1.1");  // in address order
  EXPECT_EQ(plan.units[1].address, "10.77.1.2");
  EXPECT_EQ(plan.units[1].echo_port, 9911);
  EXPECT_EQ(plan.units[1].session_port, 9900);
  ASSERT_EQ(plan.units[1].sessions.size(), 1u);
  EXPECT_EQ(plan.units[1].sessions[0].sid, 7u);
  // The call refused in the client (0x1013) never reached the unit.
  const auto& calls = plan.units[1].sessions[0].calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].results, Le({2, 0, 0, 0}));
  // The search, the two connects and the empty line come first; lines without a record still count
  // towards the number.
  EXPECT_EQ(calls[0].line, 5u);
  EXPECT_EQ(calls[1].status, 12u);  // a driver code as it is
  // Codes the client reports for a server error, such as 0x1020 here, are turned back into the
  // status the unit sends, so that the client arrives at the same code again.
  EXPECT_EQ(calls[2].status, lxi::protocol::kCardInUseByOther);
  // A session begun before the trace; the second loss in a row never went out.
  const auto& lost = plan.units[0].sessions.at(0).calls;
  // Session 3 has three records. The first 0x1030 becomes a closed connection, the second is
  // dropped, and Version follows.
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].action, CallScript::Action::kClose);
  EXPECT_EQ(lost[1].name, "Version");
  // Seven calls are recorded; the one refused in the client and the repeated loss are left out.
  EXPECT_EQ(plan.calls, 5u);
}

// Messages are compared whole, as they are what a user gets to find the bad record. A trace with
// only blank lines has no single line to blame, so its message gives just the file.
TEST(TraceReading, MistakesNameTheirLine) {
  const std::pair<std::string, std::string> cases[] = {
      {Connect("10.77.1.1", 1) + "not json\n", "t.jsonl:2: not a JSON record"},
      {"[1,2]\n", "t.jsonl:1: not a trace record (a JSON object with an \"op\")"},
      {Call("10.77.1.1", 1, "10031", "CountFreeCards", "[]", "[2]"),
       "t.jsonl:1: \"function\" is not a function number such as \"0x10031\""},
      {Call("10.77.1.1", 1, "0x10031", "CountFreeCards", "[]", R"(["two"])"),
       "t.jsonl:1: CountFreeCards: \"two\" is not a value of u (u)"},
      {Call("10.77.1.1", 1, "0x12345", "", "[]", "[1]"),
       "t.jsonl:1: the results of 0x12345 cannot be replayed: a unit knows no such function"},
      {"\n", "t.jsonl: the trace holds no call, connect or direct echo of a unit"},
  };
  for (const auto& [trace, says] : cases) {
    try {
      ReadTrace(trace, "t.jsonl");
      ADD_FAILURE() << "accepted: " << trace;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), says);
    }
  }
  std::string two_ports = Connect("10.77.1.1", 1);
  // Only the first connect is changed to 9911, so one unit would need two session ports.
  two_ports.replace(two_ports.find("9900"), 4, "9911");
  two_ports += Connect("10.77.1.1", 2);
  EXPECT_THROW(ReadTrace(two_ports, "t.jsonl"), std::runtime_error);
}

// A replay and the requests it is asked, as unitsim's sessions ask them.
class Replaying : public ::testing::Test {
 protected:
  void Load(const std::string& trace) {
    replay_ = std::make_unique<TraceReplay>(ReadTrace(trace, "t.jsonl"),
                                            [this](const std::string& text) { said_ += text; });
    // Where each unit is played, by unit index; messages give this beside the traced address. Two
    // places are given even when the trace has one unit.
    replay_->PlayedAt({"127.0.1.1:9900", "127.0.1.2:9900"});
  }
  CallScript::Outcome Ask(size_t unit, ClientId connection, uint32_t function, const Bytes& args) {
    // The writer works on the storage of results_, so the vector is sized before the writer is
    // made and cut to the written length only after the answer.
    results_.assign(1016, 0);
    wire::Writer out(results_);
    const CallScript::Outcome outcome = replay_->Answer(unit, connection, function, args, out);
    results_.resize(out.size());
    return outcome;
  }

  std::unique_ptr<TraceReplay> replay_;
  std::string said_;
  std::vector<uint8_t> results_;
};

TEST_F(Replaying, CallsAsTracedGetTheTracedAnswers) {
  Load(Connect("10.77.1.1", 5) +
       Call("10.77.1.1", 5, "0x10011", "OpenSpecifiedCard", "[1,3]", "[1]") +
       Call("10.77.1.1", 5, "0x10000", "CardId", "[1,256]", R"(["40-110-008,SW8001,1.02"])") +
       Call("10.77.1.1", 5, "0x1001C", "ViewBit", "[1,1,2]", nullptr, 5));
  EXPECT_EQ(Ask(0, 1, 0x10011, Words({1, 3})).status, 0u);
  EXPECT_EQ(results_, Words({1}));
  EXPECT_EQ(Ask(0, 1, 0x10000, Words({1, 256})).status, 0u);
  // The text has 22 characters and an ending zero, hence 23, although the request allows 256.
  EXPECT_EQ(testing::U32At(Bytes(results_.begin(), results_.end()), 0), 23u);
  // A traced driver code is an answer like any other and counts as a call that came as traced.
  EXPECT_EQ(Ask(0, 1, 0x1001C, Words({1, 1, 2})).status, 5u);
  EXPECT_TRUE(replay_->Whole());
  EXPECT_EQ(replay_->Summary(), "unitsim replay: 3 of 3 calls came as traced");
  EXPECT_EQ(said_, "");
}

TEST_F(Replaying, TheFirstCallThatDiffersIsSaidAndEveryLaterOneFails) {
  Load(Connect("10.77.1.1", 5) +
       Call("10.77.1.1", 5, "0x10011", "OpenSpecifiedCard", "[1,3]", "[1]") +
       Call("10.77.1.1", 5, "0x1000E", "OpBit", "[1,1,2,1]", "[]") +
       Call("10.77.1.1", 5, "0x10008", "CloseSpecifiedCard", "[1]", "[]"));
  EXPECT_EQ(Ask(0, 1, 0x10011, Words({1, 3})).status, 0u);
  // OpBit takes three words and then a single byte, so the last argument is appended on its own.
  // The third word is 3 where the trace has 2.
  Bytes other = Words({1, 1, 3});
  other.push_back(1);
  EXPECT_EQ(Ask(0, 1, 0x1000E, other).status, kDepartedStatus);
  EXPECT_EQ(said_,
            "unitsim replay: the program departs from the trace at call 2 of 3 (t.jsonl line 3), "
            "unit 10.77.1.1:9900 (played at 127.0.1.1:9900), session 1 of 1:\n"
            "  the trace expected: OpBit [1,1,2,1]\n"
            "  came:               OpBit [1,1,3,1]\n"
            "unitsim replay: from here on every call is answered with the status 0x01000008, "
            "which the client reports as 0x101C Server: Unknown error.");
  // The traced call itself now fails too, and nothing more is said.
  said_.clear();
  // This request matches the trace exactly, so the failure comes from the earlier departure, not
  // from the call.
  EXPECT_EQ(Ask(0, 1, 0x10008, Words({1})).status, kDepartedStatus);
  EXPECT_EQ(said_, "");
  EXPECT_FALSE(replay_->Whole());
  // rfind with position 0 matches only at the start, so the test fixes how the summary begins and
  // leaves the rest open.
  EXPECT_EQ(replay_->Summary().rfind("unitsim replay: 1 of 3 calls came as traced; the program "
                                     "departed at call 2 of 3 (t.jsonl line 3)",
                                     0),
            0u)
      << replay_->Summary();
}

TEST_F(Replaying, ACallPastTheTraceAndAConnectionPastItDepart) {
  Load(Connect("10.77.1.1", 5) + Call("10.77.1.1", 5, "0xF0000", "ServerVersion", "[]", "[100]"));
  EXPECT_EQ(Ask(0, 1, 0xF0000, {}).status, 0u);
  // The same call again matches nothing: session 1 has been played to its end.
  EXPECT_EQ(Ask(0, 1, 0xF0000, {}).status, kDepartedStatus);
  EXPECT_NE(said_.find("session 1 of 1, after its last call:\n"
                       "  the trace expected: no more calls on this session\n"
                       "  came:               ServerVersion []"),
            std::string::npos)
      << said_;
  // A replay that has departed fails every later call, so the second case needs a new one.
  Load(Connect("10.77.1.1", 5) + Call("10.77.1.1", 5, "0xF0000", "ServerVersion", "[]", "[100]"));
  EXPECT_EQ(Ask(0, 1, 0xF0000, {}).status, 0u);
  // The first replay's message is still in said_ and is cleared so that only the new one is
  // searched.
  said_.clear();
  EXPECT_EQ(Ask(0, 2, 0xF0000, {}).status, kDepartedStatus);
  EXPECT_NE(said_.find("a connection the trace does not have:\n"
                       "  the trace expected: no more sessions to this unit (the trace has 1)"),
            std::string::npos)
      << said_;
}

// Sessions are matched by the order of the connect records, not by connection id or by the order
// of calls in the trace, so a program may interleave its connections differently.
TEST_F(Replaying, SessionsGoToConnectionsInTheirOrderAndALostOneComesBack) {
  Load(Connect("10.77.1.1", 5) + Connect("10.77.1.1", 6) + Connect("10.77.1.2", 8) +
       Call("10.77.1.1", 6, "0x10031", "CountFreeCards", "[]", "[1]") +
       Call("10.77.1.1", 5, "0x10031", "CountFreeCards", "[]", "[2]") +
       Call("10.77.1.2", 8, "0xF0000", "ServerVersion", "[]", nullptr, 0x1030) +
       Call("10.77.1.2", 8, "0xF0000", "ServerVersion", "[]", "[130]"));
  // The first connection to make a call takes the first session connected.
  EXPECT_EQ(Ask(0, 4, 0x10031, {}).status, 0u);
  // Connection 4 asks first and gets sid 5, whose answer is 2, although the trace lists the call
  // of sid 6 first.
  EXPECT_EQ(results_, Words({2}));
  EXPECT_EQ(Ask(0, 3, 0x10031, {}).status, 0u);
  EXPECT_EQ(results_, Words({1}));
  // The unit closed the connection; the program's next connection goes on.
  EXPECT_EQ(Ask(1, 1, 0xF0000, {}).action, CallScript::Action::kClose);
  // A new connection carries on with sid 8 after its lost call instead of departing, although the
  // trace has no second connect for this unit.
  const auto again = Ask(1, 2, 0xF0000, {});
  EXPECT_EQ(again.action, CallScript::Action::kReply);
  EXPECT_EQ(results_, Words({130}));
  EXPECT_TRUE(replay_->Whole()) << said_;
}

// A program that stops early has not departed: each call it made matched, but the replay is not
// whole.
TEST_F(Replaying, TheSummaryNamesTheFirstCallStillToCome) {
  Load(Connect("10.77.1.1", 5) + Call("10.77.1.1", 5, "0xF0000", "ServerVersion", "[]", "[100]") +
       Call("10.77.1.1", 5, "0xF0003", "CountCardType", "[40]", "[1]"));
  EXPECT_EQ(Ask(0, 1, 0xF0000, {}).status, 0u);
  EXPECT_FALSE(replay_->Whole());
  EXPECT_EQ(replay_->Summary(),
            "unitsim replay: 1 of 2 calls came as traced; still to come: call 2 (t.jsonl line 3), "
            "CountCardType [40]");
}

}  // namespace
}  // namespace sim::play
