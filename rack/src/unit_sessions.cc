// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/unit_sessions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "client/discovery.h"
#include "client/private_network.h"
#include "lxi/protocol.h"
#include "paths/join.h"
#include "rack/src/unit_cache.h"
#include "sarna.h"

namespace sarna {
namespace {

namespace client = orvalis::client;
using orvalis::paths::Join;
using orvalis::paths::UnitEntry;

// Runs body(i) for each i below count, each on a thread of its own (the
// last on the caller's), and waits for all.
template <typename Body>
void SideBySide(size_t count, const Body& body) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t i = 0; i + 1 < count; ++i) threads.emplace_back([&body, i] { body(i); });
  if (count != 0) body(count - 1);
  for (std::thread& thread : threads) thread.join();
}

// The fields of an echo identity: model, serial, host name, ...
std::vector<std::string> IdentityFields(const char* identity, size_t size) {
  std::vector<std::string> fields;
  std::stringstream in(std::string(identity, strnlen(identity, size)));
  std::string field;
  while (std::getline(in, field, ',')) {
    const size_t first = field.find_first_not_of(' ');
    const size_t last = field.find_last_not_of(' ');
    fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
  }
  return fields;
}

KnownUnit Known(const AvailableLXIEntry& echo) {
  const auto fields = IdentityFields(echo.Identity, sizeof echo.Identity);
  return {.serial = fields.size() > 1 ? fields[1] : "",
          .hostname = fields.size() > 2 ? fields[2] : "",
          .address = std::string(echo.IpAddress, strnlen(echo.IpAddress, sizeof echo.IpAddress)),
          .port = static_cast<uint32_t>(echo.Value0)};
}

// Whether an echo reply is the unit the rack file names.
bool Matches(const KnownUnit& unit, const UnitEntry& entry) {
  return (entry.find == UnitEntry::Find::kSerial ? unit.serial : unit.hostname) == entry.text;
}

std::string FoundBy(const UnitEntry& entry) {
  return (entry.find == UnitEntry::Find::kSerial ? "serial " : "host name ") + entry.text;
}

// Where one unit is, or why it cannot be found.
struct Place {
  std::string address;
  uint32_t port = 0;
  bool search = false;       // to be found by the echo search
  bool checked = false;      // found where the cache said, its identity checked
  KnownUnit echoed;          // that unit's echo reply
  uint32_t code = SARNA_OK;  // SARNA_* when it cannot be found or connected
  std::string failure;
};

// Finds a unit without the search: its address as the file gives it (its
// session port asked when the file gives none), or the one the cache
// remembers, when a direct echo there answers with the unit's identity.
void Locate(client::UnitApi& api, const UnitEntry& entry, const UnitCache& cache, Place* place) {
  const std::string name = "unit " + entry.name;
  if (entry.find == UnitEntry::Find::kAddress) {
    place->address = entry.text;
    place->port = entry.port;
    if (place->port != 0) return;
    const auto echo =
        client::EchoDirect(api, entry.text, lxi::protocol::kEchoTcpPort, kUnitTimeoutMs);
    if (!echo.ok()) {
      place->code = SARNA_UNIT_NOT_FOUND;
      place->failure =
          Join({name, " (", entry.text, "): asking its session port: ", CodeText(echo.error())});
      return;
    }
    place->port = static_cast<uint32_t>(echo->Value0);
    return;
  }
  place->search = true;
  const KnownUnit* known = cache.Find(entry.find, entry.text);
  if (known == nullptr) return;
  const auto echo =
      client::EchoDirect(api, known->address, lxi::protocol::kEchoTcpPort, kCacheCheckMs);
  if (!echo.ok()) return;
  KnownUnit answered = Known(*echo);
  // The reply's address is the one asked; the unit may not know its own.
  answered.address = known->address;
  if (!Matches(answered, entry)) return;
  place->search = false;
  place->checked = true;
  place->address = answered.address;
  place->port = answered.port;
  place->echoed = std::move(answered);
}

// The echo search for the units not found otherwise; what it found goes
// into the cache.
void Search(client::UnitApi& api, const std::vector<UnitEntry>& units, UnitCache& cache,
            std::vector<Place>& places) {
  std::vector<KnownUnit> found;
  const auto replies =
      client::EchoBroadcast(api, lxi::protocol::kEchoReplyTcpPort, kSearchWindowMs);
  if (replies.ok()) {
    for (const AvailableLXIEntry& entry : *replies) found.push_back(Known(entry));
    (void)cache.Remember(found);
  }
  for (size_t i = 0; i < units.size(); ++i) {
    Place& place = places[i];
    if (!place.search) continue;
    const std::string name = "unit " + units[i].name;
    if (!replies.ok()) {
      place.code = SARNA_UNIT_NOT_FOUND;
      place.failure = name + ": searching for units: " + CodeText(replies.error());
      continue;
    }
    const auto match = std::find_if(found.begin(), found.end(),
                                    [&](const KnownUnit& unit) { return Matches(unit, units[i]); });
    if (match == found.end()) {
      place.code = SARNA_UNIT_NOT_FOUND;
      place.failure = name + ": no unit with " + FoundBy(units[i]) + " answered the echo search";
      continue;
    }
    place.address = match->address;
    place.port = match->port;
  }
}

// A lab-only build outside a private network reaches loopback alone: the
// units beyond it are refused before anything is sent, all named in one
// text with the reason once.
std::optional<UnitsOutcome> Refused(client::UnitApi& api, const std::vector<UnitEntry>& units) {
  std::string why;
  if (api.MayReachNetwork(&why)) return std::nullopt;
  UnitsOutcome outcome;
  std::vector<std::string> refused;
  for (const UnitEntry& entry : units) {
    const bool address = entry.find == UnitEntry::Find::kAddress;
    if (address && client::IsLoopbackAddress(entry.text)) continue;
    if (outcome.code == SARNA_OK) {
      outcome.code = address ? SARNA_UNIT_CONNECT_FAILED : SARNA_UNIT_NOT_FOUND;
    }
    refused.push_back(
        address ? Join({"connecting to unit ", entry.name, " (", entry.text, ")"})
                : Join({"an echo search for unit ", entry.name, " (", FoundBy(entry), ")"}));
  }
  if (refused.empty()) return std::nullopt;
  for (size_t i = 0; i < refused.size(); ++i) {
    outcome.text += (i == 0 ? "" : i + 1 == refused.size() ? " and " : ", ") + refused[i];
  }
  outcome.text += " refused: " + why + "; run it in the lab (scripts/lab run -- ...)";
  return outcome;
}

// Connects each unit found, side by side; those that fail are marked.
std::vector<std::optional<UnitSession>> Connect(client::UnitApi& api,
                                                const std::vector<UnitEntry>& units,
                                                std::vector<Place>& places) {
  std::vector<std::optional<UnitSession>> connected(units.size());
  SideBySide(units.size(), [&](size_t i) {
    Place& place = places[i];
    if (place.code != SARNA_OK) return;
    std::string where =
        Join({"unit ", units[i].name, " (", place.address, ":", std::to_string(place.port), ")"});
    auto session = client::Session::Connect(api, place.address, place.port, kUnitTimeoutMs);
    if (!session.ok()) {
      place.code = SARNA_UNIT_CONNECT_FAILED;
      place.failure = where + ": " + CodeText(session.error());
      return;
    }
    connected[i].emplace(UnitSession{std::move(where), std::move(session).value()});
  });
  return connected;
}

// The outcome of every unit: the first failure's code, every failure named.
UnitsOutcome Outcome(const std::vector<Place>& places) {
  UnitsOutcome outcome;
  for (const Place& place : places) {
    if (place.code == SARNA_OK) continue;
    if (outcome.code == SARNA_OK) outcome.code = place.code;
    outcome.text += (outcome.text.empty() ? "" : "; ") + place.failure;
  }
  return outcome;
}

}  // namespace

std::string CodeText(const client::Error& error) {
  std::array<char, 16> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "0x%04X", static_cast<unsigned>(error.code()));
  if (error.message().empty()) return hex.data();
  return std::string(hex.data()) + " " + error.message();
}

std::string CodeText(client::UnitApi& api, uint32_t code) {
  return CodeText(client::Error(code, api.CallMessage(code)));
}

UnitsOutcome ConnectUnits(client::UnitApi& api, const std::vector<UnitEntry>& units,
                          const std::filesystem::path& cache_file,
                          std::vector<UnitSession>* sessions) {
  sessions->clear();
  if (auto refused = Refused(api, units)) return std::move(*refused);
  std::vector<Place> places(units.size());
  UnitCache cache(cache_file);
  SideBySide(units.size(), [&](size_t i) { Locate(api, units[i], cache, &places[i]); });
  std::vector<KnownUnit> checked;
  for (const Place& place : places) {
    if (place.checked) checked.push_back(place.echoed);
  }
  // A unit found where it was may answer on another session port now.
  if (!checked.empty()) (void)cache.Remember(checked);
  if (std::any_of(places.begin(), places.end(), [](const Place& p) { return p.search; })) {
    Search(api, units, cache, places);
  }
  // Should one fail, the sessions of the others close as they go.
  std::vector<std::optional<UnitSession>> connected = Connect(api, units, places);
  UnitsOutcome outcome = Outcome(places);
  if (outcome.code != SARNA_OK) return outcome;
  for (auto& session : connected) sessions->push_back(std::move(*session));
  return outcome;
}

std::vector<client::Result<void>> ReconnectSideBySide(const std::vector<client::Session*>& sessions,
                                                      uint32_t timeout_ms) {
  std::vector<client::Result<void>> results(sessions.size());
  SideBySide(sessions.size(), [&](size_t i) { results[i] = sessions[i]->Reconnect(timeout_ms); });
  return results;
}

}  // namespace sarna
