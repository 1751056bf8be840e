// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/table.h"

#include <algorithm>

#include "app/visible_text.h"

namespace orvalis::cli {
namespace {

// The columns a cell takes: its UTF-8 characters, not its bytes ("µs").
size_t Width(const std::string& cell) {
  size_t width = 0;
  for (const char c : cell) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace

void Table::Print(std::ostream& out) const {
  // Cells hold units' texts: shown escaped, they can neither act on the
  // terminal nor break the table's columns.
  auto visible = [](const std::vector<std::string>& row) {
    std::vector<std::string> shown;
    shown.reserve(row.size());
    for (const std::string& cell : row) shown.push_back(VisibleText(cell));
    return shown;
  };
  const std::vector<std::string> header = visible(header_);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(rows_.size());
  for (const auto& row : rows_) rows.push_back(visible(row));
  std::vector<size_t> widths(header.size());
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], Width(row[i]));
    }
  };
  measure(header);
  for (const auto& row : rows) measure(row);
  auto print = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < row.size() ? row[i] : "";
      line += cell;
      if (i + 1 < widths.size()) line += std::string(widths[i] - Width(cell) + 2, ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  };
  print(header);
  for (const auto& row : rows) print(row);
}

}  // namespace orvalis::cli
