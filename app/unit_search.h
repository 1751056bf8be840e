// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The unit search: one echo broadcast, then one line per unit that
// answered, under a header; and the address the browser opens on a unit.
#ifndef APP_UNIT_SEARCH_H_
#define APP_UNIT_SEARCH_H_

#include <tavren.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "client/unit_api.h"

namespace orvalis {

inline constexpr int32_t kEchoWindowMs = 3000;

inline constexpr char kUnitHeader[] = "IP\tmodel\tserial no\thostname\tdescription";
inline constexpr char kSearchFailed[] = "Error seeking LXI units";
inline constexpr char kNoUnits[] = "No LXI units found";
inline constexpr char kSearchRefused[] = "Search refused: ";

// The fields of an echo identity text: cut at '<', '>', ',' and newline,
// a run of separators counting as one and no field ever empty. Only the
// first 99 characters are read; a field the text does not reach is empty.
// Seven fields are returned: model, serial number, host name, three unused
// ones, description.
std::array<std::string, 7> SplitIdentity(const char* text);

// "address\tmodel\tserial\thostname\tdescription" for one unit.
std::string UnitLine(const AvailableLXIEntry& unit);

// What a search found: the unit list's lines (a message line alone, or the
// header and one line per unit), the units, unit i on line i + 1, and lines
// for the output list (why a search was refused).
struct SearchResult {
  std::vector<std::string> lines;
  std::vector<AvailableLXIEntry> units;
  std::vector<std::string> output;
  // The broadcast's result, once it ran.
  std::optional<uint32_t> broadcast_status;
};

// Broadcasts on the echo port for kEchoWindowMs and reads every unit that
// answered, however many there are. Where the process may not reach the
// network (a lab-only build outside a private network) nothing is sent: the
// search fails and the output line says why.
SearchResult SearchUnits(client::UnitApi& api);

// "http://<address>", the page the browser opens for a unit.
std::string BrowserAddress(const AvailableLXIEntry& unit);

}  // namespace orvalis

#endif  // APP_UNIT_SEARCH_H_
