// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// For rack_text_differential.py: for each file named, one line of JSON with
// the text AsciiRackText hands the TOML parser ("text") and the values the
// parser reads from it ("values", each leaf tagged with its type), or what
// refused the file ("refused" before the parser, "parser" by it).
//   rack_text_values FILE...
#include <array>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <nlohmann/json.hpp>

#include "paths/rack_file_ascii.h"

namespace {

using nlohmann::json;

std::string Date(const toml::date& d) {
  std::array<char, 16> text{};
  (void)std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", d.year, d.month, d.day);
  return text.data();
}

std::string Time(const toml::time& t) {
  std::array<char, 24> text{};
  (void)std::snprintf(text.data(), text.size(), "%02d:%02d:%02d.%09" PRIu32, t.hour, t.minute,
                      t.second, t.nanosecond);
  return text.data();
}

json Tagged(const toml::node& node) {
  if (const toml::table* table = node.as_table()) {
    json object = json::object();
    for (const auto& [key, value] : *table) object[std::string(key.str())] = Tagged(value);
    return object;
  }
  if (const toml::array* array = node.as_array()) {
    json list = json::array();
    for (const toml::node& value : *array) list.push_back(Tagged(value));
    return list;
  }
  if (const auto* s = node.as_string()) return {{"string", s->get()}};
  if (const auto* i = node.as_integer()) return {{"integer", i->get()}};
  if (const auto* b = node.as_boolean()) return {{"bool", b->get()}};
  if (const auto* f = node.as_floating_point()) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.17g", f->get());
    return {{"float", text.data()}};
  }
  if (const auto* d = node.as_date()) return {{"date", Date(d->get())}};
  if (const auto* t = node.as_time()) return {{"time", Time(t->get())}};
  const toml::date_time& dt = node.as_date_time()->get();
  const json offset = dt.offset ? json(dt.offset->minutes) : json(nullptr);
  return {{"datetime", Date(dt.date) + "T" + Time(dt.time)}, {"offset", offset}};
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    json out = {{"file", argv[a]}};
    try {
      const orvalis::paths::AsciiRackText ascii(file.str(), "rack.toml");
      out["text"] = ascii.text();
      try {
        out["values"] =
            Tagged(toml::parse(std::string_view(ascii.text()), std::string_view("rack.toml")));
      } catch (const toml::parse_error& e) {
        out["parser"] = std::string(e.description());
      }
    } catch (const orvalis::paths::RackFileError& e) {
      out["refused"] = e.what();
    }
    // A string that is not UTF-8 gets U+FFFD in its place, and so reads
    // otherwise than tomllib's.
    std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }
  return 0;
}
