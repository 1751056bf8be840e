// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// How often each relay of a card has moved, kept between programs: one
// small file per card, named by the card's model and serial (the start of
// its ID text), in the user's state directory ($XDG_STATE_HOME/orvalis/wear,
// else ~/.local/state/orvalis/wear; %LOCALAPPDATA%\orvalis\wear on
// Windows). A relay is counted by its sub-unit and bit, as the card numbers
// them, so the counts stay the card's whatever rack file names it.
//
// Adding takes a lock on a file beside the card's (flock; LockFileEx on
// Windows), reads the card's file whole, writes the sums whole to a
// temporary file and renames it over the old one, and lets the lock go:
// two programs adding at once never lose each other's counts, a reader sees
// the old file or the new one, and a program that dies while adding loses
// only what it was adding (the kernel drops its lock; the next program to
// add removes the temporary file it left). A file that holds a mistake is never
// written over: adding to it fails and says so, and the file stays for the
// user to look at or move away.
//
// Thread safety: a ledger object may be used from any thread; threads and
// programs adding to one card's file take its lock in turn.
#ifndef RACK_SRC_WEAR_LEDGER_H_
#define RACK_SRC_WEAR_LEDGER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace sarna {

// Operations per relay, by (sub-unit, bit).
using WearCounts = std::map<std::pair<uint32_t, uint32_t>, uint64_t>;

class WearLedger {
 public:
  // The largest file read.
  static constexpr uintmax_t kMaxFileBytes = uintmax_t{16} << 20;

  // The folder for the user (see above); empty when no variable says.
  static std::filesystem::path DefaultFolder();

  // The key of a card by its ID text: its first two fields, the model and
  // the serial ("40-520-001,SIM1002,1.10" gives "40-520-001,SIM1002"), so
  // that new firmware keeps the card's counts.
  static std::string CardKey(std::string_view id_text);

  // An empty folder keeps nothing: Read finds nothing and Add fails.
  explicit WearLedger(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  // The card's file: its key with every character other than letters,
  // digits, '-', '.' and '_' written as %XX, then ".json".
  std::filesystem::path FileOf(std::string_view key) const;

  // The card's counts (none when it has no file yet). False, with why,
  // when the file cannot be read or holds a mistake.
  bool Read(std::string_view key, WearCounts* counts, std::string* error) const;

  // Adds `moved` to the card's counts. False, with why, when it could not
  // (the counts are then not added).
  bool Add(std::string_view key, const WearCounts& moved, std::string* error) const;

  // For tests: runs between writing the new file and renaming it in place.
  void SetBeforeReplace(std::function<void()> hook) { before_replace_ = std::move(hook); }

 private:
  bool ReadFile(const std::filesystem::path& file, std::string_view key, WearCounts* counts,
                std::string* error) const;

  std::filesystem::path folder_;
  std::function<void()> before_replace_;
  // The cards whose folder was swept of temporary files left by writers
  // that died: once each, under the card's lock.
  mutable std::mutex swept_mutex_;
  mutable std::set<std::string> swept_;  // guarded by swept_mutex_
};

}  // namespace sarna

#endif  // RACK_SRC_WEAR_LEDGER_H_
