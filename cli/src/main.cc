// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli: the finder's work without a window.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "app/trace_file.h"
#include "cli/src/commands.h"
#include "cli/src/parallel_units.h"
#include "cli/src/parse_errors.h"
#include "cli/src/path_commands.h"
#include "cli/src/trace_show.h"
#include "client/private_network.h"

namespace orvalis::cli {
namespace {

// The same words describe UNIT in cycle, lock, unlock and call. They end without a full stop
// because AddUnitsOptions appends "; one or more" to them for the commands that take several
// units.
constexpr char kUnitHelp[] =
    "ADDRESS[:PORT], the address dotted or a host name (looked up within --timeout); without a "
    "port the unit is asked for its session port by direct echo (TCP, --echo-port) and the "
    "fourth number of its reply is used";

// The units of cards, diag and info, and how many run at once.
void AddUnitsOptions(CLI::App* command, orvalis::cli::UnitsOptions& units) {
  using orvalis::cli::kDefaultJobs;
  using orvalis::cli::kMaxJobs;
  // UNIT is not marked required, because --all can name the units instead. The parser itself
  // therefore lets a command line with neither of them through.
  command->add_option("UNIT", units.units, std::string(kUnitHelp) + "; one or more");
  command->add_flag("--all", units.all,
                    "every unit that 'find --all' finds (echo broadcast and DNS-SD), in address "
                    "order");
  command->add_option("--window", units.window_ms, "the search window of --all in milliseconds")
      ->capture_default_str();
  // The default is worded by hand, not captured, because it depends on the number of units: by
  // this text 3 units run on 3 threads and 20 units on kDefaultJobs, which is 8. The range check
  // turns 0 or 65 into a usage error while parsing, which keeps the jobs >= 1 that RunUnits
  // requires.
  command
      ->add_option("--jobs", units.jobs,
                   "how many units run at once, each on its own thread and session (default: one "
                   "per unit, at most " +
                       std::to_string(kDefaultJobs) + ")")
      ->check(CLI::Range(size_t{1}, kMaxJobs));
  // Giving the command a footer of its own is what makes SetExamples keep this paragraph and put
  // the examples after it.
  command->footer(
      "With several units or --all, output keeps the order of the units: a block per unit under "
      "\"== ADDRESS:PORT\", a failed unit's errors inside its block; with --json one document "
      "{\"command\", \"results\": [one per unit, in order, each with \"unit\" and \"ok\"]}. "
      "One failed unit does not stop the others; the exit status is then 1.");
}

// Ends a subcommand's --help with its own examples instead of the
// overview's, which it takes over from the program when it is made.
void SetExamples(const CLI::App& program, CLI::App* command, const std::string& lines) {
  // A footer equal to the program's is taken as inherited and dropped. find sets none, so its help
  // ends with its examples alone; cards keeps the paragraph from AddUnitsOptions, then a blank
  // line, then its examples. A subcommand that deliberately repeated the program's footer would
  // lose it here.
  std::string footer = command->get_footer() == program.get_footer() ? "" : command->get_footer();
  if (!footer.empty()) footer += "\n\n";
  command->footer(footer + "Examples:\n" + lines);
}

// Only a lab-only build (LXI_LAB_ONLY) has a network to speak of here.
std::string LabOnlyNote() {
  // The note brings its own blank line at the end, and the text before it in Overview ends with
  // one too. An empty note therefore leaves exactly one blank line between the neighbouring
  // paragraphs.
  return orvalis::client::LabOnlyBuild()
             ? "Network safety: this is a lab-only build (LXI_LAB_ONLY): searches (broadcast, "
               "DNS-SD, sweep) and anything sent beyond 127.0.0.0/8 run only inside a private "
               "network, one whose interfaces are loopback and bridges alone (scripts/lab run -- "
               "orvalis-cli ...); elsewhere they are refused with the reason.\n\n"
             : "";
}

// The program's description, at the top of its --help.
std::string Overview() {
  return "orvalis-cli: find LXI units, list and diagnose their cards, cycle their switches and "
         "call any card function, from a terminal or a script.\n\n"
         "Output is an aligned table, or with --json one JSON document on stdout. Errors go to "
         "stderr as the code in hex and its message. Exit status: 0 success, 1 a failed call or a "
         "refused command, 2 bad usage.\n\n" +
         LabOnlyNote() +
         "UNIT is ADDRESS[:PORT], the address dotted or a host name. Without a port, orvalis-cli "
         "asks the address by direct echo (TCP, --echo-port) for its session port: the fourth "
         "number of the echo reply.\n\n"
         "cards, diag and info take several units, or --all for every unit found, and run them "
         "at once on up to --jobs threads, each with its own session. Output keeps the order of "
         "the units, a block (or a JSON result) per unit holding that unit's errors, and a line "
         "on stderr names the units that failed; the exit status is then 1.\n\n"
         "--trace FILE, before or after any subcommand, writes a call trace to FILE (created or "
         "truncated, mode 0644; '-' for stderr) while the subcommand runs: one JSON line per "
         "remote call (the card function's name, its arguments and results as they went over "
         "the wire, status, microseconds), per connect and disconnect and per search. It holds "
         "only what went over the wire; calls on the local system are not traced. The output on "
         "stdout is the same as without it. 'orvalis-cli trace show FILE' prints a trace as a "
         "table, --summary as calls, failures and time per function.\n";
}

// Every subcommand's options as the command line fills them, and each
// subcommand's node of the parser, which says whether it was given.
struct CommandLine {
  GlobalOptions global;
  std::string trace_path;
  FindOptions find;
  UnitsOptions units;
  std::string unit;  // the one UNIT of cycle, lock, unlock and call
  // Kept as text and handed to Cycle as typed, so the parser does not judge whether it is a
  // number.
  std::string delay = "1";
  bool once = false;
  // Stays -1 unless --reconnect is given. The option's range check starts at 0, so nobody can type
  // this value, and Cycle can tell "not given" from a wait of 0 seconds.
  double reconnect = -1;
  uint32_t card_type = 0;
  uint32_t wait_ms = 0;
  double hold = 0;
  std::string host;
  std::string function;
  std::vector<std::string> args;
  std::string shown_trace;
  bool summary = false;
  PathOptions path;
  // These nodes belong to the parser and are valid only while the CLI::App in Run lives.
  // AddExamples and Dispatch use them without a null check, so each one must be set by its Add
  // function before either runs.
  CLI::App* find_cmd = nullptr;
  CLI::App* cards_cmd = nullptr;
  CLI::App* diag_cmd = nullptr;
  CLI::App* cycle_cmd = nullptr;
  CLI::App* info_cmd = nullptr;
  CLI::App* lock_cmd = nullptr;
  CLI::App* unlock_cmd = nullptr;
  CLI::App* ping_cmd = nullptr;
  CLI::App* call_cmd = nullptr;
  CLI::App* functions_cmd = nullptr;
  CLI::App* trace_cmd = nullptr;
  CLI::App* trace_show_cmd = nullptr;
  CLI::App* path_cmd = nullptr;
};

// The program's examples and the options every subcommand has.
void AddGlobalOptions(CLI::App& app, CommandLine& line) {
  // This has to be set before any subcommand is added: a CLI11 subcommand copies its parent's
  // footer when it is made, and SetExamples recognises the copy by comparing it with this text.
  app.footer(
      "Examples:\n"
      "  orvalis-cli find --all --json\n"
      "  orvalis-cli find --sweep 10.77.1.0/24\n"
      "  orvalis-cli cards 10.77.1.1\n"
      "  orvalis-cli diag 10.77.1.1 10.77.1.2:9900 --jobs 2\n"
      "  orvalis-cli info --all --json\n"
      "  orvalis-cli cycle 10.77.1.1:9900 --once --delay 0.2\n"
      "  orvalis-cli call 10.77.1.1 KORVA_FindFreeCards 3 3 3\n"
      "  orvalis-cli --trace cards.jsonl cards 10.77.1.1\n"
      "  orvalis-cli trace show cards.jsonl --summary\n"
      "Each subcommand has its own --help.");
  app.set_version_flag("--version", "orvalis-cli 1.0.0");
  // Exactly one subcommand must be given. Dispatch relies on this when it tests the nodes one
  // after another and takes the first that was parsed.
  app.require_subcommand(1);
  app.fallthrough();

  app.add_flag("--json", line.global.json, "print one JSON document on stdout instead of a table");
  app.add_option("--timeout", line.global.timeout_ms,
                 "milliseconds for a ping, a connect, a direct echo or one sweep address")
      ->capture_default_str();
  app.add_option("--echo-port", line.global.echo_port, "the units' TCP echo port")
      ->capture_default_str();
  app.add_option("--trace", line.trace_path,
                 "write a call trace to FILE while the subcommand runs (created or truncated; '-' "
                 "for stderr): one JSON line per remote call, connect, disconnect and search")
      ->type_name("FILE");
}

// The search methods are independent options with no exclusion declared between them, so Find
// receives whatever combination was typed and the parser does not choose among them.
void AddFindCommand(CLI::App& app, CommandLine& line) {
  line.find_cmd = app.add_subcommand(
      "find",
      "find units: echo broadcast (default), --dns-sd, --direct HOST[:PORT], --sweep CIDR, or "
      "--all (broadcast and DNS-SD together, one row per address with the methods that found "
      "it)");
  line.find_cmd
      ->add_option("--window", line.find.window_ms, "search window in milliseconds (at least 500)")
      ->capture_default_str();
  line.find_cmd
      ->add_option("--port", line.find.port,
                   "TCP port the units connect back to with their echo replies")
      ->capture_default_str();
  line.find_cmd->add_flag("--dns-sd", line.find.dns_sd, "browse DNS-SD instead of broadcasting");
  line.find_cmd->add_option("--type", line.find.type, "DNS-SD service type")->capture_default_str();
  line.find_cmd->add_option("--direct", line.find.direct,
                            "ask one unit by TCP echo (port --echo-port unless given)");
  line.find_cmd->add_option("--sweep", line.find.sweep,
                            "ask every address of a range a.b.c.d/16..32 by TCP echo, many at "
                            "once; works where broadcasts are dropped");
  line.find_cmd->add_flag("--all", line.find.all, "echo broadcast and DNS-SD, merged by address");
  // The option may stand bare or be followed by several names, so the list alone does not say
  // whether it was given; Dispatch asks the parser for that. find has no positional arguments that
  // could compete for the words after it.
  line.find_cmd
      ->add_option("--explain", line.find.expected,
                   "after the search, say why units were not found and what to do: for each "
                   "interface the search used and each ADDRESS or NAME given, what was tried, "
                   "what happened and the cause (with --json, a findings list); pings and asks "
                   "the echo port of each one not found, within 2 s")
      ->expected(0, CLI::detail::expected_max_vector_size)
      ->type_name("[ADDRESS|NAME]");
}

// cards, diag, cycle, info, lock, unlock and ping.
void AddUnitCommands(CLI::App& app, CommandLine& line) {
  line.cards_cmd =
      app.add_subcommand("cards", "list each unit's free cards, one resource line each");
  // cards, diag and info all fill the one line.units, just as cycle, lock, unlock and call share
  // line.unit. That works because a run has a single subcommand, so no two of them write the same
  // field.
  AddUnitsOptions(line.cards_cmd, line.units);
  line.diag_cmd = app.add_subcommand("diag", "the diagnostics report of each unit's free cards");
  AddUnitsOptions(line.diag_cmd, line.units);

  line.cycle_cmd = app.add_subcommand(
      "cycle",
      "turn on every output bit of every free card in turn, one bit per step, the card cleared "
      "before each; Ctrl-C stops it, closing the open card and the session");
  line.cycle_cmd->add_option("UNIT", line.unit, kUnitHelp)->required();
  line.cycle_cmd->add_option("--delay", line.delay, "seconds between steps (a decimal number)")
      ->capture_default_str();
  line.cycle_cmd->add_flag("--once", line.once, "one pass over the cards, then stop");
  // There are three cases: without the option the field stays -1, a bare --reconnect takes the
  // default string and gives 300, and "--reconnect 20" gives 20. The zero in expected(0, 1) is
  // what allows the bare form, and the check refuses negative values, which would look like the
  // first case.
  line.cycle_cmd
      ->add_option("--reconnect", line.reconnect,
                   "when the unit goes away, wait for it at most SECONDS (default 300), then open "
                   "the card again and carry on from the bit where the walk stopped")
      ->type_name("[SECONDS]")
      ->expected(0, 1)
      ->default_str("300")
      ->check(CLI::Range(0.0, 1e6));

  line.info_cmd = app.add_subcommand(
      "info",
      "each unit's server version, information text, free cards and, with --card-type, its cards "
      "of that type");
  AddUnitsOptions(line.info_cmd, line.units);
  line.info_cmd->add_option("--card-type", line.card_type,
                            "also count the unit's cards of this type code (a column of its own)");

  line.lock_cmd = app.add_subcommand(
      "lock",
      "take the unit's device lock; the unit keeps it while the session lives, so it is held for "
      "--hold seconds (negative: until Ctrl-C), then given up");
  line.lock_cmd->add_option("UNIT", line.unit, kUnitHelp)->required();
  line.lock_cmd
      ->add_option("--wait", line.wait_ms,
                   "milliseconds to wait for another holder (0: fail at once)")
      ->capture_default_str();
  // Unlike --reconnect this has no range check, because a negative number is a valid request here:
  // "--hold -1" keeps the lock until Ctrl-C.
  line.lock_cmd->add_option("--hold", line.hold, "seconds to keep the lock")->capture_default_str();
  line.unlock_cmd = app.add_subcommand(
      "unlock",
      "ask the unit to release its device lock, from a session of its own: it succeeds when no "
      "session holds the lock and fails (device locked) while another one does, since a lock "
      "lasts as long as the session that took it");
  line.unlock_cmd->add_option("UNIT", line.unit, kUnitHelp)->required();

  line.ping_cmd = app.add_subcommand("ping", "one ICMP echo request to a dotted IPv4 address");
  line.ping_cmd->add_option("HOST", line.host, "dotted IPv4 address")->required();
}

// call and functions.
void AddCallCommands(CLI::App& app, CommandLine& line) {
  line.call_cmd = app.add_subcommand(
      "call",
      "call any card function by name (KORVA_ prefix optional, any case): arguments read by its "
      "send format (numbers, 0x hex, reals, comma-separated arrays, text), outputs printed by its "
      "receive format; 'orvalis-cli functions' lists them");
  line.call_cmd->add_option("UNIT", line.unit, kUnitHelp)->required();
  line.call_cmd->add_option("FUNCTION", line.function, "card function name, e.g. CardId")
      ->required();
  line.call_cmd->add_option("ARGS", line.args, "the function's arguments");
  // Arguments such as -1 are values, not options.
  line.call_cmd->prefix_command(false);
  line.call_cmd->allow_extras(false);

  line.functions_cmd =
      app.add_subcommand("functions", "list the card functions with their argument formats");
}

// trace and its subcommand show.
void AddTraceCommands(CLI::App& app, CommandLine& line) {
  line.trace_cmd = app.add_subcommand("trace", "read a call trace written with --trace");
  // "orvalis-cli trace" alone is a usage error. That is why Dispatch tests the node of show and
  // has no branch for trace itself.
  line.trace_cmd->require_subcommand(1);
  line.trace_show_cmd = line.trace_cmd->add_subcommand(
      "show",
      "print a trace as a table: TIME (UTC time of day), UNIT (ADDRESS:PORT #SESSION), CALL (the "
      "card function, the function number, connect, disconnect or the search method), ARGUMENTS "
      "(results after ->), STATUS (ok, or the code in hex and its message) and µs; lines that are "
      "not records are named on stderr and skipped");
  line.trace_show_cmd->add_option("FILE", line.shown_trace, "a trace written with --trace")
      ->required();
  line.trace_show_cmd->add_flag("--summary", line.summary,
                                "one row per call name instead: calls, failures, total and mean "
                                "microseconds, then all of them");
}

// Each subcommand's examples at the end of its --help.
void AddExamples(const CLI::App& app, const CommandLine& line) {
  // Must run after the Add functions: it needs their nodes, and SetExamples builds on the footers
  // that AddUnitsOptions set. path is not in the list because AddPathCommand writes the examples
  // of its subcommands itself.
  for (const auto& [command, lines] : std::initializer_list<std::pair<CLI::App*, const char*>>{
           {line.find_cmd,
            "  orvalis-cli find --all --json\n  orvalis-cli find --sweep 10.77.1.0/24\n"
            "  orvalis-cli find --direct bench-switch.local\n"
            "  orvalis-cli find --explain 10.77.1.1 bench-switch.local"},
           {line.cards_cmd, "  orvalis-cli cards 10.77.1.1\n  orvalis-cli cards --all --jobs 4"},
           {line.diag_cmd, "  orvalis-cli diag 10.77.1.1 10.77.1.2:9900 --jobs 2"},
           {line.cycle_cmd, "  orvalis-cli cycle 10.77.1.1:9900 --once --delay 0.2"},
           {line.info_cmd,
            "  orvalis-cli info --all --json\n  orvalis-cli info 10.77.1.1 --card-type 40"},
           {line.lock_cmd, "  orvalis-cli lock 10.77.1.1 --wait 500 --hold -1"},
           {line.unlock_cmd, "  orvalis-cli unlock 10.77.1.1"},
           {line.ping_cmd, "  orvalis-cli ping 10.77.1.1 --timeout 300"},
           {line.call_cmd,
            "  orvalis-cli call 10.77.1.1 KORVA_FindFreeCards 3 3 3\n"
            "  orvalis-cli call 10.77.1.1:9900 Version"},
           {line.functions_cmd, "  orvalis-cli functions --json"},
           {line.trace_cmd, "  orvalis-cli trace show cards.jsonl --summary"},
           {line.trace_show_cmd,
            "  orvalis-cli --trace cards.jsonl cards 10.77.1.1\n"
            "  orvalis-cli trace show cards.jsonl --summary"},
       }) {
    SetExamples(app, command, lines);
  }
}

// Runs the subcommand that was given.
int Dispatch(CommandLine& line) {
  // The order of these tests does not matter, since one command line cannot select two of these
  // commands. A new subcommand needs its own branch here as well as its Add function.
  if (line.trace_show_cmd->parsed()) {
    return TraceShow(line.global, line.shown_trace, line.summary, std::cout, std::cerr);
  }
  if (line.find_cmd->parsed()) {
    // Taken from the parser, not from the list of names, so that a bare --explain counts as given
    // too.
    line.find.explain = line.find_cmd->count("--explain") != 0;
    return Find(line.global, line.find);
  }
  if (line.cards_cmd->parsed()) return Cards(line.global, line.units);
  if (line.diag_cmd->parsed()) return Diag(line.global, line.units);
  if (line.cycle_cmd->parsed()) {
    return Cycle(line.global, line.unit, line.delay, line.once, line.reconnect);
  }
  if (line.info_cmd->parsed()) {
    // The count tells "--card-type 0" from no option at all; the field is 0 in both cases. Info
    // gets an empty optional when no type was asked for.
    return Info(
        line.global, line.units,
        line.info_cmd->count("--card-type") != 0 ? std::optional(line.card_type) : std::nullopt);
  }
  if (line.lock_cmd->parsed()) return Lock(line.global, line.unit, line.wait_ms, line.hold);
  if (line.unlock_cmd->parsed()) return Unlock(line.global, line.unit);
  if (line.ping_cmd->parsed()) return Ping(line.global, line.host);
  if (line.call_cmd->parsed()) {
    return CallFunction(line.global, line.unit, line.function, line.args);
  }
  if (line.functions_cmd->parsed()) return ListFunctions(line.global);
  if (line.path_cmd->parsed()) return PathCommand(line.global, line.path);
  // require_subcommand(1) stops a command line without a subcommand before this point. A
  // subcommand that was added to the parser but not to the tests above would end here, with the
  // usage status and no message.
  return kExitUsage;
}

// The order of the steps matters: global options come first because subcommands inherit from them,
// examples last because they need the nodes, and then parsing, starting the trace and the
// subcommand itself. Each failing step returns its own status: 2 for bad usage, 1 for a trace that
// cannot be started.
int Run(int argc, char** argv) {
  CLI::App app(Overview(), "orvalis-cli");
  // The parser keeps references to the fields of this object and writes them while it parses. It
  // must therefore stay in place, neither copied nor moved, from the first Add call until parsing
  // is over.
  CommandLine line;
  AddGlobalOptions(app, line);
  AddFindCommand(app, line);
  AddUnitCommands(app, line);
  AddCallCommands(app, line);
  AddTraceCommands(app, line);
  line.path_cmd = AddPathCommand(&app, line.path);
  AddExamples(app, line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end parsing as a success.
    if (e.get_exit_code() == 0) return app.exit(e);
    // The arguments are passed without the program's name, as ParseFailureText expects them. No
    // CollectErrors is alive on this thread here, so the message goes straight to stderr.
    ReportError(ParseFailureText(app, e, std::vector<std::string>(argv + 1, argv + argc)));
    return kExitUsage;
  }

  // Declared outside the if so that it lives until Dispatch has returned; as a local of the block
  // it would be gone before the subcommand ran.
  orvalis::TraceFile trace;
  if (!line.trace_path.empty()) {
    std::error_code same_error;
    // This comes before Start, which would truncate the very file that is to be shown. equivalent
    // asks the file system instead of comparing text, so "cards.jsonl" and "./cards.jsonl" count
    // as one file. With the error_code argument a file that does not exist yet gives false and no
    // exception, so a new trace passes. "-" is stderr, not a file.
    if (line.trace_show_cmd->parsed() && line.trace_path != "-" &&
        std::filesystem::equivalent(line.trace_path, line.shown_trace, same_error)) {
      ReportError("--trace " + line.trace_path +
                  " would overwrite the trace shown (see orvalis-cli --help)");
      return kExitUsage;
    }
    std::string error;
    // A trace that cannot be started ends the run before the subcommand does anything, so nothing
    // is sent to a unit without the record that was asked for.
    if (!trace.Start(line.trace_path, &error)) {
      ReportError(error);
      return kExitFailed;
    }
  }
  return Dispatch(line);
}

}  // namespace
}  // namespace orvalis::cli

// The last argument of setenv, 0, leaves a value that the user's environment already has. Parse
// errors never get as far as the handler below, because Run turns them into a message and a status
// itself.
int main(int argc, char** argv) {
  // Avahi's DNS-SD compatibility library warns on stderr, three lines at
  // each browse, that its caller should use Avahi's own interface: words
  // for this program's developers, not its users.
  // Set before any thread starts, so nothing reads the environment meanwhile.
  (void)setenv("AVAHI_COMPAT_NOWARN", "1", 0);  // NOLINT(concurrency-mt-unsafe)
  try {
    return orvalis::cli::Run(argc, argv);
  } catch (const std::exception& e) {
    // Only a fault of this program's own (memory, a broken invariant) ends here.
    (void)std::fprintf(stderr, "orvalis-cli: %s\n", e.what());
    return orvalis::cli::kExitFailed;
  }
}
