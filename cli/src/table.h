// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A plain text table: columns as wide as their widest cell (in UTF-8
// characters), two spaces apart, the last column unpadded. Cells are
// shown through VisibleText (app/visible_text.h).
#ifndef CLI_SRC_TABLE_H_
#define CLI_SRC_TABLE_H_

#include <ostream>
#include <string>
#include <vector>

namespace orvalis::cli {

class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void AddColumn(std::string name) { header_.push_back(std::move(name)); }
  // A row with fewer cells than columns is padded with empty ones.
  void AddRow(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void Print(std::ostream& out) const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace orvalis::cli

#endif  // CLI_SRC_TABLE_H_
