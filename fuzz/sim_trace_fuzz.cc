// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The call trace unitsim --replay reads, and the requests it then reads by
// the card functions' formats: any text either reads into a replay or is
// refused with a reason, and a replay answers any request; any other
// exception, or a crash, is a fault.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/play/trace_replay.h"
#include "sim/play/trace_values.h"

namespace {

constexpr uint32_t kFunctions[] = {
#define KORVA_CARD_FUNCTION(name, id, send, receive, slot, kind) id,
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
    0xF0000, 0xF0002, 0xF0003, 0xF0004, 0xF0005, 0x12345,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::span<const uint8_t> bytes(data, size);
  (void)sim::play::RequestValues(bytes, "uubuacaufdad");
  try {
    sim::play::TraceReplay replay(sim::play::ReadTrace(text, "fuzz.jsonl"),
                                  [](const std::string&) {});
    std::vector<uint8_t> reply(1016);
    for (size_t unit = 0; unit < 2; ++unit) {
      for (const uint32_t function : kFunctions) {
        sim::wire::Writer out(reply);
        (void)replay.Answer(unit, 1 + function % 3, function, bytes.first(size % 64), out);
      }
    }
    (void)replay.Summary();
  } catch (const std::runtime_error&) {
    // A refused trace, with its reason.
  }
  return 0;
}
