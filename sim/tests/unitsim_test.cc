// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The unitsim program as its user meets it: what it says about a mistaken
// description, its help, its ready line and its ports file; and the ready
// report's functions.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/descriptor_limit.h"
#include "sim/tests/test_client.h"
#include "sim/unit/ready_report.h"

namespace sim::testing {
namespace {

namespace fs = std::filesystem;

// unitsim started with `args`, its standard output and error on pipes.
class Unitsim {
 public:
  // Starts the program in a child process with one pipe for each output stream. A hard_limit other
  // than 0 becomes the child's hard descriptor limit; 0 leaves the inherited limits alone.
  explicit Unitsim(std::vector<std::string> args, rlim_t hard_limit = 0) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      if (hard_limit != 0) {
        // The soft limit starts at half the hard one, so the program has to raise it by itself:
        // with 256 it starts at 128, and the ready line must still report 256.
        rlimit limit{hard_limit / 2, hard_limit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      // execv takes an array of mutable pointers that ends in a null. They point into args, which
      // stays alive until the new program replaces this process.
      std::vector<char*> argv{const_cast<char*>(UNITSIM_PATH)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(UNITSIM_PATH, argv.data());
      // Reached only when execv fails, as it does not return on success. _exit skips the test
      // program's exit handlers and its copied stdio buffers; 127 here and 126 above keep the two
      // failures apart in Wait().
      _exit(127);
    }
    // The parent has to give up its write ends, because ReadAll() reads to the end of the file,
    // and that comes only when no process holds a write end open.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Unitsim() {
    // True when a test ends without collecting the exit status, for example after a failed ASSERT.
    // The kill stops the program and waitpid leaves no zombie; once a status is kept, the pid may
    // already belong to another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  Unitsim(const Unitsim&) = delete;
  Unitsim& operator=(const Unitsim&) = delete;

  // The first line of standard output, waiting up to ten seconds.
  std::string FirstLine() {
    std::string line;
    char c;
    // Reads one byte at a time so that nothing past the newline is taken: the next FirstLine() or
    // Output() goes on from there. The poll bound starts afresh for each byte. On a timeout or the
    // end of the stream, the line comes back as far as it got, without its newline.
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(out_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }
  // Sends `signal` (none when 0), then waits for the exit status.
  int Wait(int signal = 0) {
    // A child can be reaped only once, so later calls get the kept status and send no signal.
    if (status_ >= 0) return status_;
    if (signal != 0) kill(pid_, signal);
    int status = 0;
    // Nothing reads the pipes during this wait, so it suits programs whose unread output fits in a
    // pipe's buffer; one that filled it would block and not exit.
    waitpid(pid_, &status, 0);
    // An exit code stands as it is, and death by a signal becomes 128 plus its number, as in
    // shells: SIGKILL, 9, gives 137. Neither is negative, which leaves -1 free to mean that no
    // status is known.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // Whether the program has not exited yet.
  bool Running() {
    if (status_ >= 0) return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. Once the child has ended, this same
    // call reaps it, so the status has to be kept here for Wait() and the destructor.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // Gives what FirstLine() has not taken. It blocks until the program's end of the pipe is closed,
  // so the tests call it, like Errors(), after Wait().
  std::string Output() { return ReadAll(out_); }
  pid_t pid() const { return pid_; }
  std::string Errors() { return ReadAll(err_); }

 private:
  static std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    // read returns 0 at the end of the stream and -1 on an error; both end the loop with the text
    // gathered so far.
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  // Stays -1 until the program has been reaped, then holds the status in the form Wait() returns.
  int status_ = -1;
};

// Gives each test a scratch directory for its descriptions, racks, traces and ports files, and
// removes it with its contents afterwards.
class UnitsimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("unitsim_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any program is started on the path.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }

  fs::path dir_;
};

TEST_F(UnitsimProgram, AMistakenDescriptionIsRefusedByName) {
  // The key is misspelt on purpose: an unknown field has to be refused with its place in the
  // description, not passed over.
  const std::string path = Write("units.json", R"({"units": [{"adress": "127.0.0.9"}]})");
  Unitsim run({"--config", path});
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(run.Errors(), "unitsim: units[0].adress: unknown field\n");
  EXPECT_EQ(run.Output(), "");
}

TEST_F(UnitsimProgram, HelpShowsTheDefaults) {
  Unitsim run({"--help"});
  EXPECT_EQ(run.Wait(), 0);
  const std::string help = run.Output();
  for (const char* text :
       {"--session-port UINT=9900", "--echo-port UINT=9901", "--http-port UINT=80",
        "--http-fallback-port UINT=8080", "--udp-port UINT=9999", "0 turns the responder off",
        "N units need 3N", "--idle-timeout", "--ports-file",
        "--threads UINT:UINT in [1 - 256]=one per CPU, at most 16 (Env:UNITSIM_THREADS)"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
  }
}

// Kernel-picked ports differ from unit to unit: the ready line lists them
// and the ports file holds them, and both lead to the units.
TEST_F(UnitsimProgram, PickedPortsAreReportedForEveryUnit) {
  // A limit the test sets, lower than a machine's hard limit can be raised.
  constexpr rlim_t kLowered = 256;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // An ordinary process cannot raise its hard limit, so with less than 256 here the child could
  // not be given the limit this test counts on.
  if (limit.rlim_max < kLowered) GTEST_SKIP() << "the hard descriptor limit is below 256";
  const std::string ports = (dir_ / "ports.json").string();
  Unitsim run({"--units", "3", "--first-address", "127.0.0.2", "--session-port", "0", "--echo-port",
               "0", "--http-port", "0", "--udp-port", "0", "--ports-file", ports},
              kLowered);
  // Has to come before the ports file is opened: the ready line is the sign that the file can be
  // read.
  const std::string ready = run.FirstLine();
  ASSERT_EQ(ready.rfind("unitsim ready: 3 units, udp port 0, 256 descriptors; ports", 0), 0u)
      << ready;
  nlohmann::json file = nlohmann::json::parse(std::ifstream(ports));
  ASSERT_EQ(file.at("units").size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& unit = file["units"][i];
    const std::string address = unit.at("address").get<std::string>();
    EXPECT_EQ(address, "127.0.0." + std::to_string(2 + i));
    const uint16_t session = unit.at("session_port").get<uint16_t>();
    const std::string listed = address + " " + std::to_string(session) + "/" +
                               std::to_string(unit.at("echo_port").get<uint16_t>()) + "/" +
                               std::to_string(unit.at("http_port").get<uint16_t>());
    EXPECT_NE(ready.find(listed), std::string::npos) << listed;
    TestClient client(address, session);
    Reply reply = client.Call(0xF0000);
    EXPECT_TRUE(reply.ok && reply.status == 0) << address;
  }
  // SIGTERM is the orderly way to stop: the program handles it and exits with 0, where dying of
  // the signal would give 128 + 15 = 143.
  EXPECT_EQ(run.Wait(SIGTERM), 0);
}

TEST_F(UnitsimProgram, TooFewDescriptorsForTheUnitsIsSaidAtOnce) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 64) GTEST_SKIP() << "the hard descriptor limit is below 64";
  Unitsim run({"--units", "40", "--first-address", "127.0.1.1", "--session-port", "0",
               "--echo-port", "0", "--http-port", "0", "--udp-port", "0"},
              64);
  EXPECT_EQ(run.Wait(), 1);
  const std::string errors = run.Errors();
  // Three descriptors for each of 40 units make 120, and the 7 of a host with one loop and no
  // units bring it to 127, as DescriptorsNeeded() counts them.
  EXPECT_EQ(errors, "unitsim: 40 units need 127 descriptors, and the limit is 64 (ulimit -Hn)\n");
}

// Idle clients hold every descriptor the host has, first on the web port,
// then on the session port, with more loops asked for than fit: the host
// starts, keeps serving the client it has, never aborts, says so once per
// burst, and serves new clients once the idle ones leave.
TEST_F(UnitsimProgram, OutOfDescriptorsItServesTheClientsItHasAndRecovers) {
  constexpr int kIdle = 320;
  std::string why;
  // The test process holds the client ends itself: 320 on each of two ports make 640 sockets, and
  // 128 more leave room for its other files.
  if (!lxi_lab::RaiseDescriptorLimit(2 * kIdle + 128, &why)) GTEST_SKIP() << why;
  for (const rlim_t limit : {48, 128}) {
    SCOPED_TRACE("hard limit " + std::to_string(limit));
    const std::string ports = (dir_ / ("ports" + std::to_string(limit) + ".json")).string();
    // At three descriptors a loop, 64 loops would take 192, more than either limit allows, so the
    // program has to start with fewer and say so.
    Unitsim run({"--session-port", "0", "--echo-port", "0", "--http-port", "0", "--udp-port", "0",
                 "--threads", "64", "--ports-file", ports},
                limit);
    ASSERT_EQ(run.FirstLine().rfind("unitsim ready: 1 unit", 0), 0u);
    const nlohmann::json unit = nlohmann::json::parse(std::ifstream(ports)).at("units").at(0);
    const auto session_port = unit.at("session_port").get<uint16_t>();
    const auto http_port = unit.at("http_port").get<uint16_t>();
    // Connected and served before the burst, so it already has its descriptor when the idle
    // clients use up the rest.
    TestClient steady("127.0.0.1", session_port);
    ASSERT_TRUE(steady.Call(0xF0000).ok);

    // Declared outside the port loop, so the web port's idle clients stay connected while the
    // session port gets its own.
    std::vector<TestClient> idle;
    for (const uint16_t port : {http_port, session_port}) {
      for (int i = 0; i < kIdle; ++i) {
        idle.emplace_back("127.0.0.1", port);
        // The kernel completes a connection and queues it on the listening socket, so a client can
        // count as connected before the program accepts it.
        ASSERT_TRUE(idle.back().connected()) << port << " " << i;
      }
      // Gives the program time to run into its limit, so that the checks below meet it in that
      // state.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(run.Running());
      Reply reply = steady.Call(0xF0000);
      EXPECT_TRUE(reply.ok && reply.status == 0) << "port " << port;
    }
    // Closing the idle clients frees their descriptors. The late client is answered only if the
    // program then goes back to accepting.
    idle.clear();
    TestClient late("127.0.0.1", session_port);
    Reply reply = late.Call(0xF0000);
    EXPECT_TRUE(reply.ok && reply.status == 0);
    EXPECT_TRUE(steady.Call(0xF0000).ok);
    EXPECT_EQ(run.Wait(SIGTERM), 0);
    const std::string errors = run.Errors();
    EXPECT_NE(errors.find("event loops, not 64"), std::string::npos) << errors;
    EXPECT_NE(errors.find("cannot accept on 127.0.0.1"), std::string::npos) << errors;
    // Once per burst, not once per refused connection.
    EXPECT_LT(std::count(errors.begin(), errors.end(), '\n'), 12) << errors;
  }
}

TEST_F(UnitsimProgram, TheLoopCountIsBounded) {
  // One below the range of 1 to 256, one above it and one that is no number. The exit code and the
  // wording are left open, but the message has to name the option.
  for (const char* count : {"0", "257", "many"}) {
    Unitsim run({"--threads", count, "--udp-port", "0"});
    EXPECT_NE(run.Wait(), 0) << count;
    EXPECT_NE(run.Errors().find("--threads"), std::string::npos) << count;
  }
}

// The local addresses of every socket a process holds, from /proc: TCP
// and UDP ("tcp 127.0.1.1:9900").
std::vector<std::string> SocketsOf(pid_t pid) {
  // Inode numbers join the two sources: a descriptor's link reads like socket:[12345], and the
  // tables under /proc/net list the same number beside each local address.
  std::set<std::string> inodes;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor may close between the listing and this read. With an error code the call then
    // returns an empty path, which matches no socket, instead of throwing.
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    // Drops the 8 characters in front and the bracket behind: socket:[12345] has 14 characters, so
    // 14 - 9 = 5 are taken from offset 8.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> sockets;
  for (const char* kind : {"tcp", "udp", "tcp6", "udp6"}) {
    std::ifstream table(std::string("/proc/net/") + kind);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // The tables cover the sockets of other processes too, so rows whose inode is not among this
      // process's descriptors are passed over.
      if (inodes.count(inode) == 0) continue;
      // IPv6 rows keep their raw hex address. The rack test accepts only text that starts with
      // "tcp 127.", so an IPv6 socket of either kind fails it.
      if (std::string(kind).back() == '6') {
        sockets.push_back(std::string(kind) + " " + local);
        continue;
      }
      // IPv4 as host-order hex of the network-order word, then the port.
      const auto colon = local.find(':');
      const uint32_t address =
          static_cast<uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
      const auto port = std::stoul(local.substr(colon + 1), nullptr, 16);
      char text[64];
      std::snprintf(text, sizeof text, "%s %u.%u.%u.%u:%lu", kind, address & 0xFF,
                    (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24, port);
      sockets.emplace_back(text);
    }
  }
  return sockets;
}

// One unit is given by address and port, the other by serial, so a copy has to replace both kinds
// of entry. Row 2 and column 3 are the highest that the channels name on mx, and its sub-unit is
// expected back as 2 x 3. The uneven spacing and the trailing comment show whether a copy keeps
// the rest of the text.
constexpr const char* kRack = R"([units]
bench = { address = "10.77.1.1:9911" }   # the bench
rf    = { serial = "RF-2002" }
[cards]
mx = { unit = "bench", bus = 1, slot = 4, id = "40-520" }
mux = { unit = "rf", bus = 2, slot = 2 }
[channels]
DMM_HI = { card = "mx", sub = 1, row = 2, source = true }
DUT1 = { card = "mx", sub = 1, column = 3 }
COM = { card = "mux", sub = 1, common = true }
SCOPE = { card = "mux", sub = 1, channel = 4 }
)";

// Every unit of the rack on loopback, on the rack's port or the usual ones,
// each card where the rack says with the ID text it checks; the copy of the
// rack leads there; and not one socket is bound beyond 127.0.0.0/8.
TEST_F(UnitsimProgram, ARackPlaysOnLoopbackAloneOnItsPorts) {
  const std::string rack = Write("bench.toml", kRack);
  const std::string copy = (dir_ / "sim.toml").string();
  Unitsim run({"--rack", rack, "--loopback", "--first-address", "127.0.66.1", "--write-rack", copy,
               "--settle-us", "250"});
  EXPECT_EQ(run.FirstLine(),
            "unit bench at 127.0.66.1:9911 (the rack's address 10.77.1.1:9911): mx 1.4 "
            "\"40-520,SIM-mx,1.00\"\n");
  // The units take successive addresses. The rack gives rf no port, so it gets 9900 where bench
  // keeps 9911, and mux has no id of its own, so its text begins with SIM.
  EXPECT_EQ(run.FirstLine(),
            "unit rf at 127.0.66.2:9900 (the rack's serial RF-2002): mux 2.2 "
            "\"SIM,SIM-mux,1.00\"\n");
  const std::string ready = run.FirstLine();
  EXPECT_EQ(ready.rfind("unitsim ready: 2 units, udp port 0", 0), 0u) << ready;
  // The expected copy is the rack with two values replaced and every other character kept. The
  // counts 26 and 18 are the lengths of the replaced texts, quotes included.
  std::string text = kRack;
  text.replace(text.find("address = \"10.77.1.1:9911\""), 26, "address = \"127.0.66.1:9911\"");
  text.replace(text.find("serial = \"RF-2002\""), 18, "address = \"127.0.66.2:9900\"");
  std::ifstream written(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), text);

  TestClient bench("127.0.66.1", 9911);
  Reply opened = bench.Call(0x10011, Words({1, 4}));  // OpenSpecifiedCard
  ASSERT_TRUE(opened.ok && opened.status == 0);
  Reply id = bench.Call(0x10000, Words({U32At(opened.payload, 0), 64}));  // CardId
  ASSERT_TRUE(id.ok && id.status == 0);
  // Leaves out the four bytes in front of the text and the zero that ends it.
  EXPECT_EQ(std::string(id.payload.begin() + 4, id.payload.end() - 1), "40-520,SIM-mx,1.00");
  Reply settle = bench.Call(0x10016, Words({U32At(opened.payload, 0), 1}));  // SettleTime
  ASSERT_TRUE(settle.ok && settle.status == 0);
  // The value given with --settle-us comes back through the card call.
  EXPECT_EQ(U32At(settle.payload, 0), 250u);
  Bytes sub = Words({U32At(opened.payload, 0), 1});
  sub.push_back(1);
  Reply info = bench.Call(0x10018, sub);  // SubInfo: a 2 x 3 matrix
  ASSERT_TRUE(info.ok && info.status == 0);
  EXPECT_EQ(U32At(info.payload, 0), 4u);
  EXPECT_EQ(U32At(info.payload, 4), 2u);
  EXPECT_EQ(U32At(info.payload, 8), 3u);

  // Has to run before the SIGTERM below, since the process's entries under /proc go away with it.
  const std::vector<std::string> sockets = SocketsOf(run.pid());
  // Without this check, an empty list would let the loop below pass without testing a single
  // socket.
  EXPECT_FALSE(sockets.empty());
  for (const std::string& socket : sockets) {
    EXPECT_EQ(socket.rfind("tcp 127.", 0), 0u) << socket;
  }
  EXPECT_EQ(run.Wait(SIGTERM), 0);
}

TEST_F(UnitsimProgram, RackMistakesAreSaidAndNothingPlays) {
  const std::string rack = Write("bad.toml", "[units]\nbench = { adress = \"10.77.1.1\" }\n");
  Unitsim bad({"--rack", rack, "--loopback"});
  EXPECT_EQ(bad.Wait(), 1);
  EXPECT_EQ(bad.Errors(), "unitsim: " + rack + ":2:11: unit bench: unknown key \"adress\"\n");
  const std::string good = Write("good.toml", kRack);
  // The copy is aimed at the file it is made from, which writing it would overwrite.
  Unitsim itself({"--rack", good, "--loopback", "--write-rack", good});
  EXPECT_EQ(itself.Wait(), 1);
  EXPECT_NE(itself.Errors().find("is the rack file itself"), std::string::npos);
  Unitsim outside({"--rack", good, "--loopback", "--first-address", "10.0.0.1"});
  EXPECT_EQ(outside.Wait(), 1);
  EXPECT_EQ(outside.Errors(),
            "unitsim: --loopback plays units in 127.0.0.0/8 only, not from 10.0.0.1\n");
}

// A call trace as the library writes it: a direct echo, a connect and three
// calls, the last one failing.
constexpr const char* kTrace =
    R"({"time":"2026-12-15T19:01:17.308742Z","thread":1,"op":"search","method":"echo direct","unit":"10.77.1.1","port":9901,"timeout_ms":1000,"units":1,"status":0,"message":"","us":518}
{"time":"2026-12-15T19:01:17.309291Z","thread":1,"op":"connect","sid":419,"unit":"10.77.1.1","port":9900,"timeout_ms":1000,"status":0,"message":"","us":57}
{"time":"2026-12-15T19:01:17.309359Z","thread":1,"op":"call","sid":419,"unit":"10.77.1.1","port":9900,"function":"0x10031","name":"CountFreeCards","args":[],"results":[2],"status":0,"message":"","us":81}
{"time":"2026-12-15T19:01:17.309467Z","thread":1,"op":"call","sid":419,"unit":"10.77.1.1","port":9900,"function":"0x10032","name":"FindFreeCards","args":[2,2,2],"results":[[1,1],[3,4]],"status":0,"message":"","us":23}
{"time":"2026-12-15T19:01:17.309500Z","thread":1,"op":"call","sid":419,"unit":"10.77.1.1","port":9900,"function":"0x10011","name":"OpenSpecifiedCard","args":[9,9],"status":12,"message":"Can not open a Kestrane card at the specified location.","us":18}
{"time":"2026-12-15T19:01:17.309606Z","thread":1,"op":"disconnect","sid":419,"unit":"10.77.1.1","port":9900,"status":0,"message":"","us":47}
)";

TEST_F(UnitsimProgram, AReplayAnswersAsTracedOnTheTracesPorts) {
  const std::string trace = Write("t.jsonl", kTrace);
  Unitsim run({"--replay", trace, "--loopback", "--first-address", "127.0.67.1"});
  EXPECT_EQ(
      run.FirstLine(),
      "unit 10.77.1.1:9900 replayed at 127.0.67.1:9900 (echo port 9901): 1 session, 3 calls\n");
  const std::string ready = run.FirstLine();
  EXPECT_EQ(
      ready.rfind("unitsim ready: 1 unit at 127.0.67.1, session port 9900, echo port 9901", 0), 0u)
      << ready;
  TestClient echo("127.0.67.1", 9901);
  // Nothing is sent first: connecting to the echo port is enough to get the reply.
  const Bytes reply = echo.Drain(2000);
  ASSERT_GE(reply.size(), 24u);
  EXPECT_EQ(U32At(reply, 20), 9900u);  // the fourth echo number: the session port
  TestClient client("127.0.67.1", 9900);
  Reply count = client.Call(0x10031);
  ASSERT_TRUE(count.ok);
  EXPECT_EQ(count.status, 0u);
  EXPECT_EQ(count.payload, Words({2}));
  Reply found = client.Call(0x10032, Words({2, 2, 2}));
  ASSERT_TRUE(found.ok && found.status == 0);
  // Each traced list goes out behind its own count: [1,1] becomes 2, 1, 1 and [3,4] becomes 2, 3,
  // 4.
  EXPECT_EQ(found.payload, Words({2, 1, 1, 2, 3, 4}));
  Reply opened = client.Call(0x10011, Words({9, 9}));
  ASSERT_TRUE(opened.ok);
  // A traced failure is played back like any other answer, so this call still counts among the
  // three that came as traced.
  EXPECT_EQ(opened.status, 12u);
  EXPECT_EQ(run.Wait(SIGTERM), 0);
  EXPECT_EQ(run.Output(), "unitsim replay: 3 of 3 calls came as traced\n");
}

TEST_F(UnitsimProgram, AReplayReportsTheCallThatDepartsAndFailsFromThere) {
  const std::string trace = Write("t.jsonl", kTrace);
  const std::string ports = (dir_ / "ports.json").string();
  Unitsim run({"--replay", trace, "--loopback", "--first-address", "127.0.67.1", "--session-port",
               "0", "--echo-port", "0", "--http-port", "0", "--ports-file", ports});
  // Both lines, the unit's and the ready line, have to be taken: after them the ports file can be
  // read, and Output() begins with the replay's own report.
  run.FirstLine();
  run.FirstLine();
  const uint16_t port = nlohmann::json::parse(std::ifstream(ports))["units"][0]["session_port"];
  TestClient client("127.0.67.1", port);
  ASSERT_EQ(client.Call(0x10031).status, 0u);
  // The function is the one the trace has next; only the arguments differ, and that is enough to
  // depart.
  Reply other = client.Call(0x10032, Words({1, 1, 1}));
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.status, 0x01000008u);
  // This call is the third of the trace word for word, yet it fails too: after one departure the
  // session does not fall back into step.
  EXPECT_EQ(client.Call(0x10011, Words({9, 9})).status, 0x01000008u);
  // Status 3 tells a replay that departed from an orderly stop, 0, and from a refused start, 1.
  EXPECT_EQ(run.Wait(SIGTERM), 3);
  const std::string at = "127.0.67.1:" + std::to_string(port);
  EXPECT_EQ(run.Output(),
            "unitsim replay: the program departs from the trace at call 2 of 3 (" + trace +
                " line 4), unit 10.77.1.1:9900 (played at " + at +
                "), session 1 of 1:\n"
                "  the trace expected: FindFreeCards [2,2,2]\n"
                "  came:               FindFreeCards [1,1,1]\n"
                "unitsim replay: from here on every call is answered with the status "
                "0x01000008, which the client reports as 0x101C Server: Unknown error.\n"
                "unitsim replay: 1 of 3 calls came as traced; the program departed at call 2 of "
                "3 (" +
                trace + " line 4), unit 10.77.1.1:9900 (played at " + at + "), session 1 of 1\n");
}

TEST(ReadyReport, OneSetOfPortsWhenAllUnitsShareThem) {
  std::vector<UnitEndpoints> units = {{"10.77.1.1", 9900, 9901, 80}, {"10.77.1.2", 9900, 9901, 80}};
  EXPECT_EQ(ReadyLine(units, 9999, 1024),
            "unitsim ready: 2 units from 10.77.1.1, session port 9900, echo port 9901, http port "
            "80, udp port 9999, 1024 descriptors");
  // One port that differs on one unit is enough to change the line from the shared ports to a list
  // with every unit.
  units[1].http_port = 8080;
  EXPECT_EQ(ReadyLine(units, 9999, 1024),
            "unitsim ready: 2 units, udp port 9999, 1024 descriptors; ports (session/echo/http): "
            "10.77.1.1 9900/9901/80, 10.77.1.2 9900/9901/8080");
  nlohmann::json ports = nlohmann::json::parse(PortsJson(units, 9999));
  EXPECT_EQ(ports["udp_port"], 9999);
  EXPECT_EQ(ports["units"][1]["http_port"], 8080);
  EXPECT_EQ(ports["units"][1]["address"], "10.77.1.2");
}

TEST(ReadyReport, OneUnitIsOne) {
  EXPECT_EQ(ReadyLine({{"10.77.1.1", 9900, 9901, 80}}, 9999, 1024),
            "unitsim ready: 1 unit at 10.77.1.1, session port 9900, echo port 9901, http port 80, "
            "udp port 9999, 1024 descriptors");
}

TEST(ReadyReport, DescriptorsGrowByThreePerUnit) {
  // Taking differences cancels the fixed share, so each check pins one rate: 1000 units add 3000,
  // and four more loops add 12.
  EXPECT_EQ(DescriptorsNeeded(1000, 4) - DescriptorsNeeded(0, 4), 3000u);
  EXPECT_EQ(DescriptorsNeeded(1, 5) - DescriptorsNeeded(1, 1), 12u);  // three per loop
  EXPECT_EQ(DescriptorsNeeded(0, 1), 7u);  // one loop, the responder, the standard streams
}

}  // namespace
}  // namespace sim::testing
