// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli find: the searches, and with --explain why units were not
// found.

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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/host_network.h"
#include "app/search_explainer.h"
#include "app/visible_text.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "cli/src/unit_list.h"
#include "cli/src/unit_session.h"
#include "client/discovery.h"
#include "common/host_lookup.h"

namespace orvalis::cli {
namespace {

// How a search went: its exit status, whether it ran at all (a usage error
// or a refusal stops it before anything is sent), and whether its units
// are to be printed.
struct SearchRun {
  // Becomes the exit status of Find. It can be a failure while listed is still true, since the
  // status of SearchAll is stored without going through the failed lambda.
  int status = kExitOk;
  // While false, Find returns the status at once, even with --explain, as there is no search to
  // explain.
  bool ran = false;
  // Cleared only by the failed lambda in Search; Find then prints nothing unless --explain was
  // given.
  bool listed = true;
  std::string method = "broadcast";
};

// Runs the one search the options choose, adding replies to units and recording in explained what
// was tried and the code it ended with. The record is filled before each failure return, so that a
// search that ran and failed can still be explained. Each branch asks MayReach before it sends.
SearchRun Search(const GlobalOptions& global, const FindOptions& options, FoundUnits& units,
                 ExplainedSearch& explained) {
  SearchRun run;
  // A failure after the search ran: reported, and printed only with
  // --explain, which says why.
  const auto failed = [&](int status) {
    run.status = status;
    run.listed = false;
    return run;
  };
  if (options.direct) {
    run.method = "direct";
    explained.method = SearchMethod::kDirect;
    std::string host;
    std::string address;
    uint32_t port = 0;
    if (!SplitUnit(*options.direct, &host, &port)) {
      run.status = Usage("bad --direct \"" + *options.direct + "\": want HOST[:PORT]");
      return run;
    }
    explained.direct_host = host;
    explained.direct_port = port;
    // Looking up a name may itself send traffic, so it needs permission before LookUpHost. A
    // dotted address skips this and is checked once, further down.
    if (!lxi_common::IsDottedIpv4(host) && !MayReach("", "looking up " + host)) {
      run.status = kExitFailed;
      return run;
    }
    // Set before the lookup, so that a name that does not resolve counts as a search that ran and
    // --explain can report on it.
    run.ran = true;
    if (const int rc = LookUpHost(global, host, &address); rc != kExitOk) {
      // rc is an exit status here, not a library code, so the explanation gets a fixed code for
      // the failed lookup.
      explained.echo_status = TAVREN_HOST_UNAVAILABLE;
      return failed(rc);
    }
    if (!MayReach(address, "direct echo to " + address)) {
      // Nothing was sent to the unit, so the refusal is put back to "did not run" and Find ends
      // without an explanation.
      run.ran = false;
      return failed(kExitFailed);
    }
    // A port of 0 means none was given, and the global echo port is used instead.
    // explained.direct_port keeps the 0.
    const auto entry = client::EchoDirect(Library(), address, port != 0 ? port : global.echo_port,
                                          global.timeout_ms);
    explained.echo_status = entry.code();
    if (!entry.ok()) return failed(Failed("direct echo to " + address, entry.code()));
    units.AddEcho(*entry, run.method);
    // Stored here because Find does not call ReadSearchLists for a direct search.
    explained.echo_units.push_back(*entry);
  } else if (options.sweep) {
    run.method = "sweep";
    explained.method = SearchMethod::kSweep;
    explained.sweep_range = *options.sweep;
    const std::string base = options.sweep->substr(0, options.sweep->find('/'));
    if (!MayReach(base, "sweep of " + *options.sweep)) {
      run.status = kExitFailed;
      return run;
    }
    // The lambda limits the life of the progress line: its destructor joins the drawing thread and
    // clears the line before an error or a table is printed.
    const auto found = [&] {
      Progress progress("sweeping " + *options.sweep);
      return client::EchoSweep(Library(), *options.sweep, global.echo_port, global.timeout_ms);
    }();
    // A malformed range is a usage error, so ran stays false and --explain adds nothing.
    if (found.code() == TAVREN_BAD_ARGUMENT) {
      run.status = Usage("bad --sweep \"" + *options.sweep + "\": want a.b.c.d/16..32");
      return run;
    }
    run.ran = true;
    explained.echo_status = found.code();
    if (!found.ok()) return failed(Failed("sweep of " + *options.sweep, found.code()));
    AddEchoes(units, *found, run.method);
  } else {
    run.method = options.all ? "all" : options.dns_sd ? "dns-sd" : "broadcast";
    explained.method = options.all      ? SearchMethod::kAll
                       : options.dns_sd ? SearchMethod::kDnsSd
                                        : SearchMethod::kBroadcast;
    if (!MayReach("", options.dns_sd ? "DNS-SD browse" : "echo broadcast")) {
      run.status = kExitFailed;
      return run;
    }
    run.ran = true;
    if (options.all) {
      uint32_t broadcast_rc = 0;
      uint32_t browse_rc = 0;
      // The two halves report separate codes, so the explanation can tell a failed broadcast from
      // a failed browse. listed stays true, so units that one half found are printed even if the
      // status is a failure.
      run.status = SearchAll(options, units, &broadcast_rc, &browse_rc);
      explained.echo_status = broadcast_rc;
      explained.browse_status = browse_rc;
    } else {
      Progress progress("searching");
      // The same flag picks the search and, in the next statement, the field that takes its code;
      // the other field keeps its initial value.
      const uint32_t rc = options.dns_sd ? BrowseDnsSd(options, units) : Broadcast(options, units);
      (options.dns_sd ? explained.browse_status : explained.echo_status) = rc;
      if (rc != 0) return failed(options.dns_sd ? BrowseFailed(rc) : Failed("echo broadcast", rc));
    }
  }
  return run;
}

// The units and services the search left in the library's lists.
void ReadSearchLists(ExplainedSearch& explained) {
  // A broadcast and a sweep are read from the echo list, a DNS-SD browse from the service list,
  // and kAll from both. This must follow Search, which fills those lists.
  const bool echo = explained.method == SearchMethod::kBroadcast ||
                    explained.method == SearchMethod::kSweep ||
                    explained.method == SearchMethod::kAll;
  const bool dns_sd =
      explained.method == SearchMethod::kDnsSd || explained.method == SearchMethod::kAll;
  if (echo) explained.echo_units = client::EchoList(Library());
  if (dns_sd) explained.services = client::ServiceList(Library());
}

Json FindingsJson(const Explanation& explanation) {
  // A missing address or interface becomes null, so every finding has the same keys.
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json findings = Json::array();
  for (const Finding& finding : explanation.Findings()) {
    findings.push_back({{"address", optional(finding.address)},
                        {"interface", optional(finding.interface_name)},
                        {"cause", CauseName(finding.cause)},
                        {"text", finding.text},
                        {"fix", finding.fix}});
  }
  return findings;
}

Json ExpectedJson(const Explanation& explanation) {
  Json expected = Json::array();
  for (const ExpectedUnit& unit : explanation.expected) {
    expected.push_back({{"name", unit.name},
                        {"address", unit.address.empty() ? Json(nullptr) : Json(unit.address)},
                        {"found", unit.found}});
  }
  return expected;
}

}  // namespace

// Checks the options before anything is sent, runs the search, explains it if asked, then prints.
// The status returned is that of the search, so a failed search still exits as failed after its
// explanation is printed.
int Find(const GlobalOptions& global, const FindOptions& options) {
  // Counts the chosen methods: --all with --sweep gives 2 and is refused, while 0 means the plain
  // broadcast.
  const int chosen = int{options.dns_sd} + int{options.direct.has_value()} +
                     int{options.sweep.has_value()} + int{options.all};
  if (chosen > 1) return Usage("find takes one of --dns-sd, --direct, --sweep and --all");
  if (options.window_ms < 500) return Usage("--window is at least 500 ms");
  if (!options.explain && !options.expected.empty()) {
    return Usage("addresses and names to expect come after --explain");
  }
  FoundUnits units;
  ExplainedSearch explained;
  // The explanation must work from the same settings the search used, so they are copied before
  // Search adds the method and the results.
  explained.window_ms = options.window_ms;
  explained.reply_port = options.port;
  explained.echo_port = global.echo_port;
  explained.timeout_ms = global.timeout_ms;
  explained.service_type = options.type;
  const SearchRun run = Search(global, options, units, explained);
  if (!run.ran || (!run.listed && !options.explain)) return run.status;

  std::optional<Explanation> explanation;
  if (options.explain) {
    if (explained.method != SearchMethod::kDirect) ReadSearchLists(explained);
    SystemHostNetwork host;
    explanation = SearchExplainer(Library(), host).Explain(explained, options.expected);
  }
  if (global.json) {
    // The findings and expected keys are added only with --explain, so their absence means no
    // explanation was asked for, while an empty array means there was nothing to list.
    Json document = {{"command", "find"}, {"method", run.method}, {"units", units.ToJson()}};
    if (explanation) {
      document["findings"] = FindingsJson(*explanation);
      document["expected"] = ExpectedJson(*explanation);
    }
    PrintJson(document);
  } else {
    units.Print(options.all);
    if (explanation) {
      std::cout << '\n';
      for (const std::string& line : ReportLines(*explanation)) {
        std::cout << VisibleText(line) << '\n';
      }
    }
  }
  return run.status;
}

}  // namespace orvalis::cli
