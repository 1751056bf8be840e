// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What earlier echo searches found, remembered between programs: a rack
// that names a unit by serial or host name first asks the address found
// last time (and checks the unit's identity there), so that it searches
// only when the unit is not where it was.
//
// The file is units.json in the user's cache directory for this library
// (DefaultPath). It is written whole to a temporary file beside it and
// renamed over the old one, so a reader sees the old file or the new one,
// never part of one. A file that is missing, too large or holds a mistake
// counts as empty, and one that cannot be written is left as it was: the
// cache saves time and never decides anything.
//
// Thread safety: an object is one thread's; programs and threads sharing
// the file each read it whole and replace it whole (the last writer wins).
#ifndef RACK_SRC_UNIT_CACHE_H_
#define RACK_SRC_UNIT_CACHE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "paths/rack_layout.h"

namespace sarna {

// One unit as an echo reply described it.
struct KnownUnit {
  std::string serial;
  std::string hostname;
  std::string address;
  uint32_t port = 0;  // its session port
  bool operator==(const KnownUnit&) const = default;
};

class UnitCache {
 public:
  // The most units the file keeps (the newest) and the largest file read.
  static constexpr size_t kMaxUnits = 256;
  static constexpr uintmax_t kMaxFileBytes = 1 << 20;

  // $XDG_CACHE_HOME/orvalis/units.json when XDG_CACHE_HOME is an absolute
  // path, else $HOME/.cache/orvalis/units.json (on Windows
  // %LOCALAPPDATA%\orvalis\units.json); empty when neither is set.
  static std::filesystem::path DefaultPath();

  // Reads the file; an empty path is a cache that remembers nothing.
  explicit UnitCache(std::filesystem::path file);

  // The unit last found with that serial or host name; nullptr when none.
  // REQUIRES: kind is kSerial or kHostname.
  const KnownUnit* Find(orvalis::paths::UnitEntry::Find kind, const std::string& text) const;

  // Remembers these units (newest first), each in place of what was known
  // at its address or under its serial or host name, and writes the file;
  // units that are all known just so change nothing and write nothing.
  // Returns false when the file could not be written.
  bool Remember(const std::vector<KnownUnit>& found);

  const std::vector<KnownUnit>& units() const { return units_; }

 private:
  bool Write() const;

  std::filesystem::path file_;
  std::vector<KnownUnit> units_;  // newest first
};

}  // namespace sarna

#endif  // RACK_SRC_UNIT_CACHE_H_
