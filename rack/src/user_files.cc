// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/user_files.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sarna {
namespace {

// Works out the user's folder for this library's files and replaces a file as a whole.
// ReplaceWhole writes the text to a temporary file named by TemporaryBeside, and Rename puts it
// over the target only once the write has succeeded. IsTemporaryOf recognises the names
// TemporaryBeside builds, so the two must change together. An environment variable set to nothing
// counts as unset.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read, never set here
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A name for the temporary file no other writer uses at the same time.
std::filesystem::path TemporaryBeside(const std::filesystem::path& file) {
  // Tells apart calls within one process, even where two threads' hashes agree modulo 100000; the
  // process id tells programs apart.
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const long pid = _getpid();
#else
  const long pid = static_cast<long>(getpid());
#endif
  const size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000;
  std::array<char, 64> suffix{};
  (void)std::snprintf(suffix.data(), suffix.size(), ".%ld.%zu.%u.tmp", pid, thread,
                      counter.fetch_add(1));
  std::filesystem::path temporary = file;
  // Appends to the file name itself, so units.json becomes units.json.412.73.0.tmp in the same
  // folder and the rename stays within one directory.
  temporary += suffix.data();
  return temporary;
}

// Renames from over to, replacing what is there.
bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return !error;
#endif
}

}  // namespace

std::filesystem::path UserFolder(const char* variable, const char* fallback) {
  std::filesystem::path base;
#ifdef _WIN32
  (void)variable;
  (void)fallback;
  if (const char* local = Variable("LOCALAPPDATA")) base = local;
#else
  // A relative value is passed over for HOME, since it would depend on the working directory.
  if (const char* xdg = Variable(variable); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = Variable("HOME")) {
    base = std::filesystem::path(home) / fallback;
  }
#endif
  if (base.empty()) return {};
  return base / "orvalis";
}

bool ReplaceWhole(const std::filesystem::path& file, const std::string& text,
                  const std::function<void()>& before_replace) {
  if (file.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  const std::filesystem::path temporary = TemporaryBeside(file);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is buffered, so a late write error shows in the check below, before the
    // old file is replaced.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  if (before_replace) before_replace();
  if (!Rename(temporary, file)) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

bool IsTemporaryOf(const std::filesystem::path& file, const std::filesystem::path& name) {
  const std::string base = file.filename().string() + ".";
  const std::string text = name.filename().string();
  // The 4 is the length of ".tmp"; units.json.1.tmp (16 > 15) passes, units.json.tmp (14) does
  // not.
  return text.size() > base.size() + 4 && text.compare(0, base.size(), base) == 0 &&
         text.compare(text.size() - 4, 4, ".tmp") == 0;
}

}  // namespace sarna
