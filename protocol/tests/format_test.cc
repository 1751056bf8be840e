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
static_assert(WireSize(TypeOf('d')) == 8 && WireSize(TypeOf('b')) == 1 &&
              WireSize(TypeOf('f')) == 4 && WireSize(TypeOf('R')) == 0);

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

constexpr Item kU{Type::kUnsigned};
constexpr Item kI{Type::kSigned};
constexpr Item kB{Type::kByte};
constexpr Item kC{Type::kChar};
constexpr Item kF{Type::kFloat};
constexpr Item kD{Type::kDouble};
constexpr Item kR{Type::kZero};
constexpr Item kUnknown{Type::kUnknown};
constexpr Item Array(Type t) { return {t, true}; }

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
      {"uuau", {kU, kU, Array(Type::kUnsigned)}, {"u", "u", "au"}, true},
      {"bcfdRi", {kB, kC, kF, kD, kR, kI}, {"b", "c", "f", "d", "R", "i"}, true},
      {"acabadafai",
       {Array(Type::kChar), Array(Type::kByte), Array(Type::kDouble), Array(Type::kFloat),
        Array(Type::kSigned)},
       {"ac", "ab", "ad", "af", "ai"},
       true},
      {"aa", {Item{Type::kUnknown, true}}, {"aa"}, false},
      // Forgiven on the wire: an unknown letter stands for nothing, an array
      // of one too, and an 'a' with nothing after it ends the format.
      {"x", {kUnknown}, {"x"}, false},
      {"ubx", {kU, kB, kUnknown}, {"u", "b", "x"}, false},
      {"az", {Item{Type::kUnknown, true}}, {"az"}, false},
      {"aRu", {Item{Type::kUnknown, true}, kU}, {"aR", "u"}, false},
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

TEST(FormatReader, GivesEachLetterItsTypeAndWireSize) {
  struct Case {
    char letter;
    Type type;
    uint32_t size;
  };
  const Case cases[] = {
      {'u', Type::kUnsigned, 4}, {'i', Type::kSigned, 4},  {'b', Type::kByte, 1},
      {'c', Type::kChar, 1},     {'f', Type::kFloat, 4},   {'d', Type::kDouble, 8},
      {'R', Type::kZero, 0},     {'a', Type::kUnknown, 0}, {'U', Type::kUnknown, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeOf(c.letter), c.type) << c.letter;
    EXPECT_EQ(WireSize(c.type), c.size) << c.letter;
  }
}

}  // namespace
}  // namespace lxi::format
