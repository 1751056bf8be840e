// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Echo requests over UDP, inside a private network with a lab bridge: the
// process moves into a namespace of its own before any test runs, so the
// broadcasts never leave it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "lab/private_net.h"
#include "sim/tests/test_client.h"
#include "sim/unit/unit_server.h"
#include "sim/wire/wire.h"

namespace sim::testing {
namespace {

// Starts three simulated units on a private bridge and checks who answers an echo datagram, from
// which address and with what bytes. main enters the lab before the tests run and leaves the
// outcome in lab_error, where an empty string means success; SetUp skips the test on any other
// text. A test then brings up its host with StartUnits, and Ask plays the client: one datagram
// goes out and the replies come back as TCP connections to the reply port.
std::string lab_error = "not set up";
constexpr uint32_t kUnits = 3;
constexpr uint16_t kReplyPort = 9999;

// Takes the port in host byte order and the address in dotted form; the result holds both in
// network order, as bind and sendto need.
sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// The client side of an echo request: listens on the reply port, sends the
// datagram, and collects the replies by peer address until `window_ms` has
// passed.
std::multimap<std::string, Bytes> Ask(const std::string& destination, int window_ms) {
  // A multimap keeps two replies from one address as two entries, so the size and count checks in
  // the tests notice a unit that answers twice.
  std::multimap<std::string, Bytes> replies;
  Fd listener(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  // Successive tests bind the same fixed port, and connections left in TIME_WAIT by the one before
  // would otherwise make bind fail.
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any = Endpoint("0.0.0.0", kReplyPort);
  // The listener must be up before the datagram goes out, or a quick unit would find its
  // connection refused.
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      listen(listener.get(), 100) != 0) {
    ADD_FAILURE() << "cannot listen on the reply port";
    return replies;
  }
  Fd datagram(socket(AF_INET, SOCK_DGRAM, 0));
  setsockopt(datagram.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // The request is a single 32-bit word naming the port to connect back to, hence the 4 bytes
  // expected from sendto.
  Bytes request = Words({kReplyPort});
  sockaddr_in to = Endpoint(destination, 9999);
  EXPECT_EQ(sendto(datagram.get(), request.data(), request.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to),
            4);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{listener.get(), POLLIN, 0};
    // The 50 ms limit brings the loop back to its deadline check even when nobody connects.
    // Connections are read one after another, and the others wait in the listen backlog meanwhile.
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    Fd connection(accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &size));
    if (connection.get() < 0) continue;
    TestClient reader = TestClient::Adopt(std::move(connection));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    replies.emplace(text, reader.Drain(2000));
  }
  return replies;
}

class EchoLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so nothing is broadcast outside the lab.
    if (!lab_error.empty()) GTEST_SKIP() << "no private network: " << lab_error;
  }
  void StartUnits(Faults second_unit_faults = {}) {
    HostConfig config;
    for (uint32_t i = 0; i < kUnits; ++i) {
      UnitConfig unit;
      unit.address = NextAddress("10.77.1.1", i);
      unit.identity.serial = "SN" + std::to_string(i + 1);
      if (i == 1) unit.faults = second_unit_faults;
      config.units.push_back(unit);
    }
    host_ = std::make_unique<UnitHost>(ApplyOverrides(std::move(config), {}));
    host_->Start();
  }
  std::unique_ptr<UnitHost> host_;
};

TEST_F(EchoLabTest, LabIsRecognised) {
  std::string why;
  EXPECT_TRUE(lxi_lab::InLab(lxi_lab::Bridge{}, &why)) << why;
}

// Namespaces that are not labs, each made fresh in a child process: the
// check must refuse every one of them.
TEST_F(EchoLabTest, NamespacesThatAreNotLabsAreRefused) {
  struct Case {
    const char* name;
    const char* bridge_address;  // nullptr: no br0 at all
    bool extra_interface;
  } const cases[] = {
      {"loopback only", nullptr, false},
      {"br0 without the client address", "10.77.0.2", false},
      {"another interface beside br0", "10.77.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entering a namespace changes the whole process, so it happens in a child and the test
    // process stays in its lab. The child leaves through _exit, which skips exit handlers and does
    // not flush output buffers copied from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      if (!lxi_lab::EnterPrivateNetwork(&error)) _exit(3);
      if (c.bridge_address != nullptr) {
        lxi_lab::Bridge bridge;
        bridge.client_address = c.bridge_address;
        if (!lxi_lab::BuildBridge(bridge, &error)) _exit(3);
      }
      // br0 is complete in this case, which leaves the second bridge as the ground for refusal.
      if (c.extra_interface && std::system("ip link add br1 type bridge") != 0) _exit(3);
      std::string why;
      _exit(lxi_lab::InLab(lxi_lab::Bridge{}, &why) ? 0 : why.empty() ? 2 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: taken for a lab, 2: no reason, 3: setup failed";
  }
}

TEST_F(EchoLabTest, EveryUnitAnswersABroadcastFromItsOwnAddress) {
  StartUnits();
  auto replies = Ask("255.255.255.255", 1500);
  ASSERT_EQ(replies.size(), kUnits);
  for (uint32_t i = 0; i < kUnits; ++i) {
    std::string address = NextAddress("10.77.1.1", i);
    ASSERT_EQ(replies.count(address), 1u) << address;
    const Bytes& reply = replies.find(address)->second;
    ASSERT_GE(reply.size(), 28u);
    EXPECT_EQ(U32At(reply, 0), 0u);
    // The length word leaves out the 8 bytes of status and length before the payload.
    EXPECT_EQ(U32At(reply, 4) + 8, reply.size());
    EXPECT_EQ(U32At(reply, 20), host_->endpoints()[i].session_port);
    // The identity text starts at byte 28 and ends with a zero byte, which is dropped here.
    std::string identity(reply.begin() + 28, reply.end() - 1);
    EXPECT_NE(identity.find(",SN" + std::to_string(i + 1) + ","), std::string::npos);
  }
}

TEST_F(EchoLabTest, RequestToOneAddressIsAnsweredByThatUnit) {
  StartUnits();
  auto replies = Ask("10.77.1.2", 1000);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.begin()->first, "10.77.1.2");
}

TEST_F(EchoLabTest, SilentUnitDoesNotAnswer) {
  Faults silent;
  silent.echo = Faults::Echo::kSilent;
  StartUnits(silent);
  auto replies = Ask("255.255.255.255", 1000);
  // Ask records a connection even if it brings no bytes, so these counts show that the silent unit
  // did not connect at all.
  EXPECT_EQ(replies.size(), kUnits - 1);
  EXPECT_EQ(replies.count("10.77.1.2"), 0u);
}

TEST_F(EchoLabTest, LateUnitConnectsThenAnswers) {
  Faults late;
  late.echo = Faults::Echo::kLate;
  late.echo_delay_ms = 300;
  StartUnits(late);
  auto replies = Ask("10.77.1.2", 1500);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_GE(replies.begin()->second.size(), 28u);
}

TEST_F(EchoLabTest, SessionsReachUnitsOnTheBridge) {
  StartUnits();
  const UnitEndpoints& third = host_->endpoints()[2];
  TestClient client(third.address, third.session_port);
  EXPECT_EQ(client.Call(0xF0000).payload, Words({100}));
}

}  // namespace
}  // namespace sim::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    std::string error;
    lxi_lab::Bridge bridge;
    bridge.units = sim::testing::kUnits;
    // Any text left in error would make SetUp skip the tests, so it is cleared on success.
    if (lxi_lab::EnterLab(bridge, &error)) error.clear();
    sim::testing::lab_error = error;
  }
  return RUN_ALL_TESTS();
}
