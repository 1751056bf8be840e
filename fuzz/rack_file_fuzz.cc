// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack file, as SARNA_Open and orvalis-cli path read it: any text either
// reads into a rack, which then makes a graph, has its states checked and
// answers a connect of its first two channels, or is refused with its place. Any other exception, a
// crash or a hang is a fault.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "paths/rack_file.h"
#include "paths/router.h"
#include "paths/states.h"
#include "paths/topology.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const orvalis::paths::Topology topology(orvalis::paths::ParseRack(text, "fuzz.toml"));
    (void)orvalis::paths::PlanStates(topology);
    if (topology.ChannelCount() >= 2) {
      const std::set<orvalis::paths::RelayId> closed;
      const auto analysis = orvalis::paths::Analyze(topology, closed);
      const auto plan = orvalis::paths::PlanConnect(
          topology, closed, analysis, topology.Channel(0).name, topology.Channel(1).name);
      (void)plan;
    }
  } catch (const orvalis::paths::RackFileError&) {
    // A mistake in the file, with its place.
  }
  return 0;
}
