// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli cards, diag and info: the finder's reports and the unit's
// information, on one or more units at once.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/card_reports.h"
#include "app/switch_walk.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "cli/src/parallel_units.h"
#include "cli/src/table.h"
#include "cli/src/unit_list.h"
#include "cli/src/unit_session.h"

namespace orvalis::cli {

namespace {

// Runs one report function per unit and prints the outcomes together. Each command wraps its
// function in a lambda and gives it to OnUnits, which checks the arguments, settles the list of
// units and passes the work to RunUnits with a limit on jobs. A report function puts its exit code
// in the UnitOutcome first, the unit's name once it is resolved, and then both the text and the
// JSON document, whichever of the two was asked for. The exit code of the command is the larger of
// the search's and the printer's.
void CardsOf(const GlobalOptions& global, const std::string& text, UnitOutcome& out) {
  AvailableLXIEntry unit{};
  // The status is assigned inside the condition, so an early return already leaves the reason in
  // `out`; the name, text and document are still unset then.
  if ((out.status = ResolveUnit(global, text, &unit)) != kExitOk) return;
  out.name = UnitName(unit);
  WatchedApi api;
  Lines lines(false);
  ListFreeCards(api, unit, lines);
  // ListFreeCards gives no result here: the api object has recorded what failed during the walk.
  // This has to come before the lines are used, so that a list cut short by a failure is dropped
  // and not shown as complete.
  if ((out.status = ReportFailure(api, unit)) != kExitOk) return;
  Json cards = Json::array();
  for (const std::string& line : lines.lines) {
    // The first double space parts the resource from the identity, so "A  B  C" gives "A" and "B
    // C". With no double space, substr(0, npos) takes the whole line as the resource and the
    // identity stays empty.
    const size_t gap = line.find("  ");
    cards.push_back({{"resource", line.substr(0, gap)},
                     {"identity", gap == std::string::npos ? "" : line.substr(gap + 2)}});
  }
  // With no cards the text says so in words, while the document keeps an empty array, so its shape
  // does not change.
  out.text = lines.lines.empty() ? std::string(kNoFreeCards) + '\n' : lines.Shown();
  out.document = {{"unit", out.name}, {"cards", cards}};
}

// Takes the same steps as CardsOf, but the report's lines go into the document as they are,
// without being split into fields.
void DiagOf(const GlobalOptions& global, const std::string& text, UnitOutcome& out) {
  AvailableLXIEntry unit{};
  if ((out.status = ResolveUnit(global, text, &unit)) != kExitOk) return;
  out.name = UnitName(unit);
  WatchedApi api;
  Lines lines(false);
  ReportDiagnostics(api, unit, lines);
  if ((out.status = ReportFailure(api, unit)) != kExitOk) return;
  // The report has a block per free card, and so nothing without one.
  out.text = lines.lines.empty() ? std::string(kNoFreeCards) + '\n' : lines.Shown();
  out.document = {{"unit", out.name}, {"lines", lines.lines}};
}

// Makes all its reads over one session and fills `out` only after the last of them has succeeded,
// so no partial row is shown.
void InfoOf(const GlobalOptions& global, const std::string& text, std::optional<uint32_t> card_type,
            UnitOutcome& out) {
  UnitSession opened;
  if ((out.status = opened.Open(global, text)) != kExitOk) return;
  out.name = UnitName(opened.unit());
  // Open has just set the status to kExitOk. It is turned to failure here so that the early
  // returns below need not set it, and back to kExitOk once the free cards are counted.
  out.status = kExitFailed;
  client::Session& session = opened.session();
  const auto version_read = session.ServerVersion();
  if (!version_read.ok()) {
    Failed("reading the server version", version_read.code());
    return;
  }
  const int32_t version = *version_read;
  const auto information_read = session.Information(client::kMessageCapacity);
  if (!information_read.ok()) {
    Failed("reading the information text", information_read.code());
    return;
  }
  // This call gives a plain number and not a result with a code, and is made only when a type was
  // asked for.
  const int32_t of_type = card_type ? session.CountCardsOfType(*card_type) : 0;
  const auto free_cards_read = session.CountFreeCards();
  if (!free_cards_read.ok()) {
    Failed("counting the free cards", free_cards_read.code());
    return;
  }
  const uint32_t free_cards = *free_cards_read;
  out.status = kExitOk;
  const std::string& information = *information_read;
  // A unit with no card of the type answers with a failure, read as 0.
  const int32_t type_count = of_type < 0 ? 0 : of_type;
  out.document = {{"unit", out.name},
                  {"server_version", version},
                  {"information", information},
                  {"free_cards", free_cards}};
  std::vector<std::string> header = {"UNIT", "SERVER VERSION", "INFORMATION"};
  std::vector<std::string> row = {out.name, std::to_string(version), information};
  // The count of a type is shown only when a type was asked for.
  if (card_type) {
    out.document["card_type"] = *card_type;
    out.document["card_type_count"] = type_count;
    header.push_back("CARDS OF TYPE " + std::to_string(*card_type));
    row.push_back(std::to_string(type_count));
  }
  // Cells match their headings by position alone, so header and row must grow in the same order:
  // the free cards come last in both, after the optional column.
  header.emplace_back("FREE CARDS");
  row.push_back(std::to_string(free_cards));
  Table table(std::move(header));
  table.AddRow(std::move(row));
  std::ostringstream printed;
  table.Print(printed);
  out.text = printed.str();
}

// Runs `work` on the units the options name (or on every unit found, with
// --all), at most --jobs at once, and prints their outcomes in order.
int OnUnits(const std::string& command, const GlobalOptions& global, const UnitsOptions& options,
            const UnitWork& work) {
  // The two sides are equal in just the two wrong cases: --all together with units (true == true),
  // and neither of them (false == false).
  if (options.all == !options.units.empty()) {
    return Usage(command + " takes one or more UNIT arguments, or --all");
  }
  // Every argument is checked before work starts on any, so a mistake in the third unit stops the
  // command before the first is contacted. The address and port read here are thrown away; the
  // work reads the text again.
  for (const std::string& text : options.units) {
    std::string address;
    uint32_t port = 0;
    if (const int rc = CheckUnit(text, &address, &port); rc != kExitOk) return rc;
  }
  std::vector<std::string> units = options.units;
  int status = kExitOk;
  if (options.all) {
    FindOptions search;
    search.window_ms = options.window_ms;
    if (search.window_ms < 500) return Usage("--window is at least 500 ms");
    if (!MayReach("", "echo broadcast")) return kExitFailed;
    FoundUnits found;
    // A failed search does not end the command: the units the other search found are still
    // reported, and the status is kept for the return below.
    status = SearchAll(search, found);
    units = found.Targets();
  }
  // A --jobs of 0 counts as not given: the default is then one job per unit, up to kDefaultJobs.
  const size_t jobs = options.jobs != 0 ? options.jobs : std::min(units.size(), kDefaultJobs);
  // --all counts as a run on several units even when the search finds just one, so this flag does
  // not depend on how many happened to answer.
  UnitsPrinter printer(command, global.json, options.all || units.size() > 1);
  RunUnits(units, jobs, work, [&](size_t, const UnitOutcome& outcome) { printer.Add(outcome); });
  // The larger code wins, so a failed search still shows in the exit code when every unit found
  // did its work.
  return std::max(status, printer.Finish());
}

}  // namespace

int Cards(const GlobalOptions& global, const UnitsOptions& options) {
  return OnUnits("cards", global, options,
                 [&](const std::string& unit, UnitOutcome& out) { CardsOf(global, unit, out); });
}

int Diag(const GlobalOptions& global, const UnitsOptions& options) {
  return OnUnits("diag", global, options,
                 [&](const std::string& unit, UnitOutcome& out) { DiagOf(global, unit, out); });
}

int Info(const GlobalOptions& global, const UnitsOptions& options,
         std::optional<uint32_t> card_type) {
  // The lambda holds references to this function's parameters, so it must not be kept beyond the
  // call to OnUnits.
  return OnUnits("info", global, options, [&](const std::string& unit, UnitOutcome& out) {
    InfoOf(global, unit, card_type, out);
  });
}

}  // namespace orvalis::cli
