// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/card_reports.h"

#include <korva.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "app/unit_counts.h"
#include "client/card.h"
#include "client/session.h"

namespace orvalis {
namespace {

// Writes two text reports about the cards a unit has free. Both hand a per-card step to
// RunOverFreeCards, which owns the session, finds the cards and opens and closes each one around
// the step, so a step only reads and adds lines. Session and card numbers are valid only inside
// that step. The table here turns a sub-unit's status word into words for the diagnostics report.
struct StatusName {
  uint32_t status;
  const char* meaning;
};

// Compared for equality, in this order.
constexpr StatusName kSubunitStates[] = {
    {KORVA_STAT_OK, "OK"},
    {KORVA_STAT_CALIBRATION_DUE, "Calibration due"},
    {KORVA_STAT_UNCALIBRATED, "Uncalibrated"},
    {KORVA_STAT_CORRUPTED, "Corrupt"},
    {KORVA_STAT_PSU_CURRENT_LIMIT, "Current Limit"},
    {KORVA_STAT_PSU_SHUTDOWN, "Shutdown"},
    {KORVA_STAT_PSU_INHIBITED, "Inhibited"},
    {KORVA_STAT_PARITY_ERROR, "Parity error"},
    {KORVA_STAT_HW_FAULT, "Hardware fault"},
    {KORVA_STAT_BUSY, "Busy"},
    {KORVA_STAT_NO_SUB, "No subunit"},
    {KORVA_STAT_DISABLED, "Disabled"},
    {KORVA_STAT_EEPROM_ERROR, "Eeprom error"},
    {KORVA_STAT_WRONG_DRIVER, "Wrong driver"},
};

// Stops at the terminator or at the capacity, whichever comes first, so a field filled to its last
// byte is still read within bounds.
std::string Text(const char* buffer, size_t capacity) {
  return std::string(buffer, strnlen(buffer, capacity));
}

// What one run of a report does with each card while it is open.
using PerCard = std::function<void(client::Card& card, const client::CardPlace& place)>;

// The frame both reports share: session, free cards, each card opened in
// turn and closed after its steps, session closed at the end.
void RunOverFreeCards(client::UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out,
                      const PerCard& per_card) {
  out.Clear();
  const std::string address = Text(unit.IpAddress, sizeof unit.IpAddress);
  auto session = client::Session::Connect(api, address, static_cast<uint32_t>(unit.Value0),
                                          client::kConnectTimeoutMs);
  if (!session.ok() || session->sid() == 0) return;
  const auto count = session->CountFreeCards();
  if (!count.ok()) {
    // The bridge's message, as the finder has always shown it: empty for
    // the card library's own codes.
    out.Add(Format("0x%04X %s", static_cast<unsigned>(count.code()),
                   session->BridgeMessage(count.code()).c_str()));
    return;
  }
  if (*count == 0 ||
      !CountWithin(out, *count, kMaxFreeCards, "Unit " + address, "free cards", "a unit")) {
    return;
  }
  const uint32_t listed = std::min(*count, client::kMaxCards);
  // Its result is not looked at: a card that is not where the list says
  // fails to open and ends the run.
  const auto places =
      session->FindFreeCards(listed).value_or(std::vector<client::CardPlace>(listed));
  for (const client::CardPlace& place : places) {
    auto card = session->OpenCard(place);
    if (!card.ok()) break;
    per_card(*card, place);
  }
}

}  // namespace

std::string SubunitStatusLine(uint32_t sub, uint32_t status) {
  // A word that combines several states equals none of the entries and is printed as hex alone.
  for (const StatusName& known : kSubunitStates) {
    if (known.status == status) {
      return Format("\t\tSubunit %d status: %02x - %s", static_cast<int>(sub), status,
                    known.meaning);
    }
  }
  return Format("\t\tSubunit %d status: %02x", static_cast<int>(sub), status);
}

void ListFreeCards(client::UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out) {
  const std::string address = Text(unit.IpAddress, sizeof unit.IpAddress);
  RunOverFreeCards(api, unit, out, [&](client::Card& card, const client::CardPlace& place) {
    const auto identity = card.Id(client::kIdentityCapacity);
    if (!identity.ok()) return;
    out.Add(Format("TCPIP::%s::%d.%d::INST  %s", address.c_str(), static_cast<int>(place.bus),
                   static_cast<int>(place.slot), identity->c_str()));
  });
}

void ReportDiagnostics(client::UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out) {
  RunOverFreeCards(api, unit, out, [&](client::Card& card, const client::CardPlace& place) {
    if (const auto identity = card.Id(client::kIdentityCapacity); identity.ok()) {
      out.Add(
          Format("Bus %d, Slot: %d", static_cast<int>(place.bus), static_cast<int>(place.slot)));
      out.Add(Format("\tCard Identity: %s", identity->c_str()));
    }
    out.Add(Format("\tCard status: %02x", card.Status()));
    const auto diagnostic = card.Diagnostic(client::kDiagnosticCapacity);
    if (!diagnostic.ok()) return;
    std::string text = *diagnostic;
    std::replace(text.begin(), text.end(), '\n', ' ');
    out.Add("\tDiagnostic: " + text);
    const auto counts = card.CountSubunits();
    if (!counts.ok()) return;
    // Counts beyond what a card can have are reported instead of listed.
    const std::string name = CardName(place.bus, place.slot);
    if (!CountWithin(out, counts->inputs, kMaxSubunits, name, "input sub-units", "a card") ||
        !CountWithin(out, counts->outputs, kMaxSubunits, name, "output sub-units", "a card")) {
      return;
    }
    out.Add(Format("\tInput subunits: %d", static_cast<int>(counts->inputs)));
    out.Add(Format("\tOutput subunits: %d", static_cast<int>(counts->outputs)));
    for (uint32_t sub = 1; sub <= counts->outputs; ++sub) {
      out.Add(SubunitStatusLine(sub, card.SubunitStatus(sub)));
    }
  });
}

}  // namespace orvalis
