// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/unit/unit_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace sim {
namespace {

using nlohmann::json;

// One JSON object of a description, read field by field under its path
// ("units[0].faults"). A field it never reads is one the description may
// not hold: Done names it, so a misspelt field is an error rather than a
// setting silently left at its default.
class Object {
 public:
  // The object keeps a reference to j, so the parsed document must outlive it. The check uses
  // path_ because path has already been moved from.
  Object(const json& j, std::string path) : j_(j), path_(std::move(path)) {
    if (!j_.is_object()) Fail(path_, "expected an object, not " + Shown(j_));
  }

  // The named field's value, or nullptr when it is absent.
  const json* Field(const char* key) {
    // The name is noted before the lookup, so an absent optional field still counts as known to
    // Done. Reading a field twice only adds a second entry, which does no harm.
    read_.emplace_back(key);
    auto at = j_.find(key);
    return at == j_.end() ? nullptr : &*at;
  }
  // The root object has an empty path, so its fields read "udp_port" and not ".udp_port".
  std::string PathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

  // An absent field leaves place alone, so the default set in the struct stands; a JSON null is
  // present and fails the type check. The type of place picks the conversion and its range: a
  // uint16_t port takes 0 to 65535.
  template <typename T>
  void Take(const char* key, T& place) {
    if (const json* value = Field(key)) place = Value<T>(*value, PathOf(key));
  }

  // Looks a JSON text up in a table of names.
  template <typename E, size_t N>
  void TakeEnum(const char* key, const std::pair<const char*, E> (&names)[N], E& place) {
    const json* value = Field(key);
    if (value == nullptr) return;
    std::string name = Value<std::string>(*value, PathOf(key));
    // Gathers the names already tried, so after a loop without a match it holds the whole table
    // for the error text.
    std::string known;
    for (const auto& [text, e] : names) {
      if (name == text) {
        place = e;
        return;
      }
      known += known.empty() ? text : std::string(", ") + text;
    }
    Fail(PathOf(key), "unknown value \"" + name + "\" (one of " + known + ")");
  }

  // Call this after the last read of the object: a field that has not been asked for by then is
  // reported as unknown.
  void Done() const {
    for (const auto& [key, value] : j_.items()) {
      if (std::find(read_.begin(), read_.end(), key) == read_.end()) {
        Fail(path_.empty() ? key : path_ + "." + key, "unknown field");
      }
    }
  }

  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw std::runtime_error(path + ": " + what);
  }

  // Keeps error messages short: a value of more than 40 bytes is cut to 37 and "...", 40 in all.
  static std::string Shown(const json& j) {
    std::string text = j.dump();
    return text.size() > 40 ? text.substr(0, 37) + "..." : text;
  }

  // The value as T, or an error naming the field and what it should be.
  template <typename T>
  static T Value(const json& j, const std::string& path) {
    // bool must come before the integer branch, because std::is_integral is true for bool as well.
    if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) Fail(path, "expected true or false, not " + Shown(j));
      return j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<T>::max());
      // The parser stores only whole numbers without a minus sign as unsigned, so -1 and 1.5 stop
      // at the first test. The value is read at full width before the comparison, so 70000 for a
      // uint16_t is refused rather than wrapped to 4464.
      if (!j.is_number_unsigned() || j.get<unsigned long long>() > kMax) {
        Fail(path,
             "expected a whole number from 0 to " + std::to_string(kMax) + ", not " + Shown(j));
      }
      return static_cast<T>(j.get<unsigned long long>());
    } else if constexpr (std::is_floating_point_v<T>) {
      // Whole numbers pass too, so an idle time-out may be written 30 or 30.0.
      if (!j.is_number()) Fail(path, "expected a number, not " + Shown(j));
      return j.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) Fail(path, "expected a text, not " + Shown(j));
      return j.get<std::string>();
    } else {
      // std::array<uint32_t, N>
      using Element = typename T::value_type;
      T values{};
      // The length must match exactly; a shorter list is not filled up with zeros. Each element
      // then goes through Value itself, so a bad one is named by its index, as in
      // "echo_numbers[1]".
      if (!j.is_array() || j.size() != values.size()) {
        Fail(path, "expected " + std::to_string(values.size()) + " numbers, not " + Shown(j));
      }
      for (size_t i = 0; i < values.size(); ++i) {
        values[i] = Value<Element>(j[i], path + "[" + std::to_string(i) + "]");
      }
      return values;
    }
  }

 private:
  const json& j_;
  std::string path_;
  std::vector<std::string> read_;
};

// The elements of an array field, each with its path.
template <typename F>
void ForEach(Object& o, const char* key, F each) {
  // An absent array means no calls, and the elements are visited in document order, which becomes
  // the order of units, cards and sub-units.
  const json* value = o.Field(key);
  if (value == nullptr) return;
  if (!value->is_array()) {
    Object::Fail(o.PathOf(key), "expected an array, not " + Object::Shown(*value));
  }
  for (size_t i = 0; i < value->size(); ++i) {
    each((*value)[i], o.PathOf(key) + "[" + std::to_string(i) + "]");
  }
}

constexpr std::pair<const char*, SubKind> kKinds[] = {
    {"switch", SubKind::kSwitch},         {"mux", SubKind::kMux}, {"matrix", SubKind::kMatrix},
    {"attenuator", SubKind::kAttenuator}, {"psu", SubKind::kPsu}, {"resistor", SubKind::kResistor},
};
constexpr std::pair<const char*, Faults::Glue> kGlues[] = {
    {"none", Faults::Glue::kNone},
    {"duplicate", Faults::Glue::kDuplicate},
    {"with_next", Faults::Glue::kWithNext},
};
constexpr std::pair<const char*, Faults::Length> kLengths[] = {
    {"right", Faults::Length::kRight},
    {"oversized", Faults::Length::kOversized},
    {"short", Faults::Length::kShort},
};
constexpr std::pair<const char*, Faults::Echo> kEchoes[] = {
    {"normal", Faults::Echo::kNormal},
    {"malformed", Faults::Echo::kMalformed},
    {"silent", Faults::Echo::kSilent},
    {"late", Faults::Echo::kLate},
};

SubUnitDesign ParseSubUnit(const json& j, const std::string& path) {
  Object o(j, path);
  SubUnitDesign s;
  o.TakeEnum("kind", kKinds, s.kind);
  o.Take("rows", s.rows);
  o.Take("columns", s.columns);
  // Another name for the same setting as "columns". It is read later, so it wins when a
  // description gives both.
  o.Take("bits", s.columns);
  o.Take("closure_limit", s.closure_limit);
  o.Take("settle_us", s.settle_us);
  o.Take("cal_words", s.cal_words);
  o.Take("cal_fp_size", s.cal_fp_size);
  o.Take("value", s.input_value);
  o.Take("pads", s.pads);
  o.Take("step_db", s.step_db);
  o.Take("max_volts", s.max_volts);
  o.Take("max_amps", s.max_amps);
  o.Take("min_ohms", s.min_ohms);
  o.Take("max_ohms", s.max_ohms);
  o.Take("step_ohms", s.step_ohms);
  if (const json* value = o.Field("cal_date")) {
    // Three numbers in the order year, day, interval; a list of another length is an error, so the
    // three are set together or not at all.
    auto date = Object::Value<std::array<uint32_t, 3>>(*value, o.PathOf("cal_date"));
    s.cal_year = date[0];
    s.cal_day = date[1];
    s.cal_interval = date[2];
  }
  o.Done();
  // Bounds the size before a card is built from it: rows 1 to 4096, columns up to 4096, pads up to
  // 16. It runs on the final values, defaults included.
  if (s.rows == 0 || s.columns > 4096 || s.rows > 4096 || s.pads > 16) {
    Object::Fail(path, "sub-unit size out of range");
  }
  return s;
}

CardDesign ParseCard(const json& j, const std::string& path) {
  Object o(j, path);
  CardDesign c;
  o.Take("type", c.type);
  o.Take("bus", c.bus);
  o.Take("slot", c.slot);
  o.Take("id", c.id);
  o.Take("diagnostic", c.diagnostic);
  o.Take("status", c.status);
  o.Take("disabled", c.disabled);
  // Paths nest through at, so an error deep inside reads like "units[0].cards[1].outputs[0].rows".
  ForEach(o, "outputs",
          [&](const json& s, const std::string& at) { c.outputs.push_back(ParseSubUnit(s, at)); });
  ForEach(o, "inputs",
          [&](const json& s, const std::string& at) { c.inputs.push_back(ParseSubUnit(s, at)); });
  o.Done();
  return c;
}

Faults ParseFaults(const json& j, const std::string& path) {
  Object o(j, path);
  Faults f;
  o.Take("clean_requests", f.clean_requests);
  o.Take("reply_delay_ms", f.reply_delay_ms);
  o.Take("split_at", f.split_at);
  o.Take("split_pause_ms", f.split_pause_ms);
  o.TakeEnum("glue", kGlues, f.glue);
  o.TakeEnum("length", kLengths, f.length);
  o.Take("close_instead_of_reply", f.close_instead_of_reply);
  o.TakeEnum("echo", kEchoes, f.echo);
  o.Take("echo_delay_ms", f.echo_delay_ms);
  o.Done();
  return f;
}

Identity ParseIdentity(const json& j, const std::string& path) {
  Object o(j, path);
  Identity id;
  // A "{n}" in these texts is kept as it stands here; ApplyOverrides fills it in once the unit's
  // number is known.
  o.Take("manufacturer", id.manufacturer);
  o.Take("model", id.model);
  o.Take("serial", id.serial);
  o.Take("hostname", id.hostname);
  o.Take("firmware", id.firmware);
  o.Take("description", id.description);
  o.Take("text", id.text);
  o.Done();
  return id;
}

UnitConfig ParseUnit(const json& j, const std::string& path) {
  Object o(j, path);
  UnitConfig u;
  o.Take("address", u.address);
  o.Take("session_port", u.session_port);
  o.Take("echo_port", u.echo_port);
  o.Take("http_port", u.http_port);
  o.Take("http_fallback_port", u.http_fallback_port);
  if (const json* id = o.Field("identity")) u.identity = ParseIdentity(*id, o.PathOf("identity"));
  o.Take("echo_numbers", u.echo_numbers);
  o.Take("server_version", u.server_version);
  o.Take("info", u.info);
  // A new UnitConfig already holds the default cards, so they are dropped as soon as the field is
  // present. "cards": [] therefore gives a unit without cards, while leaving the field out keeps
  // the defaults.
  if (o.Field("cards") != nullptr) u.cards.clear();
  ForEach(o, "cards",
          [&](const json& c, const std::string& at) { u.cards.push_back(ParseCard(c, at)); });
  if (const json* f = o.Field("faults")) u.faults = ParseFaults(*f, o.PathOf("faults"));
  if (const json* idle = o.Field("idle_timeout")) {
    // Read outside the try block, since an error from Value already carries the path; the one from
    // IdleTimeoutMs does not and gets it in the catch.
    double seconds = Object::Value<double>(*idle, o.PathOf("idle_timeout"));
    try {
      u.idle_timeout_ms = IdleTimeoutMs(seconds);
    } catch (const std::runtime_error& e) {
      Object::Fail(o.PathOf("idle_timeout"), e.what());
    }
  }
  o.Done();
  try {
    NextAddress(u.address, 0);  // rejects a malformed address now
  } catch (const std::invalid_argument& e) {
    Object::Fail(o.PathOf("address"), e.what());
  }
  return u;
}

std::string Numbered(std::string text, uint32_t n) {
  // The search resumes where the number was put in, so every "{n}" is replaced: "SIM-{n}" with 3
  // gives "SIM-3".
  for (size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at)) {
    text.replace(at, 3, std::to_string(n));
  }
  return text;
}

}  // namespace

std::string NextAddress(const std::string& address, uint32_t offset) {
  in_addr a{};
  // Accepts dotted-decimal text only; a host name is refused, not looked up.
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  a.s_addr = htonl(ntohl(a.s_addr) + offset);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Everything but the address and ports stays at its default, including the "{n}" in the texts,
// which only ApplyOverrides replaces.
UnitConfig EphemeralUnit(const std::string& address) {
  UnitConfig unit;
  unit.address = address;
  unit.session_port = unit.echo_port = unit.http_port = unit.http_fallback_port = 0;
  return unit;
}

std::string UnitConfig::IdentityText() const {
  if (!identity.text.empty()) return identity.text;
  // Parsing checked the address; one that is not (a unit made in code)
  // gives a MAC of zeros rather than a failure.
  in_addr a{};
  (void)inet_pton(AF_INET, address.c_str(), &a);
  const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  char mac[32];
  (void)std::snprintf(mac, sizeof mac, "02-00-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3]);
  return identity.model + "," + identity.serial + "," + identity.hostname + "," +
         identity.firmware + "," + address + "," + mac + "," + identity.description;
}

HostConfig ParseHostConfig(const std::string& json_text) {
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::exception& e) {
    // Rethrown because the library's exceptions do not derive from std::runtime_error, the type
    // callers are told to expect.
    throw std::runtime_error(std::string("not JSON: ") + e.what());
  }
  // Object would refuse this as well, but with an empty path in front of its message; checking
  // here allows an example instead.
  if (!j.is_object()) {
    throw std::runtime_error(
        "expected an object such as {\"units\": [{\"address\": \"127.0.0.1\"}]}, not " +
        Object::Shown(j));
  }
  Object o(j, "");
  HostConfig config;
  o.Take("udp_port", config.udp_port);
  const json* units = o.Field("units");
  // An empty list is refused because ApplyOverrides takes no units to mean one default unit, which
  // is not what an explicit [] says.
  if (units != nullptr && units->is_array() && units->empty()) {
    Object::Fail("units",
                 "empty; describe at least one unit, or leave \"units\" out for one default unit");
  }
  ForEach(o, "units",
          [&](const json& u, const std::string& at) { config.units.push_back(ParseUnit(u, at)); });
  o.Done();
  return config;
}

uint32_t IdleTimeoutMs(double seconds) {
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected too.
  if (!(seconds >= 0 && seconds <= kMaxIdleTimeoutSeconds)) {
    throw std::runtime_error("idle time-out out of range: " + std::to_string(seconds) +
                             " s (0 to " + std::to_string(kMaxIdleTimeoutSeconds) + ")");
  }
  // The upper limit gives 86,400,000 ms, which fits in 32 bits.
  uint32_t ms = static_cast<uint32_t>(std::lround(seconds * 1000));
  // A tiny positive time such as 0.0004 s rounds to 0, which would mean no time-out at all, so it
  // becomes 1 ms.
  return seconds > 0 && ms == 0 ? 1 : ms;
}

HostConfig ApplyOverrides(HostConfig config, const Overrides& o) {
  if (config.units.empty()) config.units.emplace_back();
  const std::vector<UnitConfig> described = std::move(config.units);
  const uint32_t count = o.units.value_or(static_cast<uint32_t>(described.size()));
  // Addresses are reassigned when a first address is given or the count changes. Two described
  // units run as two keep their own; run as five they take consecutive addresses from the first
  // one's.
  const bool renumber = o.first_address.has_value() || count != described.size();
  const std::string first = o.first_address.value_or(described.front().address);
  config.units.clear();
  for (uint32_t i = 0; i < count; ++i) {
    // Descriptions are reused in turn, so two of them and a count of five give 0, 1, 0, 1, 0. Each
    // unit is a copy, which leaves the "{n}" in the description for the next round.
    UnitConfig u = described[i % described.size()];
    if (renumber) u.address = NextAddress(first, i);
    if (o.session_port) u.session_port = *o.session_port;
    if (o.echo_port) u.echo_port = *o.echo_port;
    if (o.http_port) u.http_port = *o.http_port;
    if (o.http_fallback_port) u.http_fallback_port = *o.http_fallback_port;
    if (o.idle_timeout_ms) u.idle_timeout_ms = *o.idle_timeout_ms;
    // Numbers follow the position in the final list, not in the description: the unit at i = 2
    // becomes 3 even when it repeats the first description.
    for (std::string* text :
         {&u.identity.model, &u.identity.serial, &u.identity.hostname, &u.identity.firmware,
          &u.identity.description, &u.identity.text, &u.info}) {
      *text = Numbered(*text, i + 1);
    }
    config.units.push_back(std::move(u));
  }
  if (o.udp_port) config.udp_port = *o.udp_port;
  return config;
}

}  // namespace sim
