// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// unitsim: plays one or many simulated LXI units until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sim/announce/announcer.h"
#include "sim/play/play.h"
#include "sim/unit/event_loops.h"
#include "sim/unit/ready_report.h"
#include "sim/unit/unit_server.h"

namespace {

// Room for a thousand units with three listeners each, and their clients.
// Returns the descriptors the process may now hold.
uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  // When the limit cannot be read, the 0 returned makes Serve's descriptor check fail for any
  // positive need, so no unit is started on an unknown limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // A refused raise leaves the wished-for value in limit, so it is read again and the caller
    // gets what the process really holds.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// Written whole under another name first, so a reader never sees half.
void WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    // The inner block closes the stream before the rename, so the file is complete when it takes
    // its final name.
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    // A failed open or write leaves the stream in a failed state, so this one test covers opening,
    // writing and flushing.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
  }
  // On POSIX, rename replaces an existing file in one step; the temporary name lies in the same
  // directory, which keeps both on one file system.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program from options to exit status: settles the units, binds and starts them, reports
// their ports, then sleeps until a signal. Failures after option parsing leave as exceptions for
// main to print.
int Serve(int argc, char** argv) {
  CLI::App app{"unitsim: simulated LXI units"};
  app.footer(
      "A TCP port of 0 lets the kernel pick a free one; the ready line (or --ports-file)\n"
      "says which. --udp-port 0 turns the echo responder off instead: a responder on a\n"
      "picked port would hear no echo request.\n"
      "Descriptors: N units need 3N for their listeners, 3 per event loop and one per\n"
      "open connection. unitsim raises its limit to the hard limit (ulimit -Hn) at start\n"
      "and names it in the ready line; it runs fewer loops than --threads asks where the\n"
      "limit leaves too little room for connections, and says so.");
  const sim::UnitConfig unit_defaults;
  std::string config_path, ports_path;
  double idle_timeout = 0;
  // A field left empty means the option was not given, and the description's value stands; the
  // default_str texts below only feed the help.
  sim::Overrides o;
  app.add_option("--config", config_path, "JSON description of the units")
      ->check(CLI::ExistingFile)
      ->default_str("one built-in unit");
  app.add_option("--units", o.units, "number of units, at consecutive addresses")
      ->check(CLI::Range(1, 100000))
      ->default_str("as described");
  app.add_option("--first-address", o.first_address, "address of the first unit")
      ->default_str(unit_defaults.address);
  app.add_option("--session-port", o.session_port, "remote-call port of every unit")
      ->default_str(std::to_string(unit_defaults.session_port));
  app.add_option("--echo-port", o.echo_port, "TCP echo port of every unit")
      ->default_str(std::to_string(unit_defaults.echo_port));
  app.add_option("--http-port", o.http_port, "web page port of every unit, tried first")
      ->default_str(std::to_string(unit_defaults.http_port));
  app.add_option("--http-fallback-port", o.http_fallback_port,
                 "web page port when the first cannot be bound")
      ->default_str(std::to_string(unit_defaults.http_fallback_port));
  app.add_option("--udp-port", o.udp_port, "UDP port of echo requests; 0 turns the responder off")
      ->default_str(std::to_string(sim::HostConfig{}.udp_port));
  app.add_option("--idle-timeout", idle_timeout,
                 "close connections that send nothing for this many seconds (0: never)")
      ->check(CLI::Range(0.0, sim::kMaxIdleTimeoutSeconds))
      ->default_str("0");
  app.add_option("--ports-file", ports_path,
                 "write every unit's ports to this file as JSON before the ready line");
  // 0 means that neither the option nor the environment variable set a count, and UnitHost then
  // uses DefaultLoopCount(). The range check keeps 0 from being asked for.
  size_t threads = 0;
  app.add_option("--threads", threads, "event loops, each on a thread of its own")
      ->check(CLI::Range(size_t{1}, sim::kMaxLoops))
      ->envname(sim::kLoopsVariable)
      ->default_str("one per CPU, at most " + std::to_string(sim::kDefaultMaxLoops));
  bool list_addresses = false;
  app.add_flag("--addresses", list_addresses,
               "print the address of every unit it would play, one a line, and exit, binding "
               "nothing (a lab adds them to its network first)");
  bool announce = false;
  app.add_flag("--announce", announce,
               "publish each unit's _lxi._tcp service and host name through avahi-daemon");
  sim::play::PlayOptions play_options;
  sim::play::AddPlayOptions(app, play_options);
  CLI11_PARSE(app, argc, argv);
  // The count tells an explicit 0 from no option at all: "--idle-timeout 0" overrides a described
  // time-out with never, while leaving it out keeps the described one. 1.5 seconds become 1500 ms.
  if (app.count("--idle-timeout") != 0) o.idle_timeout_ms = sim::IdleTimeoutMs(idle_timeout);

  // The signals are taken by sigwait below, on this thread alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // This must come before any thread is made, as new threads inherit the mask; a thread with these
  // signals unblocked could take one, and its default action would end the process without Stop. A
  // signal during start-up stays pending until sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const uint64_t descriptors = RaiseDescriptorLimit();

  sim::HostConfig described =
      config_path.empty() ? sim::HostConfig{} : sim::ParseHostConfig(ReadFile(config_path));
  sim::play::Play play(play_options, std::move(described), o);
  sim::HostConfig config = play.TakeConfig();
  // Leaves before the descriptor check and before any bind, so the addresses need not exist on
  // this machine yet.
  if (list_addresses) {
    for (const sim::UnitConfig& unit : config.units) {
      (void)std::printf("%s\n", unit.address.c_str());
    }
    return 0;
  }
  std::vector<sim::UnitConfig> units;
  // Copied here because config is moved into the host below, while the announcer still needs the
  // identities.
  if (announce) units = config.units;
  // One loop is the least a host runs on.
  const uint64_t needed = sim::DescriptorsNeeded(config.units.size(), 1);
  // Checked before anything is bound. By the help text's count, 1000 units on one loop need 3 *
  // 1000 + 3 = 3003.
  if (needed > descriptors) {
    throw std::runtime_error(std::to_string(config.units.size()) + " units need " +
                             std::to_string(needed) + " descriptors, and the limit is " +
                             std::to_string(descriptors) + " (ulimit -Hn)");
  }
  config.loops = threads;
  sim::UnitHost host(std::move(config));
  host.Start();
  // Asked only after Start, which may drop loops that get no thread.
  if (host.loops() < host.loops_wanted()) {
    (void)std::fprintf(stderr,
                       "unitsim: %zu event loops, not %zu: too few descriptors or threads for "
                       "more\n",
                       host.loops(), host.loops_wanted());
  }
  // The listeners are bound by now, so configured ports of 0 appear as the real ones. The file
  // comes before the ready line, so whoever waits for that line can read it at once.
  if (!ports_path.empty()) {
    WriteFileAtomically(ports_path, sim::PortsJson(host.endpoints(), host.udp_port()));
  }
  play.Started(host.endpoints(), stdout, WriteFileAtomically);
  (void)std::printf("%s\n", sim::ReadyLine(host.endpoints(), host.udp_port(), descriptors).c_str());
  (void)std::fflush(stdout);
  // Held in a local so that it lives until Serve returns.
  const auto announcer =
      announce ? sim::announce::AnnounceUnits(units, host.endpoints(), std::chrono::seconds(10))
               : nullptr;
  int signal = 0;
  sigwait(&signals, &signal);
  // Joins the loops and closes the connections first, so no loop is running when play finishes and
  // gives the exit status. The host's destructor calls Stop again, which then returns at once.
  host.Stop();
  return play.Stopped(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Serve(argc, argv);
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "unitsim: %s\n", e.what());
    return 1;
  }
}
