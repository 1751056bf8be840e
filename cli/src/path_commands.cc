// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/path_commands.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/src/command_support.h"
#include "cli/src/table.h"
#include "paths/rack_file.h"
#include "sarna.h"

namespace orvalis::cli {

// The details, then the code in hex with its message: "mx/1 crosspoint
// 1,4: read back in the wrong state (0x3009 A relay read back in the wrong
// state.)".
std::string SarnaCodeText(uint32_t code, const std::string& details) {
  std::array<char, 128> message{};
  (void)SARNA_ErrorCodeToMessage(code, message.data(), message.size());
  std::array<char, 16> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "0x%04X", code);
  const std::string coded = std::string(hex.data()) + " " + message.data();
  return details.empty() ? coded : details + " (" + coded + ")";
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (!text.empty()) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return parts;
}

std::string RackLastError(SarnaRack* rack) {
  std::array<char, 4096> text{};
  (void)SARNA_LastError(rack, text.data(), text.size());
  return text.data();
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
    words += (words.empty() ? "" : ", ") + Word(status).value_or("?");
  }
  return words;
}

int UnknownStatus(const std::string& what, uint32_t status) {
  ReportError(what + ": the rack library answered status " + std::to_string(status) +
              ", which this orvalis-cli does not know (is the library newer than the program?)");
  return kExitFailed;
}

// A lab-only build reaches the rack's units only where it may reach the
// network (see MayReach); the file's mistakes are the library's to report.
bool UnitsReachable(const std::string& path) {
  paths::RackLayout entry;
  try {
    entry = paths::ReadRackFile(path);
  } catch (const paths::RackFileError&) {
    return true;
  }
  for (const paths::UnitEntry& unit : entry.units) {
    const bool search = unit.find != paths::UnitEntry::Find::kAddress;
    if (!MayReach(search ? "" : unit.text,
                  search ? "echo search for unit " + unit.name : "connecting to " + unit.text)) {
      return false;
    }
  }
  return true;
}

struct RackCloser {
  void operator()(SarnaRack* rack) const { (void)SARNA_Close(rack); }
};
using RackHandle = std::unique_ptr<SarnaRack, RackCloser>;

int Check(const GlobalOptions& global, SarnaRack* rack) {
  uint32_t count = 0;
  (void)SARNA_ChannelCount(rack, &count);
  Json channels = Json::array();
  Table table({"CHANNEL", "UNIT", "CARD", "SUB", "TERMINAL", "ROLE"});
  for (uint32_t i = 0; i < count; ++i) {
    SarnaChannel c{};
    if (SARNA_Channel(rack, i, &c) != SARNA_OK) continue;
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
    std::cout << count << " channels; the rack file and the cards agree\n";
  }
  return kExitOk;
}

// The path the connect or disconnect just made, as its JSON: channels and
// relays. It comes from the call itself: a unit that went away since
// cannot take it from the answer.
Json MovedPath(SarnaRack* rack, std::string* text) {
  std::array<char, 4096> path{};
  std::array<char, 8192> relays{};
  Json json = {{"path", Json::array()}, {"relays", Json::array()}};
  if (SARNA_LastPath(rack, path.data(), path.size(), relays.data(), relays.size()) != SARNA_OK) {
    return json;
  }
  *text = path.data();
  for (const std::string& channel : SplitText(path.data(), "->")) json["path"].push_back(channel);
  for (const std::string& relay : SplitText(relays.data(), "\n")) {
    if (!relay.empty()) json["relays"].push_back(relay);
  }
  return json;
}

int Show(const GlobalOptions& global, SarnaRack* rack) {
  uint32_t paths = 0;
  uint32_t stray = 0;
  (void)SARNA_PathCount(rack, &paths);
  (void)SARNA_StrayCount(rack, &stray);
  Json json = {{"paths", Json::array()}, {"stray", Json::array()}};
  Table table({"FROM", "TO", "VIA"});
  for (uint32_t i = 0; i < paths; ++i) {
    std::array<char, 4096> text{};
    if (SARNA_PathAt(rack, i, text.data(), text.size()) != SARNA_OK) continue;
    const auto channels = SplitText(text.data(), "->");
    const std::vector<std::string> via(channels.begin() + 1, channels.end() - 1);
    std::string via_text;
    for (const std::string& v : via) via_text += (via_text.empty() ? "" : " ") + v;
    table.AddRow({channels.front(), channels.back(), via_text});
    json["paths"].push_back({{"from", channels.front()}, {"to", channels.back()}, {"via", via}});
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
  if (paths == 0) {
    std::cout << "no closed paths\n";
  } else {
    table.Print(std::cout);
  }
  for (const std::string& relay : relays) std::cout << "stray: " << relay << "\n";
  return kExitOk;
}

// Whether the listing was whole: a unit that could not be reached left its
// relays out, and the command says so and fails.
int ShowOutcome(const GlobalOptions& global, SarnaRack* rack) {
  const int shown = Show(global, rack);
  const std::string missing = RackLastError(rack);
  if (missing.empty()) return shown;
  ReportError("show: the relays of a unit are left out: " + missing);
  return kExitFailed;
}

}  // namespace

CLI::App* AddPathCommand(CLI::App* app, PathOptions& options) {
  CLI::App* path = app->add_subcommand(
      "path",
      "channels of a rack file switched by name: check, can, connect, disconnect, show, clear; "
      "named states (state, states), scans and the relays' wear");
  path->require_subcommand(1);
  const std::string footer =
      "RACK is a rack file (TOML; docs/paths.md). A refused connect or disconnect moves no relay, "
      "prints its status word (" +
      StatusWords() +
      ") and what breaks the rule on stderr and exits 1; a failure part-way names the relays "
      "left closed and exits 1.";
  path->footer(footer);
  const auto add = [&](const char* name, const char* help, bool pair, const char* example) {
    CLI::App* command = path->add_subcommand(name, help);
    command->add_option("RACK", options.rack, "the rack file")->required();
    if (pair) {
      command->add_option("A", options.a, "a channel")->required();
      command->add_option("B", options.b, "another channel")->required();
    }
    command->footer(footer + "\n\nExamples:\n  " + example);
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
  add("clear", "the safe state: clear every card of the rack", false,
      "orvalis-cli path clear scripts/demo-rack.toml");
  AddStateCommands(path, options, footer);
  return path;
}

int PathCommand(const GlobalOptions& global, const PathOptions& options) {
  if (!UnitsReachable(options.rack)) return kExitFailed;
  const std::string& action = options.action;
  const bool changes = action == "connect" || action == "disconnect" || action == "clear" ||
                       action == "state" || action == "scan";
  SarnaRack* opened = nullptr;
  std::array<char, 4096> error{};
  const uint32_t open_code = SARNA_Open(options.rack.c_str(), changes ? 0 : SARNA_OPEN_READ_ONLY,
                                        &opened, error.data(), error.size());
  if (open_code != SARNA_OK) {
    // A mistake in the file names the file itself (FILE:LINE:COLUMN).
    const std::string context =
        open_code == SARNA_FILE_ERROR ? "" : "opening " + options.rack + ": ";
    ReportError(context + SarnaCodeText(open_code, error.data()), open_code);
    return kExitFailed;
  }
  const RackHandle rack(opened);
  // Relays near the end of their rated life, a wear ledger that cannot be
  // written: said before anything else.
  std::vector<char> warnings(1 << 16);
  (void)SARNA_Warnings(rack.get(), warnings.data(), static_cast<uint32_t>(warnings.size()));
  for (const std::string& warning : SplitText(warnings.data(), "\n")) {
    if (!warning.empty()) std::cerr << "orvalis-cli: warning: " << warning << "\n";
  }
  if (IsStateCommand(action)) return StateCommand(global, options, rack.get());
  if (action == "check") return Check(global, rack.get());
  if (action == "show") return ShowOutcome(global, rack.get());
  if (action == "clear") {
    if (const uint32_t code = SARNA_DisconnectAll(rack.get()); code != SARNA_OK) {
      ReportError("clear: " + SarnaCodeText(code, RackLastError(rack.get())), code);
      return kExitFailed;
    }
    if (global.json) {
      std::cout << Json{{"status", "cleared"}}.dump() << "\n";
    } else {
      std::cout << "cleared: no relay of the rack is closed\n";
    }
    return kExitOk;
  }

  const char* a = options.a.c_str();
  const char* b = options.b.c_str();
  uint32_t status = SARNA_STATUS_NO_PATH;
  uint32_t code = SARNA_OK;
  if (action == "can") {
    code = SARNA_CanConnect(rack.get(), a, b, &status);
  } else if (action == "connect") {
    code = SARNA_Connect(rack.get(), a, b, &status);
  } else {
    code = SARNA_Disconnect(rack.get(), a, b, &status);
  }
  const std::string what = action + " " + options.a + " " + options.b;
  if (code != SARNA_OK && code != SARNA_REFUSED) {
    ReportError(what + ": " + SarnaCodeText(code, RackLastError(rack.get())), code);
    return kExitFailed;
  }
  const std::optional<std::string> known = Word(status);
  if (!known) return UnknownStatus(what, status);
  const std::string& word = *known;
  if (action != "can" && code == SARNA_OK) {
    std::string text;
    Json json = {{"status", word}};
    json.update(MovedPath(rack.get(), &text));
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
      for (const auto& relay : json["relays"]) {
        std::cout << "  " << relay.get<std::string>() << "\n";
      }
    }
    return kExitOk;
  }
  if (global.json) {
    std::cout << Json{{"status", word}}.dump() << "\n";
  } else if (action == "can") {
    std::cout << word << "\n";
  }
  if (status == SARNA_STATUS_AVAILABLE) return kExitOk;
  // The library's reason names the channel and the rule: "A to B: WORD:
  // why"; said here after the command.
  const std::string reason = RackLastError(rack.get());
  const std::string prefix = options.a + " to " + options.b + ": ";
  ReportError(what + ": " + (reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : word));
  return kExitFailed;
}

}  // namespace orvalis::cli
