// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The network guard: a namespace counts as private only while all its
// interfaces are loopback or bridges, and a lab-only build reaches the
// network only from such a namespace (any other build from any). Each case
// runs in a child process with a network namespace of its own (root, or
// skipped).
#include "client/private_network.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "lab/closed_network.h"

namespace orvalis::client {
namespace {

struct Case {
  const char* name;
  const char* setup;  // ip commands run in the fresh namespace
  bool private_network;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << (c.private_network ? " (private)" : " (may lead out)");
}

// The child's exit status when it answered: this bit, and bit 0 set when
// the namespace is not private, bit 1 when the network may not be reached.
constexpr int kAnswered = 16;

class PrivateNetwork : public ::testing::TestWithParam<Case> {};

TEST_P(PrivateNetwork, JudgesTheNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(3);
    if (std::system(GetParam().setup) != 0) _exit(4);
    std::string why;
    std::string refusal;
    const bool closed = lxi_lab::InsidePrivateNetwork(&why);
    const bool may = MayReachNetwork(&refusal);
    // A refusal names the build's option and the interface at fault.
    const bool explained =
        (closed || !why.empty()) && (may || (refusal.find("LXI_LAB_ONLY") != std::string::npos &&
                                             refusal.find(why) != std::string::npos));
    _exit(explained ? kAnswered | (closed ? 0 : 1) | (may ? 0 : 2) : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == 3) GTEST_SKIP() << "no network namespaces here";
  ASSERT_NE(code, 4) << "setup failed: " << GetParam().setup;
  ASSERT_NE(code, 5) << "a false answer without its reason";
  ASSERT_EQ(code & ~3, kAnswered) << "exit status " << code;
  const bool closed = GetParam().private_network;
  EXPECT_EQ(code & 1, closed ? 0 : 1) << "private network";
  EXPECT_EQ(code & 2, closed || !LabOnlyBuild() ? 0 : 2) << "may reach the network";
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, PrivateNetwork,
    ::testing::Values(Case{"LoopbackOnly", "ip link set lo up", true},
                      Case{"LabBridge",
                           "ip link set lo up && ip link add br0 type bridge && "
                           "ip addr add 10.77.0.1/16 dev br0 && ip link set br0 up",
                           true},
                      Case{"VethPair", "ip link add v0 type veth peer name v1", false},
                      Case{
                          "BridgeWithAPort",
                          "ip link add br0 type bridge && ip link add v0 type veth peer name v1 && "
                          "ip link set v0 master br0",
                          false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orvalis::client
