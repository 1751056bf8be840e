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
#include <ctime>
#include <deque>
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
#include "app/visible_text.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "cli/src/interrupts.h"
#include "cli/src/unit_session.h"

namespace orvalis::cli {

namespace {

// The walk's timer as a plain loop: the period is all it needs.
class LoopHost : public SwitchWalkHost {
 public:
  void StartTimer(int32_t period_ms) override { period_ms_ = period_ms; }
  void StopTimer() override {}
  void ShowControls(WalkControls) override {}
  int32_t period_ms() const { return period_ms_; }

 private:
  int32_t period_ms_ = 0;
};

// The most lines the JSON document keeps: the last ones of a long walk.
constexpr size_t kJsonLinesKept = 10000;

// The walk's lines: printed as they come, or, for the JSON document, the
// last kJsonLinesKept of them kept. Nothing else is kept per step, so a walk
// of any length runs in the same memory.
class CycleLines : public OutputLines {
 public:
  explicit CycleLines(bool json) : json_(json) {}
  void Clear() override {
    kept_.clear();
    left_out_ = 0;
    first_ = true;
  }
  void Add(const std::string& line) override {
    if (first_) no_free_cards = line == kNoFreeCards;
    first_ = false;
    if (line.starts_with("Setting sub-unit")) ++switches;
    if (line == kOpenFailed) open_failed = true;
    if (!json_) {
      std::cout << VisibleLine(line) << '\n' << std::flush;
      return;
    }
    if (kept_.size() == kJsonLinesKept) {
      kept_.pop_front();
      ++left_out_;
    }
    kept_.push_back(line);
  }
  // The walk trims what it counts; what is kept here has its own bound.
  size_t Count() const override { return 0; }
  void RemoveFirst() override {}

  const std::deque<std::string>& kept() const { return kept_; }
  size_t left_out() const { return left_out_; }
  size_t switches = 0;
  bool open_failed = false;
  bool no_free_cards = false;  // the walk's first line said there was none

 private:
  bool json_;
  bool first_ = true;
  std::deque<std::string> kept_;
  size_t left_out_ = 0;
};

std::string TimeOfDay(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16] = {};
  (void)std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

struct Outage {
  std::string from;  // time of day
  double seconds = 0;
  bool ended = false;  // the unit came back
};

// Pauses between tries to connect again: from the first, doubling up to
// the longest, so that a unit back after a long outage is found within the
// longest pause.
constexpr int64_t kFirstPauseMs = 50;
constexpr int64_t kLongestPauseMs = 500;

// Waits for the unit the walk lost, at most `seconds`, trying to connect
// again. Returns whether the walk runs again; the outage is recorded.
bool WaitForUnit(SwitchWalk& walk, double seconds, CycleLines& lines,
                 std::vector<Outage>& outages) {
  const auto wall = std::chrono::system_clock::now();
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  outages.push_back({TimeOfDay(wall), 0, false});
  lines.Add(
      Format("Waiting for the unit from %s, at most %g s", outages.back().from.c_str(), seconds));
  int64_t pause_ms = kFirstPauseMs;
  uint32_t rc = TAVREN_NOT_CONNECTED;
  while (interrupted == 0) {
    rc = walk.Resume(client::kConnectTimeoutMs);
    if (rc == 0 || !walk.unit_gone() || Clock::now() >= deadline) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    Wait(std::min(pause_ms, std::max<int64_t>(left, 0)));
    pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
  }
  Outage& outage = outages.back();
  outage.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc == 0) {
    outage.ended = true;
    lines.Add(
        Format("The unit is back at %s after %.3f s: carrying on at card number %u, "
               "sub-unit %u, bit %u",
               TimeOfDay(std::chrono::system_clock::now()).c_str(), outage.seconds,
               walk.card_index(), walk.subunit(), walk.bit()));
    return true;
  }
  if (interrupted == 0 && walk.unit_gone()) {
    lines.Add(Format("The unit did not come back within %g s", seconds));
  }
  return false;
}

std::string OutageSummary(const std::vector<Outage>& outages) {
  double total = 0;
  std::string each;
  for (const Outage& o : outages) {
    total += o.seconds;
    each += Format("%s%s %.3f s%s", each.empty() ? "" : ", ", o.from.c_str(), o.seconds,
                   o.ended ? "" : " (not back)");
  }
  if (outages.empty()) return "Outages: none";
  return Format("Outages: %zu, %.3f s in all: %s", outages.size(), total, each.c_str());
}

}  // namespace

int Cycle(const GlobalOptions& global, const std::string& text, const std::string& delay_seconds,
          bool once, double reconnect_seconds) {
  AvailableLXIEntry unit{};
  if (const int rc = ResolveUnit(global, text, &unit); rc != kExitOk) return rc;
  const int32_t delay_ms = DelayMs(delay_seconds);
  if (delay_ms < 0) return Usage("--delay cannot be negative");
  InterruptGuard guard;
  // A unit that goes away is the walk's to tell (and to wait for).
  WatchedApi api(/*lost_connections_fail=*/false);
  CycleLines lines(global.json);
  LoopHost host;
  std::vector<Outage> outages;
  bool failed = false;
  uint32_t gone_code = 0;
  bool walked = false;
  {
    SwitchWalk walk(api, lines, host);
    walk.SetDelayMs(delay_ms);
    walk.Start(unit, once);
    failed = !walk.running() && api.connect_status != 0;
    walked = walk.running();
    for (;;) {
      while (walk.running() && interrupted == 0) {
        Wait(host.period_ms());
        if (interrupted != 0) break;
        walk.Tick();
      }
      if (!walk.unit_gone() || interrupted != 0 || reconnect_seconds < 0) break;
      if (!WaitForUnit(walk, reconnect_seconds, lines, outages)) break;
    }
    if (interrupted == 0) gone_code = walk.gone_code();
    failed = failed || lines.open_failed;
    // Stop clears and closes the open card, then closes the session.
    walk.Stop();
  }
  const bool counting_outages = reconnect_seconds >= 0 && walked;
  if (!global.json) {
    if (interrupted != 0) std::cout << "Stopped" << std::endl;
    if (counting_outages) std::cout << OutageSummary(outages) << std::endl;
  } else {
    Json document = {{"command", "cycle"},
                     {"unit", UnitName(unit)},
                     {"lines", lines.kept()},
                     {"switches", lines.switches},
                     {"interrupted", interrupted != 0}};
    if (lines.left_out() != 0) document["lines_left_out"] = lines.left_out();
    if (counting_outages) {
      Json list = Json::array();
      for (const Outage& o : outages) {
        list.push_back({{"from", o.from}, {"seconds", o.seconds}, {"back", o.ended}});
      }
      document["outages"] = list;
    }
    PrintJson(document);
  }
  if (gone_code != 0) return Failed("cycling " + UnitName(unit), gone_code);
  if (failed && api.connect_status != 0) {
    return Failed("connecting to " + UnitName(unit), api.connect_status);
  }
  if (api.count_status != 0) return Failed("counting the free cards", api.count_status);
  // A card that did not open, a sub-unit that could not be read, a bit that
  // was not set or a card that was not cleared: the walk did not do all it
  // was asked.
  if (api.failure) return Failed(api.failure->what, api.failure->code);
  if (failed) return kExitFailed;
  if (lines.no_free_cards) {
    ReportError("nothing to cycle on " + UnitName(unit) +
                ": none of its cards is free (a card that another session has open, in a "
                "program, the finder or another orvalis-cli, is not free); 'orvalis-cli cards " +
                UnitName(unit) + "' lists the free cards");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace orvalis::cli
