#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/unit/unit_config.h"

namespace sim {
namespace {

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
  EXPECT_EQ(u.cards[0].outputs[0].cal_interval, 90u);
  EXPECT_EQ(u.cards[0].inputs[0].input_value, 9u);
  EXPECT_EQ(u.faults.glue, Faults::Glue::kWithNext);
  EXPECT_EQ(u.faults.length, Faults::Length::kShort);
  EXPECT_EQ(u.faults.echo, Faults::Echo::kLate);
  EXPECT_EQ(u.faults.echo_delay_ms, 70u);
  EXPECT_TRUE(u.faults.close_instead_of_reply);
}

TEST(UnitConfig, RejectsBadDescriptions) {
  for (const char* text : {"{", R"({"units": [{"address": "10.1"}]})",
                           R"({"units": [{"faults": {"glue": "sticky"}}]})",
                           R"({"units": [{"cards": [{"outputs": [{"kind": "relay"}]}]}]})",
                           R"({"units": [{"session_port": "x"}]})"}) {
    EXPECT_THROW(ParseHostConfig(text), std::runtime_error) << text;
  }
}

TEST(UnitConfig, OverridesMakeNumberedUnitsAtConsecutiveAddresses) {
  Overrides o;
  o.units = 300;
  o.first_address = "10.77.1.1";
  o.session_port = 6000;
  HostConfig config = ApplyOverrides(HostConfig{}, o);
  ASSERT_EQ(config.units.size(), 300u);
  EXPECT_EQ(config.units[0].address, "10.77.1.1");
  EXPECT_EQ(config.units[299].address, "10.77.2.44");
  EXPECT_EQ(config.units[299].session_port, 6000);
  EXPECT_EQ(config.units[299].identity.serial, "SIM-300");
  EXPECT_EQ(config.units[0].IdentityText(),
            "LXI-SIM-60,SIM-1,simunit-1,1.0.0,10.77.1.1,02-00-0A-4D-01-01,Simulated LXI chassis");
  EXPECT_EQ(config.units[0].cards.size(), 3u);
}

TEST(UnitConfig, NextAddressCarriesIntoHigherBytes) {
  EXPECT_EQ(NextAddress("127.0.0.255", 1), "127.0.1.0");
  EXPECT_EQ(NextAddress("127.0.0.2", 0), "127.0.0.2");
  EXPECT_THROW(NextAddress("localhost", 1), std::invalid_argument);
}

}  // namespace
}  // namespace sim
