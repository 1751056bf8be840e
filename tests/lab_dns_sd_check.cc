// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Run inside `scripts/lab run --dns-sd`: every unit of the lab, announced
// by unitsim --announce through the lab's avahi-daemon, is found by the
// bridge's DNS-SD discovery, resolved to its address and session port,
// with its TXT record. Elsewhere the test is skipped; with the lab's
// variables set where the network is not a lab it fails before it browses,
// since the daemon it would reach multicasts on every network it sits on.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "lab/private_net.h"
#include "tavren.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string AddressAfter(const std::string& first, uint32_t offset) {
  in_addr a{};
  if (inet_pton(AF_INET, first.c_str(), &a) != 1) return "";
  a.s_addr = htonl(ntohl(a.s_addr) + offset);
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text);
}

TEST(LabDnsSdTest, EveryAnnouncedUnitIsFoundAndResolved) {
  const std::string units_text = Env("LXI_LAB_UNITS");
  if (units_text.empty() || Env("DBUS_SYSTEM_BUS_ADDRESS").empty()) {
    GTEST_SKIP() << "not inside scripts/lab run --dns-sd";
  }
  lxi_lab::Bridge lab;
  if (!Env("LXI_LAB_CLIENT").empty()) lab.client_address = Env("LXI_LAB_CLIENT");
  std::string why;
  ASSERT_TRUE(lxi_lab::InLab(lab, &why))
      << "lab_dns_sd_check: LXI_LAB_UNITS is set but this is not a lab (" << why << "); not run";
  const int units = std::atoi(units_text.c_str());
  const int session_port = std::atoi(Env("LXI_LAB_SESSION_PORT").c_str());
  ASSERT_GT(units, 0);

  uint32_t count = 0;
  ASSERT_EQ(TAVREN_LxiServiceDiscovery(nullptr, 3000, &count), 0u);
  EXPECT_EQ(count, static_cast<uint32_t>(units));
  std::map<std::string, LxiServiceInfo> found;
  for (int32_t i = 0; i < TAVREN_LxiServiceGetCount(); ++i) {
    LxiServiceInfo info{};
    ASSERT_EQ(TAVREN_LxiServiceGetInfo(i, &info), 0u);
    EXPECT_TRUE(found.emplace(info.ServiceName, info).second) << info.ServiceName << " twice";
  }
  for (int n = 1; n <= units; ++n) {
    const std::string serial = "SIM-" + std::to_string(n);
    const auto it = found.find("LXI-SIM-60 " + serial);
    ASSERT_NE(it, found.end()) << "unit " << n << " not found";
    const LxiServiceInfo& info = it->second;
    EXPECT_STREQ(info.ServiceType, "_lxi._tcp.");
    EXPECT_EQ(std::string(info.HostTarget).rfind("simunit-" + std::to_string(n) + ".local", 0), 0u)
        << info.HostTarget;
    EXPECT_EQ(info.HostAddress, AddressAfter(Env("LXI_LAB_FIRST_UNIT"), n - 1));
    EXPECT_EQ(info.Port, session_port);
    const std::string txt = info.TxtText;
    for (const std::string& item :
         {std::string("txtvers=1"), std::string("Manufacturer=Simulated\\ Instruments"),
          std::string("Model=LXI-SIM-60"), "SerialNumber=" + serial,
          std::string("FirmwareVersion=1.0.0")}) {
      EXPECT_NE(txt.find(" " + item), std::string::npos) << item << " missing in [" << txt << "]";
    }
  }
}

}  // namespace
