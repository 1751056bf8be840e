// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The subcommands of orvalis-cli, each a function from its parsed options
// to an exit status, writing its result to stdout (a table, or one JSON
// document) and its failures to stderr.
#ifndef CLI_SRC_COMMANDS_H_
#define CLI_SRC_COMMANDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lxi/protocol.h"

namespace orvalis::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Options every subcommand has.
struct GlobalOptions {
  bool json = false;
  uint32_t timeout_ms = 1000;  // pings, connects, direct echoes, sweep addresses
  uint32_t echo_port = lxi::protocol::kEchoTcpPort;  // the units' TCP echo port
};

struct FindOptions {
  int32_t window_ms = 3000;
  uint32_t port = lxi::protocol::kEchoReplyTcpPort;  // where the units connect back to
  bool dns_sd = false;
  std::string type = "_lxi._tcp";
  std::optional<std::string> direct;
  std::optional<std::string> sweep;
  bool all = false;
  // --explain: after the search, why the units given (or any) were not
  // found.
  bool explain = false;
  std::vector<std::string> expected;
};

// The units of cards, diag and info: those named, or with `all` every unit
// that find --all finds. Several units run at once, `jobs` at the most
// (0: one thread per unit, at most kDefaultJobs), and print in order.
struct UnitsOptions {
  std::vector<std::string> units;
  bool all = false;
  int32_t window_ms = 3000;  // the search window of `all`
  size_t jobs = 0;
};

int Find(const GlobalOptions& global, const FindOptions& options);
int Cards(const GlobalOptions& global, const UnitsOptions& options);
int Diag(const GlobalOptions& global, const UnitsOptions& options);
// `reconnect_seconds` below 0: a unit that goes away ends the walk;
// otherwise the walk waits at most that long for it each time.
int Cycle(const GlobalOptions& global, const std::string& unit, const std::string& delay_seconds,
          bool once, double reconnect_seconds);
// card_type: the type whose cards are counted, when one is asked for.
int Info(const GlobalOptions& global, const UnitsOptions& options,
         std::optional<uint32_t> card_type);
int Lock(const GlobalOptions& global, const std::string& unit, uint32_t wait_ms,
         double hold_seconds);
int Unlock(const GlobalOptions& global, const std::string& unit);
int Ping(const GlobalOptions& global, const std::string& host);
int CallFunction(const GlobalOptions& global, const std::string& unit, const std::string& function,
                 const std::vector<std::string>& args);

// Prints the names and formats of the card functions.
int ListFunctions(const GlobalOptions& global);

}  // namespace orvalis::cli

#endif  // CLI_SRC_COMMANDS_H_
