// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/card_reports.h"

#include <korva.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "app/unit_counts.h"

namespace orvalis {
namespace {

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

std::string Text(const char* buffer, size_t capacity) {
  return std::string(buffer, strnlen(buffer, capacity));
}

// What one run of a report does with each card while it is open.
using PerCard = std::function<void(uint32_t sid, uint32_t card, uint32_t bus, uint32_t slot)>;

// The frame both reports share: session, free cards, each card opened in
// turn and closed after its steps, session closed at the end.
void RunOverFreeCards(UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out,
                      const PerCard& per_card) {
  out.Clear();
  const std::string address = Text(unit.IpAddress, sizeof unit.IpAddress);
  uint32_t sid = 0;
  if (api.Connect(address.c_str(), static_cast<uint32_t>(unit.Value0), kConnectTimeoutMs, &sid) !=
          0 ||
      sid == 0) {
    return;
  }
  uint32_t count = 0;
  const uint32_t rc = api.CountFreeCards(sid, &count);
  if (rc != 0) {
    out.Add(Format("0x%04X %s", static_cast<unsigned>(rc), api.ErrorCodeToMessage(rc).c_str()));
  } else if (count != 0 &&
             CountWithin(out, count, kMaxFreeCards, "Unit " + address, "free cards", "a unit")) {
    count = std::min(count, kMaxCards);
    uint32_t buses[kMaxCards] = {}, slots[kMaxCards] = {};
    api.FindFreeCards(sid, count, buses, slots);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t card = 0;
      if (api.OpenSpecifiedCard(sid, buses[i], slots[i], &card) != 0) break;
      per_card(sid, card, buses[i], slots[i]);
      api.CloseSpecifiedCard(sid, card);
    }
  }
  api.Disconnect(sid);
}

}  // namespace

std::string SubunitStatusLine(uint32_t sub, uint32_t status) {
  for (const StatusName& known : kSubunitStates) {
    if (known.status == status) {
      return Format("\t\tSubunit %d status: %02x - %s", static_cast<int>(sub), status,
                    known.meaning);
    }
  }
  return Format("\t\tSubunit %d status: %02x", static_cast<int>(sub), status);
}

void ListFreeCards(UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out) {
  const std::string address = Text(unit.IpAddress, sizeof unit.IpAddress);
  RunOverFreeCards(api, unit, out, [&](uint32_t sid, uint32_t card, uint32_t bus, uint32_t slot) {
    char identity[kIdentityCapacity] = {};
    if (api.CardId(sid, card, identity, kIdentityCapacity) != 0) return;
    out.Add(Format("TCPIP::%s::%d.%d::INST  %s", address.c_str(), static_cast<int>(bus),
                   static_cast<int>(slot), Text(identity, sizeof identity).c_str()));
  });
}

void ReportDiagnostics(UnitApi& api, const AvailableLXIEntry& unit, OutputLines& out) {
  RunOverFreeCards(api, unit, out, [&](uint32_t sid, uint32_t card, uint32_t bus, uint32_t slot) {
    char identity[kIdentityCapacity] = {};
    if (api.CardId(sid, card, identity, kIdentityCapacity) == 0) {
      out.Add(Format("Bus %d, Slot: %d", static_cast<int>(bus), static_cast<int>(slot)));
      out.Add(Format("\tCard Identity: %s", Text(identity, sizeof identity).c_str()));
    }
    out.Add(Format("\tCard status: %02x", api.Status(sid, card)));
    char diagnostic[kDiagnosticCapacity] = {};
    if (api.Diagnostic(sid, card, diagnostic, kDiagnosticCapacity) != 0) return;
    std::string text = Text(diagnostic, sizeof diagnostic);
    std::replace(text.begin(), text.end(), '\n', ' ');
    out.Add("\tDiagnostic: " + text);
    uint32_t inputs = 0, outputs = 0;
    if (api.EnumerateSubs(sid, card, &inputs, &outputs) != 0) return;
    // Counts beyond what a card can have are reported instead of listed.
    const std::string name = CardName(bus, slot);
    if (!CountWithin(out, inputs, kMaxSubunits, name, "input sub-units", "a card") ||
        !CountWithin(out, outputs, kMaxSubunits, name, "output sub-units", "a card")) {
      return;
    }
    out.Add(Format("\tInput subunits: %d", static_cast<int>(inputs)));
    out.Add(Format("\tOutput subunits: %d", static_cast<int>(outputs)));
    for (uint32_t sub = 1; sub <= outputs; ++sub) {
      out.Add(SubunitStatusLine(sub, api.SubStatus(sid, card, sub)));
    }
  });
}

}  // namespace orvalis
