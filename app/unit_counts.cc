// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/unit_counts.h"

namespace orvalis {

std::string CardName(uint32_t bus, uint32_t slot) {
  return Format("Card at bus %u, slot %u", bus, slot);
}

bool CountWithin(OutputLines& out, uint64_t count, uint32_t most, const std::string& who,
                 const char* what, const char* holder) {
  // `most` widens to 64 bits here, so a count of 4294967297 is refused rather than cut to 1; a
  // count equal to `most` passes.
  if (count <= most) return true;
  // The cast matches %llu, since uint64_t may be unsigned long.
  out.Add(Format("%s reports %llu %s; %s has at most %u", who.c_str(),
                 static_cast<unsigned long long>(count), what, holder, most));
  return false;
}

}  // namespace orvalis
