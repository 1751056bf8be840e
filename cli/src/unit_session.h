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
#include <functional>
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

// The real libraries, remembering how the reports' and the switch walk's
// calls went: the finder's reports write no line when a connect fails, and
// leave out what a card call that failed would have shown, so the command
// reads its outcome here. Each unit's run has one of its own.
class WatchedApi : public client::LibraryUnitApi {
 public:
  // A call that failed: what it was doing ("reading the identity of card
  // 1.5") and its code.
  struct CallFailure {
    std::string what;
    uint32_t code = 0;
  };

  // Whether a card call that finds the unit gone counts as a failure here
  // (the switch walk tells of that itself, and may carry on once the unit
  // is back).
  explicit WatchedApi(bool lost_connections_fail = true)
      : lost_connections_fail_(lost_connections_fail) {}

  uint32_t Connect(const char* host, uint32_t port, uint32_t timeout_ms, uint32_t* sid) override {
    connect_status = LibraryUnitApi::Connect(host, port, timeout_ms, sid);
    return connect_status;
  }
  uint32_t CountFreeCards(uint32_t sid, uint32_t* count) override {
    count_status = LibraryUnitApi::CountFreeCards(sid, count);
    return count_status;
  }
  uint32_t FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses, uint32_t* slots) override;
  uint32_t OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) override;
  uint32_t CloseSpecifiedCard(uint32_t sid, uint32_t card) override;
  uint32_t CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) override;
  uint32_t Status(uint32_t sid, uint32_t card) override;
  uint32_t Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) override;
  uint32_t EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs, uint32_t* outputs) override;
  uint32_t SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                   uint32_t* rows, uint32_t* columns) override;
  uint32_t SubStatus(uint32_t sid, uint32_t card, uint32_t sub) override;
  uint32_t ClearCard(uint32_t sid, uint32_t card) override;
  uint32_t OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit, uint32_t action) override;

  uint32_t connect_status = 0;
  uint32_t count_status = 0;
  // The first card call that failed, if one did.
  std::optional<CallFailure> failure;

 private:
  // Keeps `code` as the failure when it is the first; returns it.
  uint32_t Note(uint32_t code, const std::function<std::string()>& what);
  // A status word's call: KORVA_INVALID_VALUE is a failure, its cause the
  // session's last error.
  uint32_t NoteWord(uint32_t sid, uint32_t word, const std::function<std::string()>& what);
  // "card 1.5" for a card number this run opened.
  std::string CardName(uint32_t card) const;

  bool lost_connections_fail_;
  std::map<uint32_t, std::string> cards_;  // card number: "card BUS.SLOT"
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

// The failure of a report's run, reported: its connect, its count of the
// free cards, then the first card call that failed; kExitOk when none did.
int ReportFailure(const WatchedApi& api, const AvailableLXIEntry& unit);

}  // namespace orvalis::cli

#endif  // CLI_SRC_UNIT_SESSION_H_
