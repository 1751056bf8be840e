// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/unit_sessions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "korva.h"
#include "lxi/protocol.h"
#include "paths/join.h"
#include "rack/src/unit_cache.h"
#include "sarna.h"
#include "tavren.h"

namespace sarna {
namespace {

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
  bool connected = false;
};

// Finds a unit without the search: its address as the file gives it (its
// session port asked when the file gives none), or the one the cache
// remembers, when a direct echo there answers with the unit's identity.
void Locate(const UnitEntry& entry, const UnitCache& cache, Place* place) {
  const std::string name = "unit " + entry.name;
  if (entry.find == UnitEntry::Find::kAddress) {
    place->address = entry.text;
    place->port = entry.port;
    if (place->port != 0) return;
    AvailableLXIEntry echo{};
    if (const uint32_t code = TAVREN_EchoDirect(entry.text.c_str(), lxi::protocol::kEchoTcpPort,
                                                kUnitTimeoutMs, &echo);
        code != 0) {
      place->code = SARNA_UNIT_NOT_FOUND;
      place->failure =
          Join({name, " (", entry.text, "): asking its session port: ", UnitCodeText(code)});
      return;
    }
    place->port = static_cast<uint32_t>(echo.Value0);
    return;
  }
  place->search = true;
  const KnownUnit* known = cache.Find(entry.find, entry.text);
  if (known == nullptr) return;
  AvailableLXIEntry echo{};
  if (TAVREN_EchoDirect(known->address.c_str(), lxi::protocol::kEchoTcpPort, kCacheCheckMs,
                        &echo) != 0) {
    return;
  }
  KnownUnit answered = Known(echo);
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
void Search(const std::vector<UnitEntry>& units, UnitCache& cache, std::vector<Place>& places) {
  std::vector<KnownUnit> found;
  uint32_t count = 0;
  const uint32_t code =
      TAVREN_EchoBroadcast(lxi::protocol::kEchoReplyTcpPort, kSearchWindowMs, &count);
  if (code == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      AvailableLXIEntry entry{};
      if (TAVREN_GetAvailableLXIEntry(static_cast<int32_t>(i), &entry) == 0) {
        found.push_back(Known(entry));
      }
    }
    (void)cache.Remember(found);
  }
  for (size_t i = 0; i < units.size(); ++i) {
    Place& place = places[i];
    if (!place.search) continue;
    const std::string name = "unit " + units[i].name;
    if (code != 0) {
      place.code = SARNA_UNIT_NOT_FOUND;
      place.failure = name + ": searching for units: " + UnitCodeText(code);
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

}  // namespace

std::string UnitCodeText(uint32_t code) {
  std::array<char, 16> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "0x%04X", static_cast<unsigned>(code));
  std::array<char, 256> text{};
  if (KORVA_ErrorCodeToMessage(code, text.data(), static_cast<uint32_t>(text.size())) != 0 ||
      text[0] == '\0') {
    return hex.data();
  }
  return std::string(hex.data()) + " " + text.data();
}

UnitsOutcome ConnectUnits(const std::vector<UnitEntry>& units,
                          const std::filesystem::path& cache_file,
                          std::vector<UnitSession>* sessions) {
  sessions->clear();
  UnitCache cache(cache_file);
  std::vector<Place> places(units.size());
  SideBySide(units.size(), [&](size_t i) { Locate(units[i], cache, &places[i]); });
  std::vector<KnownUnit> checked;
  for (const Place& place : places) {
    if (place.checked) checked.push_back(place.echoed);
  }
  // A unit found where it was may answer on another session port now.
  if (!checked.empty()) (void)cache.Remember(checked);
  if (std::any_of(places.begin(), places.end(), [](const Place& p) { return p.search; })) {
    Search(units, cache, places);
  }

  std::vector<UnitSession> connected(units.size());
  SideBySide(units.size(), [&](size_t i) {
    Place& place = places[i];
    if (place.code != SARNA_OK) return;
    UnitSession& session = connected[i];
    session.where =
        Join({"unit ", units[i].name, " (", place.address, ":", std::to_string(place.port), ")"});
    if (const uint32_t code =
            TAVREN_Connect(0, place.address.c_str(), place.port, kUnitTimeoutMs, &session.sid);
        code != 0) {
      place.code = SARNA_UNIT_CONNECT_FAILED;
      place.failure = session.where + ": " + UnitCodeText(code);
      return;
    }
    place.connected = true;
  });

  UnitsOutcome outcome;
  for (const Place& place : places) {
    if (place.code == SARNA_OK) continue;
    if (outcome.code == SARNA_OK) outcome.code = place.code;
    outcome.text += (outcome.text.empty() ? "" : "; ") + place.failure;
  }
  if (outcome.code != SARNA_OK) {
    for (size_t i = 0; i < units.size(); ++i) {
      if (places[i].connected) (void)TAVREN_Disconnect(connected[i].sid);
    }
    return outcome;
  }
  *sessions = std::move(connected);
  return outcome;
}

std::vector<uint32_t> ReconnectSideBySide(const std::vector<uint32_t>& sids, uint32_t timeout_ms) {
  std::vector<uint32_t> codes(sids.size(), 0);
  SideBySide(sids.size(), [&](size_t i) { codes[i] = TAVREN_Reconnect(sids[i], timeout_ms); });
  return codes;
}

}  // namespace sarna
