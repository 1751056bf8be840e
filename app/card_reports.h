// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The two read-only reports on the free cards of one unit, written line by
// line: the free-card listing (run when a unit is selected) and the
// diagnostics report. Each run opens its own session, closes every card it
// opened and closes the session at its end; nothing survives between runs.
#ifndef APP_CARD_REPORTS_H_
#define APP_CARD_REPORTS_H_

#include <tavren.h>

#include <string>

#include "app/output_lines.h"
#include "client/unit_api.h"

namespace orvalis {

// Empties `out`, then writes "TCPIP::<address>::<bus>.<slot>::INST  <identity>"
// for each free card whose identity can be read.
void ListFreeCards(client::UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out);

// Empties `out`, then writes each free card's bus and slot, identity,
// status, diagnostic text, sub-unit counts and output sub-unit states.
void ReportDiagnostics(client::UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out);

// "\t\tSubunit <s> status: <st in hex> - <meaning>", or without the
// meaning for a word that is not one of the known single states.
std::string SubunitStatusLine(uint32_t sub, uint32_t status);

}  // namespace orvalis

#endif  // APP_CARD_REPORTS_H_
