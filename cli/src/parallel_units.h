// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// One command run across several units at once: a bounded number of worker
// threads, each taking the next unit and doing the whole of that unit's
// work (its own sessions included), and the outcomes handed back in the
// order the units were given. Nothing is shared between workers but the
// outcome slot of each unit.
//
// Thread-safety: RunUnits calls `work` from its worker threads, at most
// `jobs` at a time, and `done` only from the calling thread. The error sink
// below is per thread.
#ifndef CLI_SRC_PARALLEL_UNITS_H_
#define CLI_SRC_PARALLEL_UNITS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::cli {

// The most worker threads a command runs, and how many it runs unless told.
inline constexpr size_t kMaxJobs = 64;
inline constexpr size_t kDefaultJobs = 8;

// One failure as the command reports it: "connecting to 10.77.1.9:9900:
// 0x100D Client: Can't connect to remote host.", with the code when there
// is one.
struct UnitError {
  std::string text;
  std::optional<uint32_t> code;
};

// What one unit's run came to.
struct UnitOutcome {
  int status = 0;           // the exit status the command would have alone
  std::string name;         // the unit, as ADDRESS:PORT once known
  std::string text;         // the table output, each line ending in '\n'
  nlohmann::json document;  // the JSON fields, "command" left out
  std::vector<UnitError> errors;
};

// Runs work(units[i], outcome) for every unit on min(jobs, units) threads
// (on the calling thread alone when that is one), and calls done(i, outcome)
// on the calling thread for i = 0, 1, ... as soon as unit i and every unit
// before it have finished. An exception thrown by `work` is that unit's
// failure. REQUIRES: jobs >= 1.
using UnitWork = std::function<void(const std::string& unit, UnitOutcome& outcome)>;
using UnitDone = std::function<void(size_t index, const UnitOutcome& outcome)>;
void RunUnits(const std::vector<std::string>& units, size_t jobs, const UnitWork& work,
              const UnitDone& done);

// Where the calling thread's failure lines go: to stderr as
// "orvalis-cli: <text>", or, while a CollectErrors lives on the thread, into
// its list. The command's helpers report through ReportError, so the same
// helper serves a command on one unit and a worker of many.
void ReportError(std::string text, std::optional<uint32_t> code = std::nullopt);

class CollectErrors {
 public:
  explicit CollectErrors(std::vector<UnitError>* into);
  ~CollectErrors();
  CollectErrors(const CollectErrors&) = delete;
  CollectErrors& operator=(const CollectErrors&) = delete;

 private:
  std::vector<UnitError>* previous_;
};

// Prints the outcomes of one command across units and returns its exit
// status. `several` picks the shape: false (exactly one unit named) prints
// the command's own output unchanged, its errors on stderr; true prints one
// block per unit under "== UNIT", a failure's lines inside its block, or
// with `json` one document {"command", "results": [per-unit, in order]}, and
// a line on stderr naming the units that failed.
class UnitsPrinter {
 public:
  UnitsPrinter(std::string command, bool json, bool several)
      : command_(std::move(command)), json_(json), several_(several) {}
  // Prints (or keeps, for the JSON document) one unit's outcome.
  void Add(const UnitOutcome& outcome);
  // Prints what is still to print; the exit status of the whole command.
  int Finish();

 private:
  std::string command_;
  bool json_;
  bool several_;
  size_t count_ = 0;
  int status_ = 0;
  std::vector<std::string> failed_;
  nlohmann::json results_ = nlohmann::json::array();
};

// Units' texts are whatever bytes their firmware holds; any that are not
// UTF-8 are shown as U+FFFD so that the document stays valid JSON.
void PrintJson(const nlohmann::json& document);

}  // namespace orvalis::cli

#endif  // CLI_SRC_PARALLEL_UNITS_H_
