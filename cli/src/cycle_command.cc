// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli cycle: the switch walk on one unit's cards.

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

#include "app/card_reports.h"
#include "app/switch_walk.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "cli/src/interrupts.h"
#include "cli/src/unit_session.h"

namespace orvalis::cli {

namespace {

// The walk's timer as a plain loop: the period is all it needs.
class LoopHost : public SwitchTestHost {
 public:
  void StartTimer(int32_t period_ms) override { period_ms_ = period_ms; }
  void StopTimer() override {}
  void ShowControls(TestControls) override {}
  int32_t period_ms() const { return period_ms_; }

 private:
  int32_t period_ms_ = 0;
};

}  // namespace

int Cycle(const Common& common, const std::string& text, const std::string& delay_seconds,
          bool once) {
  AvailableLXIEntry unit{};
  if (const int rc = ResolveUnit(common, text, &unit); rc != kExitOk) return rc;
  const int32_t delay_ms = DelayMs(delay_seconds);
  if (delay_ms < 0) return Usage("--delay cannot be negative");
  InterruptGuard guard;
  WatchedApi api;
  Lines lines(!common.json);
  LoopHost host;
  size_t switches = 0;
  bool failed = false;
  {
    SwitchTest test(api, lines, host);
    test.SetDelayMs(delay_ms);
    test.Start(unit, once);
    failed = !test.running() && api.connect_status != 0;
    while (test.running() && interrupted == 0) {
      Wait(host.period_ms());
      if (interrupted != 0) break;
      const size_t before = lines.lines.size();
      test.Tick();
      for (size_t i = before; i < lines.lines.size(); ++i) {
        if (lines.lines[i].starts_with("Setting sub-unit")) ++switches;
        if (lines.lines[i] == kOpenFailed) failed = true;
      }
    }
    // Stop clears and closes the open card, then closes the session.
    test.Stop();
  }
  if (interrupted != 0 && !common.json) std::cout << "Stopped" << std::endl;
  if (common.json) {
    PrintJson({{"command", "cycle"},
               {"unit", UnitName(unit)},
               {"lines", lines.lines},
               {"switches", switches},
               {"interrupted", interrupted != 0}});
  }
  if (failed) {
    return api.connect_status != 0 ? Failed("connecting to " + UnitName(unit), api.connect_status)
                                   : kExitFailed;
  }
  if (api.count_status != 0) return Failed("counting the free cards", api.count_status);
  if (!lines.lines.empty() && lines.lines.front() == kNoFreeCards) {
    ReportError("nothing to cycle on " + UnitName(unit) +
                ": none of its cards is free (a card that another session has open, in a "
                "program, the finder or another orvalis-cli, is not free); 'orvalis-cli cards " +
                UnitName(unit) + "' lists the free cards");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace orvalis::cli
