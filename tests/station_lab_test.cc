// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The station service (sarnad) against two simulated units in a private
// network the test makes for itself, with programs of its own as clients
// (station_client, orvalis-cli): two and eight processes sharing one rack,
// a second process over a held path refused with the holder named, a
// killed holder's paths freed within the lease time and a second, garbage,
// a huge message, a tokenless TCP client, plain text on the TLS port, a
// handshake never finished, a client that does not trust the service's
// certificate or reached it by another name, refused while the others go
// on, the watch seeing another client's change, a restart of the service
// finding the paths again, and the units' device locks. What the relays
// are is read back through the card library, in a session of the test's
// own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <korva.h>
#include <netinet/in.h>
#include <poll.h>
#include <sarna.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <tavren.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lab/private_net.h"
#include "sim/unit/unit_server.h"
#include "tests/child_process.h"

namespace {

using Json = nlohmann::json;
using lab_test::Child;
using lab_test::RunProgram;
using std::chrono::milliseconds;

std::string lab_error;
std::string state_home;  // XDG_STATE_HOME, set by main: the service's wear ledgers
constexpr uint32_t kUnits = 2;
constexpr int kClients = 8;

// Unit a (10.77.1.1): the 4 x 8 matrix (bus 1, slot 6) and the switch
// card (bus 1, slot 5, sub-unit 1: 16 switches); unit b (10.77.1.2): the
// multiplexer (bus 1, slot 5, sub-unit 2). Switches 1 to 8 give each of
// eight clients a path of its own (S1A to S1B, ...).
std::string RackText(const std::string& socket, const std::string& extra) {
  std::string text = R"(wires = [["BUS_A", "MUX_COM"]]
[units]
a = { address = "10.77.1.1:9900" }
b = { address = "10.77.1.2:9900" }
[cards]
mx = { unit = "a", bus = 1, slot = 6, id = "40-520" }
sw = { unit = "a", bus = 1, slot = 5 }
mux = { unit = "b", bus = 1, slot = 5 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 1, source = true }
GEN = { card = "mx", sub = 1, row = 2, source = true }
DUT1 = { card = "mx", sub = 1, column = 1 }
BUS_A = { card = "mx", sub = 1, column = 8, configuration = true }
MUX_COM = { card = "mux", sub = 2, common = true, configuration = true }
SCOPE = { card = "mux", sub = 2, channel = 1 }
PROBE = { card = "mux", sub = 2, channel = 2 }
)";
  for (int i = 1; i <= kClients; ++i) {
    const std::string n = std::to_string(i);
    text += "S" + n + "A = { card = \"sw\", sub = 1, switch = " + n + ", pole = \"a\" }\n";
    text += "S" + n + "B = { card = \"sw\", sub = 1, switch = " + n + ", pole = \"b\" }\n";
  }
  text += R"([states]
meter_dut1 = [["DMM_HI", "DUT1"]]
meter_scope = [["DMM_HI", "SCOPE"]]
)";
  return text + "[station]\nservice = \"unix:" + socket + "\"\nlease-ttl = 1\n" + extra;
}

// A card of a unit opened for reading in a session of the test's own.
class CardView {
 public:
  CardView(const char* address, uint32_t bus, uint32_t slot) {
    if (TAVREN_Connect(0, address, 9900, 2000, &sid_) != 0) return;
    open_code_ = KORVA_OpenSpecifiedCardForRead(sid_, bus, slot, &card_);
  }
  ~CardView() {
    if (open_code_ == 0) KORVA_CloseSpecifiedCard(sid_, card_);
    if (sid_ != 0) TAVREN_Disconnect(sid_);
  }
  CardView(const CardView&) = delete;
  CardView& operator=(const CardView&) = delete;
  uint32_t open_code() const { return open_code_; }
  bool Bit(uint32_t sub, uint32_t bit) {
    uint32_t state = 0;
    EXPECT_EQ(KORVA_ViewBit(sid_, card_, sub, bit, &state), 0U);
    return state != 0;
  }
  bool Crosspoint(uint32_t sub, uint32_t row, uint32_t column) {
    uint32_t state = 0;
    EXPECT_EQ(KORVA_ViewCrosspoint(sid_, card_, sub, row, column, &state), 0U);
    return state != 0;
  }

 private:
  uint32_t sid_ = 0;
  uint32_t card_ = 0;
  uint32_t open_code_ = 1;
};

// A sarnad of the test's own, serving the rack file until it goes.
class Service {
 public:
  Service(const std::string& rack, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {SARNAD, rack};
    args.insert(args.end(), more.begin(), more.end());
    child_ = std::make_unique<Child>(args, true);
    // Its first line says where it serves, once it does.
    const auto line = child_->Line(milliseconds(15000));
    first_line_ = line.value_or("");
  }
  ~Service() { Stop(); }
  bool serving() const { return first_line_.find("serving") != std::string::npos; }
  const std::string& first_line() const { return first_line_; }
  // Stops it (SIGTERM) and gives its log.
  std::string Stop() {
    if (!child_) return log_;
    child_->Kill(SIGTERM);
    log_ = first_line_ + "\n" + child_->Wait().out;
    child_.reset();
    return log_;
  }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::unique_ptr<Child> child_;
  std::string first_line_;
  std::string log_;
};

class StationLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lab_error.empty()) return;
    sim::HostConfig config;
    for (uint32_t i = 0; i < kUnits; ++i) {
      sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress("10.77.1.1", i));
      unit.session_port = 9900;
      unit.echo_port = 9901;
      config.units.push_back(unit);
    }
    config.udp_port = 9999;
    host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    host_->Start();
    char dir[] = "/tmp/station_lab_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    socket_ = folder_ + "/bench.sock";
    rack_ = folder_ + "/bench.toml";
    std::ofstream(rack_) << RackText(socket_, "");
  }
  static void TearDownTestSuite() {
    host_.reset();
    std::filesystem::remove_all(folder_);
  }

  void SetUp() override {
    if (!lab_error.empty()) GTEST_SKIP() << "no private network: " << lab_error;
    // Every test begins with every relay open, cleared by the units
    // directly (no service runs between tests).
    const std::string direct = folder_ + "/direct.toml";
    std::string text = RackText(socket_, "");
    text.erase(text.find("[station]"));
    std::ofstream(direct) << text;
    SarnaRack* rack = nullptr;
    std::array<char, 512> error{};
    ASSERT_EQ(SARNA_Open(direct.c_str(), 0, &rack, error.data(), error.size()), SARNA_OK)
        << error.data();
    ASSERT_EQ(SARNA_DisconnectAll(rack), SARNA_OK);
    SARNA_Close(rack);
  }

  static std::vector<std::string> Client(const std::vector<std::string>& args) {
    std::vector<std::string> all = {STATION_CLIENT, rack_};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  static lab_test::Run Cli(const std::vector<std::string>& args, const std::string& lease) {
    std::vector<std::string> all = {ORVALIS_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, {"SARNA_LEASE=" + lease});
  }

  static std::unique_ptr<sim::UnitHost> host_;
  static std::string folder_, socket_, rack_;
};
std::unique_ptr<sim::UnitHost> StationLab::host_;
std::string StationLab::folder_, StationLab::socket_, StationLab::rack_;

TEST_F(StationLab, ASecondProcessOverAHeldPathIsRefusedWithTheHolderNamed) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  Child holder(Client({"hold", "DMM_HI", "SCOPE"}));
  ASSERT_EQ(holder.Line(milliseconds(10000)), "held");
  {
    CardView matrix("10.77.1.1", 1, 6);
    CardView mux("10.77.1.2", 1, 5);
    EXPECT_TRUE(matrix.Crosspoint(1, 1, 8));
    EXPECT_TRUE(mux.Bit(2, 1));
  }
  // 100 conflicting connects by another process: every one refused, the
  // holder named.
  const auto refused = RunProgram(Client({"refuse", "100", "GEN", "PROBE"}));
  ASSERT_EQ(refused.status, 0) << refused.out << refused.err;
  const Json report = Json::parse(refused.out);
  EXPECT_EQ(report["refused"], 100);
  EXPECT_EQ(report["held_by"], 100);
  const std::string holder_text = "station_client pid " + std::to_string(holder.pid());
  EXPECT_NE(report["first_error"].get<std::string>().find("GEN to PROBE: held-by "),
            std::string::npos)
      << report.dump();
  EXPECT_NE(report["first_error"].get<std::string>().find(holder_text), std::string::npos)
      << report.dump();
  EXPECT_NE(report["first_error"].get<std::string>().find("(DMM_HI->BUS_A->MUX_COM->SCOPE, since"),
            std::string::npos)
      << report.dump();
  // The command line's disconnect of another's path: refused too.
  const auto cli = Cli({"path", "disconnect", rack_, "DMM_HI", "SCOPE"}, "bob");
  EXPECT_EQ(cli.status, 1);
  EXPECT_NE(cli.err.find("disconnect DMM_HI SCOPE: held-by "), std::string::npos) << cli.err;
  EXPECT_NE(cli.err.find(holder_text), std::string::npos) << cli.err;
  const auto show = Cli({"--json", "path", "show", rack_}, "bob");
  ASSERT_EQ(show.status, 0) << show.err;
  const Json shown = Json::parse(show.out);
  ASSERT_EQ(shown["paths"].size(), 1U) << show.out;
  EXPECT_EQ(shown["paths"][0]["holder"]["program"], "station_client");
  EXPECT_EQ(shown["paths"][0]["holder"]["pid"], holder.pid());
  EXPECT_EQ(shown["paths"][0]["holder"]["own"], false);
  CardView matrix("10.77.1.1", 1, 6);
  EXPECT_TRUE(matrix.Crosspoint(1, 1, 8));
  EXPECT_FALSE(matrix.Crosspoint(1, 2, 8));
}

// Waits until read() gives `want`, at most `wait`; how long it took, or
// nothing when it never did.
template <typename Read>
std::optional<milliseconds> Until(Read read, bool want, milliseconds wait) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < wait) {
    if (read() == want) {
      return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return std::nullopt;
}

TEST_F(StationLab, AStateOverAnotherClientsPathIsRefusedWithTheHolderNamed) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  // Alice's path, kept for her session after the command.
  ASSERT_EQ(Cli({"path", "connect", rack_, "DMM_HI", "SCOPE"}, "alice").status, 0);
  const auto refused = Cli({"path", "state", rack_, "meter_dut1"}, "bob");
  EXPECT_EQ(refused.status, 1);
  for (const std::string& part :
       {std::string("state meter_dut1: held-by "), std::string(" orvalis-cli pid "),
        std::string("(DMM_HI->BUS_A->MUX_COM->SCOPE, since "),
        std::string("): applying the state would open it")}) {
    EXPECT_NE(refused.err.find(part), std::string::npos) << part << "\n" << refused.err;
  }
  const auto json = Cli({"--json", "path", "state", rack_, "meter_dut1"}, "bob");
  EXPECT_EQ(json.status, 1);
  const Json refusal = Json::parse(json.out);
  EXPECT_EQ(refusal["status"], "held-by");
  EXPECT_EQ(refusal["held"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(refusal["holder"]["program"], "orvalis-cli");
  EXPECT_EQ(refusal["holder"]["own"], false);
  // Nothing moved.
  CardView matrix("10.77.1.1", 1, 6);
  CardView mux("10.77.1.2", 1, 5);
  EXPECT_TRUE(matrix.Crosspoint(1, 1, 8));
  EXPECT_TRUE(mux.Bit(2, 1));
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 1));
  // The relays are the rack's: alice's path is a state, and hers.
  const auto states = Cli({"--json", "path", "states", rack_}, "bob");
  ASSERT_EQ(states.status, 0) << states.err;
  EXPECT_EQ(Json::parse(states.out)["current"], "meter_scope") << states.out;

  // Alice's state from hers: her path opened, the state's closed, hers;
  // a watcher sees each.
  Child watch({ORVALIS_CLI, "path", "watch", rack_, "--count", "3"}, true);
  const auto watching = watch.Line(milliseconds(10000));
  ASSERT_TRUE(watching && watching->find("watching") == 0) << watching.value_or("(nothing)");
  const auto applied = Cli({"path", "state", rack_, "meter_dut1"}, "alice");
  ASSERT_EQ(applied.status, 0) << applied.err;
  for (const char* change : {" disconnected DMM_HI->BUS_A->MUX_COM->SCOPE  ",
                             " connected DMM_HI->DUT1  ", " state meter_dut1  "}) {
    const auto line = watch.Line(milliseconds(5000));
    ASSERT_TRUE(line) << change;
    EXPECT_NE(line->find(change), std::string::npos) << *line;
    EXPECT_NE(line->find("orvalis-cli pid"), std::string::npos) << *line;
  }
  EXPECT_EQ(watch.Wait().status, 0);
  EXPECT_EQ(applied.out, "state meter_dut1: 1 path(s) closed\n  DMM_HI->DUT1\n");
  EXPECT_TRUE(matrix.Crosspoint(1, 1, 1));
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 8));
  EXPECT_FALSE(mux.Bit(2, 1));
  const auto other = Cli({"path", "state", rack_, "meter_scope"}, "bob");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("state meter_scope: held-by "), std::string::npos) << other.err;
  EXPECT_NE(other.err.find("(DMM_HI->DUT1, since "), std::string::npos) << other.err;
  EXPECT_TRUE(matrix.Crosspoint(1, 1, 1));
  const auto show = Cli({"--json", "path", "show", rack_}, "bob");
  ASSERT_EQ(show.status, 0) << show.err;
  const Json shown = Json::parse(show.out);
  ASSERT_EQ(shown["paths"].size(), 1U) << show.out;
  EXPECT_EQ(shown["paths"][0]["holder"]["program"], "orvalis-cli");
  EXPECT_EQ(shown["paths"][0]["holder"]["own"], false);
  // Bob's clear leaves it; alice's opens it.
  ASSERT_EQ(Cli({"path", "clear", rack_}, "bob").status, 0);
  EXPECT_TRUE(matrix.Crosspoint(1, 1, 1));
  ASSERT_EQ(Cli({"path", "clear", rack_}, "alice").status, 0);
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 1));
}

TEST_F(StationLab, AScanHoldsItsStepsAndEndsWithItsClient) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  // Frank's path, kept for his session after the command.
  ASSERT_EQ(Cli({"path", "connect", rack_, "S1A", "S1B"}, "frank").status, 0);
  CardView matrix("10.77.1.1", 1, 6);
  CardView mux("10.77.1.2", 1, 5);
  CardView switches("10.77.1.1", 1, 5);

  const auto scanned = Cli({"path", "scan", rack_, "DMM_HI:DUT1", "DMM_HI:SCOPE"}, "bob");
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_EQ(scanned.out,
            "1 DMM_HI DUT1\n2 DMM_HI SCOPE\nscanned 2 step(s); the scan's relays are open again\n");
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 1));
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 8));
  EXPECT_FALSE(mux.Bit(2, 1));
  EXPECT_TRUE(switches.Bit(1, 1));  // the other client's path stays

  // A step that needs the other's path: refused before anything moves.
  const auto refused = Cli({"path", "scan", rack_, "DMM_HI:DUT1", "S1B:S1A"}, "bob");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("scan: step 2, S1B to S1A: held-by "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(" orvalis-cli pid "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("(S1A->S1B, since "), std::string::npos) << refused.err;
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 1));

  // A scan whose client is killed mid-step: the others are refused while
  // it stands, naming it, and its relays open within the lease time and a
  // second.
  Child scan(
      {ORVALIS_CLI, "path", "scan", rack_, "DMM_HI:DUT1", "DMM_HI:SCOPE", "--dwell", "60000"},
      false, {"SARNA_LEASE=dave"});
  ASSERT_EQ(scan.Line(milliseconds(10000)), "1 DMM_HI DUT1");
  EXPECT_TRUE(matrix.Crosspoint(1, 1, 1));
  const auto blocked = Cli({"path", "connect", rack_, "GEN", "PROBE"}, "carol");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("a scan is under way on this rack"), std::string::npos) << blocked.err;
  EXPECT_NE(blocked.err.find("(the scan of "), std::string::npos) << blocked.err;
  EXPECT_NE(blocked.err.find("orvalis-cli pid " + std::to_string(scan.pid()) + ", at step 1 of 2)"),
            std::string::npos)
      << blocked.err;
  scan.Kill(SIGKILL);
  const auto freed = Until([&] { return matrix.Crosspoint(1, 1, 1); }, false, milliseconds(5000));
  ASSERT_TRUE(freed);
  EXPECT_LE(*freed, milliseconds(2000));
  EXPECT_TRUE(switches.Bit(1, 1));
  EXPECT_EQ(Cli({"path", "connect", rack_, "GEN", "PROBE"}, "carol").status, 0);
  EXPECT_EQ(Cli({"path", "clear", rack_}, "carol").status, 0);
  EXPECT_EQ(Cli({"path", "clear", rack_}, "frank").status, 0);
  EXPECT_FALSE(switches.Bit(1, 1));
  const std::string log = service.Stop();
  EXPECT_NE(log.find("ran out with its lease: stopped, its relays opened"), std::string::npos)
      << log;
}

TEST_F(StationLab, TheWearIsTheServicesLedgers) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  ASSERT_EQ(Cli({"path", "connect", rack_, "GEN", "DUT1"}, "erin").status, 0);
  ASSERT_EQ(Cli({"path", "clear", rack_}, "erin").status, 0);
  const auto wear = Cli({"--json", "path", "wear", rack_}, "erin");
  ASSERT_EQ(wear.status, 0) << wear.err;
  const Json counted = Json::parse(wear.out);
  ASSERT_EQ(counted["cards"].size(), 3U) << wear.out;
  bool seen = false;
  for (const Json& relay : counted["relays"]) {
    if (relay["relay"] == "mx/1 crosspoint 2,1") {
      seen = true;
      EXPECT_GE(relay["count"].get<int>(), 2) << wear.out;  // closed and opened
    }
  }
  EXPECT_TRUE(seen) << wear.out;
  // The ledgers are the service's: under its state folder.
  EXPECT_TRUE(std::filesystem::exists(state_home + "/orvalis/wear")) << state_home;
}

TEST_F(StationLab, EightProcessesShareOneRack) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  std::vector<std::unique_ptr<Child>> clients;
  for (int i = 1; i <= kClients; ++i) {
    const std::string n = std::to_string(i);
    clients.push_back(
        std::make_unique<Child>(Client({"cycle", "25", "S" + n + "A", "S" + n + "B"})));
  }
  for (auto& client : clients) {
    const auto run = client->Wait();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const Json report = Json::parse(run.out);
    EXPECT_EQ(report["done"], 25) << run.out;
    EXPECT_EQ(report["failed"], 0) << run.out;
  }
  CardView switches("10.77.1.1", 1, 5);
  for (uint32_t bit = 1; bit <= kClients; ++bit) EXPECT_FALSE(switches.Bit(1, bit)) << bit;
}

TEST_F(StationLab, AKilledHoldersPathsAreFreedWithinTheLeaseTimeAndASecond) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  Child holder(Client({"hold", "S3A", "S3B"}));
  ASSERT_EQ(holder.Line(milliseconds(10000)), "held");
  CardView switches("10.77.1.1", 1, 5);
  ASSERT_TRUE(switches.Bit(1, 3));
  const auto killed = std::chrono::steady_clock::now();
  holder.Kill(SIGKILL);
  bool open = false;
  while (std::chrono::steady_clock::now() - killed < milliseconds(5000)) {
    if (!switches.Bit(1, 3)) {
      open = true;
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  const auto freed = std::chrono::steady_clock::now() - killed;
  ASSERT_TRUE(open);
  // The lease time of this rack is 1 s.
  EXPECT_LE(freed, milliseconds(2000));
  const std::string log = service.Stop();
  EXPECT_NE(log.find("ran out: opened"), std::string::npos) << log;
}

// A TCP connection to 127.0.0.1:port of no library, or -1.
int ConnectTcp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer closed fd within the wait (all it sent read and dropped).
bool ClosedWithin(int fd, milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, 50) > 0) {
      char buffer[4096];
      if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }
  return false;
}

// A self-signed certificate for a bench, made as docs/station.md makes it
// (openssl req); false when openssl failed.
bool MakeCertificate(const std::string& folder, const std::string& name, const std::string& names) {
  const auto made = RunProgram(
      {OPENSSL_PROGRAM, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-nodes", "-days", "825", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + names,
       "-keyout", folder + "/" + name + ".key", "-out", folder + "/" + name + ".crt"});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  if (made.status != 0) return false;
  std::filesystem::permissions(
      folder + "/" + name + ".key",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return made.status == 0;
}

// Sends a message to the service's socket as a program of no library.
bool SendRaw(const std::string& socket_path, const std::string& bytes, bool wait_close) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 1 << 20), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (wait_close) {
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  close(fd);
  return sent == bytes.size();
}

TEST_F(StationLab, FaultyClientsAreRefusedWhileTheOthersGoOn) {
  const std::string token_file = folder_ + "/bench.token";
  std::ofstream(token_file) << "lab-token-0123456789abcdef\n";
  std::filesystem::permissions(
      token_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(MakeCertificate(folder_, "bench", "IP:127.0.0.1"));
  ASSERT_TRUE(MakeCertificate(folder_, "stranger", "IP:127.0.0.1"));
  Service service(rack_, {"--listen", "127.0.0.1:7400", "--token-file", token_file, "--tls-cert",
                          folder_ + "/bench.crt", "--tls-key", folder_ + "/bench.key"});
  ASSERT_TRUE(service.serving()) << service.first_line();
  EXPECT_NE(service.first_line().find("and tcp:127.0.0.1:7400 (TLS)"), std::string::npos);
  // A client that never begins its handshake, kept while the others go on.
  const int stalled = ConnectTcp(7400);
  ASSERT_GE(stalled, 0);
  Child cycler(Client({"cycle", "150", "S1A", "S1B", "S2A", "S2B"}));
  EXPECT_TRUE(SendRaw(socket_, "garbage\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\n", false));
  EXPECT_TRUE(
      SendRaw(socket_, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"connect\",\"params\":", false));
  // 100 MB without a line's end: the service stops reading at its bound.
  EXPECT_FALSE(SendRaw(socket_, std::string(size_t{100} << 20, '{'), true));
  // Plain text on the TLS port: the token as a client of no TLS sends it.
  const int plain = ConnectTcp(7400);
  ASSERT_GE(plain, 0);
  const std::string clear = "lab-token-0123456789abcdef\n";
  EXPECT_EQ(send(plain, clear.data(), clear.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(clear.size()));
  EXPECT_TRUE(ClosedWithin(plain, milliseconds(5000)));
  close(plain);
  // TLS clients: a wrong token, the token, a certificate not trusted, a
  // name the certificate does not hold.
  const auto tcp = [&](const std::string& token, const std::string& ca, const std::string& host) {
    std::string address_file = folder_ + "/tcp.toml";
    std::string text =
        RackText(socket_, "token-file = \"" + token + "\"\ntls-ca = \"" + ca + "\"\n");
    text.replace(text.find("unix:" + socket_), ("unix:" + socket_).size(), "tcp:" + host + ":7400");
    std::ofstream(address_file) << text;
    return RunProgram({STATION_CLIENT, address_file, "cycle", "3", "S5A", "S5B"});
  };
  const std::string wrong = folder_ + "/wrong.token";
  std::ofstream(wrong) << "not-the-token-0123456789\n";
  const auto refused = tcp(wrong, "bench.crt", "127.0.0.1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("not authorized: the token is missing or wrong"), std::string::npos)
      << refused.err;
  const auto untrusting = tcp(token_file, "stranger.crt", "127.0.0.1");
  EXPECT_EQ(untrusting.status, 1);
  EXPECT_NE(untrusting.err.find("its certificate is not trusted by " + folder_ + "/stranger.crt"),
            std::string::npos)
      << untrusting.err;
  const auto renamed = tcp(token_file, "bench.crt", "localhost");
  EXPECT_EQ(renamed.status, 1);
  EXPECT_NE(renamed.err.find("its certificate is not made out to localhost"), std::string::npos)
      << renamed.err;
  const auto accepted = tcp(token_file, "bench.crt", "127.0.0.1");
  EXPECT_EQ(accepted.status, 0) << accepted.out << accepted.err;
  const auto run = cycler.Wait();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Json::parse(run.out)["done"], 300);
  // The stalled client is let go at the handshake's time bound (5 s).
  EXPECT_TRUE(ClosedWithin(stalled, milliseconds(8000)));
  close(stalled);
  const std::string log = service.Stop();
  EXPECT_NE(log.find("sent a message over 1048576 bytes: disconnected"), std::string::npos) << log;
  for (const char* refusal :
       {"not authorized: the token is missing or wrong", "its TLS handshake failed (wrong version",
        "its TLS handshake failed (", "no TLS handshake within 5 s"}) {
    EXPECT_NE(log.find(std::string("refused a TCP client from 127.0.0.1: ") + refusal),
              std::string::npos)
        << refusal << "\n"
        << log;
  }
  EXPECT_EQ(log.find("lab-token"), std::string::npos) << log;
  CardView switches("10.77.1.1", 1, 5);
  for (uint32_t bit : {1U, 2U, 5U}) EXPECT_FALSE(switches.Bit(1, bit)) << bit;
}

TEST_F(StationLab, TheWatchSeesAnotherClientsChangeLive) {
  Service service(rack_);
  ASSERT_TRUE(service.serving()) << service.first_line();
  Child watch({ORVALIS_CLI, "path", "watch", rack_, "--count", "2"}, true);
  // It says so once its watch stands.
  const auto first = watch.Line(milliseconds(10000));
  ASSERT_TRUE(first && first->find("watching") == 0) << first.value_or("(nothing)");
  const auto made = Cli({"path", "connect", rack_, "DMM_HI", "DUT1"}, "carol");
  ASSERT_EQ(made.status, 0) << made.err;
  const auto connected = watch.Line(milliseconds(5000));
  ASSERT_TRUE(connected);
  EXPECT_NE(connected->find(" connected DMM_HI->DUT1  "), std::string::npos) << *connected;
  EXPECT_NE(connected->find("orvalis-cli pid"), std::string::npos) << *connected;
  EXPECT_EQ(Cli({"path", "disconnect", rack_, "DMM_HI", "DUT1"}, "carol").status, 0);
  const auto opened = watch.Line(milliseconds(5000));
  ASSERT_TRUE(opened);
  EXPECT_NE(opened->find(" disconnected DMM_HI->DUT1  "), std::string::npos) << *opened;
  EXPECT_EQ(watch.Wait().status, 0);
}

TEST_F(StationLab, ARestartedServiceFindsThePathsAgainHeldByNoOne) {
  {
    Service service(rack_);
    ASSERT_TRUE(service.serving()) << service.first_line();
    ASSERT_EQ(Cli({"path", "connect", rack_, "DMM_HI", "SCOPE"}, "dave").status, 0);
  }
  Service again(rack_);
  ASSERT_TRUE(again.serving()) << again.first_line();
  const auto show = Cli({"--json", "path", "show", rack_}, "erin");
  ASSERT_EQ(show.status, 0) << show.err;
  const Json shown = Json::parse(show.out);
  ASSERT_EQ(shown["paths"].size(), 1U) << show.out;
  EXPECT_EQ(shown["paths"][0]["holder"]["state"], "unknown");
  EXPECT_EQ(shown["paths"][0]["holder"]["user"], "unknown");
  const auto text = Cli({"path", "show", rack_}, "erin");
  EXPECT_NE(text.out.find("unknown"), std::string::npos) << text.out;
  // No one's path: anyone may clear it.
  const auto clear = Cli({"path", "clear", rack_}, "erin");
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(clear.out, "cleared: no relay of the rack is closed\n");
  CardView matrix("10.77.1.1", 1, 6);
  EXPECT_FALSE(matrix.Crosspoint(1, 1, 8));
}

TEST_F(StationLab, AnExclusiveRackTakesTheUnitsDeviceLocks) {
  const std::string exclusive = folder_ + "/exclusive.toml";
  std::ofstream(exclusive) << RackText(folder_ + "/exclusive.sock", "exclusive = true\n");
  {
    Service service(exclusive);
    ASSERT_TRUE(service.serving()) << service.first_line();
    EXPECT_NE(service.first_line().find("the units' device locks taken"), std::string::npos);
    // A program that bypasses the service is refused by the unit itself.
    CardView bypass("10.77.1.1", 1, 6);
    EXPECT_EQ(bypass.open_code(), TAVREN_SERVER_DEVICE_LOCKED);
  }
  CardView after("10.77.1.1", 1, 6);
  EXPECT_EQ(after.open_code(), 0U);
}

}  // namespace

int main(int argc, char** argv) {
  // The service's wear ledgers and cache of echo searches (and the
  // clients') go to a folder of the test's own, not the user's home, which
  // every run on the machine shares; set before any thread reads the
  // environment.
  char state[] = "/tmp/station_lab_state_XXXXXX";
  if (mkdtemp(state) != nullptr) state_home = state;
  setenv("XDG_STATE_HOME", state_home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  setenv("XDG_CACHE_HOME", state_home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): one thread yet
  // The namespace comes before any thread: the simulator's and the tests'.
  lxi_lab::Bridge bridge;
  bridge.units = kUnits;
  std::string error;
  if (lxi_lab::EnterLab(bridge, &error)) error.clear();
  lab_error = error;
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (!state_home.empty()) std::filesystem::remove_all(state_home);
  return failed;
}
