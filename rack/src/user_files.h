// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The files the rack library keeps for the user between programs (the
// cache of echo searches, the relays' wear ledger): where they live, and
// how a file is replaced whole, so that a reader sees the old file or the
// new one and never part of one.
//
// Thread safety: free functions; programs and threads replacing one file
// each write a temporary file of their own.
#ifndef RACK_SRC_USER_FILES_H_
#define RACK_SRC_USER_FILES_H_

#include <filesystem>
#include <functional>
#include <string>

namespace sarna {

// A folder of the user's: `variable` ($XDG_CACHE_HOME, $XDG_STATE_HOME)
// when it is an absolute path, else $HOME/`fallback` (".cache",
// ".local/state"); on Windows %LOCALAPPDATA%. Then "orvalis". Empty when
// none of these is set.
std::filesystem::path UserFolder(const char* variable, const char* fallback);

// Writes `text` to a temporary file beside `file` and renames it over
// `file` (creating its folder first). `before_replace`, when given, runs
// between the two (tests stop a writer there). False when it could not;
// the temporary file is then removed and `file` is as it was.
bool ReplaceWhole(const std::filesystem::path& file, const std::string& text,
                  const std::function<void()>& before_replace = {});

// Whether `name` is the name of a temporary file ReplaceWhole makes for
// `file` (one that a writer which died left behind).
bool IsTemporaryOf(const std::filesystem::path& file, const std::filesystem::path& name);

}  // namespace sarna

#endif  // RACK_SRC_USER_FILES_H_
