// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DNS-SD discovery benchmark: UNITS "_lxi._tcp" services announced by a
// second avahi-daemon in a network namespace of its own, discovered through
// the lab's daemon with one call of TIMEOUT_MS. Each round first restarts
// the lab's daemon, so that it has nothing cached, and discovers once
// (cold); then discovers again at once (warm). Reports how many records
// came back with their resolved fields and the wall time of each call.
//
//   bash bridge/discovery/tests/dnssd_lab.sh dnssd_bench [UNITS] [TIMEOUT_MS,...] [ROUNDS]
//
// The lab script makes the namespaces, the buses and the daemons. This
// program refuses to run in the machine's own network namespace, so that no
// multicast ever leaves the lab.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/core/lifecycle.h"
#include "lab/private_net.h"
#include "tavren.h"

namespace {

bool Lab(const std::string& arguments) {
  const char* control = std::getenv("TAVREN_DNSSD_LAB_CTL");
  return control != nullptr && std::system((std::string(control) + " " + arguments).c_str()) == 0;
}

struct Figures {
  uint32_t listed = 0;
  uint32_t resolved = 0;  // port, host and address all filled
  int64_t wall_ms = 0;
};

Figures Discover(uint32_t timeout_ms) {
  Figures f;
  const int64_t start = tavren::NowMs();
  TAVREN_LxiServiceDiscovery(nullptr, timeout_ms, &f.listed);
  f.wall_ms = tavren::NowMs() - start;
  for (uint32_t i = 0; i < f.listed; ++i) {
    LxiServiceInfo info{};
    if (TAVREN_LxiServiceGetInfo(static_cast<int32_t>(i), &info) == 0 && info.Port != 0 &&
        info.HostTarget[0] != '\0' && info.HostAddress[0] != '\0') {
      ++f.resolved;
    }
  }
  return f;
}

void Print(const char* cache, int round, uint32_t units, uint32_t timeout_ms, const Figures& f) {
  std::printf(
      "%-5s round %d: %3u listed, %3u of %u resolved, %5lld ms (time-out %u ms, %lld ms under)\n",
      cache, round, f.listed, f.resolved, units, static_cast<long long>(f.wall_ms), timeout_ms,
      static_cast<long long>(timeout_ms - f.wall_ms));
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t units = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 200;
  // Several time-outs, comma-separated, show how much of the window the
  // resolves need.
  std::vector<uint32_t> timeouts;
  for (std::stringstream list(argc > 2 ? argv[2] : "2000"); list.good();) {
    std::string item;
    std::getline(list, item, ',');
    timeouts.push_back(static_cast<uint32_t>(std::atoi(item.c_str())));
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (!lxi_lab::InNetworkNamespaceOfItsOwn() || std::getenv("TAVREN_DNSSD_LAB_CTL") == nullptr) {
    std::fprintf(stderr, "dnssd_bench: run it under dnssd_lab.sh, in a namespace of its own\n");
    return 2;
  }
  const std::string count = std::to_string(units);
  if (!Lab("remote _lxi._tcp Far " + count + " 1") || !Lab("wait _lxi._tcp " + count)) {
    std::fprintf(stderr, "dnssd_bench: the units were not announced\n");
    return 1;
  }
  tavren::Attach();
  for (const uint32_t timeout_ms : timeouts) {
    for (int round = 1; round <= rounds; ++round) {
      // The restart also ends the lab script's own few announcements, so
      // only the remote units are listed.
      if (!Lab("restart")) return 1;
      Print("cold", round, units, timeout_ms, Discover(timeout_ms));
      Print("warm", round, units, timeout_ms, Discover(timeout_ms));
    }
  }
  tavren::Detach();
  return 0;
}
