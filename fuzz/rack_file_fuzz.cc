// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack file, as SARNA_Open and orvalis-cli path read it: any text either
// reads into a rack, which then makes a graph, has its states checked and
// answers a connect of its first two channels, or is refused with its place
// in the file. The text the TOML parser is handed is ASCII only (a file of
// ASCII handed as it stands). Any other exception, a crash, a hang, a
// character that is not ASCII handed to the parser or a place beyond the
// file is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "paths/rack_file.h"
#include "paths/rack_file_ascii.h"
#include "paths/router.h"
#include "paths/states.h"
#include "paths/topology.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  (void)std::fprintf(stderr, "fuzz_rack_file: %s\n", what);
  std::abort();
}

// The parser's text: ASCII, and the file itself when that is ASCII.
void CheckText(std::string_view file, const std::string& text) {
  bool file_is_ascii = true;
  for (const char c : file) file_is_ascii = file_is_ascii && static_cast<unsigned char>(c) < 0x80;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) Fault("a byte that is not ASCII reaches the parser");
  }
  if (file_is_ascii && text != file) Fault("a file of ASCII is not handed over as it stands");
}

// A place the reader names is in the file: a line of it, a column of that
// line or the one after its end.
void CheckPlace(std::string_view file, const orvalis::paths::RackFileError& e) {
  if (e.line() == 0) return;
  uint32_t line = 1;
  size_t start = 0;
  for (; line < e.line(); ++line) {
    start = file.find('\n', start);
    if (start == std::string_view::npos) Fault("an error names a line beyond the file");
    ++start;
  }
  if (line == 1 && file.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  const size_t end = std::min(file.find('\n', start), file.size());
  uint32_t characters = 0;
  for (size_t i = start; i < end; ++i) {
    if ((static_cast<unsigned char>(file[i]) & 0xC0) != 0x80) ++characters;
  }
  if (e.column() == 0 || e.column() > characters + 1) {
    (void)std::fprintf(stderr, "%s (the line has %u characters)\n", e.what(), characters);
    Fault("an error names a column beyond its line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  try {
    const orvalis::paths::AsciiRackText ascii(file, "fuzz.toml");
    CheckText(file, ascii.text());
    const orvalis::paths::Topology topology(orvalis::paths::ParseAsciiRack(ascii, "fuzz.toml"));
    (void)orvalis::paths::PlanStates(topology);
    if (topology.ChannelCount() >= 2) {
      const std::set<orvalis::paths::RelayId> closed;
      const auto analysis = orvalis::paths::Analyze(topology, closed);
      const auto plan = orvalis::paths::PlanConnect(
          topology, closed, analysis, topology.Channel(0).name, topology.Channel(1).name);
      (void)plan;
    }
  } catch (const orvalis::paths::RackFileError& e) {
    // A mistake in the file, with its place.
    CheckPlace(file, e);
  }
  return 0;
}
