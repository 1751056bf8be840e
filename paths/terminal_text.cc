// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/terminal_text.h"

namespace orvalis::paths {

std::string TerminalText(const ChannelEntry& channel) {
  const std::string number = std::to_string(channel.number);
  switch (channel.terminal) {
    case Terminal::kRow:
      return "row " + number;
    case Terminal::kColumn:
      return "column " + number;
    case Terminal::kCommon:
      return "common";
    case Terminal::kChannel:
      return "channel " + number;
    case Terminal::kPoleA:
      return "switch " + number + " pole a";
    case Terminal::kPoleB:
      return "switch " + number + " pole b";
  }
  return "";
}

}  // namespace orvalis::paths
