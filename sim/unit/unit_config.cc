#include "sim/unit/unit_config.h"

#include <arpa/inet.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace sim {
namespace {

using nlohmann::json;

template <typename T>
void Take(const json& j, const char* key, T& place) {
  if (j.contains(key)) place = j.at(key).get<T>();
}

// Looks a JSON text up in a table of names; throws for an unknown one.
template <typename E, size_t N>
void TakeEnum(const json& j, const char* key, const std::pair<const char*, E> (&names)[N],
              E& place) {
  if (!j.contains(key)) return;
  std::string name = j.at(key).get<std::string>();
  for (const auto& [text, value] : names) {
    if (name == text) {
      place = value;
      return;
    }
  }
  throw std::runtime_error(std::string("unknown value \"") + name + "\" for " + key);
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

SubUnitDesign ParseSubUnit(const json& j) {
  SubUnitDesign s;
  TakeEnum(j, "kind", kKinds, s.kind);
  Take(j, "rows", s.rows);
  Take(j, "columns", s.columns);
  Take(j, "bits", s.columns);
  Take(j, "closure_limit", s.closure_limit);
  Take(j, "settle_us", s.settle_us);
  Take(j, "cal_words", s.cal_words);
  Take(j, "cal_fp_size", s.cal_fp_size);
  Take(j, "value", s.input_value);
  Take(j, "pads", s.pads);
  Take(j, "step_db", s.step_db);
  Take(j, "max_volts", s.max_volts);
  Take(j, "max_amps", s.max_amps);
  Take(j, "min_ohms", s.min_ohms);
  Take(j, "max_ohms", s.max_ohms);
  Take(j, "step_ohms", s.step_ohms);
  if (j.contains("cal_date")) {
    auto date = j.at("cal_date").get<std::array<uint32_t, 3>>();
    s.cal_year = date[0];
    s.cal_day = date[1];
    s.cal_interval = date[2];
  }
  if (s.rows == 0 || s.columns > 4096 || s.rows > 4096 || s.pads > 16) {
    throw std::runtime_error("sub-unit size out of range");
  }
  return s;
}

CardDesign ParseCard(const json& j) {
  CardDesign c;
  Take(j, "type", c.type);
  Take(j, "bus", c.bus);
  Take(j, "slot", c.slot);
  Take(j, "id", c.id);
  Take(j, "diagnostic", c.diagnostic);
  Take(j, "status", c.status);
  Take(j, "disabled", c.disabled);
  for (const json& s : j.value("outputs", json::array())) c.outputs.push_back(ParseSubUnit(s));
  for (const json& s : j.value("inputs", json::array())) c.inputs.push_back(ParseSubUnit(s));
  return c;
}

Faults ParseFaults(const json& j) {
  Faults f;
  Take(j, "clean_requests", f.clean_requests);
  Take(j, "reply_delay_ms", f.reply_delay_ms);
  Take(j, "split_at", f.split_at);
  Take(j, "split_pause_ms", f.split_pause_ms);
  TakeEnum(j, "glue", kGlues, f.glue);
  TakeEnum(j, "length", kLengths, f.length);
  Take(j, "close_instead_of_reply", f.close_instead_of_reply);
  TakeEnum(j, "echo", kEchoes, f.echo);
  Take(j, "echo_delay_ms", f.echo_delay_ms);
  return f;
}

UnitConfig ParseUnit(const json& j) {
  UnitConfig u;
  Take(j, "address", u.address);
  Take(j, "session_port", u.session_port);
  Take(j, "echo_port", u.echo_port);
  Take(j, "http_port", u.http_port);
  Take(j, "http_fallback_port", u.http_fallback_port);
  if (j.contains("identity")) {
    const json& id = j.at("identity");
    Take(id, "manufacturer", u.identity.manufacturer);
    Take(id, "model", u.identity.model);
    Take(id, "serial", u.identity.serial);
    Take(id, "hostname", u.identity.hostname);
    Take(id, "firmware", u.identity.firmware);
    Take(id, "description", u.identity.description);
    Take(id, "text", u.identity.text);
  }
  Take(j, "echo_numbers", u.echo_numbers);
  Take(j, "server_version", u.server_version);
  Take(j, "info", u.info);
  if (j.contains("cards")) {
    u.cards.clear();
    for (const json& c : j.at("cards")) u.cards.push_back(ParseCard(c));
  }
  if (j.contains("faults")) u.faults = ParseFaults(j.at("faults"));
  NextAddress(u.address, 0);  // rejects a malformed address now
  return u;
}

std::string Numbered(std::string text, uint32_t n) {
  for (size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at)) {
    text.replace(at, 3, std::to_string(n));
  }
  return text;
}

}  // namespace

std::string NextAddress(const std::string& address, uint32_t offset) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  a.s_addr = htonl(ntohl(a.s_addr) + offset);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

UnitConfig EphemeralUnit(const std::string& address) {
  UnitConfig unit;
  unit.address = address;
  unit.session_port = unit.echo_port = unit.http_port = unit.http_fallback_port = 0;
  return unit;
}

std::string UnitConfig::IdentityText() const {
  if (!identity.text.empty()) return identity.text;
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
  char mac[32];
  std::snprintf(mac, sizeof mac, "02-00-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3]);
  return identity.model + "," + identity.serial + "," + identity.hostname + "," +
         identity.firmware + "," + address + "," + mac + "," + identity.description;
}

HostConfig ParseHostConfig(const std::string& json_text) {
  try {
    json j = json::parse(json_text);
    HostConfig config;
    Take(j, "udp_port", config.udp_port);
    for (const json& u : j.value("units", json::array())) config.units.push_back(ParseUnit(u));
    return config;
  } catch (const json::exception& e) {
    throw std::runtime_error(e.what());
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(e.what());
  }
}

HostConfig ApplyOverrides(HostConfig config, const Overrides& o) {
  if (config.units.empty()) config.units.emplace_back();
  const std::vector<UnitConfig> described = std::move(config.units);
  const uint32_t count = o.units.value_or(static_cast<uint32_t>(described.size()));
  const bool renumber = o.first_address.has_value() || count != described.size();
  const std::string first = o.first_address.value_or(described.front().address);
  config.units.clear();
  for (uint32_t i = 0; i < count; ++i) {
    UnitConfig u = described[i % described.size()];
    if (renumber) u.address = NextAddress(first, i);
    if (o.session_port) u.session_port = *o.session_port;
    if (o.echo_port) u.echo_port = *o.echo_port;
    if (o.http_port) u.http_port = *o.http_port;
    if (o.http_fallback_port) u.http_fallback_port = *o.http_fallback_port;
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
