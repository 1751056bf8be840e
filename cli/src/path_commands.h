// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli path: channels of a rack file connected, disconnected and
// shown by name, through the rack library (sarna.h).

#ifndef CLI_SRC_PATH_COMMANDS_H_
#define CLI_SRC_PATH_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <string>

#include "cli/src/commands.h"

namespace orvalis::cli {

struct PathOptions {
  std::string action;  // check, can, connect, disconnect, show, clear, watch
  std::string rack;
  std::string a, b;
  bool brk = false;    // disconnect --break
  uint32_t count = 0;  // watch --count: stop after that many changes (0: never)
};

// Adds `path` and its seven subcommands to the program.
CLI::App* AddPathCommand(CLI::App* app, PathOptions& options);

// Runs the path subcommand that was parsed.
int PathCommand(const GlobalOptions& global, const PathOptions& options);

}  // namespace orvalis::cli

#endif  // CLI_SRC_PATH_COMMANDS_H_
