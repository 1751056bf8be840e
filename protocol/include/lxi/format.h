// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The format texts that say what a request's arguments and a reply's
// results are, one letter per value:
//
//   u  a 32-bit word, unsigned          i  a 32-bit word, signed
//   b  one byte, signed in a reply      c  one character
//   f  a 4-byte float                   d  an 8-byte double
//   R  a reply's place set to 0 (nothing on the wire, nothing sent)
//   aX an array of X (X one of u i b c f d): a 32-bit count, then the
//      items; an array of c is a text
//
// Every piece of code that reads a format reads it through Reader, so a
// new letter is one edit here (and one case in each reader's switch, which
// the compiler points at). Everything is constexpr: the card call checks
// its argument packs against its table row at compile time.
//
// Readers on the wire forgive what is not a letter of this list: an
// unknown letter (or an 'a' before one) is an Unknown item that stands for
// nothing, and an 'a' with nothing after it ends the format. WellFormed
// says whether a format has neither.
#ifndef LXI_FORMAT_H_
#define LXI_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lxi::format {

// The type one letter stands for.
enum class Type : uint8_t {
  kUnsigned,  // u
  kSigned,    // i
  kByte,      // b
  kChar,      // c
  kFloat,     // f
  kDouble,    // d
  kZero,      // R
  kUnknown,   // any other letter, and an array of anything but u i b c f d
};

// One item of a format: a value of a type, or an array of them.
struct Item {
  Type type = Type::kUnknown;
  bool array = false;
  constexpr bool operator==(const Item&) const = default;
};

// The type a letter stands for alone.
constexpr Type TypeOf(char letter) {
  switch (letter) {
    case 'u':
      return Type::kUnsigned;
    case 'i':
      return Type::kSigned;
    case 'b':
      return Type::kByte;
    case 'c':
      return Type::kChar;
    case 'f':
      return Type::kFloat;
    case 'd':
      return Type::kDouble;
    case 'R':
      return Type::kZero;
    default:
      return Type::kUnknown;
  }
}

// Bytes one value takes on the wire, alone or as an array's item.
constexpr uint32_t WireSize(Type type) {
  switch (type) {
    case Type::kByte:
    case Type::kChar:
      return 1;
    case Type::kDouble:
      return 8;
    case Type::kUnsigned:
    case Type::kSigned:
    case Type::kFloat:
      return 4;
    case Type::kZero:
    case Type::kUnknown:
      return 0;
  }
  return 0;
}

// Reads a format item by item:
//
//   for (lxi::format::Reader r(format); r.Next();) Use(r.item());
class Reader {
 public:
  constexpr explicit Reader(std::string_view format) : rest_(format) {}
  // A null format is an empty one.
  constexpr explicit Reader(const char* format)
      : rest_(format != nullptr ? std::string_view(format) : std::string_view()) {}

  // Moves to the next item; false at the end of the format, or at an 'a'
  // with nothing after it.
  constexpr bool Next() {
    if (rest_.empty() || (rest_[0] == 'a' && rest_.size() == 1)) {
      letters_ = {};
      return false;
    }
    const bool array = rest_[0] == 'a';
    letters_ = rest_.substr(0, array ? 2 : 1);
    rest_.remove_prefix(letters_.size());
    const Type type = TypeOf(letters_.back());
    item_ = {array && type == Type::kZero ? Type::kUnknown : type, array};
    return true;
  }

  // The item Next moved to, and its letters ("u", "au").
  constexpr Item item() const { return item_; }
  constexpr std::string_view letters() const { return letters_; }
  // Whether a lone 'a' is all that is left (Next has said false).
  constexpr bool cut() const { return rest_.size() == 1; }

 private:
  std::string_view rest_;
  std::string_view letters_;
  Item item_;
};

// Whether every item of a format is known and no array lacks its letter.
constexpr bool WellFormed(std::string_view format) {
  Reader reader(format);
  while (reader.Next()) {
    if (reader.item().type == Type::kUnknown) return false;
  }
  return !reader.cut();
}

// The number of items of a format.
constexpr size_t ItemCount(std::string_view format) {
  size_t n = 0;
  for (Reader reader(format); reader.Next();) ++n;
  return n;
}

}  // namespace lxi::format

#endif  // LXI_FORMAT_H_
