// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Join: one text from its pieces, appended in place (messages built in
// loops make no temporary strings).
//
// Thread safety: a pure function.
#ifndef PATHS_JOIN_H_
#define PATHS_JOIN_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvalis::paths {

inline std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

}  // namespace orvalis::paths

#endif  // PATHS_JOIN_H_
