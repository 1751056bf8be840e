// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The sessions of a rack's units: finding each unit the rack file names,
// connecting it, and connecting again those whose connection went, every
// unit side by side on a thread of its own, so that absent units cost one
// time-out between them rather than one each.
//
// A unit named by serial or host name is looked for first where the
// cache of earlier searches (UnitCache) last found it: a direct echo there
// must answer with that serial or host name (the unit's identity checked
// before its session opens), and then no search is made. Units not found
// so are found by one echo search, whose findings the cache remembers, so
// a unit that moved is found again at its new address.
//
// Every call goes through the client layer's UnitApi (the real libraries,
// or a fake in tests). In a lab-only build outside a private network
// (UnitApi::MayReachNetwork) a unit beyond loopback is refused before
// anything is sent: no search, echo or connect.
//
// Thread safety: each function may be called from any thread; it waits
// for the threads it starts.
#ifndef RACK_SRC_UNIT_SESSIONS_H_
#define RACK_SRC_UNIT_SESSIONS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "client/result.h"
#include "client/session.h"
#include "client/unit_api.h"
#include "paths/rack_layout.h"

namespace sarna {

// One connected unit: its session, closed when the object goes.
struct UnitSession {
  std::string where;  // "unit bench (10.77.1.1:9900)"
  orvalis::client::Session session;
};

// What became of a call on several units: SARNA_OK, or the code of the
// first unit (in the rack file's order) that failed and a text naming each
// one that did, "; " between them.
struct UnitsOutcome {
  uint32_t code = 0;
  std::string text;
};

// How long a unit has to answer a connect and a direct echo, and the echo
// search's window.
inline constexpr uint32_t kUnitTimeoutMs = 2000;
inline constexpr int32_t kSearchWindowMs = 1000;
// How long the unit found in the cache has to answer its direct echo: one
// that does not is looked for by a search, so this bounds what a unit that
// went costs on top of that search.
inline constexpr uint32_t kCacheCheckMs = 500;

// Finds and connects every unit of the rack file through `api`, side by
// side, with the cache at cache_file (empty: none). On success *sessions
// holds one session per unit in the file's order; on failure nothing stays
// connected and *sessions is empty.
UnitsOutcome ConnectUnits(orvalis::client::UnitApi& api,
                          const std::vector<orvalis::paths::UnitEntry>& units,
                          const std::filesystem::path& cache_file,
                          std::vector<UnitSession>* sessions);

// Connects the sessions again (TAVREN_Reconnect), side by side; each one's
// result, in their order.
std::vector<orvalis::client::Result<void>> ReconnectSideBySide(
    const std::vector<orvalis::client::Session*>& sessions, uint32_t timeout_ms);

// A code and its message, as every text of the rack shows them:
// "0x1030 Client: The unit closed the connection."; the code alone when it
// has no message.
std::string CodeText(const orvalis::client::Error& error);
std::string CodeText(orvalis::client::UnitApi& api, uint32_t code);

}  // namespace sarna

#endif  // RACK_SRC_UNIT_SESSIONS_H_
