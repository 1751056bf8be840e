// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A UNIT argument (ADDRESS[:PORT]) resolved and connected, and the finder's
// reports run on it with their outcome kept.

#ifndef CLI_SRC_UNIT_SESSION_H_
#define CLI_SRC_UNIT_SESSION_H_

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

#include "app/output_lines.h"
#include "app/visible_text.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "client/session.h"
#include "client/unit_api.h"

namespace orvalis::cli {

// ADDRESS[:PORT] read into an address and a port (0 when none was given).
bool SplitUnit(const std::string& text, std::string* address, uint32_t* port);

// A UNIT argument read into its address and port (0 when none was given),
// or a usage failure.
int CheckUnit(const std::string& text, std::string* address, uint32_t* port);

// A host as a dotted address: itself, or a host name looked up within
// --timeout ("cannot resolve NAME" when it does not resolve).
int LookUpHost(const GlobalOptions& global, const std::string& host, std::string* address);

// The unit as the finder's reports take it: its address and, in Value0,
// its session port, asked of the unit by direct echo when not given.
int ResolveUnit(const GlobalOptions& global, const std::string& text, AvailableLXIEntry* unit);

std::string UnitName(const AvailableLXIEntry& unit);

// A UNIT argument resolved and a session to it, closed with this object.
class UnitSession {
 public:
  // Resolves and connects; the failure's exit status, reported.
  int Open(const GlobalOptions& global, const std::string& text);
  // REQUIRES: Open returned kExitOk.
  client::Session& session() { return *session_; }
  uint32_t sid() const { return session_->sid(); }
  const AvailableLXIEntry& unit() const { return unit_; }

 private:
  AvailableLXIEntry unit_{};
  std::optional<client::Session> session_;
};

// The real libraries, remembering how the reports' session and card count
// went, since the finder's reports write no line when a connect fails.
class WatchedApi : public client::LibraryUnitApi {
 public:
  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    connect_status = LibraryUnitApi::Connect(host, port, timeout_ms, sid);
    return connect_status;
  }
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    count_status = LibraryUnitApi::CountFreeCards(sid, count);
    return count_status;
  }
  uint32_t connect_status = 0;
  uint32_t count_status = 0;
};

// Lines kept as they are for the JSON document, and printed as they come
// otherwise. The reports quote units' texts: the terminal gets each line
// through VisibleLine.
class Lines : public OutputLines {
 public:
  explicit Lines(bool echo) : echo_(echo) {}
  void Clear() override { lines.clear(); }
  void Add(const std::string& line) override {
    lines.push_back(line);
    if (echo_) std::cout << VisibleLine(line) << std::endl;
  }
  // The lines as the terminal shows them, each ending in '\n'.
  std::string Shown() const {
    std::string shown;
    for (const std::string& line : lines) shown += VisibleLine(line) + '\n';
    return shown;
  }
  size_t Count() const override { return lines.size(); }
  // A terminal keeps its scrolled-off lines; the document keeps them all.
  void RemoveFirst() override {}
  std::vector<std::string> lines;

 private:
  bool echo_;
};

int ReportFailure(const WatchedApi& api, const AvailableLXIEntry& unit);

}  // namespace orvalis::cli

#endif  // CLI_SRC_UNIT_SESSION_H_
