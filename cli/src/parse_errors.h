// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The argument parser's failures in the form of the program's own usage
// errors: "orvalis-cli: <what was wrong> (see orvalis-cli [SUBCOMMAND]
// --help)" on stderr, exit status 2.
#ifndef CLI_SRC_PARSE_ERRORS_H_
#define CLI_SRC_PARSE_ERRORS_H_

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace orvalis::cli {

// What `error` means for the command line `args` (argv without the
// program's name), in the program's words. The subcommand named in `args`,
// if any, is the one whose --help the hint names.
std::string ParseFailureText(const CLI::App& app, const CLI::ParseError& error,
                             const std::vector<std::string>& args);

}  // namespace orvalis::cli

#endif  // CLI_SRC_PARSE_ERRORS_H_
