// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack library's side of the station (sarna.h through a service):
// against the service's own server over a rack in memory, no unit. Two
// racks of one process are two clients; a change is waited for on a
// thread of its own while calls go on; a service that goes and comes back
// is reached again; over TCP, the service's certificate checked before the
// token goes, and a refusal that says what to do.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sarna.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/server.h"
#include "station/tests/memory_rack.h"
#include "station/tests/test_certificates.h"

namespace orvalis::station {
namespace {

constexpr const char* kToken = "rack-client-token-0123456789";

// A service of the test's own: a station over a rack in memory, served on
// a Unix socket by a thread; with a certificate, on TCP (127.0.0.1) too.
class Service {
 public:
  Service(MemoryRack& rack, const std::string& socket, const tls_test::CertificateFiles& tls = {}) {
    paths::StationSettings settings;
    settings.lease_ttl_ms = 500;
    station_ = std::make_unique<Station>(rack, settings, Now::Clock());
    ServerOptions options;
    options.socket_path = socket;
    options.facts = {.rack = "memory.toml", .version = "1.0.0"};
    options.tick = std::chrono::milliseconds(50);
    if (!tls.certificate.empty()) {
      options.listen = paths::ServiceAddress{
          .kind = paths::ServiceAddress::Kind::kTcp, .path = "", .host = "127.0.0.1", .port = 0};
      options.token = kToken;
      options.tls_certificate = tls.certificate;
      options.tls_key = tls.key;
    }
    server_ = std::make_unique<Server>(*station_, options, [this](const std::string& line) {
      const std::lock_guard hold(log_mutex_);
      log_ += line + "\n";
      logged_.notify_all();
    });
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~Service() {
    server_->Stop();
    thread_.join();
  }
  uint16_t port() const { return server_->tcp_port(); }
  std::string log() {
    const std::lock_guard hold(log_mutex_);
    return log_;
  }
  // The log once it holds `text`, or as it stands after a bound no machine
  // outruns: the service logs a refusal after the client has seen it.
  std::string LogOnceItSays(const std::string& text) {
    std::unique_lock hold(log_mutex_);
    logged_.wait_for(hold, std::chrono::seconds(30),
                     [&] { return log_.find(text) != std::string::npos; });
    return log_;
  }

 private:
  std::unique_ptr<Station> station_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::mutex log_mutex_;
  std::condition_variable logged_;
  std::string log_;
};

class RackClient : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/rack_client_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    socket_ = folder_ + "/bench.sock";
    rack_.warnings = {"mx: crosspoint 2,1 is past 80% of its rated life"};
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

// A scan's step, as SARNA_Scan hands it over: what the test saw then.
struct ScanSeen {
  SarnaRack* other = nullptr;
  std::vector<std::string> steps;
  std::vector<uint32_t> others_codes;
  std::string others_error;
  int stop_at = -1;
};

uint32_t OnStep(void* context, uint32_t step, const char* a, const char* b) {
  auto* seen = static_cast<ScanSeen*>(context);
  seen->steps.push_back(std::to_string(step) + " " + a + " " + b);
  uint32_t status = 0;
  seen->others_codes.push_back(SARNA_Connect(seen->other, "LOAD_A", "LOAD_B", &status));
  std::array<char, 512> text{};
  SARNA_LastError(seen->other, text.data(), text.size());
  seen->others_error = text.data();
  return static_cast<int>(step) == seen->stop_at ? 1U : 0U;
}

TEST_F(RackClient, StatesAreServedUnderTheLeases) {
  SarnaRack* a = Open();
  SarnaRack* b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint32_t count = 0;
  ASSERT_EQ(SARNA_StateCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 4U);
  std::array<char, 64> name{};
  std::array<char, 256> pairs{};
  ASSERT_EQ(SARNA_StateAt(b, 0, name.data(), name.size(), pairs.data(), pairs.size()), SARNA_OK);
  EXPECT_STREQ(name.data(), "gen_dut2");
  EXPECT_STREQ(pairs.data(), "GEN DUT2\nLOAD_A LOAD_B\n");
  EXPECT_EQ(SARNA_StateAt(b, 4, name.data(), name.size(), nullptr, 0), SARNA_NO_SUCH_ENTRY);

  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(a, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(a);
  EXPECT_EQ(SARNA_ApplyState(b, "meter_dut1", &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_HELD_BY);
  const std::string error = LastError(b);
  EXPECT_EQ(error.rfind("state meter_dut1: held-by ", 0), 0U) << error;
  EXPECT_NE(error.find("applying the state would open it"), std::string::npos) << error;
  SarnaHolder holder{};
  std::array<char, 256> held{};
  ASSERT_EQ(SARNA_LastHolder(b, &holder, held.data(), held.size()), SARNA_OK);
  EXPECT_STREQ(held.data(), "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(holder.Pid, static_cast<uint32_t>(getpid()));
  // The relays are the rack's: a's one path is a state of its own.
  ASSERT_EQ(SARNA_CurrentState(b, name.data(), name.size()), SARNA_OK);
  EXPECT_STREQ(name.data(), "meter_scope");

  ASSERT_EQ(SARNA_ApplyState(a, "meter_dut1", &status), SARNA_OK) << LastError(a);
  ASSERT_EQ(SARNA_CurrentState(b, name.data(), name.size()), SARNA_OK);
  EXPECT_STREQ(name.data(), "meter_dut1");
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  ASSERT_EQ(count, 1U);
  ASSERT_EQ(SARNA_PathHolder(b, 0, &holder), SARNA_OK);
  EXPECT_EQ(holder.Own, 0);
  // The rack's own words for a name it lacks, through the service too.
  EXPECT_EQ(SARNA_ApplyState(b, "nope", &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_UNKNOWN_STATE);
  SARNA_Close(a);
  SARNA_Close(b);
}

TEST_F(RackClient, ScansAreServedAndEndWithTheirClient) {
  SarnaRack* a = Open();
  SarnaRack* b = Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const char* channels[] = {"DMM_HI", "DUT1", "GEN", "DUT2"};
  ScanSeen seen{.other = b, .steps = {}, .others_codes = {}, .others_error = {}, .stop_at = -1};
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Scan(a, channels, 2, 0, OnStep, &seen, &status), SARNA_OK) << LastError(a);
  EXPECT_EQ(seen.steps, (std::vector<std::string>{"0 DMM_HI DUT1", "1 GEN DUT2"}));
  // The other client is refused while the scan is under way, its holder
  // named.
  EXPECT_EQ(seen.others_codes, (std::vector<uint32_t>{SARNA_SCAN_UNDER_WAY, SARNA_SCAN_UNDER_WAY}));
  EXPECT_NE(seen.others_error.find("(the scan of "), std::string::npos) << seen.others_error;
  uint32_t count = 9;
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);

  // Stopped by its step: its relays opened.
  ScanSeen stopped{.other = b, .steps = {}, .others_codes = {}, .others_error = {}, .stop_at = 0};
  EXPECT_EQ(SARNA_Scan(a, channels, 2, 0, OnStep, &stopped, &status), SARNA_STOPPED);
  EXPECT_EQ(stopped.steps.size(), 1U);
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);

  // A step that needs another's path refuses the scan, naming it.
  ASSERT_EQ(SARNA_Connect(b, "DMM_HI", "SCOPE", &status), SARNA_OK) << LastError(b);
  const char* through[] = {"GEN", "DUT1", "GEN", "PROBE"};
  EXPECT_EQ(SARNA_ScanBegin(a, through, 2, 0, &status), SARNA_REFUSED);
  EXPECT_EQ(status, SARNA_STATUS_HELD_BY);
  EXPECT_EQ(LastError(a).rfind("step 2, GEN to PROBE: held-by ", 0), 0U) << LastError(a);
  ASSERT_EQ(SARNA_DisconnectAll(b), SARNA_OK);

  // The dwell is the client's: waited after the step's answer.
  ASSERT_EQ(SARNA_ScanBegin(a, channels, 2, 30000, &status), SARNA_OK) << LastError(a);
  uint32_t step = 9;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(SARNA_ScanNext(a, &step), SARNA_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
  EXPECT_EQ(step, 0U);
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 1U);
  // A rack closed mid-scan stops it, as a rack opened directly does.
  SARNA_Close(a);
  ASSERT_EQ(SARNA_PathCount(b, &count), SARNA_OK);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(SARNA_Connect(b, "LOAD_A", "LOAD_B", &status), SARNA_OK) << LastError(b);
  SARNA_Close(b);
}

TEST_F(RackClient, AScanTheServiceStoppedIsNoScanDone) {
  SarnaRack* a = Open();
  ASSERT_NE(a, nullptr);
  const char* channels[] = {"DMM_HI", "DUT1", "GEN", "DUT2"};
  uint32_t status = 0;
  ASSERT_EQ(SARNA_ScanBegin(a, channels, 2, 0, &status), SARNA_OK) << LastError(a);
  uint32_t step = 9;
  ASSERT_EQ(SARNA_ScanNext(a, &step), SARNA_OK);
  // The service starts again (its rack anew: no scan under way) while the
  // client waits at its first step.
  service_.reset();
  ASSERT_EQ(rack_.ScanEnd(), SARNA_OK);
  service_ = std::make_unique<Service>(rack_, socket_);
  // The client finds the new service on its next call: a call sent before
  // it has seen the old connection end fails as lost (done whole or not at
  // all), and the one after it connects again. Neither is a scan call, so
  // the scan stays this client's as far as it knows.
  uint32_t count = 0;
  if (SARNA_PathCount(a, &count) != SARNA_OK) {
    EXPECT_NE(LastError(a).find("the connection was lost"), std::string::npos) << LastError(a);
    ASSERT_EQ(SARNA_PathCount(a, &count), SARNA_OK) << LastError(a);
  }
  EXPECT_EQ(SARNA_ScanNext(a, &step), SARNA_SERVICE_FAILED);
  EXPECT_NE(LastError(a).find("the scan was stopped at step 1 of 2"), std::string::npos)
      << LastError(a);
  // Over: asked again, there is no scan, as on a rack opened directly.
  EXPECT_EQ(SARNA_ScanNext(a, &step), SARNA_NO_SUCH_ENTRY);
  SARNA_Close(a);
}

TEST_F(RackClient, WearAndWarningsAreTheServicesRacks) {
  SarnaRack* a = Open();
  ASSERT_NE(a, nullptr);
  uint32_t status = 0;
  ASSERT_EQ(SARNA_Connect(a, "GEN", "DUT1", &status), SARNA_OK);
  std::array<SarnaCardWear, 4> cards{};
  std::array<SarnaRelayWear, 8> relays{};
  uint32_t card_count = 0;
  uint32_t relay_count = 0;
  ASSERT_EQ(SARNA_Wear(a, cards.data(), cards.size(), &card_count, relays.data(), relays.size(),
                       &relay_count),
            SARNA_OK)
      << LastError(a);
  ASSERT_EQ(card_count, 1U);
  EXPECT_STREQ(cards[0].Card, "mx");
  EXPECT_EQ(cards[0].CardOpsKnown, 1);
  EXPECT_EQ(cards[0].CardOps, 7U);
  ASSERT_EQ(relay_count, 1U);
  EXPECT_STREQ(relays[0].Relay, "mx/1 crosspoint 2,1");
  EXPECT_EQ(relays[0].Count, 1U);
  std::array<char, 256> warnings{};
  ASSERT_EQ(SARNA_Warnings(a, warnings.data(), warnings.size()), SARNA_OK);
  EXPECT_STREQ(warnings.data(), "mx: crosspoint 2,1 is past 80% of its rated life\n");
  SARNA_Close(a);
}

// Over TCP: the service's certificate (for localhost and 127.0.0.1) from a
// CA of the test's own, the token in a file.
class TlsRackClient : public RackClient {
 protected:
  void SetUp() override {
    RackClient::SetUp();
    unsetenv("SARNA_TLS_CA");  // NOLINT(concurrency-mt-unsafe): before any thread of the test
    ca_file_ = ca_.WriteCertificate(folder_ + "/ca.crt");
    token_file_ = folder_ + "/bench.token";
    std::ofstream(token_file_) << kToken << "\n";
    served_ = ca_.Issue(folder_, "bench", "DNS:localhost,IP:127.0.0.1");
    tls_service_ = std::make_unique<Service>(rack_, folder_ + "/tls.sock", served_);
  }
  void TearDown() override {
    tls_service_.reset();
    RackClient::TearDown();
  }
  // The rack at address, or nullptr with the reason in *why.
  SarnaRack* OpenTcp(const std::string& address, const std::string& ca, std::string* why,
                     uint32_t* code = nullptr) {
    SarnaRack* rack = nullptr;
    std::array<char, 1024> error{};
    const uint32_t opened =
        SARNA_OpenServiceEx(address.c_str(), token_file_.c_str(), ca.empty() ? nullptr : ca.c_str(),
                            0, &rack, error.data(), error.size());
    if (code != nullptr) *code = opened;
    *why = error.data();
    return opened == SARNA_OK ? rack : nullptr;
  }
  std::string At(const std::string& host, uint16_t port) const {
    return "tcp:" + host + ":" + std::to_string(port);
  }

  tls_test::TestCa ca_{"rack client test CA"};
  std::string ca_file_, token_file_;
  tls_test::CertificateFiles served_;
  std::unique_ptr<Service> tls_service_;
};

TEST_F(TlsRackClient, AServiceWhoseCertificateHoldsServesTheRack) {
  const uint16_t port = tls_service_->port();
  std::string why;
  // By address and by name; the CA named, or the service's own certificate.
  for (const auto& [address, ca] :
       {std::pair{At("127.0.0.1", port), ca_file_}, std::pair{At("localhost", port), ca_file_},
        std::pair{At("127.0.0.1", port), served_.certificate}}) {
    SarnaRack* rack = OpenTcp(address, ca, &why);
    ASSERT_NE(rack, nullptr) << address << " " << ca << ": " << why;
    uint32_t status = 0;
    ASSERT_EQ(SARNA_Connect(rack, "GEN", "DUT1", &status), SARNA_OK) << LastError(rack);
    ASSERT_EQ(SARNA_Disconnect(rack, "GEN", "DUT1", &status), SARNA_OK) << LastError(rack);
    SARNA_Close(rack);
  }
  // A rack file names the CA from its own folder.
  const std::string file = folder_ + "/rack.toml";
  std::ofstream(file) << kMemoryRackFile << "[station]\nservice = \"" << At("127.0.0.1", port)
                      << "\"\ntoken-file = \"bench.token\"\ntls-ca = \"ca.crt\"\n";
  SarnaRack* rack = nullptr;
  std::array<char, 1024> error{};
  ASSERT_EQ(SARNA_Open(file.c_str(), 0, &rack, error.data(), error.size()), SARNA_OK)
      << error.data();
  SARNA_Close(rack);
  // And so does the environment, for an address alone.
  setenv("SARNA_TLS_CA", ca_file_.c_str(),
         1);  // NOLINT(concurrency-mt-unsafe): no other thread reads it
  ASSERT_EQ(SARNA_OpenService(At("127.0.0.1", port).c_str(), token_file_.c_str(), 0, &rack,
                              error.data(), error.size()),
            SARNA_OK)
      << error.data();
  unsetenv("SARNA_TLS_CA");  // NOLINT(concurrency-mt-unsafe): as above
  SARNA_Close(rack);
  EXPECT_EQ(tls_service_->log().find("refused"), std::string::npos) << tls_service_->log();
}

TEST_F(TlsRackClient, ACertificateThatDoesNotHoldIsRefusedBeforeTheToken) {
  const uint16_t port = tls_service_->port();
  tls_test::TestCa stranger("another CA");
  const std::string stranger_ca = stranger.WriteCertificate(folder_ + "/stranger.crt");
  const auto elsewhere = ca_.Issue(folder_, "elsewhere", "DNS:bench-host,IP:127.0.0.2");
  const auto old = ca_.Issue(folder_, "old", "DNS:localhost,IP:127.0.0.1", -30, -1);
  Service other_names(rack_, folder_ + "/elsewhere.sock", elsewhere);
  Service out_of_date(rack_, folder_ + "/old.sock", old);
  const struct {
    std::string address, ca, says;
  } cases[] = {
      {At("127.0.0.1", port), "",
       "its certificate is not trusted (unable to get local issuer certificate): name the "
       "service's certificate, or the CA that signed it, in the rack's [station] table (tls-ca = "
       "\"FILE\") or in SARNA_TLS_CA"},
      {At("127.0.0.1", port), stranger_ca,
       "its certificate is not trusted by " + stranger_ca +
           " (unable to get local issuer certificate): tls-ca must name the service's own "
           "certificate or the CA that signed it"},
      {At("127.0.0.1", other_names.port()), ca_file_,
       "its certificate is not made out to 127.0.0.1: reach it by a name or address its "
       "certificate holds"},
      {At("localhost", other_names.port()), ca_file_,
       "its certificate is not made out to localhost: "},
      {At("127.0.0.1", out_of_date.port()), ca_file_,
       "its certificate is out of date (certificate has expired): give the service a new one"},
      {At("127.0.0.1", port), folder_ + "/none.crt",
       "tls-ca " + folder_ + "/none.crt: No such file or directory"},
      {At("127.0.0.1", port), token_file_,
       "tls-ca " + token_file_ + ": cannot be read as PEM certificates"},
  };
  for (const auto& c : cases) {
    std::string why;
    uint32_t code = 0;
    EXPECT_EQ(OpenTcp(c.address, c.ca, &why, &code), nullptr) << c.says;
    EXPECT_EQ(code, SARNA_SERVICE_FAILED) << why;
    EXPECT_EQ(why.rfind("station service " + c.address + ": ", 0), 0U) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  // The services saw handshakes fail, never a token.
  for (Service* service : {tls_service_.get(), &other_names, &out_of_date}) {
    const std::string log = service->LogOnceItSays("its TLS handshake failed");
    EXPECT_NE(log.find("its TLS handshake failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("not authorized"), std::string::npos) << log;
  }
}

// A listener of the test's own on 127.0.0.1: it answers the first bytes
// with a line, as a service of plain text would, and keeps all it reads.
class PlainListener {
 public:
  PlainListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      bool answered = false;
      while (true) {
        pollfd ready{.fd = peer, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, 3000) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received_.append(buffer, static_cast<size_t>(n));
        if (!answered) {
          const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{}}\n";
          (void)send(peer, line.data(), line.size(), MSG_NOSIGNAL);
          answered = true;
        }
      }
      close(peer);
    });
  }
  ~PlainListener() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // What it read, once its client has gone.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

TEST_F(TlsRackClient, NoTokenGoesToAServiceOfPlainText) {
  PlainListener plain;
  std::string why;
  EXPECT_EQ(OpenTcp(At("127.0.0.1", plain.port()), ca_file_, &why), nullptr);
  EXPECT_NE(why.find("the TLS handshake failed ("), std::string::npos) << why;
  EXPECT_NE(why.find("is it a station service with a certificate (sarnad --tls-cert)?"),
            std::string::npos)
      << why;
  const std::string received = plain.received();
  // A ClientHello came (a TLS handshake record), and nothing of the token.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], '\x16');
  EXPECT_EQ(received.find("rack-client-token"), std::string::npos);
}

}  // namespace
}  // namespace orvalis::station
