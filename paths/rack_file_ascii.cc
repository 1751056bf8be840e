// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "paths/rack_file_ascii.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <tuple>

namespace orvalis::paths {
namespace {

// The TOML parser recurses once per level of nesting (a key dotted 40,000
// times overflows a thread's stack of 1 MB); a rack file holds a few.
constexpr int kMaxDepth = 8;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The column of byte `at` of a line that starts at byte `start`, counted in
// characters from 1 as the parser counts them.
uint32_t ColumnOf(std::string_view text, size_t start, size_t at) {
  uint32_t column = 1;
  for (size_t i = start; i < at; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

bool Blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The character of UTF-8 whose first byte, not ASCII, is text[at]: its
// code point and its length, or a length of 0 where the bytes are no UTF-8
// (a stray or missing continuation byte, a longer form than needed, a
// surrogate, beyond U+10FFFF).
struct Utf8Char {
  char32_t code;
  size_t size;
};

Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  size_t size = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    size = 2;
    code = first & 0x1F;
    least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    size = 3;
    code = first & 0x0F;
    least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    size = 4;
    code = first & 0x07;
    least = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() - at < size) return {0, 0};
  for (size_t k = 1; k < size; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, size};
}

// Copies the file into the parser's text, as rack_file_ascii.h describes,
// and refuses what the parser is not given. Strings and comments are found
// as TOML finds them, multi-line ones included, so that nothing the parser
// reads as a key or a value escapes the count of nesting: a quote opens a
// string only where TOML lets one begin (a line's start, after '=', '[',
// '{' or ',', or after the '.' of a dotted key), and a bare value (a
// number, a date, a word) runs to the next space, ',', ']', '}' or '#'
// whatever it holds, quotes and brackets included, as the parser reads it.
//
// On a file that is TOML this is TOML's own reading, so the parser gives
// the values of the file. On a malformed one the parser may read a stretch
// otherwise than this copy did; it is still handed ASCII only, and the
// stretch is still malformed for it (a backslash outside a string is no
// TOML), so the file is refused.
class AsciiPass {
 public:
  AsciiPass(std::string_view text, const std::string& file, std::string* out,
            std::vector<AsciiRackText::Widened>* widened)
      : text_(text), file_(file), out_(out), widened_(widened) {}

  void Run() {
    if (text_.size() > kMaxRackFileBytes) {
      throw RackFileError(
          file_, 0, 0,
          "is larger than a rack file may be (" + std::to_string(kMaxRackFileBytes) + " bytes)");
    }
    out_->reserve(text_.size());
    // A byte order mark opens a UTF-8 file; the parser counts from after it.
    if (text_.substr(0, 3) == kByteOrderMark) i_ = line_start_ = 3;
    for (; i_ < text_.size(); ++i_) {
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (c >= 0x80) {
        NotAscii();
        continue;
      }
      if (c == '\n') {
        out_->push_back('\n');
        LineEnd();
        continue;
      }
      switch (in_) {
        case In::kComment:
          out_->push_back(static_cast<char>(c));
          continue;
        case In::kBasic:
        case In::kMultiBasic:
          InBasic(c);
          continue;
        case In::kLiteral:
        case In::kMultiLiteral:
          InLiteral(c);
          continue;
        case In::kWord:
          if (Blank(c) || c == ',' || c == ']' || c == '}' || c == '#') in_ = In::kCode;
          break;
        case In::kCode:
          break;
      }
      CheckControl(c);
      if (in_ == In::kWord || Blank(c)) {
        out_->push_back(static_cast<char>(c));
        continue;
      }
      Code(c);
    }
  }

 private:
  enum class In { kCode, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral, kWord };

  [[noreturn]] void Fail(size_t at, std::string_view what) const {
    throw RackFileError(file_, line_, ColumnOf(text_, line_start_, at), std::string(what));
  }

  // The column of byte i_, which begins a character.
  uint32_t Column() const { return static_cast<uint32_t>(i_ - line_start_ - continuations_ + 1); }

  // The run of quote characters `quote` at byte i, at most 6 counted.
  size_t QuoteRun(size_t i, char quote) const {
    size_t k = 0;
    while (i + k < text_.size() && text_[i + k] == quote && k < 6) ++k;
    return k;
  }

  // Writes `with` for the character at i_, which the parser then counts as
  // with.size() columns.
  void Widen(std::string_view with) {
    const auto width = static_cast<uint32_t>(with.size());
    const uint32_t column = Column();
    out_->append(with);
    if (!widened_->empty()) {
      AsciiRackText::Widened& last = widened_->back();
      if (last.line == line_ && last.width == width && last.column + last.count == column) {
        ++last.count;
        shift_ += width - 1;
        return;
      }
    }
    widened_->push_back({.line = line_,
                         .column = column,
                         .text_column = column + shift_,
                         .count = 1,
                         .width = width});
    shift_ += width - 1;
  }

  // A line ends comments, one-line strings and bare values; a line of code
  // inside an array holds values, any other a key.
  void LineEnd() {
    ++line_;
    line_start_ = i_ + 1;
    continuations_ = 0;
    shift_ = 0;
    if (in_ == In::kComment || in_ == In::kBasic || in_ == In::kLiteral || in_ == In::kWord) {
      in_ = In::kCode;
    }
    if (in_ == In::kCode) {
      dots_ = 0;
      prev_ = '\n';
      key_ = depth_ == 0 || open_[depth_ - 1] == '{';
    }
  }

  // A character that is not ASCII: a space in a comment, its escape in a
  // string, refused elsewhere.
  void NotAscii() {
    if (in_ == In::kCode || in_ == In::kWord) {
      Fail(i_,
           "a character that is not ASCII, outside quotes: names are letters, digits, '_', '.' "
           "and '-' (text in quotes and comments may be any UTF-8)");
    }
    const Utf8Char ch = DecodeUtf8(text_, i_);
    if (ch.size == 0) {
      std::array<char, 8> hex{};
      (void)std::snprintf(hex.data(), hex.size(), "0x%02X", static_cast<unsigned char>(text_[i_]));
      Fail(i_, std::string("a byte (") + hex.data() +
                   ") that is not UTF-8 here: a rack file is UTF-8 text");
    }
    if (in_ == In::kComment) {
      out_->push_back(' ');
    } else {
      if ((in_ == In::kLiteral || in_ == In::kMultiLiteral) && !rewritten_) {
        // HoldsNotAscii found this character when the string opened.
        throw std::logic_error(
            "rack file: a character that is not ASCII in a literal string unseen when it opened");
      }
      std::array<char, 12> escape{};
      (void)std::snprintf(escape.data(), escape.size(), ch.code <= 0xFFFF ? "\\u%04X" : "\\U%08X",
                          static_cast<unsigned>(ch.code));
      Widen(escape.data());
    }
    continuations_ += ch.size - 1;
    i_ += ch.size - 1;
  }

  // A byte of a basic string, one line or several: its escapes and its end.
  void InBasic(unsigned char c) {
    if (c == '\\') {
      out_->push_back('\\');
      if (i_ + 1 == text_.size()) return;
      const auto next = static_cast<unsigned char>(text_[i_ + 1]);
      if (next >= 0x80) {
        // Its escape would read as an escaped backslash and the character.
        Fail(i_ + 1,
             "a backslash before a character that is not ASCII: the escapes of a string are \\b, "
             "\\t, \\n, \\f, \\r, \\\", \\\\, \\uXXXX and \\UXXXXXXXX (or a backslash that ends "
             "a line of a multi-line string)");
      }
      // A line end stays one; the blanks after a line-ending backslash are
      // the string's bytes.
      if (next == '\n' || (in_ == In::kMultiBasic && Blank(next))) return;
      out_->push_back(static_cast<char>(next));
      ++i_;
    } else if (c == '"') {
      const size_t k = in_ == In::kBasic ? 1 : QuoteRun(i_, '"');
      out_->append(k, '"');
      if (in_ == In::kBasic || k >= 3) {
        in_ = In::kCode;
        prev_ = '"';
      }
      i_ += k - 1;
    } else {
      out_->push_back(static_cast<char>(c));
    }
  }

  // A byte of a literal string, one line or several: its end, and when it
  // is written as a basic string, its backslashes and quotes escaped.
  void InLiteral(unsigned char c) {
    if (c == '\'') {
      const size_t k = in_ == In::kLiteral ? 1 : QuoteRun(i_, '\'');
      if (in_ == In::kLiteral || k >= 3) {
        if (!rewritten_) {
          out_->append(k, '\'');
        } else if (in_ == In::kLiteral) {
          out_->push_back('"');
        } else {
          if (k == 6) {
            Fail(i_,
                 "six quotes in a row in a multi-line literal string: three end it, and at most "
                 "two may come before them");
          }
          out_->append(k - 3, '\'');
          out_->append("\"\"\"");
        }
        in_ = In::kCode;
        prev_ = '"';
      } else {
        out_->append(k, '\'');
      }
      i_ += k - 1;
    } else if (rewritten_ && c == '\\') {
      Widen("\\\\");
    } else if (rewritten_ && c == '"') {
      Widen("\\\"");
    } else {
      out_->push_back(static_cast<char>(c));
    }
  }

  // Whether the literal string whose text begins at byte `from` holds a
  // character that is not ASCII, its end found as InLiteral finds it.
  bool HoldsNotAscii(size_t from, bool multi_line) const {
    for (size_t j = from; j < text_.size(); ++j) {
      const auto c = static_cast<unsigned char>(text_[j]);
      if (c >= 0x80) return true;
      if (!multi_line && (c == '\'' || c == '\n')) return false;
      if (multi_line && c == '\'' && QuoteRun(j, '\'') >= 3) return false;
    }
    return false;
  }

  // Outside strings and comments: printable ASCII, a tab, a line end.
  void CheckControl(unsigned char c) const {
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      std::array<char, 8> hex{};
      (void)std::snprintf(hex.data(), hex.size(), "0x%02X", c);
      Fail(i_, std::string("a control character (") + hex.data() + ") outside quotes");
    }
  }

  // A byte of code, blanks aside: what it opens or closes, and the depth.
  void Code(unsigned char c) {
    const bool string_may_begin = prev_ == '\n' || prev_ == '=' || prev_ == '[' || prev_ == '{' ||
                                  prev_ == ',' || (prev_ == '.' && key_);
    const bool quote = c == '"' || c == '\'';
    if (!quote || !string_may_begin) out_->push_back(static_cast<char>(c));
    switch (c) {
      case '#':
        in_ = In::kComment;
        break;
      case '"':
      case '\'': {
        if (!string_may_begin) break;
        const bool multi_line = QuoteRun(i_, static_cast<char>(c)) >= 3;
        if (c == '"') {
          in_ = multi_line ? In::kMultiBasic : In::kBasic;
          rewritten_ = false;
        } else {
          in_ = multi_line ? In::kMultiLiteral : In::kLiteral;
          rewritten_ = HoldsNotAscii(i_ + (multi_line ? 3 : 1), multi_line);
        }
        const char delimiter = rewritten_ ? '"' : static_cast<char>(c);
        out_->append(multi_line ? 3 : 1, delimiter);
        if (multi_line) i_ += 2;
        break;
      }
      case '[':
      case '{':
        if (depth_ < kMaxDepth) open_[depth_] = static_cast<char>(c);
        ++depth_;
        dots_ = 0;
        if (c == '{') key_ = true;
        break;
      case ']':
      case '}':
        depth_ = std::max(0, depth_ - 1);
        dots_ = 0;
        break;
      case '=':
        dots_ = 0;
        key_ = false;
        break;
      case ',':
        dots_ = 0;
        key_ = depth_ > 0 && open_[std::min(depth_, kMaxDepth) - 1] == '{';
        break;
      case '.':
        ++dots_;
        break;
      default:
        // A value that is not a string, an array or a table: a bare word.
        if (!key_) in_ = In::kWord;
        break;
    }
    prev_ = static_cast<char>(c);
    if (depth_ + dots_ > kMaxDepth) {
      Fail(i_, "nested deeper than " + std::to_string(kMaxDepth) +
                   " levels (brackets, braces and the parts of dotted keys); a rack file needs "
                   "a few");
    }
  }

  const std::string_view text_;
  const std::string& file_;
  std::string* const out_;
  std::vector<AsciiRackText::Widened>* const widened_;
  size_t i_ = 0;
  In in_ = In::kCode;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
  size_t continuations_ = 0;  // bytes of the line before i_ that continue a character
  uint32_t shift_ = 0;        // columns the line's escapes so far add
  // The open brackets and braces, innermost last ('[' of an array or a
  // table's name, '{' of an inline table); never more than kMaxDepth.
  std::array<char, kMaxDepth + 1> open_{};
  int depth_ = 0;
  int dots_ = 0;            // dots of the key (or value) being read
  bool key_ = true;         // a key is being read (else a value)
  char prev_ = '\n';        // the last byte of code on the line, spaces aside
  bool rewritten_ = false;  // the literal string being read is written as a basic one
};

}  // namespace

AsciiRackText::AsciiRackText(std::string_view text, const std::string& file) {
  AsciiPass(text, file, &text_, &widened_).Run();
}

uint32_t AsciiRackText::ColumnInFile(uint32_t line, uint32_t column) const {
  // The last run that begins at or before the place.
  const auto after =
      std::upper_bound(widened_.begin(), widened_.end(), std::pair{line, column},
                       [](const std::pair<uint32_t, uint32_t>& place, const Widened& w) {
                         return place < std::pair{w.line, w.text_column};
                       });
  if (after == widened_.begin()) return column;
  const Widened& w = *std::prev(after);
  if (w.line != line) return column;
  const uint32_t end = w.text_column + w.count * w.width;
  if (column < end) return w.column + (column - w.text_column) / w.width;
  return w.column + w.count + (column - end);
}

uint32_t AsciiRackText::LineEndInFile(uint32_t line) const {
  size_t start = 0;
  for (uint32_t l = 1; l < line; ++l) {
    start = text_.find('\n', start);
    if (start == std::string::npos) return UINT32_MAX;
    ++start;
  }
  const size_t end = std::min(text_.find('\n', start), text_.size());
  return ColumnInFile(line, static_cast<uint32_t>(end - start + 1));
}

}  // namespace orvalis::paths
