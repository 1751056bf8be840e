// unitsim: plays one or many simulated LXI units until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sim/announce/announcer.h"
#include "sim/unit/unit_server.h"

namespace {

// Room for a thousand units with three listeners each, and their clients.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"unitsim: simulated LXI units"};
  std::string config_path;
  sim::Overrides o;
  app.add_option("--config", config_path, "JSON description of the units")
      ->check(CLI::ExistingFile);
  app.add_option("--units", o.units, "number of units, at consecutive addresses")
      ->check(CLI::Range(1, 100000));
  app.add_option("--first-address", o.first_address, "address of the first unit");
  app.add_option("--session-port", o.session_port, "remote-call port of every unit");
  app.add_option("--echo-port", o.echo_port, "TCP echo port of every unit");
  app.add_option("--http-port", o.http_port, "web page port of every unit, tried first");
  app.add_option("--http-fallback-port", o.http_fallback_port,
                 "web page port when the first cannot be bound");
  app.add_option("--udp-port", o.udp_port, "UDP port of echo requests (0: none)");
  bool announce = false;
  app.add_flag("--announce", announce,
               "publish each unit's _lxi._tcp service and host name through avahi-daemon");
  CLI11_PARSE(app, argc, argv);

  // The signals are taken by sigwait below, on this thread alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  RaiseDescriptorLimit();

  try {
    sim::HostConfig config =
        config_path.empty() ? sim::HostConfig{} : sim::ParseHostConfig(ReadFile(config_path));
    config = sim::ApplyOverrides(std::move(config), o);
    std::vector<sim::UnitConfig> units;
    if (announce) units = config.units;
    sim::UnitHost host(std::move(config));
    host.Start();
    const sim::UnitEndpoints& first = host.endpoints().front();
    std::printf(
        "unitsim ready: %zu units from %s, session port %u, echo port %u, http port %u, udp "
        "port %u\n",
        host.endpoints().size(), first.address.c_str(), first.session_port, first.echo_port,
        first.http_port, host.udp_port());
    std::fflush(stdout);
    const auto announcer =
        announce ? sim::announce::AnnounceUnits(units, host.endpoints(), std::chrono::seconds(10))
                 : nullptr;
    int signal = 0;
    sigwait(&signals, &signal);
    host.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unitsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
