// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/unit_session.h"

#include <arpa/inet.h>
#include <korva.h>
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

#include "app/switch_walk.h"
#include "client/discovery.h"
#include "common/host_lookup.h"

namespace orvalis::cli {

// ADDRESS[:PORT] read into an address and a port (0 when none was given).
bool SplitUnit(const std::string& text, std::string* address, uint32_t* port) {
  // The last colon is the one that counts. Without one, rfind gives npos and substr takes the
  // whole text as the address.
  const size_t colon = text.rfind(':');
  *address = text.substr(0, colon);
  *port = 0;
  // Refuses an empty text and one such as ":80".
  if (address->empty()) return false;
  if (colon == std::string::npos) return true;
  const std::string digits = text.substr(colon + 1);
  // std::stoul would accept a sign or leading blanks and throws on a number too large for it.
  // Allowing only digits, and at most five of them, rules out both.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *port = static_cast<uint32_t>(std::stoul(digits));
  // Five digits can still be too many: 99999 gets this far and is refused. So is an explicit 0,
  // which callers would otherwise take for a port that was not given.
  return *port >= 1 && *port <= 65535;
}

// A UNIT argument read into its address and port (0 when none was given),
// or a usage failure.
int CheckUnit(const std::string& text, std::string* address, uint32_t* port) {
  if (!SplitUnit(text, address, port)) {
    return Usage("bad unit \"" + text + "\": want ADDRESS[:PORT]");
  }
  // The longest DNS name has 253 characters.
  if (address->size() > 253) return Usage("bad unit address \"" + *address + "\"");
  return kExitOk;
}

// Writes a dotted IPv4 address to `address`, or reports the failure itself, so callers only pass
// the code on.
int LookUpHost(const GlobalOptions& global, const std::string& host, std::string* address) {
  if (lxi_common::IsDottedIpv4(host)) {
    *address = host;
    return kExitOk;
  }
  // The look-up may ask a name server: a lab-only build asks only where it
  // may reach the network.
  if (!MayReach("", "looking up " + host)) return kExitFailed;
  if (!lxi_common::LookUpIpv4Within(host, global.timeout_ms, address)) {
    ReportError("cannot resolve " + host);
    return kExitFailed;
  }
  return kExitOk;
}

// The unit as the finder's reports take it: its address and, in Value0,
// its session port, asked of the unit by direct echo when not given.
int ResolveUnit(const GlobalOptions& global, const std::string& text, AvailableLXIEntry* unit) {
  std::string host;
  std::string address;
  uint32_t port = 0;
  if (const int rc = CheckUnit(text, &host, &port); rc != kExitOk) return rc;
  if (const int rc = LookUpHost(global, host, &address); rc != kExitOk) return rc;
  // The check is made on the resolved address and not on the name typed, and before the echo or a
  // connection sends anything to the unit.
  if (!MayReach(address, "connecting to " + address)) return kExitFailed;
  *unit = AvailableLXIEntry{};
  if (port == 0) {
    const auto echo = client::EchoDirect(Library(), address, global.echo_port, global.timeout_ms);
    if (!echo.ok()) {
      return Failed("asking " + address + " for its session port (direct echo on port " +
                        std::to_string(global.echo_port) + ")",
                    echo.code());
    }
    *unit = *echo;
    port = static_cast<uint32_t>(unit->Value0);
  }
  // The echo may have replaced the whole entry, so the address actually used is written back into
  // it. The extra byte copies the closing NUL; a dotted IPv4 address takes up to 16 bytes with it,
  // which IpAddress must have room for.
  std::memcpy(unit->IpAddress, address.c_str(), address.size() + 1);
  unit->Value0 = static_cast<int32_t>(port);
  return kExitOk;
}

// Resolves the unit first, then connects to the address and port that ResolveUnit left in unit_.
// session_ is filled only on success, so callers must see kExitOk before they use the session;
// unit_ is already set when connecting fails, and names the unit in the message.
int UnitSession::Open(const GlobalOptions& global, const std::string& text) {
  if (const int rc = ResolveUnit(global, text, &unit_); rc != kExitOk) return rc;
  auto session = client::Session::Connect(Library(), Text(unit_.IpAddress, sizeof unit_.IpAddress),
                                          static_cast<uint32_t>(unit_.Value0), global.timeout_ms);
  if (!session.ok()) return Failed("connecting to " + UnitName(unit_), session.code());
  session_.emplace(std::move(session).value());
  return kExitOk;
}

std::string UnitName(const AvailableLXIEntry& unit) {
  return Text(unit.IpAddress, sizeof unit.IpAddress) + ":" + std::to_string(unit.Value0);
}

// Every watched call passes its code through here and gets it back unchanged, so the walk behaves
// as it would without the watching. Only the first failure is kept, since later ones may just
// follow from it. A lost connection is passed over unless lost_connections_fail_ is set, and then
// leaves room for a later failure of another kind. `what` is called only when its text is kept, so
// calls that succeed build no message.
uint32_t WatchedApi::Note(uint32_t code, const std::function<std::string()>& what) {
  if (code != 0 && !failure && (lost_connections_fail_ || !ConnectionGone(code))) {
    failure = CallFailure{what(), code};
  }
  return code;
}

// For calls that return a status word and not a code: KORVA_INVALID_VALUE is the one word that
// means failure, and the reason has to be asked for separately.
uint32_t WatchedApi::NoteWord(uint32_t sid, uint32_t word,
                              const std::function<std::string()>& what) {
  if (word != KORVA_INVALID_VALUE) return word;
  uint32_t code = 0;
  // Note ignores a code of 0, so when the last error cannot be read or says 0, the invalid word
  // itself serves as the code and the failure is not lost.
  if (LibraryUnitApi::GetLastErrorCode(sid, &code) != 0 || code == 0) code = KORVA_INVALID_VALUE;
  Note(code, what);
  return word;
}

// Gives the bus and slot noted when the card was opened; a handle not opened through this object
// is named by its number.
std::string WatchedApi::CardName(uint32_t card) const {
  const auto found = cards_.find(card);
  return found != cards_.end() ? found->second : "card number " + std::to_string(card);
}

uint32_t WatchedApi::FindFreeCards(uint32_t sid, uint32_t count, uint32_t* buses, uint32_t* slots) {
  return Note(LibraryUnitApi::FindFreeCards(sid, count, buses, slots),
              [] { return std::string("listing the free cards"); });
}

uint32_t WatchedApi::OpenSpecifiedCard(uint32_t sid, uint32_t bus, uint32_t slot, uint32_t* card) {
  // Bus 2, slot 10 reads "card 2.10". The name is made before the call because a failed opening
  // gives no handle to look it up by.
  const std::string name = "card " + std::to_string(bus) + "." + std::to_string(slot);
  const uint32_t code = LibraryUnitApi::OpenSpecifiedCard(sid, bus, slot, card);
  // The handle is only used after a success. One given out again for another card takes the new
  // name.
  if (code == 0) cards_[*card] = name;
  return Note(code, [&] { return "opening " + name; });
}

uint32_t WatchedApi::CloseSpecifiedCard(uint32_t sid, uint32_t card) {
  // The name stays in cards_ after closing, so a failed close can still say which card it was.
  return Note(LibraryUnitApi::CloseSpecifiedCard(sid, card),
              [&] { return "closing " + CardName(card); });
}

uint32_t WatchedApi::CardId(uint32_t sid, uint32_t card, char* text, uint32_t length) {
  return Note(LibraryUnitApi::CardId(sid, card, text, length),
              [&] { return "reading the identity of " + CardName(card); });
}

uint32_t WatchedApi::Status(uint32_t sid, uint32_t card) {
  // The status is a word, so it goes through NoteWord; a word that reports a state of the card is
  // not a failure of the call.
  return NoteWord(sid, LibraryUnitApi::Status(sid, card),
                  [&] { return "reading the status of " + CardName(card); });
}

uint32_t WatchedApi::Diagnostic(uint32_t sid, uint32_t card, char* text, uint32_t length) {
  return Note(LibraryUnitApi::Diagnostic(sid, card, text, length),
              [&] { return "reading the diagnostic text of " + CardName(card); });
}

uint32_t WatchedApi::EnumerateSubs(uint32_t sid, uint32_t card, uint32_t* inputs,
                                   uint32_t* outputs) {
  return Note(LibraryUnitApi::EnumerateSubs(sid, card, inputs, outputs),
              [&] { return "counting the sub-units of " + CardName(card); });
}

uint32_t WatchedApi::SubInfo(uint32_t sid, uint32_t card, uint32_t sub, uint32_t output,
                             uint32_t* type, uint32_t* rows, uint32_t* columns) {
  return Note(LibraryUnitApi::SubInfo(sid, card, sub, output, type, rows, columns), [&] {
    // Any `output` other than 0 is worded as an output sub-unit.
    return "reading " + std::string(output != 0 ? "output" : "input") + " sub-unit " +
           std::to_string(sub) + " of " + CardName(card);
  });
}

uint32_t WatchedApi::SubStatus(uint32_t sid, uint32_t card, uint32_t sub) {
  return NoteWord(sid, LibraryUnitApi::SubStatus(sid, card, sub), [&] {
    return "reading the status of sub-unit " + std::to_string(sub) + " of " + CardName(card);
  });
}

uint32_t WatchedApi::ClearCard(uint32_t sid, uint32_t card) {
  return Note(LibraryUnitApi::ClearCard(sid, card), [&] { return "clearing " + CardName(card); });
}

uint32_t WatchedApi::OpBit(uint32_t sid, uint32_t card, uint32_t sub, uint32_t bit,
                           uint32_t action) {
  return Note(LibraryUnitApi::OpBit(sid, card, sub, bit, action), [&] {
    // The message follows `action`: 0 reads as clearing the bit, anything else as setting it.
    return std::string(action != 0 ? "setting" : "clearing") + " bit " + std::to_string(bit) +
           " of sub-unit " + std::to_string(sub) + " of " + CardName(card);
  });
}

// To be called once the walk is over. The checks follow the order of the work: connecting,
// counting the cards, then the first failure Note kept. Only the earliest is reported, and its
// exit code returned.
int ReportFailure(const WatchedApi& api, const AvailableLXIEntry& unit) {
  if (api.connect_status != 0) return Failed("connecting to " + UnitName(unit), api.connect_status);
  if (api.count_status != 0) return Failed("counting the free cards", api.count_status);
  if (api.failure) return Failed(api.failure->what, api.failure->code);
  return kExitOk;
}

}  // namespace orvalis::cli
