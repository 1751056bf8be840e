// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The search's guard: a network namespace counts as private only while all
// its interfaces are loopback or bridges. Each case runs in a child process
// with a network namespace of its own (root, or skipped).
#include "finder/core/private_network.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvalis {
namespace {

struct Case {
  const char* name;
  const char* setup;  // ip commands run in the fresh namespace
  bool private_network;
};

class PrivateNetwork : public ::testing::TestWithParam<Case> {};

TEST_P(PrivateNetwork, JudgesTheNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(3);
    if (std::system(GetParam().setup) != 0) _exit(4);
    std::string why;
    const bool closed = InsidePrivateNetwork(&why);
    _exit(closed ? 0 : (why.empty() ? 5 : 1));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == 3) GTEST_SKIP() << "no network namespaces here";
  ASSERT_NE(code, 4) << "setup failed: " << GetParam().setup;
  EXPECT_EQ(code, GetParam().private_network ? 0 : 1);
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
}  // namespace orvalis
