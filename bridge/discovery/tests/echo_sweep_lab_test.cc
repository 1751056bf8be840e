// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The echo sweep against simulated units in a private network with the
// UDP echo responder off, so nothing can be found by broadcast. The
// process moves into a namespace of its own before any test runs.
//
// Lab layout in 10.77.1.0/24 (n = 0, 1, ...):
//   10.77.1.(8n+1), n < 30  units that answer (two of them 200 ms late)
//   10.77.1.(8n+3), n < 3   units whose echo port misbehaves
//   10.77.1.(8n+5), n < 10  addresses that refuse the connection
//   10.77.1.(8n+7), n < 4   addresses whose echo port drops every packet
//   every other address    nobody there
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bridge/core/bridge_state.h"
#include "bridge/core/clock.h"
#include "bridge/core/lifecycle.h"
#include "lab/descriptor_limit.h"
#include "lab/private_net.h"
#include "sim/unit/unit_server.h"
#include "tavren.h"

namespace tavren::testing {
namespace {

std::string lab_error = "not set up";
// Why the process cannot hold the descriptors the lab needs; empty when it can.
std::string limit_error;
// The units' listeners, a /24 in flight and both ends of each reply.
constexpr uint64_t kDescriptorsNeeded = 1024;

constexpr int kUnits = 30;
constexpr int kBadUnits = 3;
constexpr int kRefusing = 10;
constexpr int kDropping = 4;
constexpr uint16_t kEchoPort = 9901;
constexpr uint16_t kSessionPort = 9900;

std::string LabAddress(int n, int slot) { return "10.77.1." + std::to_string(8 * n + slot); }

bool SetUpLab(std::string* error) {
  lxi_lab::Bridge bridge;
  if (!lxi_lab::EnterPrivateNetwork(error) || !lxi_lab::BuildBridge(bridge, error)) return false;
  std::string commands = "true";
  const struct {
    int slot, count;
  } groups[] = {{1, kUnits}, {3, kBadUnits}, {5, kRefusing}, {7, kDropping}};
  for (const auto& group : groups) {
    for (int n = 0; n < group.count; ++n) {
      commands += " && ip addr add " + LabAddress(n, group.slot) + "/16 dev br0";
    }
  }
  std::string dropped;
  for (int n = 0; n < kDropping; ++n) dropped += (n == 0 ? "" : ", ") + LabAddress(n, 7);
  commands +=
      " && nft add table inet lab && nft add chain inet lab in '{ type filter hook input "
      "priority 0; }' && nft add rule inet lab in ip daddr '{ " +
      dropped + " }' tcp dport " + std::to_string(kEchoPort) + " drop";
  if (std::system(commands.c_str()) != 0) {
    *error = "cannot add the lab's addresses and filter";
    return false;
  }
  return true;
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

class EchoSweepLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lab_error.empty()) GTEST_SKIP() << "no private network: " << lab_error;
    if (!limit_error.empty()) GTEST_SKIP() << limit_error;
    sim::HostConfig config;
    config.udp_port = 0;
    for (int n = 0; n < kUnits; ++n) {
      sim::UnitConfig unit = sim::EphemeralUnit(LabAddress(n, 1));
      unit.echo_port = kEchoPort;
      unit.session_port = kSessionPort;
      unit.identity.serial = "SWEEP-" + std::to_string(n);
      if (n == 4 || n == 17) {
        unit.faults.echo = sim::Faults::Echo::kLate;
        unit.faults.echo_delay_ms = 200;
      }
      expected_[unit.address] = unit.IdentityText();
      config.units.push_back(unit);
    }
    const sim::Faults::Echo bad[kBadUnits] = {sim::Faults::Echo::kMalformed,
                                              sim::Faults::Echo::kSilent, sim::Faults::Echo::kLate};
    for (int n = 0; n < kBadUnits; ++n) {
      sim::UnitConfig unit = sim::EphemeralUnit(LabAddress(n, 3));
      unit.echo_port = kEchoPort;
      unit.faults.echo = bad[n];
      unit.faults.echo_delay_ms = 5000;  // the late one: far past every time-out used here
      config.units.push_back(unit);
    }
    host_ = std::make_unique<sim::UnitHost>(config);
    host_->Start();
    Attach();
  }
  void TearDown() override {
    if (host_ == nullptr) return;
    Detach();
    host_->Stop();
  }

  // The listed units by address, after checking the numbers of each.
  std::map<std::string, std::string> Listed() {
    std::map<std::string, std::string> listed;
    const int32_t count = TAVREN_GetAvailableLXICount();
    for (int32_t i = 0; i < count; ++i) {
      AvailableLXIEntry entry{};
      EXPECT_EQ(TAVREN_GetAvailableLXIEntry(i, &entry), 0u);
      EXPECT_EQ(entry.Value0, kSessionPort) << entry.IpAddress;
      EXPECT_TRUE(listed.emplace(entry.IpAddress, entry.Identity).second)
          << entry.IpAddress << " listed twice";
    }
    return listed;
  }

  std::map<std::string, std::string> expected_;
  std::unique_ptr<sim::UnitHost> host_;
};

TEST_F(EchoSweepLabTest, OneCallFindsEveryUnitOfA24AndNothingElse) {
  uint32_t count = 0;
  SetGlobalLastError(0x1013);
  ASSERT_EQ(TAVREN_EchoSweep("10.77.1.0/24", kEchoPort, 800, 0, 0, &count), 0u);
  EXPECT_EQ(GlobalLastError(), 0u);
  EXPECT_EQ(count, static_cast<uint32_t>(kUnits));
  EXPECT_EQ(Listed(), expected_);
}

TEST_F(EchoSweepLabTest, ANewSweepReplacesTheList) {
  uint32_t count = 0;
  ASSERT_EQ(TAVREN_EchoSweep("10.77.1.0/24", kEchoPort, 800, 0, 0, &count), 0u);
  ASSERT_EQ(count, static_cast<uint32_t>(kUnits));
  // 10.77.1.1 to .14: the units at .1 and .9.
  ASSERT_EQ(TAVREN_EchoSweep("10.77.1.7/28", kEchoPort, 300, 0, 0, &count), 0u);
  EXPECT_EQ(count, 2u);
  const std::map<std::string, std::string> listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.at("10.77.1.1"), expected_.at("10.77.1.1"));
  EXPECT_EQ(listed.at("10.77.1.9"), expected_.at("10.77.1.9"));
}

TEST_F(EchoSweepLabTest, ASmallInFlightBoundStillAsksEveryAddress) {
  uint32_t count = 0;
  ASSERT_EQ(TAVREN_EchoSweep("10.77.1.32/28", kEchoPort, 600, 0, 2, &count), 0u);
  // 10.77.1.33 to .46: units at .33 and .41, refusing .37 and .45.
  EXPECT_EQ(count, 2u);
  const std::map<std::string, std::string> listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.at("10.77.1.33"), expected_.at("10.77.1.33"));
  EXPECT_EQ(listed.at("10.77.1.41"), expected_.at("10.77.1.41"));
}

TEST_F(EchoSweepLabTest, OverallBoundEndsTheCallWhileAddressesStillHang) {
  // The dropping addresses would hold their connects for the whole
  // per-address time-out; the overall bound ends the call long before.
  uint32_t count = 0;
  const int64_t start = NowMs();
  ASSERT_EQ(TAVREN_EchoSweep("10.77.1.0/24", kEchoPort, 30000, 1500, 0, &count), 0u);
  EXPECT_LT(NowMs() - start, 10000);
  EXPECT_EQ(count, static_cast<uint32_t>(kUnits));
  EXPECT_EQ(Listed(), expected_);
}

TEST_F(EchoSweepLabTest, RangesWithoutUnitsGiveAnEmptyListAndLeaveNothingOpen) {
  struct Case {
    const char* range;
    uint16_t port;
  };
  // Every address refusing, silent or dropping; no unit side is involved,
  // so every descriptor the sweep opened must be closed again.
  const Case cases[] = {
      {"10.77.1.0/24", kEchoPort + 1},
      {"10.77.1.6/31", kEchoPort},
      {"10.77.9.0/29", kEchoPort},
  };
  uint32_t count = 0;
  ASSERT_EQ(TAVREN_EchoSweep("10.77.1.0/28", kEchoPort, 300, 0, 0, &count), 0u);
  ASSERT_EQ(count, 2u);
  for (const Case& c : cases) {
    const int descriptors = OpenDescriptors();
    count = 99;
    ASSERT_EQ(TAVREN_EchoSweep(c.range, c.port, 300, 0, 0, &count), 0u) << c.range;
    EXPECT_EQ(count, 0u) << c.range;
    EXPECT_EQ(TAVREN_GetAvailableLXICount(), 0) << c.range;
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.range << ": connections left open";
  }
}

TEST_F(EchoSweepLabTest, FewFreeDescriptorsSlowTheSweepButLoseNoUnit) {
  // The sweep runs in a child whose descriptor limit leaves it ten free
  // ones for 256 in flight; the units keep serving in this process.
  struct Outcome {
    uint32_t result = 0xFFFFFFFF;
    uint32_t count = 0;
    char addresses[kUnits][20] = {};
  };
  void* shared =
      mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* outcome = new (shared) Outcome{};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit few{};
    getrlimit(RLIMIT_NOFILE, &few);
    few.rlim_cur = lxi_lab::LimitLeavingFree(10);
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(1);
    // 10.77.1.1 to .62: eight units among dead, refusing and dropping
    // addresses that hold their descriptors for the whole time-out.
    outcome->result = TAVREN_EchoSweep("10.77.1.0/26", kEchoPort, 500, 0, 256, &outcome->count);
    for (int32_t i = 0; i < TAVREN_GetAvailableLXICount() && i < kUnits; ++i) {
      AvailableLXIEntry entry{};
      TAVREN_GetAvailableLXIEntry(i, &entry);
      std::memcpy(outcome->addresses[i], entry.IpAddress, sizeof entry.IpAddress);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(outcome->result, 0u);
  ASSERT_EQ(outcome->count, 8u);
  std::set<std::string> found(outcome->addresses, outcome->addresses + 8);
  std::set<std::string> expected;
  for (int n = 0; n < 8; ++n) expected.insert(LabAddress(n, 1));
  EXPECT_EQ(found, expected);
  munmap(shared, sizeof(Outcome));
}

}  // namespace
}  // namespace tavren::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    std::string error;
    if (tavren::testing::SetUpLab(&error)) error.clear();
    tavren::testing::lab_error = error;
    lxi_lab::RaiseDescriptorLimit(tavren::testing::kDescriptorsNeeded,
                                  &tavren::testing::limit_error);
  }
  return RUN_ALL_TESTS();
}
