// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/path_commands.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/rack_watch.h"
#include "cli/src/command_support.h"
#include "cli/src/interrupts.h"
#include "cli/src/table.h"
#include "sarna.h"

namespace orvalis::cli {

// The details, then the code in hex with its message: "mx/1 crosspoint
// 1,4: read back in the wrong state (0x3009 A relay read back in the wrong
// state.)".
std::string SarnaCodeText(uint32_t code, const std::string& details) {
  // Zero-filled, so that it is a valid empty text even if the library writes nothing into it. For
  // code 0x3009 and empty details the result is the hex code and message alone; with details the
  // same pair follows them in parentheses.
  std::array<char, 128> message{};
  (void)SARNA_ErrorCodeToMessage(code, message.data(), message.size());
  std::array<char, 16> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "0x%04X", code);
  const std::string coded = std::string(hex.data()) + " " + message.data();
  return details.empty() ? coded : details + " (" + coded + ")";
}

// Callers add this text to a failure they have just received. ShowOutcome reads it differently:
// there an empty text means that the listing is whole.
std::string RackLastError(SarnaRack* rack) {
  std::array<char, 4096> text{};
  (void)SARNA_LastError(rack, text.data(), text.size());
  return text.data();
}

// An empty text gives an empty list, while "a\n" split at "\n" gives "a" and "", so callers must
// expect an empty last part. The separator must not be empty: find would then match at the same
// place each time and the loop would not end.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (!text.empty()) {
    const size_t at = text.find(separator, start);
    // For the last part find returns npos, and npos minus start is still at least the length of
    // what remains, so substr cuts at the end of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return parts;
}

namespace {

// The word of a status, or nothing for one this program does not know (from
// a newer library), which its caller reports as a failure.
std::optional<std::string> Word(uint32_t status) {
  std::array<char, 32> word{};
  if (SARNA_StatusWord(status, word.data(), word.size()) != SARNA_OK) return std::nullopt;
  return word.data();
}

// Every status's word, as the library gives them: "available, exists, ...".
std::string StatusWords() {
  std::string words;
  for (uint32_t status = 0; status < SARNA_STATUS_COUNT; ++status) {
    // A status without a word appears as "?", so the list keeps one entry per status and the help
    // can still be built.
    words += (words.empty() ? "" : ", ") + Word(status).value_or("?");
  }
  return words;
}

// Reached when Word has no text for a status. The number itself is printed, as it is the one thing
// known about it, and the command fails because the outcome cannot be told.
int UnknownStatus(const std::string& what, uint32_t status) {
  ReportError(what + ": the rack library answered status " + std::to_string(status) +
              ", which this orvalis-cli does not know (is the library newer than the program?)");
  return kExitFailed;
}

struct RackCloser {
  // unique_ptr does not call this for a null pointer, so a handle from a failed open that holds no
  // rack closes nothing.
  void operator()(SarnaRack* rack) const { (void)SARNA_Close(rack); }
};
using RackHandle = std::unique_ptr<SarnaRack, RackCloser>;

// An unfamiliar state becomes "unknown" instead of a failure as in UnknownStatus: it merely
// describes a holder and does not decide the outcome of a command.
std::string StateWord(uint32_t state) {
  switch (state) {
    case SARNA_HOLDER_LIVE:
      return "live";
    case SARNA_HOLDER_KEPT:
      return "kept";
    case SARNA_HOLDER_ORPHANED:
      return "orphaned";
    default:
      return "unknown";
  }
}

std::string Since(int64_t seconds) {
  // Zero stands for no time and gives an empty text; otherwise the table would show a date in
  // 1970.
  if (seconds == 0) return "";
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);
  std::array<char, 32> text{};
  (void)std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return text.data();
}

Json HolderJson(const SarnaHolder& holder) {
  // The JSON keeps the time as the number the library gave, while the tables show it through Since
  // in local time. A script thus does not depend on the time zone of the machine.
  return {{"user", holder.User},
          {"host", holder.Host},
          {"program", holder.Program},
          {"pid", holder.Pid},
          {"state", StateWord(holder.State)},
          {"own", holder.Own != 0},
          {"since", holder.Since}};
}

int Check(const GlobalOptions& global, SarnaRack* rack) {
  uint32_t count = 0;
  (void)SARNA_ChannelCount(rack, &count);
  Json channels = Json::array();
  Table table({"CHANNEL", "UNIT", "CARD", "SUB", "TERMINAL", "ROLE"});
  for (uint32_t i = 0; i < count; ++i) {
    SarnaChannel c{};
    if (SARNA_Channel(rack, i, &c) != SARNA_OK) continue;
    // The table has one column for both marks, so a channel that is a source and also a
    // configuration channel is shown as "source". The JSON below carries the two marks separately.
    const std::string role =
        c.Source != 0 ? "source" : (c.Configuration != 0 ? "configuration" : "");
    table.AddRow({c.Name, c.Unit, c.Card, std::to_string(c.Sub), c.Terminal, role});
    channels.push_back({{"name", c.Name},
                        {"unit", c.Unit},
                        {"card", c.Card},
                        {"sub", c.Sub},
                        {"terminal", c.Terminal},
                        {"source", c.Source != 0},
                        {"configuration", c.Configuration != 0}});
  }
  if (global.json) {
    std::cout << Json{{"channels", channels}}.dump() << "\n";
  } else {
    table.Print(std::cout);
    // Nothing is compared here: this line is reached only after SARNA_Open has succeeded in
    // OpenRack, and its claim rests on that.
    std::cout << count << " channels; the rack file and the cards agree\n";
  }
  return kExitOk;
}

// Entry number index of a list the library gives one by one, until it
// answers SARNA_NO_SUCH_ENTRY.
template <typename Entry>
std::vector<std::string> Entries(Entry entry) {
  std::vector<std::string> list;
  std::array<char, 4096> text{};
  // The length of the list is also the index of the next entry: with two names read, entry 2 is
  // asked for. Any answer other than SARNA_OK ends the loop, so a failed read gives a shorter list
  // and no error.
  while (entry(static_cast<uint32_t>(list.size()), text.data(),
               static_cast<uint32_t>(text.size())) == SARNA_OK) {
    list.emplace_back(text.data());
  }
  return list;
}

// The path the connect or disconnect just made, as its JSON: channels and
// relays, each as the library lists them. It comes from the call itself: a
// unit that went away since cannot take it from the answer.
Json MovedPath(SarnaRack* rack, std::string* text) {
  std::array<char, 4096> path{};
  Json json = {{"path", Json::array()}, {"relays", Json::array()}};
  // On failure the caller's text is left untouched. Moved passes in an empty one and takes it,
  // still empty, as the sign that the path is not known.
  if (SARNA_LastPath(rack, path.data(), path.size(), nullptr, 0) != SARNA_OK) return json;
  *text = path.data();
  json["path"] = Entries([&](uint32_t i, char* name, uint32_t length) {
    return SARNA_LastPathChannel(rack, i, name, length);
  });
  json["relays"] = Entries([&](uint32_t i, char* relay, uint32_t length) {
    return SARNA_LastPathRelay(rack, i, relay, length);
  });
  return json;
}

int Show(const GlobalOptions& global, SarnaRack* rack) {
  uint32_t paths = 0;
  uint32_t stray = 0;
  (void)SARNA_PathCount(rack, &paths);
  (void)SARNA_StrayCount(rack, &stray);
  Json json = {{"paths", Json::array()}, {"stray", Json::array()}};
  // A rack shared through a service names each path's holder.
  SarnaHolder first{};
  // The first path stands for all of them: its answer decides whether the table gets three columns
  // or five, which must be settled before any row is added. Without paths nothing is asked.
  const bool served = paths > 0 && SARNA_PathHolder(rack, 0, &first) == SARNA_OK;
  Table table(served ? std::vector<std::string>{"FROM", "TO", "VIA", "HOLDER", "SINCE"}
                     : std::vector<std::string>{"FROM", "TO", "VIA"});
  // Each path's channels as the library lists them, all of one reading.
  for (uint32_t i = 0; i < paths; ++i) {
    const auto channels = Entries([&](uint32_t c, char* name, uint32_t length) {
      return SARNA_PathChannel(rack, i, c, name, length);
    });
    // A path needs two ends. With a single channel, begin() + 1 would lie behind end() - 1 below,
    // which is no valid range. A path of exactly two channels passes and gives an empty via list.
    if (channels.size() < 2) continue;
    const std::vector<std::string> via(channels.begin() + 1, channels.end() - 1);
    std::string via_text;
    for (const std::string& v : via) via_text += (via_text.empty() ? "" : " ") + v;
    Json path = {{"from", channels.front()}, {"to", channels.back()}, {"via", via}};
    SarnaHolder holder{};
    // Asked again for each path, since the first answer only settled the columns. If it fails for
    // one path, that path is listed without a holder, so readers of the JSON must treat "holder"
    // as optional.
    if (served && SARNA_PathHolder(rack, i, &holder) == SARNA_OK) {
      table.AddRow({channels.front(), channels.back(), via_text,
                    HolderText(holder) + (holder.Own != 0 ? " (this session)" : ""),
                    Since(holder.Since)});
      path["holder"] = HolderJson(holder);
    } else {
      table.AddRow({channels.front(), channels.back(), via_text});
    }
    json["paths"].push_back(path);
  }
  std::vector<std::string> relays;
  for (uint32_t i = 0; i < stray; ++i) {
    std::array<char, 128> text{};
    if (SARNA_StrayAt(rack, i, text.data(), text.size()) == SARNA_OK) {
      relays.emplace_back(text.data());
    }
  }
  json["stray"] = relays;
  if (global.json) {
    std::cout << json.dump() << "\n";
    return kExitOk;
  }
  // Only the paths are reported as missing here. Stray relays can exist without any closed path
  // and are printed below in either case.
  if (paths == 0) {
    std::cout << "no closed paths\n";
  } else {
    table.Print(std::cout);
  }
  for (const std::string& relay : relays) std::cout << "stray: " << relay << "\n";
  return kExitOk;
}

// One change as a line: "10:02:03 connected DMM_HI->BUS_A->MUX_COM->SCOPE
// alice@bench1 socket_a pid 4121", and "by ..." when another made it.
std::string ChangeLine(const SarnaChange& change) {
  const std::string time = Since(change.Time);
  // Since gives "YYYY-MM-DD HH:MM:SS", so dropping the first 11 characters, the date and the
  // space, leaves "10:02:03". An unknown time is an empty text, and the length test keeps substr
  // from throwing on it.
  std::string line = (time.size() > 11 ? time.substr(11) : time) + " " + change.Change;
  if (change.Path[0] != '\0') line += std::string(" ") + change.Path;
  const std::string holder = HolderText(change.Holder);
  const std::string by = HolderText(change.By);
  line += "  " + holder;
  // The second name appears only when it differs from the holder and has a user, so a change that
  // holders make to their own paths names them once.
  if (by != holder && change.By.User[0] != '\0') line += ", by " + by;
  return line;
}

int Watch(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack) {
  const InterruptGuard guard;
  uint32_t seen = 0;
  bool said = false;
  while (interrupted == 0) {
    SarnaChange change{};
    // SARNA_NO_CHANGE is the ordinary idle answer. The loop then tests interrupted again, which is
    // how Ctrl-C ends the command, with a success status.
    const uint32_t code = SARNA_NextChange(rack, 250, &change);
    if (code == SARNA_NO_CHANGE) {
      // Said at the first idle answer and not before the loop, so a rack that is not served gets
      // its error without first being announced as watched. It goes to stderr, which keeps stdout
      // to the changes alone.
      if (!said && !global.json) {
        std::cerr << "watching " << options.rack << " (Ctrl-C ends)\n";
        said = true;
      }
      continue;
    }
    if (code == SARNA_NOT_SERVED) {
      ReportError("watch: " + options.rack +
                  " is not shared through a station service (its [station] table names none)");
      return kExitFailed;
    }
    if (code != SARNA_OK) {
      ReportError("watch: " + SarnaCodeText(code, RackLastError(rack)), code);
      return kExitFailed;
    }
    if (global.json) {
      // Each change is a JSON document on a line of its own, not part of one large document,
      // because the stream has no fixed end. std::endl flushes, so a program reading through a
      // pipe sees each change at once.
      std::cout << Json{{"change", change.Change},
                        {"path", change.Path},
                        {"holder", HolderJson(change.Holder)},
                        {"by", HolderJson(change.By)},
                        {"time", change.Time}}
                       .dump()
                << std::endl;
    } else {
      std::cout << ChangeLine(change) << std::endl;
    }
    // A count of 0 means no limit, and nothing is then counted. With 3 the loop ends after the
    // third change has been printed; idle answers do not count.
    if (options.count != 0 && ++seen >= options.count) break;
  }
  return kExitOk;
}

// Whether the listing was whole: a unit that could not be reached left its
// relays out, and the command says so and fails.
int ShowOutcome(const GlobalOptions& global, SarnaRack* rack) {
  // The listing is printed first and the error text read afterwards, so the user still gets the
  // relays that could be read. The failure status then tells a script that the list is not
  // complete.
  const int shown = Show(global, rack);
  const std::string missing = RackLastError(rack);
  if (missing.empty()) return shown;
  ReportError("show: the relays of a unit are left out: " + missing);
  return kExitFailed;
}

// The rack opened for the command (for reading unless it moves relays),
// or null after the failure is reported. The rack file is read once, by
// SARNA_Open: a lab-only build refuses there to reach units (or a station
// service over TCP) beyond loopback outside a private network, naming each.
RackHandle OpenRack(const PathOptions& options) {
  const std::string& action = options.action;
  // An action missing from this list opens the rack read-only, so a new command that moves relays
  // must be added here. can stays out, as it only asks.
  const bool changes = action == "connect" || action == "disconnect" || action == "clear" ||
                       action == "state" || action == "scan";
  SarnaRack* opened = nullptr;
  std::array<char, 4096> error{};
  // Each command is a connection of its own: through a service, the paths
  // it closes stay this terminal session's.
  const uint32_t flags = (changes ? 0 : SARNA_OPEN_READ_ONLY) | SARNA_OPEN_KEEP_LEASES;
  const uint32_t code =
      SARNA_Open(options.rack.c_str(), flags, &opened, error.data(), error.size());
  if (code != SARNA_OK) {
    // A mistake in the file names the file itself (FILE:LINE:COLUMN).
    const std::string context = code == SARNA_FILE_ERROR ? "" : "opening " + options.rack + ": ";
    ReportError(context + SarnaCodeText(code, error.data()), code);
  }
  // The failure has been reported by now, so PathCommand just returns the failure status when it
  // finds the handle null.
  return RackHandle(opened);
}

int Clear(const GlobalOptions& global, SarnaRack* rack) {
  // Other clients' paths surviving is not an error, so the command succeeds even when some are
  // left. The count is taken after the clearing and decides which of the two messages is printed.
  if (const uint32_t code = SARNA_DisconnectAll(rack); code != SARNA_OK) {
    ReportError("clear: " + SarnaCodeText(code, RackLastError(rack)), code);
    return kExitFailed;
  }
  // Through a service, other clients' paths stay.
  uint32_t left = 0;
  (void)SARNA_PathCount(rack, &left);
  if (global.json) {
    std::cout << Json{{"status", "cleared"}, {"left", left}}.dump() << "\n";
  } else if (left == 0) {
    std::cout << "cleared: no relay of the rack is closed\n";
  } else {
    std::cout << "cleared this session's paths; " << left
              << (left == 1 ? " path of another client stays" : " paths of other clients stay")
              << " closed (orvalis-cli path show)\n";
  }
  return kExitOk;
}

// A connect or disconnect that moved its path: the path and its relays.
int Moved(const GlobalOptions& global, const std::string& action, const std::string& what,
          const std::string& word, SarnaRack* rack) {
  std::string text;
  Json json = {{"status", word}};
  // Merges "path" and "relays" into the object that already has "status", so a script gets all
  // three from one document.
  json.update(MovedPath(rack, &text));
  if (text.empty()) {
    // Not reached: a move that succeeded has its path.
    ReportError(what + ": the path is not known");
    return kExitFailed;
  }
  if (global.json) {
    std::cout << json.dump() << "\n";
  } else if (action == "disconnect") {
    std::cout << "disconnected " << text << "\n";
  } else {
    std::cout << text << "\n";
    for (const auto& relay : json["relays"]) std::cout << "  " << relay.get<std::string>() << "\n";
  }
  return kExitOk;
}

// can, connect or disconnect of the two channels.
int OnPair(const GlobalOptions& global, const PathOptions& options, SarnaRack* rack) {
  const std::string& action = options.action;
  const char* a = options.a.c_str();
  const char* b = options.b.c_str();
  // Starts as a refusal, so that a call which sets no status is not mistaken for a possible
  // connection.
  uint32_t status = SARNA_STATUS_NO_PATH;
  uint32_t code = SARNA_OK;
  if (action == "can") {
    code = SARNA_CanConnect(rack, a, b, &status);
  } else if (action == "connect") {
    code = SARNA_Connect(rack, a, b, &status);
  } else {
    code = options.brk ? SARNA_Break(rack, a, b, &status) : SARNA_Disconnect(rack, a, b, &status);
  }
  const std::string what = action + " " + options.a + " " + options.b;
  // A refusal is an answer, not a fault: the call worked and status says why no relay moved. Other
  // codes mean that the operation itself failed, and then status is not used.
  if (code != SARNA_OK && code != SARNA_REFUSED) {
    ReportError(what + ": " + SarnaCodeText(code, RackLastError(rack)), code);
    return kExitFailed;
  }
  const std::optional<std::string> known = Word(status);
  if (!known) return UnknownStatus(what, status);
  const std::string& word = *known;
  // can is kept out because it moves nothing, so there is no new path to print even when its call
  // succeeds.
  if (action != "can" && code == SARNA_OK) return Moved(global, action, what, word, rack);
  // Despite its name this also serves a positive answer to can, where the object simply holds the
  // available word.
  const Json refusal = RefusalJson(rack, status);
  if (global.json) {
    std::cout << refusal.dump() << "\n";
  } else if (action == "can") {
    std::cout << word << "\n";
  }
  // An available pair exits with 0 and any other status with 1, so a script can test can by its
  // exit status without reading the word.
  if (status == SARNA_STATUS_AVAILABLE) return kExitOk;
  // The library's reason names the channel and the rule: "A to B: WORD:
  // why"; said here after the command.
  const std::string reason = RackLastError(rack);
  // The command line already names both channels, so the library's repetition is cut: for "can GEN
  // ANALYZER" the reason "GEN to ANALYZER: held-by: ..." loses its first part. rfind with position
  // 0 matches only at the beginning. A reason of another form is not shown, and the status word
  // takes its place.
  const std::string prefix = options.a + " to " + options.b + ": ";
  ReportError(what + ": " + (reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : word));
  return kExitFailed;
}

}  // namespace

CLI::App* AddPathCommand(CLI::App* app, PathOptions& options) {
  CLI::App* path = app->add_subcommand(
      "path",
      "channels of a rack file switched by name: check, can, connect, disconnect, show, clear, "
      "watch; named states (state, states), scans and the relays' wear");
  path->require_subcommand(1);
  // Built whenever the parser is, whatever subcommand is given, and StatusWords asks the library
  // for each word. This works without an open rack because those calls take only the status
  // number.
  const std::string footer =
      "RACK is a rack file (TOML; docs/paths.md), or the address of a station service "
      "(unix:PATH, tcp:HOST:PORT with SARNA_TOKEN_FILE and SARNA_TLS_CA; docs/station.md); a rack "
      "file whose "
      "[station] table names a service is reached through it. A refused connect or disconnect "
      "moves no relay, prints its status word (" +
      StatusWords() +
      ") and what breaks the rule (for held-by: the holder and its path) on stderr and exits 1; "
      "a failure part-way names the relays left closed and exits 1. Through a service, the "
      "paths a command closes stay held by this terminal session (or $SARNA_LEASE) until it "
      "opens them.";
  path->footer(footer);
  const auto add = [&](const char* name, const char* help, bool pair, const char* example) {
    CLI::App* command = path->add_subcommand(name, help);
    // Compared as a string_view because name is a plain pointer, and == on two pointers would
    // compare addresses instead of text.
    if (std::string_view(name) == "disconnect") {
      command->add_flag("--break", options.brk,
                        "break the lease of the client that holds the path (the rack must allow "
                        "it: break = true in its [station] table)");
    } else if (std::string_view(name) == "watch") {
      command->add_option("--count", options.count, "stop after that many changes");
    }
    command->add_option("RACK", options.rack, "the rack file")->required();
    if (pair) {
      command->add_option("A", options.a, "a channel")->required();
      command->add_option("B", options.b, "another channel")->required();
    }
    command->footer(footer + "\n\nExamples:\n  " + example);
    // Runs while the command line is parsed, so options.action is set before PathCommand reads it.
    // The lambda keeps the pointer and not a copy of the text, so the names passed to add must
    // outlive parsing, as string literals do.
    command->callback([&options, name] { options.action = name; });
  };
  add("check", "read the rack file, open and check its cards, print the channel table", false,
      "orvalis-cli path check scripts/demo-rack.toml");
  add("can", "whether A and B could be connected now: the status word (moves nothing)", true,
      "orvalis-cli --json path can scripts/demo-rack.toml GEN ANALYZER");
  add("connect", "connect A and B; print the path and its relays", true,
      "orvalis-cli path connect scripts/demo-rack.toml DMM_HI SCOPE");
  add("disconnect", "open the closed path between A and B", true,
      "orvalis-cli path disconnect scripts/demo-rack.toml DMM_HI SCOPE");
  add("show", "the closed paths and the stray relays, as the cards report them", false,
      "orvalis-cli --json path show scripts/demo-rack.toml");
  add("clear",
      "the safe state: clear every card of the rack (through a service: open this session's "
      "paths and those no client holds)",
      false, "orvalis-cli path clear scripts/demo-rack.toml");
  add("watch",
      "print every change of the paths as it happens, whoever made it (a rack shared through a "
      "station service)",
      false, "orvalis-cli path watch /etc/orvalis/bench.toml");
  AddStateCommands(path, options, footer);
  return path;
}

int PathCommand(const GlobalOptions& global, const PathOptions& options) {
  const RackHandle rack = OpenRack(options);
  if (!rack) return kExitFailed;
  // Relays near the end of their rated life, a wear ledger that cannot be
  // written: said before anything else.
  std::vector<char> warnings(1 << 16);
  (void)SARNA_Warnings(rack.get(), warnings.data(), static_cast<uint32_t>(warnings.size()));
  // Warnings go to stderr, so they do not disturb a JSON document on stdout, and they do not
  // change the exit status. The empty part after a final line break is skipped.
  for (const std::string& warning : SplitText(warnings.data(), "\n")) {
    if (!warning.empty()) std::cerr << "orvalis-cli: warning: " << warning << "\n";
  }
  if (IsStateCommand(options.action)) return StateCommand(global, options, rack.get());
  if (options.action == "check") return Check(global, rack.get());
  if (options.action == "show") return ShowOutcome(global, rack.get());
  if (options.action == "watch") return Watch(global, options, rack.get());
  if (options.action == "clear") return Clear(global, rack.get());
  // can, connect and disconnect arrive here by elimination. OnPair treats whatever is neither can
  // nor connect as a disconnect, so a new action must get its own branch above this line.
  return OnPair(global, options, rack.get());
}

Json RefusalJson(SarnaRack* rack, uint32_t status) {
  std::array<char, 32> word{};
  (void)SARNA_StatusWord(status, word.data(), word.size());
  Json refusal = {{"status", word.data()}};
  SarnaHolder holder{};
  std::array<char, 4096> held{};
  // The holder is asked for only when the status says that one stands in the way. "holder" and
  // "held" are therefore missing from other refusals, and also when the library cannot name the
  // holder.
  if (status == SARNA_STATUS_HELD_BY &&
      SARNA_LastHolder(rack, &holder, held.data(), held.size()) == SARNA_OK) {
    refusal["holder"] = HolderJson(holder);
    refusal["held"] = held.data();
  }
  return refusal;
}

}  // namespace orvalis::cli
