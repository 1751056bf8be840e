// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What the numbers on the wire are called: the remote functions by their
// ids, and the card driver's codes (which a unit passes through as the
// status of a card call) by their texts. The call trace writes these.
#ifndef LXI_NAMES_H_
#define LXI_NAMES_H_

#include <cstdint>
#include <string_view>

#include "lxi/protocol.h"

namespace lxi::protocol {

// The name of a remote function (a card function, a device service), or
// null for any other id.
constexpr const char* FunctionName(uint32_t function) {
  switch (function) {
#define KORVA_CARD_FUNCTION(name, id, send, receive, local, kind) \
  case id:                                                        \
    return #name;
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
    case kServerVersionFunction:
      return "ServerVersion";
    case kServerInfoFunction:
      return "ServerInfo";
    case kCountCardTypeFunction:
      return "CountCardType";
    case kDeviceLockFunction:
      return "DeviceLock";
    case kDeviceUnlockFunction:
      return "DeviceUnlock";
    default:
      return nullptr;
  }
}

// The text of a card driver code, or empty for any other status.
constexpr std::string_view DriverCodeText(uint32_t code) {
  struct Text {
    int number;
    std::string_view text;
  };
  struct Code {
    uint32_t code;
    int number;
  };
#define LXI_DRIVER_CODE(code, number)
#define LXI_DRIVER_TEXT(number, text) {number, text},
  constexpr Text kTexts[] = {
#include "lxi/driver_codes.def"
  };
#undef LXI_DRIVER_TEXT
#define LXI_DRIVER_TEXT(number, text)
#undef LXI_DRIVER_CODE
#define LXI_DRIVER_CODE(code, number) {code, number},
  constexpr Code kCodes[] = {
#include "lxi/driver_codes.def"
  };
#undef LXI_DRIVER_CODE
#undef LXI_DRIVER_TEXT
  for (const Code& c : kCodes) {
    if (c.code != code) continue;
    for (const Text& t : kTexts) {
      if (t.number == c.number) return t.text;
    }
  }
  return {};
}

}  // namespace lxi::protocol

#endif  // LXI_NAMES_H_
