// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The exports of sarna.h for whole configurations: named states, scans and
// the relays' wear. Each checks its arguments, makes one call on the rack
// and turns the outcome into a code.

#include <string>
#include <vector>

#include "rack/src/export_frame.h"
#include "rack/src/messages.h"
#include "rack/src/rack_front.h"
#include "sarna.h"

namespace {

using sarna::BufferOk;
using sarna::CopyText;
using sarna::Guard;

// The pairs of a scan from the caller's array of 2 * pairs names; false
// when one is missing.
bool Pairs(const char* const* channels, uint32_t pairs,
           std::vector<orvalis::paths::ChannelPair>* out) {
  if (channels == nullptr || pairs == 0) return false;
  for (uint32_t i = 0; i < pairs; ++i) {
    // Pair i sits at elements 2i and 2i + 1, so pair 3 is read from elements 6 and 7. The index is
    // widened before doubling, so a 64-bit size_t does not wrap for large counts.
    const char* a = channels[2 * size_t{i}];
    const char* b = channels[2 * size_t{i} + 1];
    if (a == nullptr || b == nullptr) return false;
    out->emplace_back(a, b);
  }
  return true;
}

}  // namespace

extern "C" {

// The count is the bound for SARNA_StateAt, whose indices run from 0 to count - 1. A rack without
// states gives 0 and SARNA_OK.
uint32_t SARNA_StateCount(SarnaRack* rack, uint32_t* count) noexcept {
  if (rack == nullptr || count == nullptr) return SARNA_BAD_ARGUMENT;
  *count = static_cast<uint32_t>(rack->rack->States().size());
  return SARNA_OK;
}

uint32_t SARNA_StateAt(SarnaRack* rack, uint32_t index, char* name, uint32_t nameLength,
                       char* pairs, uint32_t pairsLength) noexcept {
  // The name buffer is required, the pairs buffer optional. A pairs buffer of length 0 is refused
  // because CopyText takes length - 1, which would wrap to 4294967295 and let the whole text be
  // written.
  if (rack == nullptr || !BufferOk(name, nameLength) || (pairs != nullptr && pairsLength == 0)) {
    return SARNA_BAD_ARGUMENT;
  }
  const auto& states = rack->rack->States();
  if (index >= states.size()) return SARNA_NO_SUCH_ENTRY;
  return Guard([&] {
    CopyText(states[index].name, name, nameLength);
    if (pairs != nullptr) {
      std::string lines;
      // One line for each pair: A-B and C-D become "A B\nC D\n".
      for (const auto& [a, b] : states[index].pairs) {
        lines += a;
        lines += ' ';
        lines += b;
        lines += '\n';
      }
      CopyText(lines, pairs, pairsLength);
    }
    return SARNA_OK;
  });
}

uint32_t SARNA_ApplyState(SarnaRack* rack, const char* name, uint32_t* status) noexcept {
  if (rack == nullptr || name == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    // The caller sees this value if the rack returns without setting a status.
    sarna::RackFront::Status answer = sarna::RackFront::Status::kUnknownState;
    const uint32_t code = rack->rack->ApplyState(name, &answer);
    // Written whatever the code, so a refused change still tells its reason.
    if (status != nullptr) *status = static_cast<uint32_t>(answer);
    return code;
  });
}

uint32_t SARNA_CurrentState(SarnaRack* rack, char* name, uint32_t length) noexcept {
  if (rack == nullptr || !BufferOk(name, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::string current;
    const uint32_t code = rack->rack->CurrentState(&current);
    // On failure the caller's buffer keeps what it held. When no state matches, the text is empty
    // and the code still SARNA_OK.
    if (code == SARNA_OK) CopyText(current, name, length);
    return code;
  });
}

uint32_t SARNA_ScanBegin(SarnaRack* rack, const char* const* channels, uint32_t pairs,
                         uint32_t dwellUs, uint32_t* status) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::vector<orvalis::paths::ChannelPair> list;
    // A bad list returns before the rack is called, and leaves *status unwritten.
    if (!Pairs(channels, pairs, &list)) return SARNA_BAD_ARGUMENT;
    sarna::RackFront::Status answer = sarna::RackFront::Status::kNoPath;
    const uint32_t code = rack->rack->ScanBegin(list, dwellUs, &answer);
    if (status != nullptr) *status = static_cast<uint32_t>(answer);
    return code;
  });
}

// SARNA_NO_SUCH_ENTRY is the normal end of a scan, so a caller's loop must test for it before
// treating other codes as failures.
uint32_t SARNA_ScanNext(SarnaRack* rack, uint32_t* step) noexcept {
  if (rack == nullptr || step == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return rack->rack->ScanNext(step); });
}

uint32_t SARNA_ScanEnd(SarnaRack* rack) noexcept {
  if (rack == nullptr) return SARNA_BAD_ARGUMENT;
  return Guard([&] { return rack->rack->ScanEnd(); });
}

// Runs a whole scan through the three exports above. No lock is taken here, so step runs between
// two calls on the rack. The channels array must stay valid until this returns, as it is read
// again at each step.
uint32_t SARNA_Scan(SarnaRack* rack, const char* const* channels, uint32_t pairs, uint32_t dwellUs,
                    SarnaScanStep step, void* context, uint32_t* status) noexcept {
  const uint32_t begun = SARNA_ScanBegin(rack, channels, pairs, dwellUs, status);
  if (begun != SARNA_OK) return begun;
  for (;;) {
    uint32_t at = 0;
    const uint32_t code = SARNA_ScanNext(rack, &at);
    // The rack has already opened the scan's relays here, as it has after a failure, so neither
    // return needs SARNA_ScanEnd.
    if (code == SARNA_NO_SUCH_ENTRY) return SARNA_OK;
    if (code != SARNA_OK) return code;
    // Step 2 gets elements 4 and 5. Without a callback the scan just runs through its steps.
    if (step != nullptr &&
        step(context, at, channels[2 * size_t{at}], channels[2 * size_t{at} + 1]) != 0) {
      const uint32_t ended = SARNA_ScanEnd(rack);
      // A failure to end the scan outranks SARNA_STOPPED, since relays may then still be closed.
      return ended != SARNA_OK ? ended : SARNA_STOPPED;
    }
  }
}

uint32_t SARNA_Wear(SarnaRack* rack, SarnaCardWear* cards, uint32_t cardCapacity,
                    uint32_t* cardCount, SarnaRelayWear* relays, uint32_t relayCapacity,
                    uint32_t* relayCount) noexcept {
  // A null array is accepted with capacity 0, so a caller can ask for the counts first and
  // allocate after.
  if (rack == nullptr || cardCount == nullptr || relayCount == nullptr ||
      (cards == nullptr && cardCapacity != 0) || (relays == nullptr && relayCapacity != 0)) {
    return SARNA_BAD_ARGUMENT;
  }
  return Guard([&] {
    std::vector<sarna::CardWear> card_list;
    std::vector<sarna::RelayWear> relay_list;
    const uint32_t code = rack->rack->Wear(&card_list, &relay_list);
    if (code != SARNA_OK) return code;
    *cardCount = static_cast<uint32_t>(card_list.size());
    *relayCount = static_cast<uint32_t>(relay_list.size());
    // The counts give the full sizes, not what was copied: with 6 cards and room for 4, four
    // entries are filled and *cardCount is 6.
    for (uint32_t i = 0; i < cardCapacity && i < card_list.size(); ++i) {
      const auto& from = card_list[i];
      SarnaCardWear& to = cards[i];
      to = SarnaCardWear{};
      CopyText(from.card, to.Card, sizeof to.Card);
      CopyText(from.key, to.Id, sizeof to.Id);
      to.Counted = from.counted;
      to.Life = from.life;
      to.CardOps = from.card_ops.value_or(0);
      // Tells a card that reports 0 operations from one whose count is unknown, as CardOps is 0
      // for both.
      to.CardOpsKnown = from.card_ops ? 1 : 0;
    }
    // The list comes most operated first, so a short array still gets the most used relays.
    for (uint32_t i = 0; i < relayCapacity && i < relay_list.size(); ++i) {
      const auto& from = relay_list[i];
      SarnaRelayWear& to = relays[i];
      to = SarnaRelayWear{};
      CopyText(from.card, to.Card, sizeof to.Card);
      CopyText(from.relay, to.Relay, sizeof to.Relay);
      CopyText(from.channels, to.Channels, sizeof to.Channels);
      to.Count = from.count;
      to.Life = from.life;
    }
    return SARNA_OK;
  });
}

uint32_t SARNA_Warnings(SarnaRack* rack, char* buffer, uint32_t length) noexcept {
  if (rack == nullptr || !BufferOk(buffer, length)) return SARNA_BAD_ARGUMENT;
  return Guard([&] {
    std::string lines;
    // Each warning ends with a newline; with none, the caller gets an empty text.
    for (const std::string& warning : rack->rack->Warnings()) lines += warning + "\n";
    CopyText(lines, buffer, length);
    return SARNA_OK;
  });
}

}  // extern "C"
