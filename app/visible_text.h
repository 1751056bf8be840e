// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Text that came from the network (a unit's identity, card IDs, diagnostic
// texts, DNS-SD names and TXT values) made safe to show on a terminal or in
// a list: every control character becomes a visible escape, so that no
// unit can move the cursor, clear the screen, set a window title or split
// a column or a line of what the operator reads.
//
// Escaped: C0 controls (tab, line feed and carriage return as \t, \n, \r,
// the rest as \xNN), DEL (\x7f), C1 controls written as UTF-8 (\u0080 to
// \u009f) and every byte that is not part of a valid UTF-8 sequence (\xNN,
// which covers a lone ESC's 8-bit forms such as 0x9b). Printable UTF-8
// passes unchanged; a backslash is left as it is, so that escaping twice
// gives the same text. Thread-safe (pure functions).
#ifndef APP_VISIBLE_TEXT_H_
#define APP_VISIBLE_TEXT_H_

#include <string>
#include <string_view>

namespace orvalis {

std::string VisibleText(std::string_view text);

// A report line as the front ends show it: its leading tabs are the
// report's own indentation and stay; the rest is VisibleText.
std::string VisibleLine(std::string_view line);

}  // namespace orvalis

#endif  // APP_VISIBLE_TEXT_H_
