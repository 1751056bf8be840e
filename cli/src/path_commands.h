// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli path: channels of a rack file connected, disconnected and
// shown by name, through the rack library (sarna.h).

#ifndef CLI_SRC_PATH_COMMANDS_H_
#define CLI_SRC_PATH_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cli/src/commands.h"
#include "sarna.h"

namespace orvalis::cli {

struct PathOptions {
  // check, can, connect, disconnect, show, clear, watch; state, states,
  // scan, wear
  std::string action;
  std::string rack;
  std::string a, b;
  bool brk = false;                // disconnect --break
  uint32_t count = 0;              // watch --count: stop after that many changes (0: never)
  std::string state;               // state NAME
  std::vector<std::string> pairs;  // scan A:B ...
  int64_t dwell_ms = 0;
  std::string exec;
  size_t top = 0;  // wear --top N; 0: every relay
};

// Adds `path` and its subcommands to the program.
CLI::App* AddPathCommand(CLI::App* app, PathOptions& options);

// Runs the path subcommand that was parsed.
int PathCommand(const GlobalOptions& global, const PathOptions& options);

// The details, then the code in hex with its message: "mx/1 crosspoint
// 1,4: read back in the wrong state (0x3009 A relay read back in the wrong
// state.)".
std::string SarnaCodeText(uint32_t code, const std::string& details);
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);
// The details of the rack's last failure or refusal (SARNA_LastError).
std::string RackLastError(SarnaRack* rack);
// A refusal as --json prints it: its status word and, for held-by, the
// holder and the path it holds (SARNA_LastHolder).
nlohmann::json RefusalJson(SarnaRack* rack, uint32_t status);

// The subcommands of whole configurations and wear (path_state_commands.cc):
// state, states, scan and wear.
void AddStateCommands(CLI::App* path, PathOptions& options, const std::string& footer);
bool IsStateCommand(const std::string& action);
int StateCommand(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack);

}  // namespace orvalis::cli

#endif  // CLI_SRC_PATH_COMMANDS_H_
