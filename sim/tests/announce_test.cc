// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What unitsim --announce publishes for each unit, and its refusal to
// announce where the announcements could reach a real network.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/announce/announcer.h"

namespace sim::announce {
namespace {

TEST(ServiceRecordsTest, EachUnitAnnouncesItsIdentityAddressAndBoundSessionPort) {
  UnitConfig first;
  first.identity.manufacturer = "Acme";
  first.identity.model = "SW-7";
  first.identity.serial = "A-1";
  first.identity.hostname = "rack-a";
  first.identity.firmware = "2.3";
  first.session_port = 0;  // the bound port counts, not the configured one
  UnitConfig second;
  second.identity.model = std::string(50, 'M');
  second.identity.serial = std::string(20, 'S');
  const std::vector<UnitEndpoints> endpoints = {{"10.77.1.1", 41000, 9901, 80},
                                                {"10.77.1.2", 41001, 9901, 80}};

  const std::vector<ServiceRecord> records = ServiceRecords({first, second}, endpoints);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].instance, "SW-7 A-1");
  EXPECT_EQ(records[0].host_name, "rack-a.local");
  EXPECT_EQ(records[0].address, "10.77.1.1");
  EXPECT_EQ(records[0].port, 41000);
  EXPECT_EQ(records[0].txt,
            (std::vector<std::string>{"txtvers=1", "Manufacturer=Acme", "Model=SW-7",
                                      "SerialNumber=A-1", "FirmwareVersion=2.3"}));
  // An instance name is one DNS label: at most 63 bytes.
  EXPECT_EQ(records[1].instance, std::string(50, 'M') + " " + std::string(12, 'S'));
  EXPECT_EQ(records[1].port, 41001);
  EXPECT_EQ(records[1].txt[1], "Manufacturer=Simulated Instruments");
}

TEST(AnnouncerTest, RefusesTheMachinesOwnSystemBus) {
  // Whatever network this runs in, the default system bus is the
  // machine's own: nothing may be announced through it.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string error;
  EXPECT_EQ(Announcer::Start({ServiceRecord{}}, &error), nullptr);
  EXPECT_FALSE(error.empty());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket", 1);
  error.clear();
  EXPECT_EQ(Announcer::Start({ServiceRecord{}}, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace sim::announce
