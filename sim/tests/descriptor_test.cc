// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The host short of descriptors, and connections left idle.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "lab/descriptor_limit.h"
#include "sim/tests/unit_fixture.h"
#include "sim/unit/accept_backoff.h"
#include "sim/unit/event_loops.h"

namespace sim::testing {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kServerVersion = 0xF0000;

// A unit host in a child process of its own whose descriptor limit is
// `limit`, so the clients (in this process) are not held to it. It runs
// until this object goes.
class LimitedHost {
 public:
  LimitedHost(rlim_t limit, UnitConfig unit, size_t loops = 0) {
    int report[2], stop[2];
    if (pipe(report) != 0 || pipe(stop) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(stop[1]);
      RunChild(limit, std::move(unit), loops, report[1], stop[0]);
    }
    close(report[1]);
    close(stop[0]);
    stop_ = stop[1];
    if (pid_ < 0) return;
    if (read(report[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(report[0]);
  }
  ~LimitedHost() {
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LimitedHost(const LimitedHost&) = delete;
  LimitedHost& operator=(const LimitedHost&) = delete;

  // The session port; 0 when the host did not come up.
  uint16_t port() const { return port_; }

  // User and system CPU time the child has used, from /proc.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  [[noreturn]] static void RunChild(rlim_t limit, UnitConfig unit, size_t loops, int report,
                                    int stop) {
    rlimit lowered{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) _exit(2);
    try {
      HostConfig config;
      config.units = {std::move(unit)};
      config.udp_port = 0;
      config = ApplyOverrides(std::move(config), {});
      config.loops = loops;
      UnitHost host(std::move(config));
      host.Start();
      uint16_t port = host.endpoints().front().session_port;
      if (write(report, &port, sizeof port) != sizeof port) _exit(3);
      char byte;
      while (read(stop, &byte, 1) > 0) {
      }
      host.Stop();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
};

bool Serves(TestClient& client) {
  Reply reply = client.Call(kServerVersion);
  return reply.ok && reply.status == 0 && reply.payload == Words({100});
}

// More clients than descriptors: the host must neither spin on the accept
// it cannot complete nor stop serving the clients it has, and it takes new
// ones once the idle clients go; with one loop, and with more loops asked
// for than the limit leaves room for.
class DescriptorLimit : public ::testing::TestWithParam<size_t> {};

TEST_P(DescriptorLimit, OutOfDescriptorsTheHostWaitsServesAndRecovers) {
  // The clients, in this process, are held to no such limit.
  std::string why;
  if (!lxi_lab::RaiseDescriptorLimit(256, &why)) GTEST_SKIP() << why;
  LimitedHost host(64, LoopbackUnit("127.0.0.1"), GetParam());
  ASSERT_NE(host.port(), 0);
  TestClient steady("127.0.0.1", host.port());
  ASSERT_TRUE(Serves(steady));

  std::vector<TestClient> idle;
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back("127.0.0.1", host.port());
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  std::this_thread::sleep_for(milliseconds(200));
  const double before = host.CpuSeconds();
  std::this_thread::sleep_for(milliseconds(1000));
  const double used = host.CpuSeconds() - before;
  std::printf("host CPU over one second out of descriptors: %.2f s\n", used);
  EXPECT_LT(used, 0.25) << "the host spins on accept";
  EXPECT_TRUE(Serves(steady));

  idle.clear();
  TestClient late("127.0.0.1", host.port());
  ASSERT_TRUE(late.connected());
  EXPECT_TRUE(Serves(late));
  EXPECT_TRUE(Serves(steady));
}

INSTANTIATE_TEST_SUITE_P(Loops, DescriptorLimit, ::testing::Values(size_t{1}, size_t{64}));

TEST(LoopCount, IsReadFromOneToTheMost) {
  struct Case {
    const char* text;
    std::optional<size_t> count;
  };
  const Case cases[] = {{"1", 1},
                        {"64", 64},
                        {"256", 256},
                        {"0", std::nullopt},
                        {"257", std::nullopt},
                        {"", std::nullopt},
                        {"4x", std::nullopt},
                        {" 4", std::nullopt},
                        {"-1", std::nullopt},
                        {nullptr, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseLoopCount(c.text), c.count) << (c.text ? c.text : "null");
  }
}

TEST(LoopCount, TheVariableSetsTheDefault) {
  const char* before = std::getenv(kLoopsVariable);
  const std::string saved = before ? before : "";
  setenv(kLoopsVariable, "7", 1);
  EXPECT_EQ(DefaultLoopCount(), 7u);
  setenv(kLoopsVariable, "lots", 1);
  const size_t fallback = DefaultLoopCount();
  unsetenv(kLoopsVariable);
  EXPECT_EQ(fallback, DefaultLoopCount());
  EXPECT_GE(DefaultLoopCount(), 1u);
  EXPECT_LE(DefaultLoopCount(), kDefaultMaxLoops);
  if (before) setenv(kLoopsVariable, saved.c_str(), 1);
}

// Untold, a host makes a loop per CPU it may run on, not per CPU of the
// machine: a suite run under taskset on a large machine gets a small one's.
TEST(LoopCount, TheDefaultFollowsTheCpusTheProcessMayUse) {
  const char* before = std::getenv(kLoopsVariable);
  const std::string saved = before ? before : "";
  unsetenv(kLoopsVariable);
  size_t usable = 0;
  size_t untold = 0;
  size_t on_one = 0;
  // On a thread of its own, so that the suite's own affinity stays as it was.
  std::thread([&] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    usable = static_cast<size_t>(CPU_COUNT(&cpus));
    untold = DefaultLoopCount();
    int first = 0;
    while (!CPU_ISSET(first, &cpus)) ++first;
    cpu_set_t just_one;
    CPU_ZERO(&just_one);
    CPU_SET(first, &just_one);
    ASSERT_EQ(sched_setaffinity(0, sizeof just_one, &just_one), 0);
    on_one = DefaultLoopCount();
  }).join();
  if (before) setenv(kLoopsVariable, saved.c_str(), 1);
  EXPECT_EQ(untold, std::clamp<size_t>(usable, 1, kDefaultMaxLoops));
  EXPECT_EQ(on_one, 1u);
}

// Loops are made only while the descriptors asked to stay free do.
TEST(Loops, GrowLeavesTheRoomAskedFor) {
  Loops loops;
  const uint64_t free = FreeDescriptors();
  ASSERT_GT(free, 3 * kDescriptorsPerLoop + 1);
  EXPECT_EQ(loops.Grow(8, free - 2 * kDescriptorsPerLoop - 1), 3u);
  EXPECT_EQ(loops.Grow(8, free), 3u);  // no room left for more
  EXPECT_EQ(FreeDescriptors(), free - 2 * kDescriptorsPerLoop);
}

// A loop whose thread the system refuses goes, with the loops after it;
// the loops before it run and take work.
TEST(Loops, AThreadRefusedEndsTheLoopsFromThere) {
  Loops loops;
  ASSERT_EQ(loops.Grow(4, 0), 4u);
  int started = 0;
  const auto two_threads = [&](std::function<void()> body) {
    if (++started > 2) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  EXPECT_EQ(loops.Start(two_threads), 2u);
  EXPECT_EQ(loops.size(), 2u);
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i) asio::post(loops.Next(), [&] { ++ran; });
  for (int i = 0; i < 200 && ran < 6; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(ran, 6);
  loops.StopAndJoin();
}

TEST(Loops, NoThreadAtAllIsSaid) {
  Loops loops;
  const auto none = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  try {
    loops.Start(none);
    ADD_FAILURE() << "started without a thread";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start a thread"), std::string::npos) << e.what();
  }
}

// Successes between failures closer than the quiet time are one burst;
// the first success after it ends the burst with every failure counted.
TEST(FailureBursts, OneBurstUntilTheFailuresStopForAWhile) {
  FailureBursts bursts;
  const FailureBursts::Clock::time_point t0{};
  const auto at = [&](int ms) { return t0 + milliseconds(ms); };
  EXPECT_EQ(bursts.Succeeded(at(0)), 0u);  // no burst to end
  EXPECT_TRUE(bursts.Failed(at(0)));
  EXPECT_EQ(bursts.Succeeded(at(400)), 0u);
  EXPECT_FALSE(bursts.Failed(at(500)));
  EXPECT_FALSE(bursts.Failed(at(1400)));
  EXPECT_EQ(bursts.Succeeded(at(2300)), 0u);
  EXPECT_EQ(bursts.Succeeded(at(2400)), 3u);
  EXPECT_FALSE(bursts.open());
  EXPECT_TRUE(bursts.Failed(at(2500)));  // a new burst
}

class IdleTimeoutTest : public UnitTest {
 protected:
  void SetUp() override {
    UnitConfig unit = LoopbackUnit();
    unit.idle_timeout_ms = 300;
    unit.faults.clean_requests = 1;
    unit.faults.reply_delay_ms = 600;
    StartUnit(unit);
  }
};

TEST_F(IdleTimeoutTest, AnIdleSessionIsClosed) {
  TestClient client = Session();
  ASSERT_TRUE(Serves(client));
  bool closed = false;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.Drain(5000, &closed).empty());
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
}

TEST_F(IdleTimeoutTest, ASessionAwaitingItsReplyIsNotIdle) {
  TestClient client = Session();
  ASSERT_TRUE(Serves(client));
  // The second reply comes 600 ms late, after the idle time has passed.
  EXPECT_TRUE(Serves(client));
}

TEST_F(IdleTimeoutTest, AnIdleWebConnectionIsClosed) {
  TestClient client(unit().address, unit().http_port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Words({0})));  // a request head that never ends
  bool closed = false;
  EXPECT_TRUE(client.Drain(5000, &closed).empty());
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace sim::testing
