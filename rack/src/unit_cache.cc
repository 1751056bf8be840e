// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/unit_cache.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "rack/src/user_files.h"

namespace sarna {
namespace {

using Json = nlohmann::json;
using orvalis::paths::UnitEntry;

// An echo identity's fields hold at most 100 bytes in all, an address 20.
constexpr size_t kMaxText = 100;
constexpr size_t kMaxAddress = 20;

// A text field of a remembered unit, or false when it is not one.
bool Text(const Json& unit, const char* key, size_t most, std::string* out) {
  const auto it = unit.find(key);
  if (it == unit.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return out->size() <= most;
}

// The other's serial or host name is this one's.
bool SameUnit(const KnownUnit& a, const KnownUnit& b) {
  return a.address == b.address || (!a.serial.empty() && a.serial == b.serial) ||
         (!a.hostname.empty() && a.hostname == b.hostname);
}

}  // namespace

std::filesystem::path UnitCache::DefaultPath() {
  const std::filesystem::path folder = UserFolder("XDG_CACHE_HOME", ".cache");
  return folder.empty() ? folder : folder / "units.json";
}

UnitCache::UnitCache(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file_, error);
  if (error || size > kMaxFileBytes) return;
  std::ifstream in(file_, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || !document.contains("units") || !document["units"].is_array()) {
    return;
  }
  for (const Json& entry : document["units"]) {
    if (units_.size() == kMaxUnits) break;
    if (!entry.is_object()) continue;
    KnownUnit unit;
    const auto port = entry.find("port");
    if (!Text(entry, "serial", kMaxText, &unit.serial) ||
        !Text(entry, "hostname", kMaxText, &unit.hostname) ||
        !Text(entry, "address", kMaxAddress, &unit.address) || unit.address.empty() ||
        port == entry.end() || !port->is_number_unsigned() || port->get<uint64_t>() > 65535) {
      continue;
    }
    unit.port = port->get<uint32_t>();
    units_.push_back(std::move(unit));
  }
}

const KnownUnit* UnitCache::Find(UnitEntry::Find kind, const std::string& text) const {
  const auto it = std::find_if(units_.begin(), units_.end(), [&](const KnownUnit& unit) {
    return (kind == UnitEntry::Find::kSerial ? unit.serial : unit.hostname) == text;
  });
  return it == units_.end() ? nullptr : &*it;
}

bool UnitCache::Remember(const std::vector<KnownUnit>& found) {
  // Units found as they were known change nothing, their order neither: a
  // rack that finds its units where the cache said writes nothing.
  if (std::all_of(found.begin(), found.end(), [&](const KnownUnit& unit) {
        return std::find(units_.begin(), units_.end(), unit) != units_.end();
      })) {
    return true;
  }
  std::vector<KnownUnit> units = found;
  for (const KnownUnit& old : units_) {
    const bool replaced = std::any_of(found.begin(), found.end(),
                                      [&](const KnownUnit& unit) { return SameUnit(unit, old); });
    if (!replaced) units.push_back(old);
  }
  if (units.size() > kMaxUnits) units.resize(kMaxUnits);
  units_ = std::move(units);
  return Write();
}

bool UnitCache::Write() const {
  if (file_.empty()) return false;
  Json list = Json::array();
  for (const KnownUnit& unit : units_) {
    list.push_back({{"serial", unit.serial},
                    {"hostname", unit.hostname},
                    {"address", unit.address},
                    {"port", unit.port}});
  }
  // Identity texts come from units: bytes that are not UTF-8 become U+FFFD
  // rather than an exception.
  const std::string text =
      Json{{"units", list}}.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
  return ReplaceWhole(file_, text);
}

}  // namespace sarna
