// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Echo discovery: the broadcast and the direct echo in the lab (a private
// network namespace with scripted units), and the list readers.
#include "bridge/discovery/echo.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/discovery/tests/echo_lab.h"
#include "bridge/tests/bridge_fixture.h"
#include "lab/descriptor_limit.h"

namespace tavren::testing {
namespace {

// Exercises echo discovery through the library's public calls: the broadcast that collects units
// into a list, the direct echo to one host, and the readers of that list. Network tests run their
// body in a private namespace through InLab, start the scripted unit before making the call, and
// copy what they saw into a Shared object that is checked once the body has ended.
// SKIP_WITHOUT_LAB must follow each such run, because the run itself finds out whether a namespace
// can be made. List tests need no network and fill the list with PushUnit. The broadcast listens
// for its replies on the port given here.
constexpr uint32_t kReplyPort = 9999;

// Builds an entry as if the wire numbers had been 1, 2, 3 and port, which is why Value2 holds 3
// and Value3 holds 2. The entry starts zeroed and each copy stops one byte short, so both texts
// stay terminated however long they are.
AvailableLXIEntry MakeEntry(const std::string& identity, const std::string& address, int32_t port) {
  AvailableLXIEntry entry{};
  entry.Value0 = port;
  entry.Value1 = 1;
  entry.Value2 = 3;
  entry.Value3 = 2;
  std::strncpy(entry.Identity, identity.c_str(), sizeof entry.Identity - 1);
  std::strncpy(entry.IpAddress, address.c_str(), sizeof entry.IpAddress - 1);
  return entry;
}

// Puts a copy of the entry at the head of the list, so the unit pushed last is read at index 0.
void PushUnit(const AvailableLXIEntry& entry) {
  {
    // The gate is taken before the table lock. Code that takes both must keep to one order, since
    // two threads locking them the opposite way round can block each other for good.
    GateHold lock(Bridge()->gate);
    MutexHold table(Bridge()->table);
    Bridge()->units.Push(std::make_unique<AvailableLXIEntry>(entry));
  }
}

using EchoListTest = BridgeTest;

// Adds the private network to the bridge fixture and remembers whether it could be made.
class EchoLabTest : public BridgeTest {
 protected:
  // Runs body in the lab (unit addresses 10.77.1.1 to .units) and returns
  // its exit status; marks the test to be skipped when no namespace can be
  // made here.
  template <typename Body>
  int InLab(int units, Body body) {
    const int status = RunInPrivateNetwork(LabBridge(units), body);
    // Stored on every run, so the skip macro speaks of the latest one.
    lab_missing_ = status == kNoPrivateNetwork;
    return status;
  }

  // One broadcast in the lab answered by the scripted units.
  BroadcastOutcome Broadcast(std::vector<UnitScript> scripts, int32_t window_ms = 1500,
                             uint32_t port = kReplyPort) {
    // The body fills this in place, and the copy returned at the end outlives it.
    Shared<BroadcastOutcome> outcome;
    InLab(8, [&] {
      // The units have to be listening before the broadcast goes out, since a request sent earlier
      // would go unheard and the list would stay empty.
      ScriptedUnits units(std::move(scripts));
      outcome->units_ready = units.bound();
      const int64_t start = NowMs();
      outcome->result = TAVREN_EchoBroadcast(port, window_ms, &outcome->count);
      outcome->elapsed_ms = NowMs() - start;
      outcome->listed = TAVREN_GetAvailableLXICount();
      // At most kMaxEntries entries are copied, but listed keeps the full count, so a test can
      // still see that there were more.
      for (int i = 0; i < outcome->listed && i < BroadcastOutcome::kMaxEntries; ++i) {
        TAVREN_GetAvailableLXIEntry(i, &outcome->entries[i]);
      }
      // The request is heard before the units act, so it is there by now.
      const Bytes request = units.request();
      // The true length is kept even though at most 8 bytes are copied below, so a request longer
      // than the expected 4 bytes shows up.
      outcome->request_length = static_cast<int32_t>(request.size());
      std::memcpy(outcome->request, request.data(), std::min<size_t>(request.size(), 8));
      return 0;
    });
    return *outcome;
  }

  // Written by InLab and read by SKIP_WITHOUT_LAB. It is false until the first run.
  bool lab_missing_ = false;
};

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would go on with empty results.
#define SKIP_WITHOUT_LAB() \
  if (lab_missing_) GTEST_SKIP() << "no private network namespace here"

// The delays of 0, 150 and 300 ms fix the order of arrival as P, Q, R. Each new unit goes to the
// head of the list, so it reads R, Q, P.
TEST_F(EchoLabTest, RepliesAreListedNewestFirstWithTheirPeerAddresses) {
  const BroadcastOutcome o = Broadcast({
      {UnitAddress(1), 0, {EchoReply("P", 0, {1, 2, 3, 4})}},
      {UnitAddress(2), 150, {EchoReply("Q", 0, {5, 6, 7, 8})}},
      {UnitAddress(3), 300, {EchoReply("R", 0, {9, 10, 11, 12})}},
  });
  SKIP_WITHOUT_LAB();
  ASSERT_TRUE(o.units_ready);
  // The request names the listening port, little-endian, in 4 bytes.
  EXPECT_EQ(o.request_length, 4);
  // 9999 is 0x270F, so the four bytes are 0F 27 00 00.
  EXPECT_EQ(Bytes(o.request, o.request + 4), Le32(kReplyPort));
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.count, 3u);
  ASSERT_EQ(o.listed, 3);
  EXPECT_STREQ(o.entries[0].Identity, "R");
  EXPECT_STREQ(o.entries[0].IpAddress, "10.77.1.3");
  EXPECT_STREQ(o.entries[1].Identity, "Q");
  EXPECT_STREQ(o.entries[1].IpAddress, "10.77.1.2");
  EXPECT_STREQ(o.entries[2].Identity, "P");
  EXPECT_STREQ(o.entries[2].IpAddress, "10.77.1.1");
  // Wire numbers 1 to 4 land in Value1, Value3, Value2, Value0.
  EXPECT_EQ(o.entries[2].Value1, 1);
  EXPECT_EQ(o.entries[2].Value3, 2);
  EXPECT_EQ(o.entries[2].Value2, 3);
  EXPECT_EQ(o.entries[2].Value0, 4);
  EXPECT_EQ(o.entries[0].Value0, 12);
}

// The last member of the script makes the unit answer two times. The list keeps one entry for each
// reply and does not merge those with equal addresses.
TEST_F(EchoLabTest, UnitAnsweringTwiceIsListedTwice) {
  const BroadcastOutcome o = Broadcast({{UnitAddress(4), 0, {EchoReply("twice")}, 0, 2}});
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o.result, 0u);
  ASSERT_EQ(o.count, 2u);
  EXPECT_STREQ(o.entries[0].Identity, "twice");
  EXPECT_STREQ(o.entries[0].IpAddress, "10.77.1.4");
  // Whole entries are compared, including the bytes behind the end of each text, so these must be
  // the same in both.
  EXPECT_EQ(std::memcmp(&o.entries[0], &o.entries[1], sizeof(AvailableLXIEntry)), 0);
}

// A reply that is refused costs only itself: it adds no entry, does not fail the call and does not
// end the collection.
TEST_F(EchoLabTest, MalformedRepliesAreDroppedAndALaterGoodOneIsTaken) {
  Bytes too_many = EchoReply("extra");
  // L still counts the original body, so the nine added bytes make the reply longer than it
  // states.
  too_many.resize(too_many.size() + 9, 0x55);
  const Bytes short_reply = EchoReply("short");
  // Five bytes do not even fill the 8-byte header.
  const Bytes cut_short(short_reply.begin(), short_reply.begin() + 5);
  const BroadcastOutcome o = Broadcast({
      {UnitAddress(1), 0, {EchoReply("status five", 5)}},
      {UnitAddress(2), 40, {EchoReply("length one more", 0, {1, 2, 3, 4}, 1)}},
      {UnitAddress(3), 80, {EchoReply("length one less", 0, {1, 2, 3, 4}, -1)}},
      {UnitAddress(4), 120, {too_many}},
      {UnitAddress(5), 160, {Concat({Le32(0), Le32(2000), Bytes(40, 0x41)})}},
      {UnitAddress(6), 200, {cut_short}},
      {UnitAddress(7), 400, {EchoReply("good")}},
  });
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o.result, 0u);
  ASSERT_EQ(o.count, 1u);
  EXPECT_STREQ(o.entries[0].Identity, "good");
  EXPECT_STREQ(o.entries[0].IpAddress, "10.77.1.7");
}

// 150 characters are shortened to 99, which leaves the last byte of a 100-byte text for the
// terminator.
TEST_F(EchoLabTest, LongIdentityIsCutTo99Characters) {
  const std::string identity(150, 'i');
  const BroadcastOutcome o = Broadcast({{UnitAddress(1), 0, {EchoReply(identity)}}});
  SKIP_WITHOUT_LAB();
  ASSERT_EQ(o.count, 1u);
  EXPECT_EQ(std::string(o.entries[0].Identity), identity.substr(0, 99));
}

// Accepting a connection and having its reply are separate steps: the broadcast must keep reading
// from a unit that has connected but not finished.
TEST_F(EchoLabTest, RepliesThatArriveAfterTheConnectionAreStillTaken) {
  const Bytes reply = EchoReply("split");
  const BroadcastOutcome o = Broadcast({
      // Connects, then sends its whole reply 200 ms later.
      {UnitAddress(1), 0, {Bytes{}, EchoReply("late")}, 200},
      // Sends its header at once and the rest 200 ms later.
      {UnitAddress(2),
       50,
       {Bytes(reply.begin(), reply.begin() + 10), Bytes(reply.begin() + 10, reply.end())},
       200},
  });
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o.result, 0u);
  ASSERT_EQ(o.count, 2u);
  // The unit that connected at 50 ms finishes at about 250, the other at about 200, so the split
  // reply is the newer of the two.
  EXPECT_STREQ(o.entries[0].Identity, "split");
  EXPECT_STREQ(o.entries[1].Identity, "late");
}

TEST_F(EchoLabTest, NoAnswerGivesAnEmptyList) {
  // The old entry must be gone afterwards, which shows that a broadcast empties the list even if
  // nobody answers it.
  PushUnit(MakeEntry("from before", "10.77.1.9", 1));
  const BroadcastOutcome o = Broadcast({}, 500);
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(o.count, 0u);
  EXPECT_EQ(o.listed, 0);
}

// 500 ms is the least a broadcast collects for, so 0, -5 and 499 are raised to it while 700 is
// kept. A negative window is not an error.
TEST_F(EchoLabTest, WindowsBelow500CollectFor500) {
  struct Case {
    int32_t window;
    int64_t at_least;
  };
  static constexpr Case kCases[] = {{0, 500}, {-5, 500}, {499, 500}, {700, 700}};
  struct Elapsed {
    // Both arrays need one place for each row of kCases.
    uint32_t results[4];
    int64_t elapsed[4];
  };
  Shared<Elapsed> measured;
  // No units are set up, so the time measured is that of the collection window itself.
  InLab(0, [&] {
    for (size_t i = 0; i < std::size(kCases); ++i) {
      uint32_t count = 0;
      const int64_t start = NowMs();
      measured->results[i] = TAVREN_EchoBroadcast(kReplyPort, kCases[i].window, &count);
      measured->elapsed[i] = NowMs() - start;
    }
    return 0;
  });
  SKIP_WITHOUT_LAB();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(measured->results[i], 0u) << kCases[i].window;
    // Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(measured->elapsed[i], kCases[i].at_least) << kCases[i].window;
  }
}

// Covers a broadcast that cannot listen: it reports 0x1004, has already emptied the list by then,
// and must work again as soon as the port is free.
TEST_F(EchoLabTest, PortInUseFailsLeavesTheListEmptyAndFreesThePortAgain) {
  struct Outcome {
    uint32_t busy_result;
    uint32_t busy_count;
    int32_t busy_listed;
    uint32_t busy_global;
    uint32_t again_result;
    bool bindable_after;
  };
  Shared<Outcome> o;
  InLab(0, [&] {
    PushUnit(MakeEntry("from before", "10.77.1.9", 1));
    // This socket keeps the reply port taken until it is closed below.
    const int occupier = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kReplyPort);
    if (bind(occupier, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(occupier, 1) != 0) {
      return 1;
    }
    // A marker that shows whether the failed call writes the count.
    o->busy_count = 77;
    o->busy_result = TAVREN_EchoBroadcast(kReplyPort, 500, &o->busy_count);
    o->busy_listed = TAVREN_GetAvailableLXICount();
    TAVREN_GetLastErrorCode(0, &o->busy_global);
    // The port has to be given up here, or the second broadcast would fail like the first.
    close(occupier);
    uint32_t count = 0;
    o->again_result = TAVREN_EchoBroadcast(kReplyPort, 500, &count);
    // Nothing of the broadcast is left on the port.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The probe socket sets no option for sharing an address, so a listener left behind by the
    // broadcast would make this bind fail.
    o->bindable_after = bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                        listen(probe, 1) == 0;
    close(probe);
    return 0;
  });
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o->busy_result, 0x1004u);
  EXPECT_EQ(o->busy_count, 77u);  // a failed broadcast does not write the count
  EXPECT_EQ(o->busy_listed, 0);
  EXPECT_EQ(o->busy_global, 0x1004u);
  EXPECT_EQ(o->again_result, 0u);
  EXPECT_TRUE(o->bindable_after);
}

TEST_F(EchoLabTest, BroadcastWithoutARouteFailsToSend) {
  Shared<uint32_t> result;
  // With no bridge the namespace has no route for the request. The run does not go through InLab,
  // so lab_missing_ is not set and the test does its own skip.
  const int status = RunInPrivateNetwork(std::nullopt, [&] {
    uint32_t count = 0;
    *result = TAVREN_EchoBroadcast(kReplyPort, 500, &count);
    return 0;
  });
  if (status == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(*result, 0x1005u);
}

// Out of descriptors the broadcast says so: when its own sockets cannot be
// made (nothing is sent then), and when no unit's connection can be taken
// (another thread holds every descriptor the broadcast frees); it does not
// spin on a listener it cannot accept from, and works again once
// descriptors are free.
TEST_F(EchoLabTest, OutOfDescriptorsTheBroadcastSaysSo) {
  if (lxi_lab::kSanitized) GTEST_SKIP() << lxi_lab::kSanitizedSkip;
  // The starting values tell a step that was not reached from one that ran: the count keeps 77 and
  // limited stays false.
  struct Outcome {
    uint32_t no_sockets = 0, no_replies = 0, again = 0;
    uint32_t no_replies_count = 77, again_count = 0;
    int64_t cpu_ms = -1;
    bool limited = false;
  };
  Shared<Outcome> o;
  const int lab_status = InLab(2, [&] {
    rlimit before{};
    uint32_t count = 77;
    // With no descriptor free, the broadcast cannot make even its first socket. The old limit is
    // stored in before.
    if (!lxi_lab::LeaveFreeDescriptors(0, &before)) return 1;
    o->no_sockets = TAVREN_EchoBroadcast(kReplyPort, 500, &count);
    // The limit goes back up before the fork, because the child inherits it and needs descriptors
    // for its units.
    setrlimit(RLIMIT_NOFILE, &before);
    // The units in a process of their own, with descriptors to spare.
    const pid_t units = fork();
    if (units == 0) {
      bool bound = false;
      {
        // Hears one request, answers it and is gone.
        ScriptedUnits scripted(
            {{UnitAddress(1), 300, {EchoReply("one")}}, {UnitAddress(2), 300, {EchoReply("two")}}});
        // Read inside the block, while the units still exist; leaving the block ends them.
        bound = scripted.bound();
      }
      // Leaves at once, so the child does not run the exit handlers and test code it inherited
      // from its parent.
      _exit(bound ? 0 : 1);
    }
    // Gives the child time to bind its sockets; a request sent before that would be lost, and no
    // unit would try to connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Room for the broadcast's own two sockets; the request's, freed once
    // it is sent, goes to the hog before the units connect.
    if (!lxi_lab::LeaveFreeDescriptors(2, &before)) return 1;
    // Shared by two threads, hence atomic. The held descriptors need no lock, as this thread reads
    // them only after the join.
    std::atomic<bool> stop{false};
    std::vector<int> held;
    // Opens files until none can be opened, then tries again every millisecond. That way a
    // descriptor the broadcast gives back is soon taken, and none is left for accepting a unit.
    std::thread hog([&] {
      while (!stop) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          held.push_back(fd);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    rusage start{}, end{};
    // Counts the processor time of this thread alone, so the hog's own work does not enter the
    // measure.
    getrusage(RUSAGE_THREAD, &start);
    o->no_replies = TAVREN_EchoBroadcast(kReplyPort, 1000, &o->no_replies_count);
    getrusage(RUSAGE_THREAD, &end);
    stop = true;
    // The join must come before the descriptors are closed: a hog still running would change the
    // vector and take the freed descriptors again.
    hog.join();
    for (const int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    o->limited = true;
    // Turns seconds and microseconds into milliseconds: 1 s and 250000 us give 1250.
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
    o->cpu_ms = ms(end.ru_utime) + ms(end.ru_stime) - ms(start.ru_utime) - ms(start.ru_stime);
    int units_status = 0;
    // Collects the child before the last broadcast, so its units are gone by then.
    waitpid(units, &units_status, 0);
    o->again = TAVREN_EchoBroadcast(kReplyPort, 500, &o->again_count);
    return 0;
  });
  SKIP_WITHOUT_LAB();
  // Fails here when a limit could not be set, before the zeros left in the outcome can be taken
  // for results.
  ASSERT_TRUE(o->limited) << "the lab's body ended with " << lab_status;
  EXPECT_EQ(o->no_sockets, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(o->no_replies, TAVREN_OUT_OF_DESCRIPTORS);
  EXPECT_EQ(o->no_replies_count, 77u);
  // The window lasts 1000 ms. Waiting costs almost no processor time, while retrying the accept
  // without a pause would use up most of the window.
  EXPECT_LT(o->cpu_ms, 250) << "the collection spins on a listener it cannot accept from";
  EXPECT_EQ(o->again, 0u);
}

TEST_F(EchoListTest, NullCountPointerLeavesTheListAsItWas) {
  PushUnit(MakeEntry("kept", "10.77.1.9", 1));
  // The missing pointer is noticed before the list is emptied, unlike the busy port, which is
  // found only after that.
  EXPECT_EQ(TAVREN_EchoBroadcast(kReplyPort, 500, nullptr), 0x1013u);
  EXPECT_EQ(TAVREN_GetAvailableLXICount(), 1);
}

// --- The direct echo ------------------------------------------------------

constexpr uint16_t kEchoPort = 9998;

// What a direct echo returned, and the entry as the call left it.
struct DirectOutcome {
  uint32_t result = 0;
  AvailableLXIEntry entry{};
};

// Adds one scripted echo port to the lab. Direct runs a whole call against it and hands back the
// outcome.
class EchoDirectTest : public EchoLabTest {
 protected:
  // A direct echo to unit 1 of the lab, whose echo port answers with pieces.
  DirectOutcome Direct(std::vector<Bytes> pieces, int pause_ms = 0, uint32_t timeout_ms = 1000,
                       const std::string& host = UnitAddress(1)) {
    Shared<DirectOutcome> o;
    // A filled entry shows which bytes the call wrote.
    AvailableLXIEntry filled;
    // Each number then reads 0x7F7F7F7F until the call writes it, which the failure tests use to
    // show that the entry was left alone.
    std::memset(&filled, 0x7F, sizeof filled);
    o->entry = filled;
    InLab(1, [&] {
      // The port has to be listening before the call connects. It stands at unit 1 even when host
      // names another address.
      EchoPort port(UnitAddress(1), kEchoPort, std::move(pieces), pause_ms);
      if (!port.ready()) return 1;
      o->result = TAVREN_EchoDirect(host.c_str(), kEchoPort, timeout_ms, &o->entry);
      return 0;
    });
    return *o;
  }
};

// The empty first piece makes the unit connect and stay quiet for 200 ms, within the time-out of
// 1000.
TEST_F(EchoDirectTest, ReadsTheReplyEvenWhenItComesLate) {
  const DirectOutcome o = Direct({Bytes{}, EchoReply("direct", 0, {1, 2, 3, 4})}, 200);
  SKIP_WITHOUT_LAB();
  ASSERT_EQ(o.result, 0u);
  EXPECT_STREQ(o.entry.Identity, "direct");
  EXPECT_STREQ(o.entry.IpAddress, "10.77.1.1");
  EXPECT_EQ(o.entry.Value0, 4);
  EXPECT_EQ(o.entry.Value1, 1);
  EXPECT_EQ(o.entry.Value2, 3);
  EXPECT_EQ(o.entry.Value3, 2);
}

// Three unit statuses are turned into library codes, for example 0x0100000E into 0x1023, while
// another status such as 5 is returned as it is. Malformed replies and a connection closed without
// a byte share 0x1008.
TEST_F(EchoDirectTest, FailuresGiveTheirCodesAndLeaveTheEntryUntouched) {
  struct Case {
    const char* what;
    std::vector<Bytes> pieces;
    uint32_t expected;
  };
  const Case cases[] = {
      {"device locked", {Concat({Le32(0x0100000E), Le32(0)})}, 0x1023},
      {"wait time-out", {Concat({Le32(0x0100000D), Le32(0)})}, 0x1022},
      {"invalid function", {Concat({Le32(0x01000000), Le32(0)})}, 0x1014},
      {"other status", {EchoReply("x", 5)}, 5},
      {"length one more", {EchoReply("x", 0, {1, 2, 3, 4}, 1)}, 0x1008},
      {"closed at once", {}, 0x1008},
      {"shorter than its fields", {Concat({Le32(0), Le32(4), Le32(1)})}, 0x1008},
  };
  for (const Case& c : cases) {
    // Each case makes a lab and an echo port of its own.
    const DirectOutcome o = Direct(c.pieces);
    SKIP_WITHOUT_LAB();
    EXPECT_EQ(o.result, c.expected) << c.what;
    EXPECT_EQ(o.entry.Value0, 0x7F7F7F7F) << c.what;
  }
}

TEST_F(EchoDirectTest, SilentUnitGivesAReceiveFailureAfterTheTimeOut) {
  // Connects, but the reply comes only after the time-out.
  const DirectOutcome o = Direct({Bytes{}, EchoReply("too late")}, 800, 300);
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o.result, 0x1009u);
}

TEST_F(EchoDirectTest, TimeOutOfZeroWaitsForALateReplyWithoutALimit) {
  // A receive time-out of 0 means no limit, so a reply well after the
  // connection is still read. The ping and the connect keep their own rule,
  // a wait of 0 ms, which a busy machine can miss even on the lab's bridge:
  // such an attempt fails before the receive and is tried again, but the
  // receive itself must never give up (0x1009).
  DirectOutcome o{};
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The reply is 400 ms late, so a receive that took 0 as no wait at all would fail here.
    o = Direct({Bytes{}, EchoReply("patient", 0, {1, 2, 3, 4})}, 400, 0);
    SKIP_WITHOUT_LAB();
    ASSERT_NE(o.result, 0x1009u);
    if (o.result == 0) break;
    // Only a missed ping (0x1003) or a missed connect (0x100B) may be tried again; anything else
    // is a real failure. Five misses in a row fail the assertion after the loop.
    ASSERT_TRUE(o.result == 0x1003u || o.result == 0x100Bu) << std::hex << o.result;
  }
  ASSERT_EQ(o.result, 0u);
  EXPECT_STREQ(o.entry.Identity, "patient");
  EXPECT_STREQ(o.entry.IpAddress, "10.77.1.1");
}

// No unit has this address. The ping comes before the connect, so the code is 0x1003 and not the
// 0x100B of a host that is up without an echo service.
TEST_F(EchoDirectTest, HostThatAnswersNoPingIsUnavailable) {
  const DirectOutcome o = Direct({EchoReply("x")}, 0, 300, "10.77.9.9");
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o.result, 0x1003u);
  EXPECT_EQ(o.entry.Value0, 0x7F7F7F7F);
}

TEST_F(EchoDirectTest, NoEchoServiceGivesATimeOut) {
  Shared<uint32_t> result;
  // The unit's address exists and answers the ping, but no EchoPort is made, so the call gets as
  // far as the connect.
  InLab(1, [&] {
    AvailableLXIEntry entry{};
    *result = TAVREN_EchoDirect(UnitAddress(1).c_str(), kEchoPort, 300, &entry);
    return 0;
  });
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(*result, 0x100Bu);
}

// The Ex form hands out the numbers in the order Value0 to Value3, so wire numbers 1, 2, 3, 4 come
// back as 4, 1, 3, 2. After a failed ping it clears its outputs, where the plain form leaves the
// entry as it was.
TEST_F(EchoDirectTest, ExFormWritesSeparateValuesAndZerosAfterAFailure) {
  struct Outcome {
    uint32_t good, bad, bad_size;
    int32_t values[4];
    char identity[8];
    char address[20];
    int32_t failed_values[4];
    char failed_identity[8];
    char failed_address[20];
  };
  Shared<Outcome> o;
  InLab(1, [&] {
    auto& r = *o;
    {
      EchoPort port(UnitAddress(1), kEchoPort, {EchoReply("identity", 0, {1, 2, 3, 4})});
      r.good = TAVREN_EchoDirectEx(UnitAddress(1).c_str(), kEchoPort, 1000, &r.values[0],
                                   &r.values[1], &r.values[2], &r.values[3], r.identity,
                                   sizeof r.identity, r.address, sizeof r.address);
    }
    // The outputs are filled first, so zeros and empty texts afterwards can only come from the
    // call.
    std::memset(r.failed_values, 0x7F, sizeof r.failed_values);
    std::memset(r.failed_identity, 'z', sizeof r.failed_identity);
    std::memset(r.failed_address, 'z', sizeof r.failed_address);
    r.bad =
        TAVREN_EchoDirectEx("10.77.9.9", kEchoPort, 200, &r.failed_values[0], &r.failed_values[1],
                            &r.failed_values[2], &r.failed_values[3], r.failed_identity,
                            sizeof r.failed_identity, r.failed_address, sizeof r.failed_address);
    int32_t v = 0;
    char text[20];
    // The host is the one that answers no ping. Getting 0x1013 instead of 0x1003 shows that the
    // identity size of 0 is refused before the network is tried.
    r.bad_size = TAVREN_EchoDirectEx("10.77.9.9", kEchoPort, 200, &v, &v, &v, &v, text, 0, text,
                                     sizeof text);
    return 0;
  });
  SKIP_WITHOUT_LAB();
  EXPECT_EQ(o->good, 0u);
  EXPECT_EQ(o->values[0], 4);
  EXPECT_EQ(o->values[1], 1);
  EXPECT_EQ(o->values[2], 3);
  EXPECT_EQ(o->values[3], 2);
  EXPECT_STREQ(o->identity, "identit");  // cut to the caller's 8 bytes
  EXPECT_STREQ(o->address, "10.77.1.1");
  EXPECT_EQ(o->bad, 0x1003u);
  for (const int32_t value : o->failed_values) EXPECT_EQ(value, 0);
  EXPECT_STREQ(o->failed_identity, "");
  EXPECT_STREQ(o->failed_address, "");
  EXPECT_EQ(o->bad_size, 0x1013u);
}

// Each row spoils one argument and keeps the others usable, so the refusal can be put down to that
// one. A size has to be at least 1 to leave room for the terminator.
TEST_F(EchoListTest, EchoDirectExRefusesNullPlacesAndSizesBelowOne) {
  int32_t v = 0;
  char text[20];
  struct Case {
    int32_t* value;
    char* identity;
    int32_t identity_size;
    char* address;
    int32_t address_size;
  };
  const Case cases[] = {
      {nullptr, text, 20, text, 20}, {&v, nullptr, 20, text, 20}, {&v, text, 0, text, 20},
      {&v, text, -1, text, 20},      {&v, text, 20, nullptr, 20}, {&v, text, 20, text, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAVREN_EchoDirectEx("127.0.0.1", 1, 100, c.value, &v, &v, &v, c.identity,
                                  c.identity_size, c.address, c.address_size),
              0x1013u);
    // Starts at 0 in every round, so a code left from the round before cannot pass for this one's.
    uint32_t global = 0;
    EXPECT_EQ(TAVREN_GetLastErrorCode(0, &global), 0u);
    EXPECT_EQ(global, 0x1013u);
  }
  AvailableLXIEntry* none = nullptr;
  EXPECT_EQ(TAVREN_EchoDirect("127.0.0.1", 1, 100, none), 0x1013u);

  // A null host is refused before anything is done: the outputs keep what
  // they held.
  int32_t values[4] = {7, 7, 7, 7};
  char identity[8] = "old";
  char address[8] = "old";
  EXPECT_EQ(TAVREN_EchoDirectEx(nullptr, 1, 100, &values[0], &values[1], &values[2], &values[3],
                                identity, sizeof identity, address, sizeof address),
            0x1013u);
  // A refusal leaves the outputs alone, in contrast to a failed ping, which sets them to zero.
  for (const int32_t value : values) EXPECT_EQ(value, 7);
  EXPECT_STREQ(identity, "old");
  EXPECT_STREQ(address, "old");
}

// --- Reading the list -----------------------------------------------------

TEST_F(EchoListTest, EntriesAreReadByIndexFromTheHead) {
  // The second push goes in front, so the unit pushed first is found at index 1.
  PushUnit(MakeEntry("first", "10.77.1.1", 5025));
  PushUnit(MakeEntry("second", "10.77.1.2", 5026));
  EXPECT_EQ(TAVREN_GetAvailableLXICount(), 2);
  EXPECT_EQ(GlobalLastError(), 0u);

  AvailableLXIEntry entry{};
  ASSERT_EQ(TAVREN_GetAvailableLXIEntry(1, &entry), 0u);
  EXPECT_STREQ(entry.Identity, "first");
  EXPECT_EQ(entry.Value0, 5025);
  // With two entries the indexes are 0 and 1; these are the nearest values outside on either side.
  for (const int32_t index : {-1, 2}) {
    EXPECT_EQ(TAVREN_GetAvailableLXIEntry(index, &entry), 0x1013u) << index;
    {
      // The error field is read under the gate, and the block lets go of it before the next
      // library call.
      GateHold lock(Bridge()->gate);
      EXPECT_EQ(Bridge()->library_error, 0x1013u);
    }
  }
  EXPECT_EQ(TAVREN_GetAvailableLXIEntry(0, nullptr), 0x1013u);
}

TEST_F(EchoListTest, ExEntryCopiesSeparateValuesAndCutsTexts) {
  PushUnit(MakeEntry("a unit identity", "10.77.1.200", 5025));
  {
    GateHold lock(Bridge()->gate);
    // A marker value: the successful Ex call below must not replace it, not even with 0.
    Bridge()->library_error = 0x100D;
  }
  int32_t v0 = 0, v1 = 0, v2 = 0, v3 = 0;
  // Seven bytes hold the six characters of the cut text and its terminator.
  char identity[7];
  char address[20];
  ASSERT_EQ(TAVREN_GetAvailableLXIEntryEx(0, &v0, &v1, &v2, &v3, identity, sizeof identity, address,
                                          sizeof address),
            0u);
  EXPECT_EQ(v0, 5025);
  EXPECT_EQ(v1, 1);
  EXPECT_EQ(v2, 3);
  EXPECT_EQ(v3, 2);
  EXPECT_STREQ(identity, "a unit");
  EXPECT_STREQ(address, "10.77.1.200");
  {
    GateHold lock(Bridge()->gate);
    EXPECT_EQ(Bridge()->library_error, 0x100Du);  // the Ex form leaves it alone
  }

  // An index outside the list, or a null place, gives 1 and no crash.
  for (const int32_t index : {-1, 1}) {
    EXPECT_EQ(TAVREN_GetAvailableLXIEntryEx(index, &v0, &v1, &v2, &v3, identity, 7, address, 20),
              1u);
    EXPECT_EQ(GlobalLastError(), 1u);
  }
  // The index is good in both calls, so the null places alone cause the refusal.
  EXPECT_EQ(TAVREN_GetAvailableLXIEntryEx(0, nullptr, &v1, &v2, &v3, identity, 7, address, 20), 1u);
  EXPECT_EQ(TAVREN_GetAvailableLXIEntryEx(0, &v0, &v1, &v2, &v3, nullptr, 7, nullptr, 20), 1u);
}

}  // namespace
}  // namespace tavren::testing
