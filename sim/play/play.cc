// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/play/play.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "paths/rack_file.h"
#include "sim/play/loopback.h"

namespace sim::play {
namespace {

std::string ReadText(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

}  // namespace

void AddPlayOptions(CLI::App& app, PlayOptions& options) {
  CLI::Option* config = app.get_option("--config");
  CLI::Option* units = app.get_option("--units");
  CLI::Option* announce = app.get_option("--announce");
  CLI::Option* rack =
      app.add_option(
             "--rack", options.rack,
             "play the units and cards of this rack file (TOML, as orvalis-cli path reads it)")
          ->check(CLI::ExistingFile)
          ->excludes(config)
          ->excludes(units);
  app.add_option("--write-rack", options.write_rack,
                 "write a copy of the rack whose units point at the simulated ones")
      ->needs(rack);
  app.add_option("--settle-us", options.settle_us,
                 "settling time of every sub-unit of the rack, in microseconds")
      ->needs(rack)
      ->check(CLI::Range(0u, 10000000u))
      ->default_str(std::to_string(options.settle_us));
  app.add_option("--replay", options.replay,
                 "answer as the units of this call trace (--trace FILE) answered, call by call")
      ->check(CLI::ExistingFile)
      ->excludes(config)
      ->excludes(units)
      ->excludes(rack);
  app.add_flag("--loopback", options.loopback,
               std::string("play the units at ") + kFirstLoopbackAddress +
                   " and on (or --first-address, in 127.0.0.0/8), with no UDP echo responder")
      ->excludes(announce);
}

Play::Play(const PlayOptions& options, HostConfig described, Overrides overrides)
    : options_(options) {
  if (options.loopback && overrides.udp_port.value_or(0) != 0) {
    throw std::runtime_error(
        "--loopback plays no UDP echo responder (it would listen on every address); leave "
        "--udp-port out");
  }
  // Where --loopback starts, or where a rack's units without an address go.
  const std::string first = overrides.first_address.value_or(
      options.loopback ? kFirstLoopbackAddress : RackPlay{}.first_address);
  HostConfig config = std::move(described);
  if (!options.rack.empty()) {
    rack_text_ = ReadText(options.rack, "rack file");
    layout_ = orvalis::paths::ParseRack(rack_text_, options.rack);
    rack_units_ = UnitsOfRack(layout_, options.rack,
                              RackPlay{.settle_us = options.settle_us, .first_address = first});
    config = rack_units_.host;
    if (!options.write_rack.empty() && SameFile(options.write_rack, options.rack)) {
      throw std::runtime_error("--write-rack " + options.write_rack +
                               " is the rack file itself; name another file");
    }
  } else if (!options.replay.empty()) {
    TracePlan plan = ReadTrace(ReadText(options.replay, "trace"), options.replay);
    config = UnitsOfTrace(plan);
    if (!options.loopback) {
      for (const UnitConfig& unit : config.units) {
        try {
          NextAddress(unit.address, 0);
        } catch (const std::invalid_argument&) {
          throw std::runtime_error("the trace's unit " + unit.address +
                                   " is not a dotted address: replay it with --loopback");
        }
      }
    }
    replay_ = std::make_shared<TraceReplay>(std::move(plan), [](const std::string& text) {
      (void)std::printf("%s\n", text.c_str());
      (void)std::fflush(stdout);
    });
    for (size_t i = 0; i < config.units.size(); ++i) {
      config.units[i].script = replay_;
      config.units[i].script_unit = i;
    }
  }
  // The rack's and the trace's units are where they say (or on loopback):
  // only the ports and the idle time-out of the command line apply.
  if (!options.rack.empty() || !options.replay.empty() || options.loopback) {
    overrides.first_address.reset();
  }
  config = ApplyOverrides(std::move(config), overrides);
  if (options.loopback) PlaceOnLoopback(config, first);
  config_ = std::move(config);
}

void Play::Started(const std::vector<UnitEndpoints>& endpoints, std::FILE* out,
                   const WriteFile& write) {
  if (!options_.rack.empty()) {
    if (!options_.write_rack.empty()) {
      write(options_.write_rack, PointedRack(rack_text_, layout_, rack_units_, endpoints));
    }
    for (const std::string& line : RackLines(layout_, rack_units_, endpoints)) {
      (void)std::fprintf(out, "%s\n", line.c_str());
    }
  }
  if (replay_ != nullptr) {
    std::vector<std::string> at;
    at.reserve(endpoints.size());
    for (const UnitEndpoints& e : endpoints) {
      at.push_back(e.address + ":" + std::to_string(e.session_port));
    }
    const TracePlan& plan = replay_->plan();
    for (size_t i = 0; i < plan.units.size() && i < at.size(); ++i) {
      size_t calls = 0;
      for (const TracedSession& s : plan.units[i].sessions) calls += s.calls.size();
      (void)std::fprintf(
          out, "unit %s:%u replayed at %s (echo port %u): %zu session%s, %zu call%s\n",
          plan.units[i].address.c_str(), plan.units[i].session_port, at[i].c_str(),
          endpoints[i].echo_port, plan.units[i].sessions.size(),
          plan.units[i].sessions.size() == 1 ? "" : "s", calls, calls == 1 ? "" : "s");
    }
    replay_->PlayedAt(std::move(at));
  }
}

int Play::Stopped(std::FILE* out) {
  if (replay_ == nullptr) return 0;
  (void)std::fprintf(out, "%s\n", replay_->Summary().c_str());
  (void)std::fflush(out);
  return replay_->Whole() ? 0 : kReplayDeparted;
}

}  // namespace sim::play
