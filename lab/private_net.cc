// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "lab/private_net.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "lab/lab_check.h"
#include "sim/unit/unit_config.h"

// Puts the process in a network namespace of its own, builds the lab there and tests whether it is
// in one. EnterPrivateNetwork has to come before BuildBridge and MakeBlackHole, which run ip in
// whichever namespace the process has at that moment; EnterLab keeps that order. InLab passes the
// question on to SimLabInLab, while InNetworkNamespaceOfItsOwn only compares links in /proc.
extern char** environ;

namespace lxi_lab {
namespace {

// The flush makes the write happen before the result is taken, so a refusal by the kernel, as
// /proc files can give, is returned as false.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Runs a command without a shell; true when it exits with 0.
bool Run(std::vector<std::string> args, std::string* error) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  // posix_spawnp searches PATH for the command. One killed by a signal fails like one with a
  // nonzero status.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    *error = "failed: " + line;
    return false;
  }
  return true;
}

}  // namespace

bool EnterPrivateNetwork(std::string* error) {
  if (unshare(CLONE_NEWNET) != 0) {
    // Read before the second unshare: in a new user namespace without a map, getuid gives the
    // overflow id, not the caller's.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      *error = "cannot make a network namespace: " + std::system_category().message(errno);
      return false;
    }
    // Without privilege the kernel takes gid_map only after setgroups is denied. "0 1000 1" maps
    // user 0 inside to user 1000 outside, for one id.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      *error = "cannot map the user to root in the new user namespace";
      return false;
    }
  }
  // In a new network namespace lo starts down.
  return Run({"ip", "link", "set", "lo", "up"}, error);
}

bool BuildBridge(const Bridge& bridge, std::string* error) {
  std::string prefix = "/";
  prefix += std::to_string(bridge.prefix);
  // The order matters: the address needs br0 to exist, and the route needs it up.
  if (!Run({"ip", "link", "add", "br0", "type", "bridge"}, error) ||
      !Run({"ip", "addr", "add", bridge.client_address + prefix, "dev", "br0"}, error) ||
      !Run({"ip", "link", "set", "br0", "up"}, error) ||
      (bridge.default_route && !Run({"ip", "route", "add", "default", "dev", "br0"}, error))) {
    return false;
  }
  if (bridge.units == 0) return true;
  // One batch for every unit address: fast even for a thousand.
  char path[] = "/tmp/lab-addresses-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    *error = "cannot write the address list";
    return false;
  }
  close(fd);
  std::string lines;
  for (uint32_t i = 0; i < bridge.units; ++i) {
    lines += "address add " + sim::NextAddress(bridge.first_unit, i) + prefix + " dev br0\n";
  }
  bool ok = WriteFile(path, lines) && Run({"ip", "-batch", path}, error);
  // Removed whether or not ip succeeded.
  unlink(path);
  return ok;
}

// The route is added after hole is up, as the kernel refuses a route over a device that is down.
bool MakeBlackHole(const std::string& network, const std::string& address, std::string* error) {
  return Run({"ip", "link", "add", "hole", "type", "veth", "peer", "name", "hole2"}, error) &&
         Run({"ip", "link", "set", "hole", "up"}, error) &&
         Run({"ip", "link", "set", "hole2", "up"}, error) &&
         Run({"ip", "route", "add", network, "dev", "hole"}, error) &&
         Run({"ip", "neigh", "add", address, "lladdr", "02:00:00:00:00:99", "dev", "hole"}, error);
}

bool EnterLab(const Bridge& bridge, std::string* error) {
  return EnterPrivateNetwork(error) && BuildBridge(bridge, error);
}

bool InNetworkNamespaceOfItsOwn() {
  const auto namespace_of = [](const char* process) {
    char target[256] = {};
    const std::string link = std::string("/proc/") + process + "/ns/net";
    // readlink writes no terminator, so the length n is what bounds the string.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  };
  const std::string own = namespace_of("self");
  return !own.empty() && own != namespace_of("1");
}

bool InLab(const Bridge& bridge, std::string* why) {
  char reason[512];
  if (SimLabInLab(bridge.client_address.c_str(), reason, sizeof reason) != 0) return true;
  *why = reason;
  return false;
}

}  // namespace lxi_lab
