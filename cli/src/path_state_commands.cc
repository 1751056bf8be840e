// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli path state, states, scan and wear: a rack's whole
// configurations and its relays' wear, through the rack library (sarna.h).

#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/src/command_support.h"
#include "cli/src/interrupts.h"
#include "cli/src/path_commands.h"
#include "cli/src/table.h"
#include "sarna.h"

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace orvalis::cli {
namespace {

// The closed paths, as SARNA_PathAt gives them.
std::vector<std::string> ClosedPaths(SarnaRack* rack) {
  // The result of SARNA_PathCount is dropped: count starts at 0, so a call that leaves it
  // untouched gives an empty list rather than an error.
  uint32_t count = 0;
  (void)SARNA_PathCount(rack, &count);
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < count; ++i) {
    // The buffer is zeroed for each path, so text of an earlier one can't show through. A path the
    // library doesn't return with SARNA_OK is left out, and the list may then be shorter than
    // count.
    std::array<char, 4096> text{};
    if (SARNA_PathAt(rack, i, text.data(), text.size()) == SARNA_OK) {
      paths.emplace_back(text.data());
    }
  }
  return paths;
}

// Returns the name by value and the library's code through code, which the caller must check
// first: an empty name means "no named state" only when the code is SARNA_OK.
std::string Current(SarnaRack* rack, uint32_t* code) {
  std::array<char, 128> name{};
  *code = SARNA_CurrentState(rack, name.data(), name.size());
  return name.data();
}

// Has three outcomes: a refusal, reported in words and with --json also as an object on stdout; a
// failure, reported with its code; and success, which lists the paths closed afterwards.
int ApplyState(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack) {
  uint32_t status = SARNA_STATUS_AVAILABLE;
  const uint32_t code = SARNA_ApplyState(rack, options.state.c_str(), &status);
  const std::string what = "state " + options.state;
  if (code == SARNA_REFUSED) {
    // "state NAME: unknown-state: ...", or through a station service
    // "state NAME: held-by HOLDER (PATH, since TIME): ..."
    const std::string reason = RackLastError(rack);
    // The library's text may already begin with the same words. For NAME scope, "state scope:
    // unknown-state: x" loses its first 13 characters and gets them back from what, so the prefix
    // appears once; a reason without it is used whole.
    const std::string prefix = what + ": ";
    ReportError(what + ": " +
                (reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : reason));
    if (global.json) std::cout << RefusalJson(rack, status).dump() << "\n";
    return kExitFailed;
  }
  if (code != SARNA_OK) {
    ReportError(what + ": " + SarnaCodeText(code, RackLastError(rack)), code);
    return kExitFailed;
  }
  // Read from the rack after the state is applied, not taken from the state's own pairs, so the
  // output shows what the library holds closed now.
  const std::vector<std::string> paths = ClosedPaths(rack);
  if (global.json) {
    std::cout << Json{{"state", options.state}, {"paths", paths}}.dump() << "\n";
    return kExitOk;
  }
  std::cout << "state " << options.state << ": "
            << (paths.empty() ? "no path closed" : std::to_string(paths.size()) + " path(s) closed")
            << "\n";
  for (const std::string& path : paths) std::cout << "  " << path << "\n";
  return kExitOk;
}

// Builds the JSON array and the table side by side in one pass, and prints neither until the
// current state has been read too, so a failure there leaves no half-finished list on stdout.
int ListStates(const GlobalOptions& global, SarnaRack* rack) {
  uint32_t count = 0;
  (void)SARNA_StateCount(rack, &count);
  Json states = Json::array();
  Table table({"STATE", "PAIRS"});
  for (uint32_t i = 0; i < count; ++i) {
    std::array<char, 128> name{};
    // A state joins at most 256 pairs of names of at most 63 characters.
    std::vector<char> pairs(256 * 128 + 1);
    // A pair comes as "A B" and a newline, at most 63 + 1 + 63 + 1 = 128 characters, so 256 pairs
    // take 32768 and the terminating NUL one more. A state that can't be read is skipped and the
    // rest are still listed.
    if (SARNA_StateAt(rack, i, name.data(), name.size(), pairs.data(),
                      static_cast<uint32_t>(pairs.size())) != SARNA_OK) {
      continue;
    }
    Json list = Json::array();
    std::string text;
    for (const std::string& line : SplitText(pairs.data(), "\n")) {
      // An empty piece, such as the one after a final newline or from a state without pairs, is
      // not a pair.
      if (line.empty()) continue;
      // For "DMM_HI DUT1" space is 6: the halves are characters 0 to 5 and those from 7 on. JSON
      // gets the inner array ["DMM_HI","DUT1"], the table "DMM_HI-DUT1", with ", " between pairs.
      const size_t space = line.find(' ');
      list.push_back({line.substr(0, space), line.substr(space + 1)});
      text += (text.empty() ? "" : ", ") + line.substr(0, space) + "-" + line.substr(space + 1);
    }
    table.AddRow({name.data(), text.empty() ? "(every relay open)" : text});
    states.push_back({{"name", name.data()}, {"pairs", list}});
  }
  uint32_t code = SARNA_OK;
  const std::string current = Current(rack, &code);
  if (code != SARNA_OK) {
    ReportError("states: " + SarnaCodeText(code, RackLastError(rack)), code);
    return kExitFailed;
  }
  if (global.json) {
    // No current state is null in JSON, so a script can tell it from a state that is named "none";
    // the text form below prints "none".
    std::cout
        << Json{{"states", states}, {"current", current.empty() ? Json() : Json(current)}}.dump()
        << "\n";
    return kExitOk;
  }
  if (count == 0) {
    std::cout << "the rack file names no states\n";
  } else {
    table.Print(std::cout);
  }
  std::cout << "current: " << (current.empty() ? "none" : current) << "\n";
  return kExitOk;
}

// Changes this process's own environment, which the command started by std::system inherits. An
// existing value is overwritten, so each step replaces the one before.
void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  (void)_putenv_s(name, value.c_str());
#else
  (void)setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the command's one thread
#endif
}

// What Scan and OnStep share through the library's void* context. The two pointers borrow Scan's
// arguments, so a ScanRun must not outlive that call.
struct ScanRun {
  const GlobalOptions* global = nullptr;
  const PathOptions* options = nullptr;
  // One entry per visited step, the one that stopped the scan included.
  Json steps = Json::array();
  std::string stopped;  // why the scan stopped early
};

// Each step: its line, the dwell, then CMD with the step's channels in its
// environment. A status other than 0, or an interrupt, stops the scan.
uint32_t OnStep(void* context, uint32_t step, const char* a, const char* b) {
  auto& run = *static_cast<ScanRun*>(context);
  // The step is shown and exported as step + 1, so the library's step 0 is 1 in the output, the
  // JSON and ORVALIS_SCAN_STEP.
  Json entry = {{"step", step + 1}, {"a", a}, {"b", b}};
  if (!run.global->json) {
    // std::endl flushes, so the line is visible during the dwell and not only after it.
    std::cout << step + 1 << " " << a << " " << b << std::endl;
  }
  if (run.options->dwell_ms > 0) Wait(run.options->dwell_ms);
  // Checked between the dwell and the command, so an interrupt during the wait keeps the command
  // from starting. Such an entry has no "exit" key.
  if (interrupted != 0) {
    run.stopped = "interrupted at step " + std::to_string(step + 1);
    run.steps.push_back(entry);
    return 1;
  }
  if (!run.options->exec.empty()) {
    SetVariable("ORVALIS_SCAN_STEP", std::to_string(step + 1));
    SetVariable("ORVALIS_SCAN_A", a);
    SetVariable("ORVALIS_SCAN_B", b);
    // The command writes to the same stdout; without the flush its output could come before lines
    // printed earlier here.
    std::cout.flush();
    // The user's own command, run as the user asked; the command's one thread.
    const int status =
        std::system(run.options->exec.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
#ifdef _WIN32
    const int exit = status;
#else
    // POSIX returns a wait status that has to be decoded: a command that exits 3 gives 3, one
    // killed by signal 9 gives 128 + 9 = 137, and -1 means that it could not be started or waited
    // for.
    const int exit =
        status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
#endif
    // Stored before the test, so the JSON also shows the status that stopped the scan.
    entry["exit"] = exit;
    if (exit != 0 || interrupted != 0) {
      run.stopped = interrupted != 0 ? "interrupted at step " + std::to_string(step + 1)
                                     : "step " + std::to_string(step + 1) +
                                           ": the command exited " + std::to_string(exit);
      run.steps.push_back(entry);
      return 1;
    }
  }
  run.steps.push_back(entry);
  return interrupted != 0 ? 1 : 0;
}

// Checks all the steps before it calls the library, so one malformed pair means that no relay
// moves. SARNA_Scan then calls OnStep, which fills run, and the report below is made from run and
// the returned code.
int Scan(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack) {
  std::vector<std::string> names;
  for (const std::string& pair : options.pairs) {
    const size_t colon = pair.find(':');
    // Exactly one colon with text on both sides is accepted: "DMM_HI:DUT1" passes, while "DUT1",
    // ":DUT1", "DMM_HI:" and "A:B:C" are refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 == pair.size() ||
        pair.find(':', colon + 1) != std::string::npos) {
      return Usage("scan: a step is two channels joined by ':' (DMM_HI:DUT1), not \"" + pair +
                   "\"");
    }
    names.push_back(pair.substr(0, colon));
    names.push_back(pair.substr(colon + 1));
  }
  std::vector<const char*> channels;
  // The pointers are taken only once names is complete, since a growing vector moves its strings
  // and would leave them dangling. names must stay unchanged until SARNA_Scan returns.
  channels.reserve(names.size());
  for (const std::string& name : names) channels.push_back(name.c_str());
  const InterruptGuard guard;
  ScanRun run{.global = &global, .options = &options, .steps = Json::array(), .stopped = ""};
  uint32_t status = SARNA_STATUS_AVAILABLE;
  // The count is of steps, not of channels: three pairs make six pointers, laid out A, B, A, B, A,
  // B, and a count of 3.
  const uint32_t code = SARNA_Scan(
      rack, channels.data(), static_cast<uint32_t>(options.pairs.size()), 0, OnStep, &run, &status);
  if (code == SARNA_REFUSED) {
    if (global.json) std::cout << RefusalJson(rack, status).dump() << "\n";
    ReportError("scan: " + RackLastError(rack));
    return kExitFailed;
  }
  // SARNA_STOPPED is let through because it has its own report below. After this block the code is
  // either that or SARNA_OK, which is why "done" or "stopped" covers the JSON status.
  if (code != SARNA_OK && code != SARNA_STOPPED) {
    if (global.json) std::cout << Json{{"steps", run.steps}, {"status", "failed"}}.dump() << "\n";
    ReportError("scan: " + SarnaCodeText(code, RackLastError(rack)), code);
    return kExitFailed;
  }
  if (global.json) {
    std::cout
        << Json{{"steps", run.steps}, {"status", code == SARNA_OK ? "done" : "stopped"}}.dump()
        << "\n";
  }
  if (code == SARNA_STOPPED) {
    ReportError("scan stopped: " + run.stopped + "; the scan's relays are open again");
    return kExitFailed;
  }
  if (!global.json) {
    std::cout << "scanned " << run.steps.size() << " step(s); the scan's relays are open again\n";
  }
  return kExitOk;
}

int Wear(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack) {
  uint32_t cards = 0;
  uint32_t relays = 0;
  // The first call passes no arrays and only asks how many cards and relays there are; the second
  // fills vectors of those sizes.
  uint32_t code = SARNA_Wear(rack, nullptr, 0, &cards, nullptr, 0, &relays);
  std::vector<SarnaCardWear> card_list(cards);
  std::vector<SarnaRelayWear> relay_list(relays);
  if (code == SARNA_OK) {
    code = SARNA_Wear(rack, card_list.data(), cards, &cards, relay_list.data(), relays, &relays);
  }
  if (code != SARNA_OK) {
    ReportError("wear: " + SarnaCodeText(code, RackLastError(rack)), code);
    return kExitFailed;
  }
  // The second call writes the counts again, and they may differ from the first. With room for 5,
  // a new count of 3 cuts the list to 3, and a count of 7 keeps it at 5, so no unfilled entry is
  // printed.
  card_list.resize(std::min<size_t>(card_list.size(), cards));
  relay_list.resize(std::min<size_t>(relay_list.size(), relays));
  // Nothing is sorted here: the first N are kept in the library's order. The cut comes before the
  // output is chosen, so it holds for JSON as well.
  if (options.top > 0 && relay_list.size() > options.top) relay_list.resize(options.top);
  // A relay's share of its rated life, "12.5%"; "" when none is given.
  const auto used = [](uint64_t count, uint64_t life) -> std::string {
    if (life == 0) return "";
    // Less than a thousandth would round to a misleading "0.0%" or "0.1%". With a life of 1000000,
    // a count of 999 gives "<0.1%", 1000 gives "0.1%" and 125000 gives "12.5%"; past its rated
    // life a relay shows more than 100%.
    if (count * 1000 < life) return "<0.1%";
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.1f%%",
                        100.0 * static_cast<double>(count) / static_cast<double>(life));
    return text.data();
  };
  if (global.json) {
    Json card_json = Json::array();
    for (const SarnaCardWear& c : card_list) {
      // The card's own count has a separate flag, so a known 0 prints as 0 and an unknown one as
      // null. A life of 0 means none is given and is null too.
      card_json.push_back({{"card", c.Card},
                           {"id", c.Id},
                           {"counted", c.Counted},
                           {"card_ops", c.CardOpsKnown != 0 ? Json(c.CardOps) : Json()},
                           {"life", c.Life != 0 ? Json(c.Life) : Json()}});
    }
    Json relay_json = Json::array();
    for (const SarnaRelayWear& r : relay_list) {
      relay_json.push_back({{"card", r.Card},
                            {"relay", r.Relay},
                            {"channels", r.Channels},
                            {"count", r.Count},
                            {"life", r.Life != 0 ? Json(r.Life) : Json()}});
    }
    std::cout << Json{{"cards", card_json}, {"relays", relay_json}}.dump() << "\n";
    return kExitOk;
  }
  if (relay_list.empty()) {
    std::cout << "no relay operation counted yet\n";
  } else {
    Table table({"RELAY", "CHANNELS", "COUNT", "LIFE USED"});
    for (const SarnaRelayWear& r : relay_list) {
      table.AddRow({r.Relay, r.Channels, std::to_string(r.Count), used(r.Count, r.Life)});
    }
    table.Print(std::cout);
  }
  // Printed even when no relay has been counted, since a card may still give a count of its own.
  Table totals({"CARD", "ID", "COUNTED", "CARD'S OWN COUNT"});
  for (const SarnaCardWear& c : card_list) {
    totals.AddRow({c.Card, c.Id, std::to_string(c.Counted),
                   c.CardOpsKnown != 0 ? std::to_string(c.CardOps) : "(not given)"});
  }
  std::cout << "\n";
  totals.Print(std::cout);
  return kExitOk;
}

}  // namespace

// The options and callbacks keep references to options, so it must outlive the parsing. A callback
// only records the action; the work is done later, by StateCommand. The four subcommands share
// options.rack, as a run uses the one that was parsed.
void AddStateCommands(CLI::App* path, PathOptions& options, const std::string& footer) {
  CLI::App* state = path->add_subcommand(
      "state", "put the rack in the named state of its file, moving only the relays that differ");
  state->add_option("RACK", options.rack, "the rack file")->required();
  state->add_option("NAME", options.state, "a state of the file's [states]")->required();
  state->footer(footer + "\n\nExamples:\n  orvalis-cli path state scripts/demo-rack.toml scope");
  state->callback([&options] { options.action = "state"; });

  CLI::App* states =
      path->add_subcommand("states", "the file's named states, and the one the relays are in now");
  states->add_option("RACK", options.rack, "the rack file")->required();
  states->footer(footer + "\n\nExamples:\n  orvalis-cli --json path states scripts/demo-rack.toml");
  states->callback([&options] { options.action = "states"; });

  CLI::App* scan = path->add_subcommand(
      "scan", "visit pairs of channels one at a time, each alone beside what was closed before");
  scan->add_option("RACK", options.rack, "the rack file")->required();
  scan->add_option("STEP", options.pairs, "A:B, the two channels of a step, in order")->required();
  scan->add_option("--dwell", options.dwell_ms,
                   "milliseconds to wait at each step once it is closed and settled")
      ->check(CLI::Range(0, 3600000));
  scan->add_option("--exec", options.exec,
                   "a command run at each step, with ORVALIS_SCAN_STEP, ORVALIS_SCAN_A and "
                   "ORVALIS_SCAN_B in its environment; a status other than 0 stops the scan");
  scan->footer(footer +
               "\n\nA failure, a command that fails or Ctrl-C stops the scan and opens every "
               "relay it closed.\n\nExamples:\n  orvalis-cli path scan scripts/demo-rack.toml "
               "DMM_HI:DUT1 DMM_HI:DUT2 DMM_HI:DUT3 --dwell 100 --exec 'echo $ORVALIS_SCAN_B'");
  scan->callback([&options] { options.action = "scan"; });

  CLI::App* wear = path->add_subcommand(
      "wear", "the most operated relays of the rack's cards, beside each card's own count");
  wear->add_option("RACK", options.rack, "the rack file")->required();
  // PositiveNumber refuses 0, so a top of 0 can only mean that --top was not given, and the whole
  // list is shown.
  wear->add_option("--top", options.top, "list at most N relays")->check(CLI::PositiveNumber);
  wear->footer(footer + "\n\nExamples:\n  orvalis-cli path wear scripts/demo-rack.toml --top 5");
  wear->callback([&options] { options.action = "wear"; });
}

// These names must match the strings set by the callbacks above and the tests in StateCommand.
bool IsStateCommand(const std::string& action) {
  return action == "state" || action == "states" || action == "scan" || action == "wear";
}

int StateCommand(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack) {
  if (options.action == "state") return ApplyState(global, options, rack);
  if (options.action == "states") return ListStates(global, rack);
  if (options.action == "scan") return Scan(global, options, rack);
  // Wear is what remains after the other three, so call this only when IsStateCommand is true: an
  // unknown action would end up here. A new action needs its own branch above.
  return Wear(global, options, rack);
}

}  // namespace orvalis::cli
