// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The format reader: each format's items and their letters, what the wire
// readers forgive (unknown letters, an 'a' at the end), and which formats
// are well formed.
#include "lxi/format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lxi::format {
namespace {

// The reader at compile time, as the card call uses it.
static_assert(ItemCount("uuau") == 3);
static_assert(WellFormed("bcfdRuauacabadaf"));
static_assert(!WellFormed("ux"));
static_assert(!WellFormed("ua"));
static_assert(WireSize(ValueOf('d')) == 8 && WireSize(ValueOf('b')) == 1 &&
              WireSize(ValueOf('f')) == 4 && WireSize(ValueOf('R')) == 0);

struct Read {
  std::vector<Item> items;
  std::vector<std::string> letters;
};

Read ReadAll(const char* format) {
  Read read;
  for (Reader reader(format); reader.Next();) {
    read.items.push_back(reader.item());
    read.letters.emplace_back(reader.letters());
  }
  return read;
}

constexpr Item kU{Value::kUnsigned};
constexpr Item kI{Value::kSigned};
constexpr Item kB{Value::kByte};
constexpr Item kC{Value::kChar};
constexpr Item kF{Value::kFloat};
constexpr Item kD{Value::kDouble};
constexpr Item kR{Value::kZero};
constexpr Item kUnknown{Value::kUnknown};
constexpr Item Array(Value v) { return {v, true}; }

TEST(FormatReader, ReadsEachFormatIntoItsItems) {
  struct Case {
    const char* format;
    std::vector<Item> items;
    std::vector<std::string> letters;
    bool well_formed;
  };
  const Case cases[] = {
      {"", {}, {}, true},
      {nullptr, {}, {}, true},
      {"u", {kU}, {"u"}, true},
      {"uuau", {kU, kU, Array(Value::kUnsigned)}, {"u", "u", "au"}, true},
      {"bcfdRi", {kB, kC, kF, kD, kR, kI}, {"b", "c", "f", "d", "R", "i"}, true},
      {"acabadafai",
       {Array(Value::kChar), Array(Value::kByte), Array(Value::kDouble), Array(Value::kFloat),
        Array(Value::kSigned)},
       {"ac", "ab", "ad", "af", "ai"},
       true},
      {"aa", {Item{Value::kUnknown, true}}, {"aa"}, false},
      // Forgiven on the wire: an unknown letter stands for nothing, an array
      // of one too, and an 'a' with nothing after it ends the format.
      {"x", {kUnknown}, {"x"}, false},
      {"ubx", {kU, kB, kUnknown}, {"u", "b", "x"}, false},
      {"az", {Item{Value::kUnknown, true}}, {"az"}, false},
      {"aRu", {Item{Value::kUnknown, true}, kU}, {"aR", "u"}, false},
      {"ua", {kU}, {"u"}, false},
      {"a", {}, {}, false},
  };
  for (const Case& c : cases) {
    const std::string name = c.format != nullptr ? c.format : "(null)";
    const Read read = ReadAll(c.format);
    EXPECT_EQ(read.items, c.items) << name;
    EXPECT_EQ(read.letters, c.letters) << name;
    EXPECT_EQ(WellFormed(c.format != nullptr ? c.format : ""), c.well_formed) << name;
    EXPECT_EQ(ItemCount(c.format != nullptr ? c.format : ""), c.items.size()) << name;
  }
}

TEST(FormatReader, GivesEachLetterItsValueAndWireSize) {
  struct Case {
    char letter;
    Value value;
    uint32_t size;
  };
  const Case cases[] = {
      {'u', Value::kUnsigned, 4}, {'i', Value::kSigned, 4},  {'b', Value::kByte, 1},
      {'c', Value::kChar, 1},     {'f', Value::kFloat, 4},   {'d', Value::kDouble, 8},
      {'R', Value::kZero, 0},     {'a', Value::kUnknown, 0}, {'U', Value::kUnknown, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueOf(c.letter), c.value) << c.letter;
    EXPECT_EQ(WireSize(c.value), c.size) << c.letter;
  }
}

}  // namespace
}  // namespace lxi::format
