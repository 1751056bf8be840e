// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli find: the searches.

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

#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "cli/src/unit_list.h"
#include "cli/src/unit_session.h"
#include "client/discovery.h"

namespace orvalis::cli {

int Find(const GlobalOptions& global, const FindOptions& options) {
  const int chosen = int{options.dns_sd} + int{options.direct.has_value()} +
                     int{options.sweep.has_value()} + int{options.all};
  if (chosen > 1) return Usage("find takes one of --dns-sd, --direct, --sweep and --all");
  if (options.window_ms < 500) return Usage("--window is at least 500 ms");
  FoundUnits units;
  std::string method = "broadcast";
  int status = kExitOk;
  if (options.direct) {
    method = "direct";
    std::string host;
    std::string address;
    uint32_t port = 0;
    if (!SplitUnit(*options.direct, &host, &port)) {
      return Usage("bad --direct \"" + *options.direct + "\": want HOST[:PORT]");
    }
    if (const int rc = LookUpHost(global, host, &address); rc != kExitOk) return rc;
    if (!MayReach(address, "direct echo to " + address)) return kExitFailed;
    const auto entry = client::EchoDirect(Library(), address, port != 0 ? port : global.echo_port,
                                          global.timeout_ms);
    if (!entry.ok()) return Failed("direct echo to " + address, entry.code());
    units.AddEcho(*entry, method);
  } else if (options.sweep) {
    method = "sweep";
    const std::string base = options.sweep->substr(0, options.sweep->find('/'));
    if (!MayReach(base, "sweep of " + *options.sweep)) return kExitFailed;
    const auto found = [&] {
      Progress progress("sweeping " + *options.sweep);
      return client::EchoSweep(Library(), *options.sweep, global.echo_port, global.timeout_ms);
    }();
    if (found.code() == TAVREN_BAD_ARGUMENT) {
      return Usage("bad --sweep \"" + *options.sweep + "\": want a.b.c.d/16..32");
    }
    if (!found.ok()) return Failed("sweep of " + *options.sweep, found.code());
    AddEchoes(units, *found, method);
  } else {
    method = options.all ? "all" : options.dns_sd ? "dns-sd" : "broadcast";
    if (!MayReach("", options.dns_sd ? "DNS-SD browse" : "echo broadcast")) return kExitFailed;
    if (options.all) {
      status = SearchAll(options, units);
    } else {
      Progress progress("searching");
      const uint32_t rc = options.dns_sd ? BrowseDnsSd(options, units) : Broadcast(options, units);
      if (rc != 0) return options.dns_sd ? BrowseFailed(rc) : Failed("echo broadcast", rc);
    }
  }
  if (global.json) {
    PrintJson({{"command", "find"}, {"method", method}, {"units", units.ToJson()}});
  } else {
    units.Print(options.all);
  }
  return status;
}

}  // namespace orvalis::cli
