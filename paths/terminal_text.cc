// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/terminal_text.h"

namespace orvalis::paths {

// Picks the wording by terminal kind, returning at once for all but the two poles, which leave the
// switch to share one ending.
std::string TerminalText(const ChannelEntry& channel) {
  switch (channel.terminal) {
    case Terminal::kRow:
      return "row " + std::to_string(channel.number);
    case Terminal::kColumn:
      return "column " + std::to_string(channel.number);
    // The number is not read here.
    case Terminal::kCommon:
      return "common";
    case Terminal::kChannel:
      return "channel " + std::to_string(channel.number);
    case Terminal::kPoleA:
    case Terminal::kPoleB:
      break;
  }
  // Anything but kPoleA reads as pole b.
  return "switch " + std::to_string(channel.number) +
         (channel.terminal == Terminal::kPoleA ? " pole a" : " pole b");
}

}  // namespace orvalis::paths
