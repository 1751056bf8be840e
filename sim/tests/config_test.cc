// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "sim/unit/unit_config.h"

namespace sim {
namespace {

// Checks how a JSON description becomes unit settings, how mistakes in it are refused, and how
// overrides are laid on top. ParseHostConfig yields a HostConfig; ApplyOverrides takes that one,
// or an empty one, and returns a config with the overrides worked in, numbering units and
// addresses where asked. This first case feeds many kinds of field through the parser and reads a
// selection back, while the later ones take narrower rules. One case reads a document from disk,
// so the build must supply its path as README_PATH.
TEST(UnitConfig, ParsesADescription) {
  HostConfig config = ParseHostConfig(R"({
    "udp_port": 19999,
    "units": [{
      "address": "10.77.1.9", "session_port": 5000, "echo_port": 5001, "http_port": 8000,
      "identity": {"model": "M1", "serial": "S-{n}", "hostname": "h{n}", "description": "D"},
      "echo_numbers": [7, 8, 9], "server_version": 3, "info": "box {n}",
      "cards": [{"type": 77, "bus": 4, "slot": 2, "id": "X,1,1",
                 "outputs": [{"kind": "matrix", "rows": 2, "columns": 3, "cal_date": [2024, 5, 90]}],
                 "inputs": [{"bits": 4, "value": 9}]}],
      "faults": {"reply_delay_ms": 20, "glue": "with_next", "length": "short", "echo": "late",
                 "echo_delay_ms": 70, "close_instead_of_reply": true, "clean_requests": 1}
    }]})");
  EXPECT_EQ(config.udp_port, 19999);
  ASSERT_EQ(config.units.size(), 1u);
  const UnitConfig& u = config.units[0];
  EXPECT_EQ(u.address, "10.77.1.9");
  EXPECT_EQ(u.session_port, 5000);
  EXPECT_EQ(u.http_port, 8000);
  EXPECT_EQ(u.echo_numbers, (std::array<uint32_t, 3>{7, 8, 9}));
  ASSERT_EQ(u.cards.size(), 1u);
  EXPECT_EQ(u.cards[0].type, 77u);
  ASSERT_EQ(u.cards[0].outputs.size(), 1u);
  EXPECT_EQ(u.cards[0].outputs[0].kind, SubKind::kMatrix);
  // Comes from the third number of cal_date, [2024, 5, 90].
  EXPECT_EQ(u.cards[0].outputs[0].cal_interval, 90u);
  EXPECT_EQ(u.cards[0].inputs[0].input_value, 9u);
  EXPECT_EQ(u.faults.glue, Faults::Glue::kWithNext);
  EXPECT_EQ(u.faults.length, Faults::Length::kShort);
  EXPECT_EQ(u.faults.echo, Faults::Echo::kLate);
  EXPECT_EQ(u.faults.echo_delay_ms, 70u);
  EXPECT_TRUE(u.faults.close_instead_of_reply);
}

// Each mistake is refused with a message that names the field by its path
// and says what was wrong.
TEST(UnitConfig, RefusesMistakesNamingTheField) {
  struct Case {
    const char* text;
    const char* message;  // a part of the error's text
  };
  // Each text holds one mistake, and the expected path counts array entries from 0: units[1] is
  // the second unit. Messages are matched in part, so wording outside the quoted piece may change
  // without breaking a case.
  const Case cases[] = {
      {"{", "not JSON"},
      {"[]", "expected an object such as {\"units\""},
      {R"([{"address": "127.0.0.1"}])", "expected an object"},
      {R"({"units": []})", "units: empty"},
      {R"({"units": {}})", "units: expected an array"},
      {R"({"unit": []})", "unit: unknown field"},
      {R"({"units": [{"adress": "10.1.1.1"}]})", "units[0].adress: unknown field"},
      {R"({"units": [{}, {"session_prot": 1}]})", "units[1].session_prot: unknown field"},
      {R"({"units": [{"faults": {"reply_delay": 5}}]})",
       "units[0].faults.reply_delay: unknown field"},
      {R"({"units": [{"identity": {"modle": "X"}}]})", "units[0].identity.modle: unknown field"},
      {R"({"units": [{"cards": [{"outputs": [{"kind": "mux", "colums": 4}]}]}]})",
       "units[0].cards[0].outputs[0].colums: unknown field"},
      {R"({"units": [{"address": "10.1"}]})", "units[0].address: not an IPv4 address"},
      {R"({"units": [{"address": 10}]})", "units[0].address: expected a text"},
      {R"({"units": [{"session_port": "x"}]})", "units[0].session_port: expected a whole number"},
      {R"({"units": [{"session_port": 70000}]})",
       "units[0].session_port: expected a whole number from 0 to 65535"},
      {R"({"units": [{"echo_port": -1}]})", "units[0].echo_port: expected a whole number"},
      {R"({"udp_port": 1.5})", "udp_port: expected a whole number"},
      {R"({"units": [{"faults": {"close_instead_of_reply": 1}}]})",
       "units[0].faults.close_instead_of_reply: expected true or false"},
      {R"({"units": [{"faults": {"glue": "sticky"}}]})",
       "units[0].faults.glue: unknown value \"sticky\" (one of none, duplicate, with_next)"},
      {R"({"units": [{"cards": [{"outputs": [{"kind": "relay"}]}]}]})",
       "units[0].cards[0].outputs[0].kind: unknown value \"relay\""},
      {R"({"units": [{"cards": [{"inputs": [{"bits": 5000}]}]}]})",
       "units[0].cards[0].inputs[0]: sub-unit size out of range"},
      {R"({"units": [{"echo_numbers": [1, 2]}]})", "units[0].echo_numbers: expected 3 numbers"},
      {R"({"units": [{"cards": [{"outputs": [{"cal_date": [2024, "x", 1]}]}]}]})",
       "units[0].cards[0].outputs[0].cal_date[1]: expected a whole number"},
      {R"({"units": [{"faults": []}]})", "units[0].faults: expected an object"},
      {R"({"units": [{"idle_timeout": -1}]})", "units[0].idle_timeout: idle time-out out of range"},
      {R"({"units": [{"idle_timeout": "5"}]})", "units[0].idle_timeout: expected a number"},
  };
  for (const Case& c : cases) {
    // Only std::runtime_error counts as a refusal; any other exception fails the test.
    try {
      ParseHostConfig(c.text);
      // Reached only when the parser threw nothing. ADD_FAILURE does not stop the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.text << "\n  said: " << e.what() << "\n  wanted: " << c.message;
    }
  }
}

TEST(UnitConfig, IdleTimeoutInSeconds) {
  HostConfig config = ParseHostConfig(R"({"units": [{"idle_timeout": 2.5}, {}]})");
  // Seconds in the text become milliseconds: 2.5 * 1000 = 2500.
  EXPECT_EQ(config.units[0].idle_timeout_ms, 2500u);
  EXPECT_EQ(config.units[1].idle_timeout_ms, 0u);  // off unless asked for
  // 0.1 ms has to go up to 1, because 0 means off.
  EXPECT_EQ(IdleTimeoutMs(0.0001), 1u);            // a tiny time-out is not "off"
  Overrides o;
  o.idle_timeout_ms = 700;
  // The second unit set no time-out of its own, yet gets 700: the override reaches units that left
  // the field out.
  EXPECT_EQ(ApplyOverrides(std::move(config), o).units[1].idle_timeout_ms, 700u);
}

// The description shown in docs/simulator-and-lab.md is one unitsim takes.
TEST(UnitConfig, TheReadmeExampleParses) {
  std::ifstream in(README_PATH);
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The inner search finds the sentence before the example, so that earlier JSON blocks in the
  // document are skipped. If the sentence is gone it gives npos, the outer search from there gives
  // npos too, and the assertion below stops the test.
  const size_t start = readme.find("```json\n", readme.find("The description (every field"));
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```\n", start + 8);
  ASSERT_NE(end, std::string::npos);
  // The 8 is the length of the opening fence with its line end: three backquotes, json and a
  // newline.
  HostConfig config = ParseHostConfig(readme.substr(start + 8, end - start - 8));
  ASSERT_EQ(config.units.size(), 1u);
  EXPECT_EQ(config.units[0].address, "10.77.1.1");
  EXPECT_EQ(config.units[0].cards[0].outputs.size(), 6u);
}

TEST(UnitConfig, OverridesMakeNumberedUnitsAtConsecutiveAddresses) {
  Overrides o;
  o.units = 300;
  o.first_address = "10.77.1.1";
  o.session_port = 6000;
  HostConfig config = ApplyOverrides(HostConfig{}, o);
  ASSERT_EQ(config.units.size(), 300u);
  EXPECT_EQ(config.units[0].address, "10.77.1.1");
  // Unit 300 is 299 addresses on: 1 + 299 = 300 = 256 + 44, so the third byte goes up by one and
  // the last is 44.
  EXPECT_EQ(config.units[299].address, "10.77.2.44");
  EXPECT_EQ(config.units[299].session_port, 6000);
  EXPECT_EQ(config.units[299].identity.serial, "SIM-300");
  EXPECT_EQ(config.units[0].IdentityText(),
            "LXI-SIM-60,SIM-1,simunit-1,1.0.0,10.77.1.1,02-00-0A-4D-01-01,Simulated LXI chassis");
  // With no cards described, a unit gets the three default ones.
  EXPECT_EQ(config.units[0].cards.size(), 3u);
}

TEST(UnitConfig, NextAddressCarriesIntoHigherBytes) {
  EXPECT_EQ(NextAddress("127.0.0.255", 1), "127.0.1.0");
  EXPECT_EQ(NextAddress("127.0.0.2", 0), "127.0.0.2");
  // A host name is refused with std::invalid_argument, not the std::runtime_error of the parser.
  EXPECT_THROW(NextAddress("localhost", 1), std::invalid_argument);
}

}  // namespace
}  // namespace sim
