// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Echo broadcast benchmark: one broadcast with a 3000 ms window, answered by
// 1000 simulated units (one process, one address each), measuring how many
// are found and the client's CPU time during the window.
//
//   echo_bench [UNITS] [WINDOW_MS] [SPREAD_MS]
//   scripts/lab run --units 1000 -- echo_bench - [WINDOW_MS]
//
// In the second form the units are unitsim's inside the lab, and UNITS and
// SPREAD_MS do not apply.
//
// SPREAD_MS spreads the units' connections evenly over that time after the
// request; 0 (the default) makes every unit connect in the same instant,
// the hardest case for a listener whose backlog is 100.
//
// The program first moves itself into a new network namespace and refuses
// to run when it cannot: the broadcast and the unit addresses never touch
// the machine's own network. Inside it sets up the lab bridge br0
// (lab: 10.77.0.1/16, the default route) with one address per unit.
// Told by LXI_LAB_UNITS that it runs inside scripts/lab, it checks that
// its namespace is a lab and refuses to broadcast otherwise. A forked child plays every
// unit: it hears the request on UDP port 9999, then connects back from each
// unit address at once (non-blocking) and sends that unit's echo reply as
// soon as its connection is up. The figures are the client's own: getrusage
// of this process around the broadcast, which the units' process does not
// count in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/core/lifecycle.h"
#include "lab/private_net.h"
#include "lxi/protocol.h"
#include "sim/unit/unit_config.h"
#include "tavren.h"

namespace {

constexpr uint16_t kReplyPort = 9999;

const lxi_lab::Bridge kLab;

std::string UnitAddress(int i) {
  return sim::NextAddress(kLab.first_unit, static_cast<uint32_t>(i));
}

std::vector<uint8_t> EchoReply(int unit) {
  const std::string identity = "SIM-40-918,SN" + std::to_string(100000 + unit) + ",unit-" +
                               std::to_string(unit) + ",1.0," + UnitAddress(unit) +
                               ",00:00:00:00:00:00,Simulated unit";
  std::vector<uint8_t> bytes;
  const auto put = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  const auto n = static_cast<uint32_t>(identity.size() + 1);
  put(0);
  put(20 + n);
  put(1);
  put(0);
  put(0);
  put(5025);
  put(n);
  bytes.insert(bytes.end(), identity.begin(), identity.end());
  bytes.push_back(0);
  return bytes;
}

// The units' process: hears one request, answers from every unit address.
int PlayUnits(int units, int spread_ms, int ready_pipe) {
  const int hearer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(lxi::protocol::kEchoUdpPort);
  if (bind(hearer, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
  const char ready = 1;
  if (write(ready_pipe, &ready, 1) != 1) return 1;
  close(ready_pipe);
  timeval wait{10, 0};
  setsockopt(hearer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t request[16];
  sockaddr_in client{};
  socklen_t length = sizeof client;
  if (recvfrom(hearer, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&client), &length) !=
      4) {
    return 1;
  }
  client.sin_port = htons(static_cast<uint16_t>(request[0] | request[1] << 8));

  const int poller = epoll_create1(0);
  std::vector<std::vector<uint8_t>> replies(static_cast<size_t>(units));
  int open_connections = 0;
  const int64_t first = tavren::NowMs();
  for (int i = 0; i < units; ++i) {
    const int64_t due = first + static_cast<int64_t>(spread_ms) * i / units;
    while (tavren::NowMs() < due) usleep(200);
    replies[static_cast<size_t>(i)] = EchoReply(i);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, UnitAddress(i).c_str(), &self.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return 1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&client), sizeof client) != 0 &&
        errno != EINPROGRESS) {
      close(fd);
      continue;
    }
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = static_cast<uint64_t>(fd) << 32 | static_cast<uint32_t>(i);
    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    ++open_connections;
  }
  const int64_t give_up = tavren::NowMs() + 10000;
  epoll_event events[64];
  while (open_connections > 0 && tavren::NowMs() < give_up) {
    const int n = epoll_wait(poller, events, 64, 100);
    for (int k = 0; k < n; ++k) {
      const int fd = static_cast<int>(events[k].data.u64 >> 32);
      const auto& reply = replies[static_cast<uint32_t>(events[k].data.u64)];
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
      close(fd);
      --open_connections;
    }
  }
  return 0;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  // Inside scripts/lab the units are unitsim's, already on the lab's
  // bridge: the lab says how many, and this program only listens.
  const char* lab_units = std::getenv("LXI_LAB_UNITS");
  const bool in_lab = lab_units != nullptr;
  const int units = in_lab ? std::atoi(lab_units) : argc > 1 ? std::atoi(argv[1]) : 1000;
  const int32_t window_ms = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int spread_ms = argc > 3 ? std::atoi(argv[3]) : 0;
  if (units < 1 || units > 60000) return 2;
  pid_t child = -1;
  if (in_lab) {
    // The variable alone proves nothing: broadcast only where this
    // namespace is seen to be a lab.
    lxi_lab::Bridge lab = kLab;
    if (const char* client = std::getenv("LXI_LAB_CLIENT")) lab.client_address = client;
    std::string why;
    if (!lxi_lab::InLab(lab, &why)) {
      std::fprintf(stderr, "echo_bench: LXI_LAB_UNITS is set but this is not a lab (%s); not run\n",
                   why.c_str());
      return 1;
    }
  } else {
    lxi_lab::Bridge lab = kLab;
    lab.units = static_cast<uint32_t>(units);
    std::string error;
    if (!lxi_lab::EnterLab(lab, &error)) {
      std::fprintf(stderr, "echo_bench: no private network namespace here (%s); not run\n",
                   error.c_str());
      return 77;
    }
    int ready[2];
    if (pipe(ready) != 0) return 1;
    child = fork();
    if (child == 0) {
      close(ready[0]);
      _exit(PlayUnits(units, spread_ms, ready[1]));
    }
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1) return 1;
  }

  tavren::Attach();
  rusage before{};
  rusage after{};
  uint32_t count = 0;
  getrusage(RUSAGE_SELF, &before);
  const int64_t start = tavren::NowMs();
  const uint32_t result = TAVREN_EchoBroadcast(kReplyPort, window_ms, &count);
  const int64_t elapsed = tavren::NowMs() - start;
  getrusage(RUSAGE_SELF, &after);
  tavren::Detach();
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);

  const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  const double system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  const double cpu_ms = (user + system) * 1000;
  std::printf(
      "echo broadcast: result 0x%X, %u of %d units found in %lld ms (connects spread over %d ms)\n",
      result, count, units, static_cast<long long>(elapsed), spread_ms);
  std::printf(
      "client CPU during the window: %.1f ms (user %.1f, system %.1f), %.2f%% of one core\n",
      cpu_ms, user * 1000, system * 1000, 100.0 * cpu_ms / static_cast<double>(elapsed));
  std::printf("goals: all %d found, under 5%% of one core\n", units);
  return result == 0 ? 0 : 1;
}
