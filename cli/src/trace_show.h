// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// trace show: a call trace (the JSON Lines the library writes) as an
// aligned table, one row per record, or with --summary one row per call.
#ifndef CLI_SRC_TRACE_SHOW_H_
#define CLI_SRC_TRACE_SHOW_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "cli/src/commands.h"

namespace orvalis::cli {

// A line of a trace that is not a record: its number (from 1) and why.
struct BadLine {
  size_t line = 0;
  std::string why;
};

struct TraceRecords {
  std::vector<nlohmann::json> records;
  std::vector<BadLine> bad_lines;
};

// Reads every line; blank lines are passed over, lines that are not a JSON
// object with an "op" are listed in bad_lines.
TraceRecords ReadTrace(std::istream& in);

// The columns of the table and the cells of one record in them.
inline constexpr size_t kTraceColumns = 6;
std::vector<std::string> TraceHeader();
std::vector<std::string> TraceRow(const nlohmann::json& record);

// What the CALL column names (the card function, the function number, the
// search method or the op): the key of the summary.
std::string CallName(const nlohmann::json& record);

// The calls of one name: how many, how many failed (a status other than 0)
// and their time.
struct CallSummary {
  std::string call;
  uint64_t calls = 0;
  uint64_t failures = 0;
  int64_t total_us = 0;
};
// One entry per name, in the order each first appears.
std::vector<CallSummary> Summarize(const std::vector<nlohmann::json>& records);

// The subcommand: the table (or summary) on `out`, a line per bad line on
// `err`. 0, or 1 when the file cannot be read.
int TraceShow(const GlobalOptions& global, const std::string& path, bool summary, std::ostream& out,
              std::ostream& err);

}  // namespace orvalis::cli

#endif  // CLI_SRC_TRACE_SHOW_H_
