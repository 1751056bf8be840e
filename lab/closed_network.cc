// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "lab/closed_network.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace lxi_lab {
namespace {

// An interface request naming `name` (names from if_nameindex always fit).
ifreq Request(const char* name) {
  ifreq request{};
  std::memcpy(request.ifr_name, name, strnlen(name, sizeof request.ifr_name - 1));
  return request;
}

// The kernel driver behind an interface ("bridge", "veth", "e1000e" ...),
// or "" when the interface does not say.
std::string DriverOf(int fd, const char* name) {
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request = Request(name);
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (ioctl(fd, SIOCETHTOOL, &request) != 0) return "";
  return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

bool IsLoopback(int fd, const char* name) {
  ifreq request = Request(name);
  return ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK) != 0;
}

}  // namespace

bool InsidePrivateNetwork(std::string* why) {
  // Interfaces are read through the namespace of this process (not sysfs,
  // which shows the namespace of whoever mounted it).
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "cannot query the network interfaces";
    return false;
  }
  std::unique_ptr<struct if_nameindex, void (*)(struct if_nameindex*)> names(if_nameindex(),
                                                                             if_freenameindex);
  bool closed = names != nullptr;
  if (!closed) *why = "cannot list the network interfaces";
  for (const struct if_nameindex* i = names.get(); closed && i->if_index != 0; ++i) {
    if (IsLoopback(fd, i->if_name) || DriverOf(fd, i->if_name) == "bridge") continue;
    *why = std::string("interface ") + i->if_name + " may lead out of this machine";
    closed = false;
  }
  close(fd);
  return closed;
}

}  // namespace lxi_lab
