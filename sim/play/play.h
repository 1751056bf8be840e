// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What unitsim plays beyond its own unit descriptions, and where: the units
// of a rack file (--rack, with --write-rack and --settle-us), the units of
// a call trace answering as traced (--replay), and any units on loopback
// addresses alone (--loopback). unitsim_main adds the options and hands
// the host's description through a Play.
//
// Thread safety: a Play is made and used by unitsim's main thread; the
// replay it holds is the units' script and guards itself.
#ifndef SIM_PLAY_PLAY_H_
#define SIM_PLAY_PLAY_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paths/rack_layout.h"
#include "sim/play/rack_units.h"
#include "sim/play/trace_replay.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_server.h"

namespace sim::play {

struct PlayOptions {
  std::string rack;
  std::string write_rack;
  uint32_t settle_us = RackPlay{}.settle_us;
  std::string replay;
  bool loopback = false;
};

// Adds --rack, --write-rack, --settle-us, --replay and --loopback to an app
// that already has unitsim's own options (--config, --units, --announce).
void AddPlayOptions(CLI::App& app, PlayOptions& options);

class Play {
 public:
  // Reads the rack or the trace. `described` is the host --config (or the
  // default) describes; `overrides` are the command line's settings. Throws
  // std::runtime_error (or paths::RackFileError) with the reason.
  Play(const PlayOptions& options, HostConfig described, Overrides overrides);

  // What the host is to play.
  HostConfig TakeConfig() { return std::move(config_); }

  // Once every listener is bound, before the ready line: writes the rack
  // copy through `write` (path, text), and prints a line per unit (rack
  // and replay) on `out`.
  using WriteFile = std::function<void(const std::string&, const std::string&)>;
  void Started(const std::vector<UnitEndpoints>& endpoints, std::FILE* out, const WriteFile& write);
  // Once the host has stopped: the replay's summary on `out`; the exit
  // status (kReplayDeparted when the replay was not whole).
  int Stopped(std::FILE* out);

  static constexpr int kReplayDeparted = 3;

 private:
  PlayOptions options_;
  HostConfig config_;
  orvalis::paths::RackLayout layout_;
  std::string rack_text_;
  RackUnits rack_units_;
  std::shared_ptr<TraceReplay> replay_;
};

}  // namespace sim::play

#endif  // SIM_PLAY_PLAY_H_
