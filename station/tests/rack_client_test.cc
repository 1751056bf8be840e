// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack library's side of the station (sarna.h through a service):
// against the service's own server over a rack in memory, no unit. Two
// racks of one process are two clients; a change is waited for on a
// thread of its own while calls go on; a service that goes and comes back
// is reached again.

#include <gtest/gtest.h>
#include <sarna.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "station/server.h"
#include "station/tests/memory_rack.h"

namespace orvalis::station {
namespace {

// A service of the test's own: a station over a rack in memory, served on
// a Unix socket by a thread.
class Service {
 public:
  Service(MemoryRack& rack, const std::string& socket) {
    paths::StationSettings settings;
    settings.lease_ttl_ms = 500;
    station_ = std::make_unique<Station>(rack, settings, Now::Clock());
    ServerOptions options;
    options.socket_path = socket;
    options.facts = {.rack = "memory.toml", .version = "1.0.0"};
    options.tick = std::chrono::milliseconds(50);
    server_ = std::make_unique<Server>(*station_, options, [](const std::string&) {});
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~Service() {
    server_->Stop();
    thread_.join();
  }

 private:
  std::unique_ptr<Station> station_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

class RackClient : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/rack_client_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    socket_ = folder_ + "/bench.sock";
    service_ = std::make_unique<Service>(rack_, socket_);
  }
  void TearDown() override {
    service_.reset();
    std::filesystem::remove_all(folder_);
  }
  SarnaRack* Open() {
    SarnaRack* rack = nullptr;
    std::array<char, 512> error{};
    EXPECT_EQ(SARNA_OpenService(("unix:" + socket_).c_str(), nullptr, 0, &rack, error.data(),
                                error.size()),
              SARNA_OK)
        << error.data();
    return rack;
  }
  static std::string LastError(SarnaRack* rack) {
    std::array<char, 1024> text{};
    SARNA_LastError(rack, text.data(), text.size());
    return text.data();
  }

  MemoryRack rack_{kMemoryRackFile};
  std::string folder_, socket_;
  std::unique_ptr<Service> service_;
};

TEST_F(RackClient, TwoRacksOfOneProcessAreTwoHolders) {
  SarnaRack* a = Open();
  SarnaRack* b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint32_t count = 0;
  ASSERT_EQ(SARNA_ChannelCount(a, &count), SARNA_OK);
  EXPECT_EQ(count, 13U);
  SarnaChannel channel{};
  ASSERT_EQ(SARNA_Channel(a, 0, &channel), SARNA_OK);
  EXPECT_STREQ(channel.Name, "BUS_A");
  EXPECT_STREQ(channel.Terminal, "column 8");

  uint32_t status = 99;
  ASSERT_EQ(SARNA_Connect(a, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(a);
  std::array<char, 256> path{};
  std::array<char, 256> relays{};
  ASSERT_EQ(SARNA_LastPath(a, path.data(), path.size(), relays.data(), relays.size()), SARNA_OK);
  EXPECT_STREQ(path.data(), "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_STREQ(relays.data(), "mx/1 crosspoint 1,8\nmux/2 bit 1\n");

  EXPECT_EQ(SARNA_Connect(b, "GEN", "PROBE", &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_HELD_BY);
  const std::string error = LastError(b);
  EXPECT_EQ(error.rfind("GEN to PROBE: held-by ", 0), 0U) << error;
  EXPECT_NE(error.find(" pid " + std::to_string(getpid())), std::string::npos) << error;
  SarnaHolder holder{};
  ASSERT_EQ(SARNA_LastHolder(b, &holder, path.data(), path.size()), SARNA_OK);
  EXPECT_STREQ(path.data(), "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(holder.Pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(holder.State, SARNA_HOLDER_LIVE);
  EXPECT_EQ(holder.Own, 0);
  EXPECT_GT(holder.Since, 0);
  EXPECT_EQ(SARNA_LastPath(b, path.data(), path.size(), nullptr, 0), SARNA_NO_SUCH_ENTRY);
  EXPECT_EQ(SARNA_Disconnect(b, "DMM_HI", "SCOPE", &status), SARNA_REFUSED);
  EXPECT_EQ(SARNA_Break(b, "DMM_HI", "SCOPE", &status), SARNA_REFUSED);
  EXPECT_NE(LastError(b).find("does not allow a lease to be broken"), std::string::npos);

  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  ASSERT_EQ(count, 1U);
  ASSERT_EQ(SARNA_PathHolder(b, 0, &holder), SARNA_OK);
  EXPECT_EQ(holder.Own, 0);
  ASSERT_EQ(SARNA_PathCount(a, &count), SARNA_OK);
  ASSERT_EQ(SARNA_PathHolder(a, 0, &holder), SARNA_OK);
  EXPECT_EQ(holder.Own, 1);
  EXPECT_EQ(SARNA_PathHolder(a, 1, &holder), SARNA_NO_SUCH_ENTRY);

  // The clear of b leaves a's path; a's own clears the rack.
  ASSERT_EQ(SARNA_DisconnectAll(b), SARNA_OK);
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 1U);
  ASSERT_EQ(SARNA_DisconnectAll(a), SARNA_OK);
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);
  SARNA_Close(a);
  SARNA_Close(b);
}

TEST_F(RackClient, ChangesAreWaitedForBesideCalls) {
  SarnaRack* watcher = Open();
  SarnaRack* other = Open();
  ASSERT_NE(watcher, nullptr);
  ASSERT_NE(other, nullptr);
  SarnaChange change{};
  // The first wait asks for the changes.
  EXPECT_EQ(SARNA_NextChange(watcher, 50, &change), SARNA_NO_CHANGE);
  std::atomic<int> seen{0};
  std::thread waiting([&] {
    while (seen < 20) {
      SarnaChange c{};
      const uint32_t code = SARNA_NextChange(watcher, 2000, &c);
      if (code != SARNA_OK) break;
      ++seen;
    }
  });
  uint32_t status = 0;
  for (int i = 0; i < 10; ++i) {
    // The watcher's own calls go on meanwhile.
    uint32_t count = 0;
    EXPECT_EQ(SARNA_PathCount(watcher, &count), SARNA_OK);
    ASSERT_EQ(SARNA_Connect(other, "LOAD_A", "LOAD_B", &status), SARNA_OK) << LastError(other);
    ASSERT_EQ(SARNA_Disconnect(other, "LOAD_A", "LOAD_B", &status), SARNA_OK);
  }
  waiting.join();
  EXPECT_EQ(seen, 20);
  SARNA_Close(watcher);
  SARNA_Close(other);
}

TEST_F(RackClient, AServiceThatComesBackIsReachedAgain) {
  const std::string file = folder_ + "/rack.toml";
  std::ofstream(file) << kMemoryRackFile << "[station]\nservice = \"unix:" << socket_ << "\"\n";
  SarnaRack* rack = nullptr;
  std::array<char, 512> error{};
  ASSERT_EQ(SARNA_Open(file.c_str(), 0, &rack, error.data(), error.size()), SARNA_OK)
      << error.data();
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(rack, "GEN", "DUT1", &status), SARNA_OK);
  service_.reset();
  EXPECT_EQ(SARNA_Connect(rack, "GEN", "DUT2", &status), SARNA_SERVICE_FAILED);
  EXPECT_NE(LastError(rack).find("station service unix:" + socket_), std::string::npos)
      << LastError(rack);
  service_ = std::make_unique<Service>(rack_, socket_);
  // A service started again finds the path closed, no one's.
  uint32_t count = 0;
  ASSERT_EQ(SARNA_PathCount(rack, &count), SARNA_OK) << LastError(rack);
  ASSERT_EQ(count, 1U);
  SarnaHolder holder{};
  ASSERT_EQ(SARNA_PathHolder(rack, 0, &holder), SARNA_OK);
  EXPECT_EQ(holder.State, SARNA_HOLDER_UNKNOWN);
  EXPECT_STREQ(holder.User, "unknown");
  // Connected again, it is taken over.
  EXPECT_EQ(SARNA_Connect(rack, "DUT1", "GEN", &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_EXISTS);
  ASSERT_EQ(SARNA_PathCount(rack, &count), SARNA_OK);
  ASSERT_EQ(SARNA_PathHolder(rack, 0, &holder), SARNA_OK);
  EXPECT_EQ(holder.Own, 1);
  SARNA_Close(rack);
}

}  // namespace
}  // namespace orvalis::station
