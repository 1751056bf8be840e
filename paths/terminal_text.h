// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A channel's terminal as the front ends print it: "row 1", "column 4",
// "common", "channel 3", "switch 3 pole a".
//
// Thread safety: a pure function.
#ifndef PATHS_TERMINAL_TEXT_H_
#define PATHS_TERMINAL_TEXT_H_

#include <string>

#include "paths/rack_layout.h"

namespace orvalis::paths {

std::string TerminalText(const ChannelEntry& channel);

}  // namespace orvalis::paths

#endif  // PATHS_TERMINAL_TEXT_H_
