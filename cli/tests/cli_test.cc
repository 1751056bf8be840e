// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli against three simulated units in a private network the test
// makes for itself: the program itself is run for its output, its JSON
// documents and its exit statuses, and the generic card call is driven in
// process for round trips of every format family.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <korva.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tavren.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/remote_call.h"
#include "cli/src/parallel_units.h"
#include "lab/descriptor_limit.h"
#include "lab/private_net.h"
#include "lxi/card_ids.h"
#include "lxi/names.h"
#include "sim/unit/call_script.h"
#include "sim/unit/dispatch.h"
#include "sim/unit/unit_server.h"

namespace orvalis::cli {
namespace {

using Json = nlohmann::json;

std::string lab_error;
constexpr uint32_t kUnits = 3;

std::string Address(uint32_t i) { return sim::NextAddress("10.77.1.1", i); }

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// A running orvalis-cli with its stdout and stderr on pipes; with
// `open_files`, held to that many descriptors (its soft limit).
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, rlim_t open_files = 0) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      // Nothing else of this process: a listener of a simulated unit held
      // by the program would outlive the unit.
      closefrom(STDERR_FILENO + 1);
      if (open_files != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = open_files;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      std::vector<char*> argv;
      std::string program = ORVALIS_CLI;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads until stdout holds `text` or both pipes close or `ms` pass.
  bool ReadUntil(const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (run_.out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !ReadSome(50)) return false;
    }
    return true;
  }
  // Reads until stdout holds at least `bytes` bytes, both pipes close or
  // `ms` pass.
  bool ReadBytes(size_t bytes, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (run_.out.size() < bytes) {
      if (std::chrono::steady_clock::now() > end || !ReadSome(50)) return false;
    }
    return true;
  }
  // Reads whatever comes for `ms`.
  void ReadFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && ReadSome(50)) {
    }
  }
  const std::string& out() const { return run_.out; }
  // The program's resident memory in kB (VmRSS), or 0.
  size_t ResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
  }
  void Signal(int signal) { kill(pid_, signal); }
  Outcome Finish() {
    while (ReadSome(-1)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run_;
  }

 private:
  // One poll of both pipes; false once both are closed.
  bool ReadSome(int timeout_ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, timeout_ms) < 0) return false;
    std::string* sinks[2] = {&run_.out, &run_.err};
    int* ends[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(*ends[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(*ends[i]);
        *ends[i] = -1;
      }
    }
    return out_ >= 0 || err_ >= 0;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
  Outcome run_;
};

Outcome RunCli(const std::vector<std::string>& args) { return Child(args).Finish(); }

// Whether a unit has no session and no card open, waiting up to 2 s: a
// unit notices a closed session a moment after the program has ended.
bool NothingOpenOn(sim::UnitHost& host, size_t unit) {
  for (int i = 0; i < 100; ++i) {
    if (host.OpenSessions(unit) == 0 && host.cards(unit).OpenCardCount() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A unit at `address` on loopback with the suite's ports (session 9900,
// echo 9901) and the default cards.
sim::UnitConfig LoopbackUnit(const std::string& address) {
  sim::UnitConfig unit = sim::EphemeralUnit(address);
  unit.session_port = 9900;
  unit.echo_port = 9901;
  return unit;
}

// A host of that one unit, without a UDP echo responder, started.
std::unique_ptr<sim::UnitHost> StartAlone(sim::UnitConfig unit) {
  sim::HostConfig config;
  config.units = {std::move(unit)};
  config.udp_port = 0;
  auto host = std::make_unique<sim::UnitHost>(std::move(config));
  host->Start();
  return host;
}

class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lab_error.empty()) return;
    sim::HostConfig config;
    for (uint32_t i = 0; i < kUnits; ++i) {
      sim::UnitConfig unit = sim::EphemeralUnit(Address(i));
      unit.session_port = 9900;
      unit.echo_port = 9901;
      // A unit set up on a Latin-1 console: its description is not UTF-8.
      if (i == 2) unit.identity.description = "Rack \xB5-Wave";
      config.units.push_back(unit);
    }
    config.udp_port = 9999;
    host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    host_->Start();
  }
  static void TearDownTestSuite() { host_.reset(); }
  void SetUp() override {
    if (!lab_error.empty()) GTEST_SKIP() << "no private network: " << lab_error;
  }

  // Waits for the unit to have nothing of a client open: the unit notices
  // a closed connection a moment after the client closes it.
  static bool NothingOpen(size_t unit) { return NothingOpenOn(*host_, unit); }

  static std::unique_ptr<sim::UnitHost> host_;
};
std::unique_ptr<sim::UnitHost> CliTest::host_;

std::vector<std::string> Addresses(const Json& units) {
  std::vector<std::string> out;
  for (const Json& u : units) out.push_back(u["address"]);
  return out;
}

const std::vector<std::string> kAllUnits = {"10.77.1.1", "10.77.1.2", "10.77.1.3"};

struct JsonCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const Json&)> check;
};

TEST_F(CliTest, JsonDocumentsOfEachSubcommand) {
  const std::vector<JsonCase> cases = {
      {"broadcast",
       {"find", "--window", "800", "--json"},
       [](const Json& j) {
         EXPECT_EQ(j["method"], "broadcast");
         EXPECT_EQ(Addresses(j["units"]), kAllUnits);
         EXPECT_EQ(j["units"][1]["serial"], "SIM-2");
         EXPECT_EQ(j["units"][1]["port"], 9900);
         EXPECT_EQ(j["units"][1]["methods"], Json::array({"broadcast"}));
       }},
      {"sweep",
       {"find", "--sweep", "10.77.1.0/28", "--timeout", "300", "--json"},
       [](const Json& j) { EXPECT_EQ(Addresses(j["units"]), kAllUnits); }},
      {"direct",
       {"find", "--direct", "10.77.1.3", "--json"},
       [](const Json& j) {
         EXPECT_EQ(Addresses(j["units"]), std::vector<std::string>{"10.77.1.3"});
         EXPECT_EQ(j["units"][0]["hostname"], "simunit-3");
         // Bytes that are not UTF-8 reach the document as U+FFFD.
         EXPECT_EQ(j["units"][0]["description"], "Rack \uFFFD-Wave");
       }},
      {"cards",
       {"cards", "10.77.1.2", "--json"},
       [](const Json& j) {
         EXPECT_EQ(j["unit"], "10.77.1.2:9900");
         ASSERT_EQ(j["cards"].size(), 3u);
         EXPECT_EQ(j["cards"][0]["resource"], "TCPIP::10.77.1.2::1.5::INST");
         EXPECT_EQ(j["cards"][2]["identity"], "41-000-050,SIM1003,2.01");
       }},
      {"diag",
       {"diag", "10.77.1.1:9900", "--json"},
       [](const Json& j) {
         const auto& lines = j["lines"];
         ASSERT_FALSE(lines.empty());
         EXPECT_EQ(lines[0], "Bus 1, Slot: 5");
         EXPECT_NE(std::find(lines.begin(), lines.end(), "\tDiagnostic: No faults found."),
                   lines.end());
       }},
      {"info",
       {"info", "10.77.1.3", "--card-type", "50", "--json"},
       [](const Json& j) {
         EXPECT_EQ(j["server_version"], 100);
         EXPECT_EQ(j["information"], "Simulated LXI unit 3");
         EXPECT_EQ(j["card_type_count"], 1);
         EXPECT_EQ(j["free_cards"], 3);
       }},
      {"call with arrays",
       {"call", "10.77.1.1", "KORVA_FINDFREECARDS", "3", "3", "3", "--json"},
       [](const Json& j) {
         EXPECT_EQ(j["status"], 0);
         EXPECT_EQ(j["outputs"][0]["value"], Json({1, 1, 2}));
         EXPECT_EQ(j["outputs"][1]["value"], Json({5, 6, 3}));
       }},
      {"lock and release",
       {"lock", "10.77.1.2", "--json"},
       [](const Json& j) { EXPECT_EQ(j["locked"], true); }},
      {"ping",
       {"ping", "10.77.1.2", "--json"},
       [](const Json& j) { EXPECT_EQ(j["answered"], true); }},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunCli(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    Json document;
    ASSERT_NO_THROW(document = Json::parse(run.out)) << run.out;
    c.check(document);
  }
  for (size_t i = 0; i < kUnits; ++i) EXPECT_TRUE(NothingOpen(i)) << "unit " << i;
}

// A lock the unit let go while it was held (the unit went away) was not
// held as long as asked: lock says so and fails.
TEST_F(CliTest, ALockTheUnitLetGoFails) {
  const auto host = StartAlone(LoopbackUnit("127.0.0.8"));
  Child child({"lock", "127.0.0.8", "--hold", "2"});
  ASSERT_TRUE(child.ReadUntil("Locked 127.0.0.8:9900", 5000)) << child.out();
  host->Stop();
  const Outcome run = child.Finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("orvalis-cli: releasing the lock on 127.0.0.8:9900: 0x10"))
      << run.err;
}

// The walk on a unit with the default cards: 16 switches and 8
// multiplexer channels, 32 matrix crosspoints, then the 5 attenuator pads
// and the supply's one bit (types up to 6 are tried; the resistor, type 7,
// is not), which the simulated card refuses to set by bit: each is said so,
// none is counted, and the command fails, naming the first.
TEST_F(CliTest, CycleSaysWhichBitsTheCardRefused) {
  const Outcome run = RunCli({"cycle", "10.77.1.1", "--once", "--delay", "0", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "orvalis-cli: setting bit 1 of sub-unit 1 of card 2.3: 0x0011 Function call "
            "incompatible with sub-unit type or capabilities.\n");
  Json j;
  ASSERT_NO_THROW(j = Json::parse(run.out)) << run.out;
  EXPECT_EQ(j["switches"], 16 + 8 + 32);
  EXPECT_EQ(j["interrupted"], false);
  EXPECT_EQ(j["lines"][0], "Opened card number 0, 40-110-021,SIM1001,1.00");
  std::vector<std::string> refused;
  for (const Json& line : j["lines"]) {
    const std::string text = line;
    if (text.starts_with("Failed to set")) refused.push_back(text);
  }
  ASSERT_EQ(refused.size(), 5u + 1u);
  EXPECT_EQ(refused[0],
            "Failed to set sub-unit: 1, Bit: 1: 0x0011 Function call incompatible with sub-unit "
            "type or capabilities.");
  EXPECT_EQ(refused[5].substr(0, 35), "Failed to set sub-unit: 2, Bit: 1: ");
  // Each card was cleared as the walk left it.
  EXPECT_TRUE(host_->cards(0).OutputBitsOn().empty());
  EXPECT_TRUE(NothingOpen(0));
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;  // on stderr
};

TEST_F(CliTest, ExitStatusesAndErrors) {
  const std::vector<StatusCase> cases = {
      {"refused connection", {"info", "10.77.1.1:1"}, 1, "0x100D "},
      {"unit that does not answer", {"cards", "10.77.2.9", "--timeout", "200"}, 1, "0x1003 "},
      {"card call the unit refuses", {"call", "10.77.1.1", "CardId", "99", "100"}, 1, "0x0001 "},
      {"unknown function", {"call", "10.77.1.1", "KORVA_Nothing"}, 2, "no card function"},
      {"too few arguments", {"call", "10.77.1.1", "OpBit", "1", "1"}, 2, "takes 4 arguments"},
      {"unreadable number", {"call", "10.77.1.1", "ClearCard", "one"}, 2, "cannot read \"one\""},
      {"unreadable real", {"call", "10.77.1.1", "PsuSetVoltage", "1", "2", "3V"}, 2, "(d, REAL)"},
      {"byte out of range", {"call", "10.77.1.1", "PsuEnable", "1", "2", "256"}, 2, "(b, BYTE)"},
      {"bad port", {"cards", "10.77.1.1:70000"}, 2, "want ADDRESS[:PORT]"},
      {"bad range", {"find", "--sweep", "10.77.1.0/8"}, 2, "bad --sweep"},
      {"two methods", {"find", "--dns-sd", "--all"}, 2, "one of"},
      {"no subcommand", {}, 2, "orvalis-cli: a subcommand is needed: find, cards, diag,"},
      {"unknown subcommand",
       {"--timeout", "500", "frobnicate"},
       2,
       "orvalis-cli: no subcommand \"frobnicate\"; the subcommands are find, cards,"},
      {"unknown subcommand of trace",
       {"trace", "view"},
       2,
       "orvalis-cli: trace: no subcommand \"view\"; the subcommands are show (see orvalis-cli "
       "trace --help)"},
      {"unknown option",
       {"cards", "10.77.1.1", "--frobnicate"},
       2,
       "orvalis-cli: cards: no option --frobnicate (see orvalis-cli cards --help)\n"},
      {"not a number",
       {"find", "--window", "abc"},
       2,
       "orvalis-cli: find: --window takes a number, not \"abc\" (see orvalis-cli find --help)\n"},
      {"option without its value",
       {"find", "--direct"},
       2,
       "orvalis-cli: find: --direct needs a value (see orvalis-cli find --help)\n"},
      {"one argument too many",
       {"ping", "10.77.1.1", "10.77.1.2"},
       2,
       "orvalis-cli: ping: unexpected argument \"10.77.1.2\" (see orvalis-cli ping --help)\n"},
      {"no unit", {"diag"}, 2, "one or more UNIT arguments, or --all"},
      {"units and --all", {"info", "10.77.1.1", "--all"}, 2, "or --all"},
      {"a bad unit among good ones", {"cards", "10.77.1.1", "10.77.1.2:0"}, 2, "bad unit"},
      {"no workers", {"cards", "10.77.1.1", "10.77.1.2", "--jobs", "0"}, 2, "--jobs"},
      {"trace file that cannot be made",
       {"--trace", "/nonexistent/trace.jsonl", "cards", "10.77.1.1"},
       1,
       "cannot open the trace file /nonexistent/trace.jsonl: "},
      {"trace show without a file", {"trace", "show"}, 2, "FILE"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunCli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// A program with no descriptor to spare says so, not that the unit is
// away: with four, the direct echo holds its connection's socket and has
// none left for its ping. (On loopback, so that the lab-only build's check
// of the interfaces, which needs descriptors too, is not made.)
TEST_F(CliTest, OutOfDescriptorsIsSaidAsSuch) {
  if (lxi_lab::kSanitized) GTEST_SKIP() << lxi_lab::kSanitizedSkip;
  const Outcome run = Child({"find", "--direct", "127.0.0.1"}, 4).Finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "orvalis-cli: direct echo to 127.0.0.1: 0x1033 Client: Out of descriptors: this "
            "process can't open another socket.\n");
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// The test's lab runs no DNS-SD daemon: a browse says so and how to start
// one, and no warning of Avahi's compatibility library reaches the user.
TEST_F(CliTest, DnsSdWithoutADaemonSaysWhatToStart) {
  const std::string failed =
      "orvalis-cli: DNS-SD browse: 0x1024 Client: DNSService call failed.\n"
      "orvalis-cli: no DNS-SD service is running (avahi-daemon); start it with 'sudo systemctl "
      "start avahi-daemon', or in the lab with 'scripts/lab run --dns-sd -- orvalis-cli ...'\n";
  const Outcome browse = RunCli({"find", "--dns-sd", "--window", "500"});
  EXPECT_EQ(browse.status, 1);
  EXPECT_EQ(browse.err, failed);
  EXPECT_EQ(browse.out, "");
  // --all still lists what the broadcast found.
  const Outcome all = RunCli({"find", "--all", "--window", "800"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err, failed);
  EXPECT_NE(all.out.find("10.77.1.3  9900"), std::string::npos) << all.out;
}

// A unit with no free card: each report says so, and cycle says why it has
// nothing to do. info shows a card type's count only when asked for one.
TEST_F(CliTest, AUnitWithoutFreeCardsIsSaidSo) {
  sim::UnitConfig unit = LoopbackUnit("127.0.0.4");
  unit.cards = {};
  const auto empty = StartAlone(std::move(unit));

  const Outcome diag = RunCli({"diag", "127.0.0.4"});
  EXPECT_EQ(diag.status, 0) << diag.err;
  EXPECT_EQ(diag.out, "No free cards\n");
  const Outcome cycle = RunCli({"cycle", "127.0.0.4", "--once", "--delay", "0"});
  EXPECT_EQ(cycle.status, 1);
  EXPECT_EQ(cycle.out, "No free cards\n");
  EXPECT_EQ(cycle.err,
            "orvalis-cli: nothing to cycle on 127.0.0.4:9900: none of its cards is free (a card "
            "that another session has open, in a program, the finder or another orvalis-cli, is "
            "not free); 'orvalis-cli cards 127.0.0.4:9900' lists the free cards\n");

  const Outcome info = RunCli({"info", "127.0.0.4"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(
      info.out.starts_with("UNIT            SERVER VERSION  INFORMATION             "
                           "FREE CARDS\n"))
      << info.out;
  const Outcome info_json = RunCli({"info", "127.0.0.4", "--json"});
  EXPECT_FALSE(Json::parse(info_json.out).contains("card_type")) << info_json.out;
  const Outcome of_type = RunCli({"info", "127.0.0.4", "--card-type", "40"});
  EXPECT_NE(of_type.out.find("  CARDS OF TYPE 40  FREE CARDS\n"), std::string::npos) << of_type.out;
}

// A unit whose card calls are answered by a card model of its own, but for
// the functions named, which it refuses with the driver's code 9 (closure
// limit exceeded).
class RefusingUnit : public sim::CallScript {
 public:
  RefusingUnit(std::vector<sim::CardDesign> cards, const std::vector<std::string>& refused)
      : cards_(std::move(cards)) {
    for (const sim::CardRow& row : sim::CardRows()) {
      if (std::find(refused.begin(), refused.end(), row.name) != refused.end()) {
        refused_.insert(row.id);
      }
    }
  }
  Outcome Answer(size_t /*unit*/, sim::ClientId connection, uint32_t function,
                 std::span<const uint8_t> payload, sim::wire::Writer& out) override {
    const std::lock_guard hold(mutex_);
    const sim::CardRow* row = sim::FindCardRow(function);
    if (row == nullptr) return {Action::kClose, 0};
    if (refused_.count(function) != 0) return {Action::kReply, sim::kClosureLimitExceeded};
    return {Action::kReply, sim::RunCardCall(*row, cards_, connection, payload, out)};
  }

 private:
  std::mutex mutex_;
  sim::CardModel cards_;
  std::set<uint32_t> refused_;
};

struct RefusalCase {
  const char* name;
  std::vector<std::string> refused;  // card functions the unit refuses
  std::vector<std::string> args;     // the unit's address comes last
  std::string error;                 // stderr, whole
};

// A command whose card calls fail did not do what it was asked: it never
// exits 0, and it names the call that failed first. (The reports used to
// leave such a card out, or say "No free cards", and exit 0.)
TEST_F(CliTest, CardCallsThatFailMakeTheCommandFail) {
  const std::string refused = ": 0x0009 Execution would cause closure limit to be exceeded.\n";
  const std::vector<RefusalCase> cases = {
      {"cards: the free cards' list",
       {"FindFreeCards"},
       {"cards"},
       "orvalis-cli: listing the free cards" + refused},
      {"cards: a card that does not open",
       {"OpenSpecifiedCard"},
       {"cards"},
       "orvalis-cli: opening card 1.5" + refused},
      {"cards: an identity",
       {"CardId"},
       {"cards"},
       "orvalis-cli: reading the identity of card 1.5" + refused},
      {"diag: a diagnostic text",
       {"Diagnostic"},
       {"diag"},
       "orvalis-cli: reading the diagnostic text of card 1.5" + refused},
      {"diag: a card's status",
       {"Status"},
       {"diag"},
       "orvalis-cli: reading the status of card 1.5" + refused},
      {"diag: a sub-unit's status",
       {"SubStatus"},
       {"diag"},
       "orvalis-cli: reading the status of sub-unit 1 of card 1.5" + refused},
      {"diag: the sub-unit count",
       {"EnumerateSubs"},
       {"diag"},
       "orvalis-cli: counting the sub-units of card 1.5" + refused},
      {"cycle: a bit",
       {"OpBit"},
       {"cycle", "--once", "--delay", "0"},
       "orvalis-cli: setting bit 1 of sub-unit 1 of card 1.5" + refused},
      {"cycle: a clear",
       {"ClearCard"},
       {"cycle", "--once", "--delay", "0"},
       "orvalis-cli: clearing card 1.5" + refused},
      {"cycle: a sub-unit",
       {"SubInfo"},
       {"cycle", "--once", "--delay", "0"},
       "orvalis-cli: reading output sub-unit 1 of card 1.5" + refused},
  };
  sim::CardDesign card{.type = 40, .bus = 1, .slot = 5, .id = "40-110,SIM,1.00"};
  card.outputs = {{.kind = sim::SubKind::kSwitch, .columns = 2}};
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::UnitConfig unit = LoopbackUnit("127.0.0.5");
    unit.script = std::make_shared<RefusingUnit>(std::vector<sim::CardDesign>{card}, c.refused);
    const auto host = StartAlone(std::move(unit));
    std::vector<std::string> args = c.args;
    args.emplace_back("127.0.0.5");
    const Outcome run = RunCli(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, c.error);
  }
}

// Reads what `terminal` shows until `text` appears (or, with an empty
// `text`, until the other side closes), `ms` at most.
bool ReadTerminal(int terminal, std::string& seen, const std::string& text, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (text.empty() || seen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd fd = {terminal, POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) return text.empty();
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// A signal while a search shows its progress line on a terminal: the line
// is cleared, and the program ends as the signal ends it.
TEST_F(CliTest, SignalDuringASearchClearsTheProgressLine) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(ORVALIS_CLI, ORVALIS_CLI, "find", "--window", "10000", nullptr);
      _exit(127);
    }
    std::string seen;
    EXPECT_TRUE(ReadTerminal(terminal, seen, " searching ", 5000)) << seen;
    kill(pid, signal);
    EXPECT_TRUE(ReadTerminal(terminal, seen, "", 5000)) << seen;
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    const size_t cleared = seen.rfind("\r\x1b[K");
    ASSERT_NE(cleared, std::string::npos) << seen;
    EXPECT_GT(cleared, seen.rfind(" searching "));
    EXPECT_EQ(seen.substr(cleared + 4), "");
  }
}

// Ctrl-C, SIGTERM and SIGHUP end a cycle with its card cleared and closed
// and its session closed.
TEST_F(CliTest, InterruptDuringCycleLeavesNoRelayClosedAndNothingOpen) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Child child({"cycle", "10.77.1.2", "--delay", "0.05"});
    ASSERT_TRUE(child.ReadUntil("Setting sub-unit: 1, Bit: 3", 10000));
    ASSERT_GE(host_->cards(1).OpenCardCount(), 1u);
    child.Signal(signal);
    const Outcome run = child.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nStopped\n"), std::string::npos) << run.out;
    EXPECT_TRUE(NothingOpen(1));
    EXPECT_TRUE(host_->cards(1).OutputBitsOn().empty());
  }
}

// A unit on loopback whose cards report more than a card can have: 300
// output sub-units, and a 4096 x 4096 matrix. Each count is one line naming
// the card, and the command goes on.
TEST_F(CliTest, CountsBeyondWhatACardCanHaveAreOneLineEach) {
  sim::CardDesign many;
  many.bus = 1;
  many.slot = 5;
  many.id = "many";
  many.outputs.assign(300, {.kind = sim::SubKind::kSwitch, .columns = 1});
  sim::CardDesign huge;
  huge.bus = 1;
  huge.slot = 6;
  huge.id = "huge";
  huge.outputs = {{.kind = sim::SubKind::kMatrix, .rows = 4096, .columns = 4096}};
  sim::UnitConfig unit = sim::EphemeralUnit("127.0.0.2");
  unit.session_port = 9900;
  unit.cards = {many, huge};
  sim::HostConfig config;
  config.units = {unit};
  config.udp_port = 0;
  sim::UnitHost odd(sim::ApplyOverrides(std::move(config), {}));
  odd.Start();
  const std::string too_many =
      "Card at bus 1, slot 5 reports 300 output sub-units; a card has at most 256";

  const Outcome diag = RunCli({"diag", "127.0.0.2:9900", "--json"});
  EXPECT_EQ(diag.status, 0) << diag.err;
  const Json report = Json::parse(diag.out);
  EXPECT_EQ(report["lines"][4], too_many);
  EXPECT_EQ(report["lines"].back(), "\t\tSubunit 1 status: 00 - OK");

  const Outcome cycle = RunCli({"cycle", "127.0.0.2:9900", "--once", "--delay", "0", "--json"});
  EXPECT_EQ(cycle.status, 0) << cycle.err;
  const Json walk = Json::parse(cycle.out);
  EXPECT_EQ(walk["lines"][0], too_many);
  EXPECT_EQ(walk["lines"][1],
            "Card at bus 1, slot 6, sub-unit 1 reports 16777216 bits; a sub-unit has at most 8032");
  EXPECT_EQ(walk["lines"][2], "Opened card number 0, many");
  EXPECT_EQ(walk["lines"][3], "Opened card number 1, huge");
  EXPECT_EQ(walk["switches"], 0);
  for (int i = 0; i < 100 && odd.OpenSessions(0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(odd.OpenSessions(0), 0u);
  EXPECT_EQ(odd.cards(0).OpenCardCount(), 0u);
}

// What in `bytes` a terminal would act on: a control other than the line
// feed and the tabs that indent a report's lines, DEL, a C1 control or a
// byte that is not part of valid UTF-8. Empty when there is none.
std::string TerminalControl(const std::string& bytes) {
  bool indent = true;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::string at = " at byte " + std::to_string(i) + ": " + bytes.substr(0, i + 1);
    indent = c == '\n' || (indent && c == '\t');
    if ((c < 0x20 && c != '\n' && !(c == '\t' && indent)) || c == 0x7F) {
      return "control " + std::to_string(c) + at;
    }
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) return "not UTF-8" + at;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return "not UTF-8" + at;
    }
    if (c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) return "C1 control" + at;
    i += length;
  }
  return "";
}

// A unit on loopback whose texts carry terminal controls, tabs and bytes
// that are not UTF-8: every subcommand shows them escaped, the tables keep
// their columns, and the JSON documents hold the texts as they came.
TEST_F(CliTest, UnitsTextsReachTheTerminalEscaped) {
  sim::UnitConfig unit = sim::EphemeralUnit("127.0.0.3");
  unit.session_port = 9900;
  unit.echo_port = 9901;
  unit.identity.model = "M\x1b]0;pwned\x07X";
  unit.identity.serial = "S\x1b[2J1";
  unit.identity.hostname = "h\r10.0.0.9";
  unit.identity.description =
      "D\tE\x7f\xc2\x9b"
      "1m\x9b\xff";
  unit.info = "I\x1b[31m";
  // The cards whose every output takes a bit, so that the walk goes through.
  unit.cards.resize(2);
  for (sim::CardDesign& card : unit.cards) {
    card.id = "C\r\x1b[1A\tX";
    card.diagnostic = "D\x1b[2J\tok\r";
  }
  sim::HostConfig config;
  config.units = {unit};
  config.udp_port = 0;
  sim::UnitHost hostile(std::move(config));
  hostile.Start();

  struct ShownCase {
    std::vector<std::string> args;
    std::string shown;  // a part of stdout
  };
  const std::string card = "C\\r\\x1b[1A\\tX";
  const std::vector<ShownCase> cases = {
      {{"find", "--direct", "127.0.0.3"},
       "127.0.0.3  9900  M\\x1b]0;pwned\\x07X  S\\x1b[2J1  h\\r10.0.0.9  "
       "D\\tE\\x7f\\u009b1m\\x9b\\xff\n"},
      {{"cards", "127.0.0.3"}, "::INST  " + card + "\n"},
      {{"diag", "127.0.0.3"}, "\tCard Identity: " + card + "\n\tCard status: "},
      {{"diag", "127.0.0.3"}, "\tDiagnostic: D\\x1b[2J\\tok\\r\n"},
      {{"info", "127.0.0.3"}, "  I\\x1b[31m  "},
      {{"cycle", "127.0.0.3", "--once", "--delay", "0"}, ", " + card + "\nSetting sub-unit"},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome run = RunCli(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    EXPECT_EQ(TerminalControl(run.out), "");
    EXPECT_EQ(TerminalControl(run.err), "");
  }

  const Outcome found = RunCli({"find", "--direct", "127.0.0.3", "--json"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(Json::parse(found.out)["units"][0]["hostname"], "h\r10.0.0.9");
  const Outcome cards = RunCli({"cards", "127.0.0.3", "--json"});
  ASSERT_EQ(cards.status, 0) << cards.err;
  EXPECT_EQ(Json::parse(cards.out)["cards"][0]["identity"], "C\r\x1b[1A\tX");
}

// One unit on loopback that can be stopped and started again on the same
// address and port: a unit that restarts.
class RestartingUnit {
 public:
  RestartingUnit() { Start(); }
  void Start() {
    sim::UnitConfig unit = sim::EphemeralUnit("127.0.0.3");
    unit.session_port = 9900;
    sim::HostConfig config;
    config.units = {unit};
    config.udp_port = 0;
    host_ = std::make_unique<sim::UnitHost>(sim::ApplyOverrides(std::move(config), {}));
    host_->Start();
  }
  void Stop() { host_.reset(); }
  sim::UnitHost& host() { return *host_; }

 private:
  std::unique_ptr<sim::UnitHost> host_;
};

// The lines of a text, without the walk's "Setting ..." lines.
std::vector<std::string> OtherLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Setting sub-unit")) lines.push_back(line);
  }
  return lines;
}

constexpr char kClosedLine[] = "The unit went away: 0x1030 Client: The unit closed the connection.";

// A unit that restarts under cycle --reconnect: the walk says when it went
// away, waits, says when it is back and at which bit it carries on, sets
// that bit next, and the summary counts one outage.
void RideOutOneRestart(const std::string& unit, const std::function<void()>& stop,
                       const std::function<void()>& start) {
  Child child({"cycle", unit, "--delay", "0.01", "--reconnect", "20"});
  ASSERT_TRUE(child.ReadUntil("Setting sub-unit: 1, Bit: 5\n", 10000));
  stop();
  ASSERT_TRUE(child.ReadUntil("Waiting for the unit from ", 5000)) << child.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  start();
  ASSERT_TRUE(child.ReadUntil("The unit is back at ", 10000)) << child.out();
  const size_t back = child.out().find("The unit is back at ");
  ASSERT_TRUE(child.ReadBytes(back + 400, 10000));
  child.Signal(SIGINT);
  const Outcome run = child.Finish();
  EXPECT_EQ(run.status, 0) << run.err;

  // The first bit set after the outage is the one the walk stopped at.
  const std::string after = run.out.substr(back);
  unsigned card = 0, sub = 0, bit = 0;
  ASSERT_EQ(std::sscanf(after.c_str(),
                        "The unit is back at %*2d:%*2d:%*2d after %*f s: carrying on at card "
                        "number %u, sub-unit %u, bit %u",
                        &card, &sub, &bit),
            3)
      << after.substr(0, after.find('\n'));
  const size_t first_set = after.find("Setting sub-unit: ");
  ASSERT_NE(first_set, std::string::npos);
  EXPECT_EQ(after.substr(first_set, after.find('\n', first_set) - first_set),
            "Setting sub-unit: " + std::to_string(sub) + ", Bit: " + std::to_string(bit));

  const std::vector<std::string> lines = OtherLines(run.out);
  const auto gone = std::find(lines.begin(), lines.end(), kClosedLine);
  ASSERT_NE(gone, lines.end()) << run.out;
  ASSERT_LT(gone + 1, lines.end());
  EXPECT_TRUE(gone[1].starts_with("Waiting for the unit from ")) << gone[1];
  EXPECT_TRUE(gone[1].ends_with(", at most 20 s")) << gone[1];
  EXPECT_EQ(gone[1].size(), std::string("Waiting for the unit from 12:34:56, at most 20 s").size());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Stopped");
  EXPECT_TRUE(lines.back().starts_with("Outages: 1, ")) << lines.back();
  EXPECT_EQ(run.out.find("aborting"), std::string::npos);
}

TEST_F(CliTest, CycleReconnectCarriesOnWhereTheWalkStopped) {
  RestartingUnit unit;
  RideOutOneRestart(
      "127.0.0.3:9900", [&] { unit.Stop(); }, [&] { unit.Start(); });
  EXPECT_TRUE(NothingOpenOn(unit.host(), 0)) << "after the walk";
  EXPECT_TRUE(unit.host().cards(0).OutputBitsOn().empty());
}

#ifdef UNITSIM
// The same with a unitsim process killed (SIGKILL, as a power cut) and
// started again on its port.
class UnitsimProcess {
 public:
  UnitsimProcess() { Start(); }
  ~UnitsimProcess() { Kill(); }
  UnitsimProcess(const UnitsimProcess&) = delete;
  UnitsimProcess& operator=(const UnitsimProcess&) = delete;
  void Start() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      closefrom(STDERR_FILENO + 1);
      execl(UNITSIM, UNITSIM, "--first-address", "127.0.0.4", "--session-port", "9900",
            "--echo-port", "0", "--http-port", "0", "--http-fallback-port", "0", "--udp-port", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') {
    }
    close(ready[0]);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(CliTest, CycleReconnectRidesOutAKilledUnitsimProcess) {
  UnitsimProcess unit;
  RideOutOneRestart(
      "127.0.0.4:9900", [&] { unit.Kill(); }, [&] { unit.Start(); });
  // The walk left every card closed: another client lists all three free.
  const Outcome cards = RunCli({"cards", "127.0.0.4:9900"});
  EXPECT_EQ(cards.status, 0) << cards.err;
  EXPECT_EQ(std::count(cards.out.begin(), cards.out.end(), '\n'), 3) << cards.out;
}
#endif

// Without --reconnect the walk stops with the line naming what happened;
// with a bound the unit does not meet, it stops after waiting that long.
TEST_F(CliTest, CycleWhoseUnitStaysAwayStopsNamingWhatHappened) {
  struct Case {
    std::vector<std::string> more;
    std::vector<std::string> last_lines;
  };
  const Case cases[] = {
      {{}, {kClosedLine}},
      {{"--reconnect", "0.4"},
       {kClosedLine, "Waiting for the unit from", "The unit did not come back within 0.4 s",
        "Outages: 1, "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more.empty() ? "without --reconnect" : "--reconnect 0.4");
    RestartingUnit unit;
    std::vector<std::string> args = {"cycle", "127.0.0.3:9900", "--delay", "0.01"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Child child(args);
    ASSERT_TRUE(child.ReadUntil("Setting sub-unit: 1, Bit: 3\n", 10000));
    const auto stopped = std::chrono::steady_clock::now();
    unit.Stop();
    const Outcome run = child.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "orvalis-cli: cycling 127.0.0.3:9900: 0x1030 Client: The unit closed the "
              "connection.\n");
    const std::vector<std::string> lines = OtherLines(run.out);
    ASSERT_GE(lines.size(), c.last_lines.size());
    for (size_t i = 0; i < c.last_lines.size(); ++i) {
      EXPECT_TRUE(lines[lines.size() - c.last_lines.size() + i].starts_with(c.last_lines[i]))
          << lines[lines.size() - c.last_lines.size() + i];
    }
    EXPECT_EQ(run.out.find("aborting"), std::string::npos);
    EXPECT_EQ(run.out.find("Failed to clear"), std::string::npos);
  }
}

// A walk at delay 0 keeps nothing per step: its memory stays flat over tens
// of thousands of steps, printing lines or keeping the last ones of its
// JSON document.
// Whether AddressSanitizer instruments this build: it keeps freed blocks in
// quarantine, so resident memory then says nothing of what a program keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(CliTest, CycleMemoryStaysFlatOverManySteps) {
  if (kAddressSanitizer) GTEST_SKIP() << "resident memory is measured in the plain build";
  // The cards whose every output takes a bit: a walk with nothing refused.
  sim::UnitConfig unit = LoopbackUnit("127.0.0.7");
  unit.cards.resize(2);
  const auto switching = StartAlone(std::move(unit));
  {
    Child child({"cycle", "127.0.0.7", "--delay", "0"});
    // About 28 bytes a step: from some 4,000 steps to some 60,000.
    ASSERT_TRUE(child.ReadBytes(100000, 20000));
    const size_t early = child.ResidentKb();
    ASSERT_TRUE(child.ReadBytes(1700000, 60000));
    const size_t late = child.ResidentKb();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Finish().status, 0);
    ASSERT_GT(early, 0u);
    EXPECT_LT(late, early + 1024) << "kB after some 4,000 and some 60,000 steps";
  }
  {
    Child child({"cycle", "127.0.0.7", "--delay", "0", "--json"});
    child.ReadFor(2000);
    const size_t early = child.ResidentKb();
    child.ReadFor(4000);
    const size_t late = child.ResidentKb();
    child.Signal(SIGINT);
    const Outcome run = child.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const Json walk = Json::parse(run.out);
    const size_t switches = walk["switches"];
    ASSERT_GT(switches, 20000u) << "too few steps to tell";
    EXPECT_EQ(walk["lines"].size(), 10000u);
    // Every line but the last ones left out: the switches and the cards opened.
    ASSERT_TRUE(walk.contains("lines_left_out"));
    EXPECT_GT(walk["lines_left_out"].get<size_t>() + 10000, switches);
    EXPECT_TRUE(walk["lines"].back().get<std::string>().starts_with("Setting sub-unit"));
    ASSERT_GT(early, 0u);
    EXPECT_LT(late, early + 1024) << "kB after 2 s and 6 s";
  }
  EXPECT_TRUE(NothingOpenOn(*switching, 0));
}

TEST_F(CliTest, HelpAndVersion) {
  const Outcome version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "orvalis-cli 1.0.0\n");
  const Outcome help = RunCli({"cards", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("direct echo"), std::string::npos) << help.out;
}

// The records of a trace, one JSON object a line; a line that is not one
// fails the test.
std::vector<Json> TraceLines(const std::string& text) {
  std::vector<Json> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json record = Json::parse(line, nullptr, false);
    EXPECT_TRUE(record.is_object()) << line;
    if (record.is_object()) records.push_back(std::move(record));
  }
  return records;
}

// An empty file of this run's own in the temporary folder, named after
// `name`: the machine may be running another copy of this test beside it.
std::string OwnTempFile(const std::string& name) {
  std::string path = ::testing::TempDir() + name + ".XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --trace before or after the subcommand, to a file or stderr: the trace
// holds the session and each card call, decoded and named, and what the
// command prints is what it prints untraced.
TEST_F(CliTest, TraceOfCardsHoldsEveryCallDecoded) {
  const std::string path = OwnTempFile("orvalis_cli_cards_trace.jsonl");
  const std::string unit = "10.77.1.1:9900";
  const Outcome plain = RunCli({"cards", unit});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Outcome plain_json = RunCli({"cards", unit, "--json"});
  ASSERT_EQ(plain_json.status, 0) << plain_json.err;

  struct TraceCase {
    const char* name;
    std::vector<std::string> args;
    bool json;
    bool to_stderr;
  };
  const std::vector<TraceCase> cases = {
      {"on stderr", {"--trace", "-", "cards", unit}, false, true},
      {"after the subcommand, with --json",
       {"cards", unit, "--json", "--trace", path},
       true,
       false},
      {"before the subcommand", {"--trace", path, "cards", unit}, false, false},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier file is truncated, not added to.
    std::ofstream(path) << "not a record\n";
    const Outcome run = RunCli(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.json ? plain_json.out : plain.out);
    const std::vector<Json> records = TraceLines(c.to_stderr ? run.err : ReadFile(path));
    ASSERT_GE(records.size(), 4u);

    // The session: connect first, disconnect last, every call on it.
    const Json& connect = records.front();
    EXPECT_EQ(connect["op"], "connect");
    EXPECT_EQ(connect["unit"], "10.77.1.1");
    EXPECT_EQ(connect["port"], 9900);
    EXPECT_EQ(connect["status"], 0);
    const Json sid = connect["sid"];
    EXPECT_EQ(records.back()["op"], "disconnect");
    EXPECT_EQ(records.back()["sid"], sid);
    std::vector<Json> calls(records.begin() + 1, records.end() - 1);
    for (const Json& call : calls) {
      EXPECT_EQ(call["op"], "call");
      EXPECT_EQ(call["sid"], sid);
      EXPECT_EQ(call["status"], 0);
      EXPECT_TRUE(call["thread"].is_number());
      EXPECT_TRUE(call["us"].is_number());
    }

    // Count, find, then open, identity and close of each card, with the
    // values that went each way.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0]["name"], "CountFreeCards");
    EXPECT_EQ(calls[0]["function"], "0x10031");
    const Json count = calls[0]["results"][0];
    EXPECT_EQ(calls[1]["name"], "FindFreeCards");
    EXPECT_EQ(calls[1]["args"], Json::array({count, count, count}));
    const Json buses = calls[1]["results"][0], slots = calls[1]["results"][1];
    ASSERT_EQ(calls.size(), 2 + 3 * count.get<size_t>());
    std::istringstream lines(plain.out);
    for (size_t i = 0; i < count.get<size_t>(); ++i) {
      SCOPED_TRACE("card " + std::to_string(i));
      const Json& open = calls[2 + 3 * i];
      const Json& id = calls[3 + 3 * i];
      const Json& close = calls[4 + 3 * i];
      EXPECT_EQ(open["name"], "OpenSpecifiedCard");
      EXPECT_EQ(open["args"], Json::array({buses[i], slots[i]}));
      const Json card = open["results"][0];
      EXPECT_EQ(id["name"], "CardId");
      EXPECT_EQ(id["function"], "0x10000");
      EXPECT_EQ(id["args"][0], card);
      // The identity the unit sent is the one the command printed.
      std::string line;
      std::getline(lines, line);
      const std::string resource = "TCPIP::10.77.1.1::" + buses[i].dump() + "." + slots[i].dump() +
                                   "::INST  " + id["results"][0].get<std::string>();
      EXPECT_EQ(line, resource);
      EXPECT_EQ(close["name"], "CloseSpecifiedCard");
      EXPECT_EQ(close["args"], Json::array({card}));
    }
  }

  // trace show reads the last one back: a row per record, in order.
  const Outcome table = RunCli({"trace", "show", path});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  const std::vector<Json> records = TraceLines(ReadFile(path));
  std::istringstream rows(table.out);
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row.rfind("TIME", 0), 0u) << row;
  for (const Json& record : records) {
    ASSERT_TRUE(std::getline(rows, row));
    const std::string name = record["op"] == "call" ? record["name"] : record["op"];
    EXPECT_NE(row.find("  " + name + "  "), std::string::npos) << row;
    EXPECT_NE(row.find("10.77.1.1:9900 #" + record["sid"].dump()), std::string::npos) << row;
  }
  EXPECT_FALSE(std::getline(rows, row)) << row;
  (void)std::remove(path.c_str());
  EXPECT_TRUE(NothingOpen(0));
}

// The runner alone, without units: the bound on its workers, the order of
// its outcomes, and each unit's failures kept with that unit.
struct RunCase {
  size_t units, jobs;
  bool meet;  // every worker must be in at once before any goes on
};

TEST(RunUnitsTest, BoundedWorkersAndOutcomesInOrder) {
  const std::vector<RunCase> cases = {{4, 1, false}, {7, 2, false}, {3, 3, true}, {2, 8, true}};
  for (const RunCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.units << " units, " << c.jobs << " jobs");
    std::vector<std::string> units;
    for (size_t i = 0; i < c.units; ++i) units.push_back("unit-" + std::to_string(i));
    const size_t workers = std::min(c.units, c.jobs);
    std::mutex mutex;
    std::condition_variable changed;
    size_t inside = 0, most = 0, arrived = 0;
    const std::thread::id caller = std::this_thread::get_id();
    bool any_off_caller = false;
    std::vector<size_t> order;
    RunUnits(
        units, c.jobs,
        [&](const std::string& unit, UnitOutcome& out) {
          std::unique_lock lock(mutex);
          most = std::max(most, ++inside);
          any_off_caller = any_off_caller || std::this_thread::get_id() != caller;
          if (c.meet) {
            ++arrived;
            changed.notify_all();
            // A guard against a hang, should the workers not run together.
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return arrived == workers; }));
          }
          --inside;
          out.document = unit;
          if (unit == "unit-1") ReportError("unit 1 fails", 7);
          out.status = unit == "unit-1" ? 1 : 0;
        },
        [&](size_t index, const UnitOutcome& out) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(out.name, units[index]);
          EXPECT_EQ(out.document, units[index]);
          ASSERT_EQ(out.errors.size(), index == 1 ? 1u : 0u);
          if (index == 1) {
            EXPECT_EQ(out.errors[0].text, "unit 1 fails");
            EXPECT_EQ(out.errors[0].code, 7u);
          }
          order.push_back(index);
        });
    std::vector<size_t> expected(c.units);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    if (c.meet) {
      EXPECT_EQ(most, workers);
    } else {
      EXPECT_LE(most, workers);
    }
    // One worker runs on the calling thread, several on threads of their own.
    EXPECT_EQ(any_off_caller, workers > 1);
  }
}

TEST(RunUnitsTest, AnExceptionFailsItsUnitAlone) {
  std::vector<UnitOutcome> outcomes;
  RunUnits(
      {"a", "b", "c"}, 3,
      [](const std::string& unit, UnitOutcome& out) {
        if (unit == "b") throw std::runtime_error("no memory");
        out.text = unit + "\n";
      },
      [&](size_t, const UnitOutcome& out) { outcomes.push_back(out); });
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].status, 0);
  EXPECT_EQ(outcomes[0].text, "a\n");
  EXPECT_EQ(outcomes[1].status, 1);
  ASSERT_EQ(outcomes[1].errors.size(), 1u);
  EXPECT_NE(outcomes[1].errors[0].text.find("no memory"), std::string::npos);
  EXPECT_EQ(outcomes[2].text, "c\n");
}

// What each unit of the lab holds, as one command on it reports it.
struct PerUnitCase {
  const char* command;
  std::vector<std::string> options;
  // Checks one unit's JSON result (the single-unit document's fields).
  std::function<void(const Json& result, const std::string& address)> check;
  // A line the unit's table block holds.
  std::function<std::string(const std::string& address)> line;
};

const std::vector<PerUnitCase> kPerUnitCases = {
    {"cards",
     {},
     [](const Json& r, const std::string& address) {
       ASSERT_EQ(r["cards"].size(), 3u);
       EXPECT_EQ(r["cards"][0]["resource"], "TCPIP::" + address + "::1.5::INST");
       EXPECT_EQ(r["cards"][2]["identity"], "41-000-050,SIM1003,2.01");
     },
     [](const std::string& address) { return "TCPIP::" + address + "::2.3::INST"; }},
    {"diag",
     {},
     [](const Json& r, const std::string&) {
       ASSERT_FALSE(r["lines"].empty());
       EXPECT_EQ(r["lines"][0], "Bus 1, Slot: 5");
     },
     [](const std::string&) { return std::string("\tDiagnostic: No faults found."); }},
    {"info",
     {"--card-type", "50"},
     [](const Json& r, const std::string& address) {
       EXPECT_EQ(r["information"], "Simulated LXI unit " + address.substr(address.rfind('.') + 1));
       EXPECT_EQ(r["card_type_count"], 1);
       EXPECT_EQ(r["free_cards"], 3);
     },
     [](const std::string& address) {
       return "Simulated LXI unit " + address.substr(address.rfind('.') + 1);
     }},
};

// The units out of the lab's order, one named with its port.
const std::vector<std::string> kGivenUnits = {"10.77.1.3", "10.77.1.1:9900", "10.77.1.2"};
const std::vector<std::string> kGivenAddresses = {"10.77.1.3", "10.77.1.1", "10.77.1.2"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(CliTest, SeveralUnitsReportInTheGivenOrder) {
  for (const PerUnitCase& c : kPerUnitCases) {
    SCOPED_TRACE(c.command);
    const auto args = With(With({c.command}, kGivenUnits), c.options);
    const Outcome json = RunCli(With(args, {"--json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    Json document;
    ASSERT_NO_THROW(document = Json::parse(json.out)) << json.out;
    EXPECT_EQ(document["command"], c.command);
    ASSERT_EQ(document["results"].size(), kGivenUnits.size());
    for (size_t i = 0; i < kGivenUnits.size(); ++i) {
      const Json& result = document["results"][i];
      EXPECT_EQ(result["unit"], kGivenAddresses[i] + ":9900");
      EXPECT_EQ(result["ok"], true);
      c.check(result, kGivenAddresses[i]);
    }

    // The table: one block per unit under its heading, in the same order,
    // each holding its own unit's lines.
    const Outcome table = RunCli(args);
    ASSERT_EQ(table.status, 0) << table.err;
    size_t at = 0;
    for (const std::string& address : kGivenAddresses) {
      const size_t heading = table.out.find("== " + address + ":9900\n", at);
      ASSERT_NE(heading, std::string::npos) << address << " in\n" << table.out;
      const size_t end = table.out.find("\n== ", heading + 1);
      const std::string block = table.out.substr(heading, end - heading);
      EXPECT_NE(block.find(c.line(address)), std::string::npos) << block;
      for (const std::string& other : kGivenAddresses) {
        if (other != address) {
          EXPECT_EQ(block.find(other), std::string::npos) << block;
        }
      }
      at = heading + 1;
    }

    // One worker at a time comes to the same output.
    const Outcome one_job = RunCli(With(args, {"--jobs", "1"}));
    EXPECT_EQ(one_job.status, 0) << one_job.err;
    EXPECT_EQ(one_job.out, table.out);
  }
  for (size_t i = 0; i < kUnits; ++i) EXPECT_TRUE(NothingOpen(i)) << "unit " << i;
}

// A unit that fails among good ones: its error in its own block or result,
// the others reported in full, exit status 1 and the failed unit named on
// stderr.
TEST_F(CliTest, OneFailedUnitAmongGoodOnes) {
  struct Failing {
    const char* name;
    std::string unit;
    uint32_t code;
    std::string error;  // the line in its block
  };
  const std::vector<Failing> failing = {
      {"refused connection", "10.77.1.2:1", 0x100D, "Error: connecting to 10.77.1.2:1: 0x100D "},
      {"unit that does not answer", "10.77.2.9", 0x1003,
       "Error: asking 10.77.2.9 for its session port (direct echo on port 9901): 0x1003 "},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.name);
    const std::vector<std::string> args = {"cards",     "10.77.1.1", f.unit,
                                           "10.77.1.3", "--timeout", "300"};
    const Outcome json = RunCli(With(args, {"--json"}));
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_NE(json.err.find("failed on 1 of 3 units: " + f.unit), std::string::npos) << json.err;
    Json document;
    ASSERT_NO_THROW(document = Json::parse(json.out)) << json.out;
    const Json& results = document["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[0]["cards"].size(), 3u);
    EXPECT_EQ(results[1]["ok"], false);
    EXPECT_EQ(results[1]["unit"], f.unit);
    EXPECT_FALSE(results[1].contains("cards"));
    ASSERT_EQ(results[1]["errors"].size(), 1u);
    EXPECT_EQ(results[1]["errors"][0]["code"], f.code);
    EXPECT_EQ(results[2]["ok"], true);
    EXPECT_EQ(results[2]["cards"][0]["resource"], "TCPIP::10.77.1.3::1.5::INST");

    const Outcome table = RunCli(args);
    EXPECT_EQ(table.status, 1);
    const size_t heading = table.out.find("\n== " + f.unit + "\n" + f.error);
    ASSERT_NE(heading, std::string::npos) << table.out;
    EXPECT_NE(table.out.find("TCPIP::10.77.1.1::2.3::INST"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("TCPIP::10.77.1.3::2.3::INST", heading), std::string::npos)
        << table.out;
  }
  for (size_t i = 0; i < kUnits; ++i) EXPECT_TRUE(NothingOpen(i)) << "unit " << i;
}

// The generic call in process: one session, a card kept open across
// calls, and a set and a read back for each family of formats.
class CallTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(TAVREN_Connect(0, "10.77.1.3", 9900, 1000, &sid_), 0u);
  }
  void TearDown() override {
    if (sid_ != 0) TAVREN_Disconnect(sid_);
  }
  CallResult CallNamed(const std::string& name, const std::vector<std::string>& args) {
    const auto row = FindFunction(name);
    EXPECT_TRUE(row.has_value()) << name;
    if (!row) return {};
    CallInputs inputs;
    std::string why;
    EXPECT_TRUE(ParseArguments(*row, args, &inputs, &why)) << why;
    return Call(sid_, *row, inputs);
  }
  std::string Open(const char* bus, const char* slot) {
    const CallResult opened = CallNamed("OpenSpecifiedCard", {bus, slot});
    EXPECT_EQ(opened.status, 0u);
    return opened.outputs.empty() ? "0" : opened.outputs[0].value.dump();
  }
  uint32_t sid_ = 0;
};

struct RoundTrip {
  const char* family;
  const char* bus;
  const char* slot;
  std::string set;
  std::vector<std::string> set_args;  // after the card number
  std::string get;
  std::vector<std::string> get_args;
  Json expected;  // the outputs' values
};

TEST_F(CallTest, RoundTripsOfEachFormatFamily) {
  const std::vector<RoundTrip> cases = {
      {"words and a byte", "1", "5", "OpBit", {"1", "3", "1"}, "ViewBit", {"1", "3"}, Json{1}},
      {"word arrays",
       "1",
       "5",
       "WriteSub",
       {"1", "0x8001"},
       "ViewSub",
       {"1", "1"},
       Json::array({Json::array({0x8001})})},
      {"float",
       "2",
       "3",
       "AttenSetAttenuation",
       {"1", "3"},
       "AttenGetAttenuation",
       {"1"},
       Json{3.0}},
      {"double", "2", "3", "PsuSetVoltage", {"2", "12.5"}, "PsuGetVoltage", {"2"}, Json{12.5}},
      {"text", "2", "3", "ClearCard", {}, "CardId", {"100"}, Json{"41-000-050,SIM1003,2.01"}},
      {"mixed outputs", "2", "3", "ClearCard", {}, "SubInfo", {"2", "1"}, Json{}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.family);
    const std::string card = Open(c.bus, c.slot);
    std::vector<std::string> set_args = {card}, get_args = {card};
    set_args.insert(set_args.end(), c.set_args.begin(), c.set_args.end());
    get_args.insert(get_args.end(), c.get_args.begin(), c.get_args.end());
    EXPECT_EQ(CallNamed(c.set, set_args).status, 0u);
    const CallResult got = CallNamed(c.get, get_args);
    EXPECT_EQ(got.status, 0u);
    Json values = Json::array();
    for (const CallOutput& o : got.outputs) values.push_back(o.value);
    if (c.expected.is_null()) {
      // SubInfo: type, rows and columns of the supply, three words.
      ASSERT_EQ(values.size(), 3u);
      EXPECT_EQ(got.outputs[0].format, "u");
    } else {
      EXPECT_EQ(values, c.expected);
    }
    EXPECT_EQ(CallNamed("CloseSpecifiedCard", {card}).status, 0u);
  }
  EXPECT_EQ(host_->cards(2).OpenCardCount(), 0u);
}

TEST_F(CallTest, ValueFunctionsAndNames) {
  // Every row of the card table, by its name, in the table's order.
  ASSERT_EQ(CardFunctions().size(), lxi::protocol::kCardFunctionCount);
  for (size_t i = 0; i < lxi::protocol::kCardFunctionCount; ++i) {
    const uint32_t id = lxi::protocol::kCardFunctionIds[i];
    const std::optional<FunctionRow> row = FindFunction(lxi::protocol::FunctionName(id));
    ASSERT_TRUE(row.has_value()) << std::hex << id;
    EXPECT_EQ(row->id, id);
    EXPECT_EQ(CardFunctions()[i].id, id);
  }
  for (const char* name : {"version", "KORVA_Version", "korva_VERSION"}) {
    SCOPED_TRACE(name);
    const CallResult result = CallNamed(name, {});
    EXPECT_EQ(result.status, 0u);
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_TRUE(result.outputs[0].value.is_number());
  }
  EXPECT_FALSE(FindFunction("KORVA_").has_value());
  EXPECT_FALSE(FindFunction("Versions").has_value());
}

}  // namespace
}  // namespace orvalis::cli

int main(int argc, char** argv) {
  // The namespace comes before any thread: the simulator's and the tests'.
  lxi_lab::Bridge bridge;
  bridge.units = orvalis::cli::kUnits;
  std::string error;
  if (lxi_lab::EnterLab(bridge, &error)) error.clear();
  orvalis::cli::lab_error = error;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
