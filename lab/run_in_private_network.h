// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Runs a piece of a test in a private network namespace of its own, so that
// traffic to addresses beyond loopback stays on this machine.
#ifndef LAB_RUN_IN_PRIVATE_NETWORK_H_
#define LAB_RUN_IN_PRIVATE_NETWORK_H_

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "lab/private_net.h"

namespace lxi_lab {

constexpr int kNoPrivateNetwork = 77;

// Forks; the child enters a new network namespace (loopback only, or with
// the lab bridge given), runs body, and exits with body's result. Returns
// the child's exit status, or kNoPrivateNetwork when no namespace could be
// made.
template <typename Body>
int RunInPrivateNetwork(const std::optional<Bridge>& bridge, Body body) {
  const pid_t child = fork();
  if (child < 0) return kNoPrivateNetwork;
  if (child == 0) {
    std::string error;
    if (!EnterPrivateNetwork(&error) || (bridge.has_value() && !BuildBridge(*bridge, &error))) {
      _exit(kNoPrivateNetwork);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace lxi_lab

#endif  // LAB_RUN_IN_PRIVATE_NETWORK_H_
