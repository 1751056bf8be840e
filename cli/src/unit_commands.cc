// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli lock, unlock and ping.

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
#include "cli/src/interrupts.h"
#include "cli/src/parallel_units.h"
#include "cli/src/unit_session.h"

namespace orvalis::cli {

// Locks, unlocks or pings a single unit and turns the result into an exit code, with JSON or plain
// text on standard output. Locking and unlocking each open a session of their own through
// UnitSession and go on only if that succeeds. A lock is held by staying inside the function with
// the session open, then released explicitly. Ping opens no session: it calls the library directly
// with an IPv4 address.
int Lock(const GlobalOptions& global, const std::string& text, uint32_t wait_ms,
         double hold_seconds) {
  UnitSession session;
  if (const int rc = session.Open(global, text); rc != kExitOk) return rc;
  // The guard is made before the lock is asked for and lives until the function returns, so it
  // spans the wait, the hold and the release.
  InterruptGuard guard;
  if (const auto locked = session.session().LockDevice(wait_ms); !locked.ok()) {
    return Failed("locking " + UnitName(session.unit()), locked.code());
  }
  // Any negative time means no end; 0 releases the lock as soon as it has been reported.
  const bool forever = hold_seconds < 0;
  if (global.json) {
    PrintJson({{"command", "lock"}, {"unit", UnitName(session.unit())}, {"locked", true}});
  } else {
    // std::endl flushes, so the line is seen while the lock is held, even when the output goes to
    // a pipe.
    std::cout << "Locked " << UnitName(session.unit()) << (forever ? "; held until Ctrl-C" : "")
              << std::endl;
  }
  // The unit keeps the lock only while this session lives.
  if (forever) {
    while (interrupted == 0) Wait(1000);
  } else {
    // Seconds become whole milliseconds, with the rest cut off: 1.5 waits 1500 ms and 0.0005 does
    // not wait.
    Wait(static_cast<int64_t>(hold_seconds * 1000));
  }
  // A lock the unit let go meanwhile (its connection lost) was not held
  // as long as asked.
  if (const auto released = session.session().UnlockDevice(); !released.ok()) {
    return Failed("releasing the lock on " + UnitName(session.unit()), released.code());
  }
  return kExitOk;
}

int Unlock(const GlobalOptions& global, const std::string& text) {
  UnitSession session;
  if (const int rc = session.Open(global, text); rc != kExitOk) return rc;
  if (const auto unlocked = session.session().UnlockDevice(); !unlocked.ok()) {
    return Failed("unlocking " + UnitName(session.unit()), unlocked.code());
  }
  if (global.json) {
    PrintJson({{"command", "unlock"}, {"unit", UnitName(session.unit())}, {"locked", false}});
  } else {
    std::cout << "Unlocked " << UnitName(session.unit()) << '\n';
  }
  return kExitOk;
}

int Ping(const GlobalOptions& global, const std::string& host) {
  in_addr parsed{};
  // inet_pton gives 1 only for a full dotted address, so "10.0.0" and host names are refused. Only
  // the check matters: the parsed value is not used, and the library gets the text.
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
    return Usage("ping takes a dotted IPv4 address");
  }
  if (!MayReach(host, "ping of " + host)) return kExitFailed;
  const auto start = Clock::now();
  const bool answered = Library().Ping(host.c_str(), global.timeout_ms);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (global.json) {
    // The document is printed without an answer too, with "ms" null, before the failure is
    // reported below.
    PrintJson({{"command", "ping"},
               {"host", host},
               {"answered", answered},
               {"ms", answered ? Json(ms) : Json(nullptr)}});
  } else if (answered) {
    std::printf("%s answered in %.1f ms\n", host.c_str(), ms);
  }
  if (!answered) {
    // A process out of descriptors asked nothing: the library says so in
    // the last error.
    uint32_t why = 0;
    (void)Library().GetLastErrorCode(0, &why);
    if (why == TAVREN_OUT_OF_DESCRIPTORS) return Failed("ping of " + host, why);
    return Failed(
        "ping of " + host + " (no answer within " + std::to_string(global.timeout_ms) + " ms)",
        TAVREN_HOST_UNAVAILABLE);
  }
  return kExitOk;
}

}  // namespace orvalis::cli
