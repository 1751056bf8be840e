// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/wear_ledger.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "rack/src/user_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sarna {
namespace {

using Json = nlohmann::json;

// The lock on a card's file, held while it lives.
class FileLock {
 public:
  FileLock() = default;
  // Each object closes its own handle or descriptor when it goes, so a copy would close it a
  // second time and let the lock go early.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
#ifdef _WIN32
  ~FileLock() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED place{};
    (void)UnlockFileEx(handle_, 0, 1, 0, &place);
    CloseHandle(handle_);
  }
  bool Take(const std::filesystem::path& file, std::string* error) {
    // Sharing is left wide open so that a second program can open the same file and wait in
    // LockFileEx instead of failing here.
    handle_ = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      *error = file.string() + ": cannot be opened (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    OVERLAPPED place{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits for the holder. The destructor must unlock the
    // same range: one byte at offset 0.
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place) == 0) {
      *error = file.string() + ": cannot be locked (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    return true;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  ~FileLock() {
    if (fd_ >= 0) (void)close(fd_);  // lets the lock go
  }
  bool Take(const std::filesystem::path& file, std::string* error) {
    // O_CLOEXEC matters for the lock: a child program that inherited the descriptor would keep the
    // flock held after this object closed its own.
    fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *error =
          file.string() + ": cannot be opened (" + std::generic_category().message(errno) + ")";
      return false;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      // A signal may end the wait without the lock; that is no failure, so it waits again.
      if (errno == EINTR) continue;
      *error =
          file.string() + ": cannot be locked (" + std::generic_category().message(errno) + ")";
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
#endif
};

// The ranges are spelled out so that the locale has no say in file names. '%' counts as escaped
// too, so a key holding "%2C" and one holding a comma get different files.
bool Escaped(char c) {
  const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_';
  return !plain;
}

// Stops at the largest value instead of wrapping: the largest minus 1, plus 5, gives the largest.
// The test subtracts first because a + b itself could wrap.
uint64_t Sum(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

std::filesystem::path WearLedger::DefaultFolder() {
  const std::filesystem::path folder = UserFolder("XDG_STATE_HOME", ".local/state");
  // An empty folder must stay empty: joined with "wear" it would become a relative path in the
  // current directory.
  return folder.empty() ? folder : folder / "wear";
}

std::string WearLedger::CardKey(std::string_view id_text) {
  const size_t first = id_text.find(',');
  // With fewer than two commas `end` is npos and the whole text is the key. In
  // "40-520-001,SIM1002,1.10" the commas are at 10 and 18, so the first 18 characters are kept.
  const size_t end = first == std::string_view::npos ? first : id_text.find(',', first + 1);
  // The key is written in the file as it is: printable ASCII alone.
  std::string key(id_text.substr(0, end));
  for (char& c : key) {
    // Where char is signed, bytes above 0x7F are negative and caught by the first test; where it
    // is unsigned, by the second.
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return key;
}

WearLedger::WearLedger(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path WearLedger::FileOf(std::string_view key) const {
  std::string name;
  for (const char c : key) {
    if (!Escaped(c)) {
      name += c;
      continue;
    }
    // Room for '%', two hex digits and the closing null. The cast to unsigned char keeps a
    // negative char from printing as more than two digits; a comma gives "%2C".
    std::array<char, 4> hex{};
    (void)std::snprintf(hex.data(), hex.size(), "%%%02X", static_cast<unsigned char>(c));
    name += hex.data();
  }
  // The added '%' cannot clash with another key's name, since one made by escaping is followed by
  // two hex digits.
  if (name.empty() || name == "." || name == "..") name = "%" + name;
  return folder_ / (name + ".json");
}

// Shared by Read and by Add, which calls it under the card's lock. After a failure `counts` may
// hold the relays that came before the mistake, so it is good only when this returns true.
bool WearLedger::ReadFile(const std::filesystem::path& file, std::string_view key,
                          WearCounts* counts, std::string* error) const {
  counts->clear();
  std::error_code code;
  if (!std::filesystem::exists(file, code)) return true;
  const uintmax_t size = std::filesystem::file_size(file, code);
  if (code) {
    *error = file.string() + ": cannot be read (" + code.message() + ")";
    return false;
  }
  if (size > kMaxFileBytes) {
    *error = file.string() + ": larger than a ledger can be (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    *error = file.string() + ": cannot be read";
    return false;
  }
  // Text that is not JSON gives a discarded value, which is not an object, so the check below
  // reports it.
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto fail = [&](const std::string& what) {
    *error = file.string() + ": " + what;
    return false;
  };
  if (!document.is_object() || !document.contains("relays") || !document["relays"].is_array()) {
    return fail("not a wear ledger (no list of relays)");
  }
  // Catches a file copied or renamed from another card, whose counts would otherwise be taken for
  // this one's.
  if (const auto card = document.find("card");
      card == document.end() || !card->is_string() || card->get<std::string>() != key) {
    return fail("the ledger of another card (its \"card\" is not \"" + std::string(key) + "\")");
  }
  for (const Json& relay : document["relays"]) {
    const auto number = [&](const char* name, uint64_t most, uint64_t* out) {
      if (!relay.is_object()) return false;
      const auto it = relay.find(name);
      // Accepts 3 but not -3, 3.0 or "3"; a whole number too large for 64 bits is parsed as a
      // floating one and refused as well.
      if (it == relay.end() || !it->is_number_unsigned()) return false;
      *out = it->get<uint64_t>();
      return *out <= most;
    };
    uint64_t sub = 0;
    uint64_t bit = 0;
    uint64_t count = 0;
    // This bound is what lets the casts to uint32_t below lose nothing.
    const uint64_t most32 = std::numeric_limits<uint32_t>::max();
    if (!number("sub", most32, &sub) || !number("bit", most32, &bit) ||
        !number("count", std::numeric_limits<uint64_t>::max(), &count) || sub == 0 || bit == 0) {
      return fail("a relay that is not {\"sub\": N, \"bit\": N, \"count\": N}: " + relay.dump());
    }
    // A new relay starts at zero; one listed twice gets the sum of its entries.
    uint64_t& held = (*counts)[{static_cast<uint32_t>(sub), static_cast<uint32_t>(bit)}];
    held = Sum(held, count);
  }
  return true;
}

bool WearLedger::Read(std::string_view key, WearCounts* counts, std::string* error) const {
  counts->clear();
  if (folder_.empty()) return true;
  return ReadFile(FileOf(key), key, counts, error);
}

bool WearLedger::Add(std::string_view key, const WearCounts& moved, std::string* error) const {
  if (folder_.empty()) {
    *error = "no folder for the wear ledger (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  // Returns before the folder or a lock file is made, so adding nothing leaves no trace on the
  // disk.
  if (moved.empty()) return true;
  std::error_code code;
  std::filesystem::create_directories(folder_, code);
  if (code) {
    *error = folder_.string() + ": cannot be made (" + code.message() + ")";
    return false;
  }
  const std::filesystem::path file = FileOf(key);
  // The lock is on a file of its own because the ledger is replaced by renaming: a lock on the
  // ledger would stay with the old file while another writer locked the new one.
  std::filesystem::path lock_file = file;
  lock_file += ".lock";
  FileLock lock;
  if (!lock.Take(lock_file, error)) return false;
  // Temporary files of this card are written only under its lock: one found
  // now was left by a writer that died. Looked for once a program.
  bool sweep = false;
  {
    // The mutex guards the set alone and is let go before the folder is walked; emplace reports
    // true just for the first caller with this key.
    const std::lock_guard hold(swept_mutex_);
    sweep = swept_.emplace(key).second;
  }
  if (sweep) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_, code)) {
      // Other cards' temporary files are passed over: their locks are not held here, so a live
      // writer may be using them.
      if (IsTemporaryOf(file, entry.path())) std::filesystem::remove(entry.path(), code);
    }
  }
  // Read only once the lock is held. If two programs each add 3 to a count of 5, the second reads
  // 8 and writes 11; reading before the lock, both could write 8.
  WearCounts counts;
  if (!ReadFile(file, key, &counts, error)) {
    *error += "; the counts are not added to it (move the file away to start a new ledger)";
    return false;
  }
  for (const auto& [relay, count] : moved) counts[relay] = Sum(counts[relay], count);
  Json relays = Json::array();
  for (const auto& [relay, count] : counts) {
    relays.push_back({{"sub", relay.first}, {"bit", relay.second}, {"count", count}});
  }
  // The replace handler keeps dump from throwing when the key holds bytes that are not UTF-8.
  const std::string text = Json{{"card", std::string(key)}, {"relays", relays}}.dump(
                               1, ' ', false, Json::error_handler_t::replace) +
                           "\n";
  // `lock` lives until the return, so the rename is done before the next writer can read.
  if (!ReplaceWhole(file, text, before_replace_)) {
    *error = file.string() + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace sarna
