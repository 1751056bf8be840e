// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/remote_call.h"

#include <tavren.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "client/raw_call.h"
#include "lxi/format.h"

namespace orvalis {
namespace {

// The table, with each row's formats as compile-time texts.
constexpr FunctionRow kRows[] = {
#define KORVA_CARD_FUNCTION(name, id, send, recv, local, kind) {#name, id, send, recv},
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// What one format item puts on the variable argument list.
enum class Piece : uint8_t {
  kWord,     // u i: a 32-bit number
  kByte,     // b: sent as an int, received into an int32_t (sign-extended)
  kChar,     // c: sent as an int, received into a char
  kFloat,    // f: a double on the list when sent, a float* when received
  kDouble,   // d
  kZero,     // R: receive only, an int32_t* set to 0
  kWords,    // au ai
  kBytes,    // ab
  kFloats,   // af
  kDoubles,  // ad
  kText,     // ac
};

// A format flattened to its kinds in order, in a fixed array so that it can be built at compile
// time; entries from `size` on mean nothing. A 25th item would write past the array, which stops
// the build for a row of the table, as CallRow splits its formats in constant expressions.
struct Pieces {
  std::array<Piece, 24> at{};
  size_t size = 0;
};

// Signed and unsigned elements share kWords, since both travel as 32-bit numbers. The cases are
// spelled out with no default, so a compiler that warns of unhandled enumerators points here when
// the format gains a type.
constexpr Piece ArrayPiece(lxi::format::Type element) {
  using lxi::format::Type;
  switch (element) {
    case Type::kByte:
      return Piece::kBytes;
    case Type::kFloat:
      return Piece::kFloats;
    case Type::kDouble:
      return Piece::kDoubles;
    case Type::kChar:
      return Piece::kText;
    case Type::kUnsigned:
    case Type::kSigned:
    case Type::kZero:
    case Type::kUnknown:
      break;
  }
  return Piece::kWords;
}

constexpr Piece ScalarPiece(lxi::format::Type value) {
  using lxi::format::Type;
  switch (value) {
    case Type::kByte:
      return Piece::kByte;
    case Type::kChar:
      return Piece::kChar;
    case Type::kFloat:
      return Piece::kFloat;
    case Type::kDouble:
      return Piece::kDouble;
    case Type::kZero:
      return Piece::kZero;
    case Type::kUnsigned:
    case Type::kSigned:
    case Type::kUnknown:
      break;
  }
  return Piece::kWord;
}

// The pieces of a row's format (every row's is well formed).
constexpr Pieces Split(std::string_view format) {
  Pieces pieces;
  // An empty format yields no item and so a size of 0, which makes an empty argument list.
  for (lxi::format::Reader reader(format); reader.Next();) {
    const lxi::format::Item item = reader.item();
    pieces.at[pieces.size++] = item.array ? ArrayPiece(item.type) : ScalarPiece(item.type);
  }
  return pieces;
}

// Runs at compile time through the static_assert below. That is why Split may turn an unknown
// letter into a word without reporting it: no row of the table can hold one.
constexpr bool EveryRowIsWellFormed() {
  for (const FunctionRow& row : kRows) {
    if (!lxi::format::WellFormed(row.send) || !lxi::format::WellFormed(row.receive)) return false;
  }
  return true;
}
static_assert(EveryRowIsWellFormed(), "a format of card_functions.def has an unknown letter");

// What a received item is held in until it is printed.
struct Place {
  uint32_t word = 0;
  int32_t signed_word = 0;
  char character = 0;
  float real32 = 0;
  double real64 = 0;
  std::vector<uint32_t> words;
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<char> text;
  // Counted in elements, not bytes. Call sets it before ReceivePiece sizes the buffer from it;
  // scalars ignore it.
  uint32_t capacity = 0;
};

// Turns one parsed argument into what it takes on the variable list: one value for a scalar, a
// count and a pointer for an array or text. The list 1,2,3 for au becomes 3 and a pointer to the
// 1. The pointers lead into `in`, which has to outlive the send.
template <Piece P>
auto SendPiece(const CallInputs::Item& in) {
  if constexpr (P == Piece::kWord || P == Piece::kByte || P == Piece::kChar) {
    // A variable argument list carries nothing narrower than an int, so a byte or character goes
    // as its full word.
    return std::tuple<uint32_t>{in.word};
  } else if constexpr (P == Piece::kFloat || P == Piece::kDouble) {
    return std::tuple<double>{in.real};
  } else if constexpr (P == Piece::kWords) {
    return std::tuple<uint32_t, const uint32_t*>{static_cast<uint32_t>(in.words.size()),
                                                 in.words.data()};
  } else if constexpr (P == Piece::kBytes) {
    return std::tuple<uint32_t, const uint8_t*>{static_cast<uint32_t>(in.bytes.size()),
                                                in.bytes.data()};
  } else if constexpr (P == Piece::kFloats) {
    return std::tuple<uint32_t, const float*>{static_cast<uint32_t>(in.floats.size()),
                                              in.floats.data()};
  } else if constexpr (P == Piece::kDoubles) {
    return std::tuple<uint32_t, const double*>{static_cast<uint32_t>(in.doubles.size()),
                                               in.doubles.data()};
  } else if constexpr (P == Piece::kText) {
    // The length leaves out the terminating NUL, which c_str() still supplies behind it.
    return std::tuple<uint32_t, const char*>{static_cast<uint32_t>(in.text.size()),
                                             in.text.c_str()};
  } else {
    return std::tuple<>{};
  }
}

// The receiving twin of SendPiece. It hands out addresses inside `out`, which must not move or be
// resized until the reply is read. Arrays are sized first, because assign may move the storage
// that data() points to.
template <Piece P>
auto ReceivePiece(Place& out) {
  if constexpr (P == Piece::kWord) {
    return std::tuple<uint32_t*>{&out.word};
  } else if constexpr (P == Piece::kByte || P == Piece::kZero) {
    return std::tuple<int32_t*>{&out.signed_word};
  } else if constexpr (P == Piece::kChar) {
    return std::tuple<char*>{&out.character};
  } else if constexpr (P == Piece::kFloat) {
    return std::tuple<float*>{&out.real32};
  } else if constexpr (P == Piece::kDouble) {
    return std::tuple<double*>{&out.real64};
  } else if constexpr (P == Piece::kWords) {
    out.words.assign(out.capacity, 0);
    return std::tuple<uint32_t, uint32_t*>{out.capacity, out.words.data()};
  } else if constexpr (P == Piece::kBytes) {
    out.bytes.assign(out.capacity, 0);
    return std::tuple<uint32_t, uint8_t*>{out.capacity, out.bytes.data()};
  } else if constexpr (P == Piece::kFloats) {
    out.floats.assign(out.capacity, 0);
    return std::tuple<uint32_t, float*>{out.capacity, out.floats.data()};
  } else if constexpr (P == Piece::kDoubles) {
    out.doubles.assign(out.capacity, 0);
    return std::tuple<uint32_t, double*>{out.capacity, out.doubles.data()};
  } else {
    // A text's capacity counts its terminator; one more byte keeps it
    // terminated whatever arrives.
    out.text.assign(out.capacity + 1, '\0');
    return std::tuple<uint32_t, char*>{out.capacity, out.text.data()};
  }
}

// No length goes with the pointer, so the format has to end in a NUL, as a string literal does.
constexpr const char* FormatOrNull(std::string_view format) {
  return format.empty() ? nullptr : format.data();
}

// `I` runs over the row's send items, so the expansion makes one SendPiece per item and joins
// their tuples into one list. For "uau" with 7 and the list 1,2 the call gets 7, 2 and a pointer.
// `in.items` is indexed unchecked and must match the format, as ParseArguments leaves it.
template <size_t Row, size_t... I>
uint32_t SendRow(const client::CallHandle& handle, [[maybe_unused]] const CallInputs& in,
                 std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr Pieces kPieces = Split(kRows[Row].send);
  auto args = std::tuple_cat(SendPiece<kPieces.at[I]>(in.items[I])...);
  return std::apply(
      [&](auto... a) { return handle.Send(kRows[Row].id, FormatOrNull(kRows[Row].send), a...); },
      args);
}

// Builds the list of pointers as SendRow builds the values. `out` needs one Place per receive item
// beforehand, since it is indexed without a check.
template <size_t Row, size_t... I>
uint32_t ReceiveRow(const client::CallHandle& handle, [[maybe_unused]] std::vector<Place>& out,
                    std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr Pieces kPieces = Split(kRows[Row].receive);
  auto places = std::tuple_cat(ReceivePiece<kPieces.at[I]>(out[I])...);
  return std::apply(
      [&](auto... p) { return handle.Receive(FormatOrNull(kRows[Row].receive), p...); }, places);
}

using RowCall = uint32_t (*)(const client::CallHandle&, const CallInputs&, std::vector<Place>&);

template <size_t Row>
uint32_t CallRow(const client::CallHandle& handle, const CallInputs& in, std::vector<Place>& out) {
  static constexpr Pieces kSend = Split(kRows[Row].send);
  static constexpr Pieces kReceive = Split(kRows[Row].receive);
  const uint32_t sent = SendRow<Row>(handle, in, std::make_index_sequence<kSend.size>{});
  // After a failed send there is no reply to read, so its status is returned at once and the
  // places stay untouched.
  if (sent != 0) return sent;
  return ReceiveRow<Row>(handle, out, std::make_index_sequence<kReceive.size>{});
}

// Gives the rows' different instantiations one signature, so that a row found at run time can be
// called by index. Entry n belongs to kRows[n].
template <size_t... R>
constexpr std::array<RowCall, sizeof...(R)> RowCalls(std::index_sequence<R...>) {
  return {&CallRow<R>...};
}
constexpr auto kRowCalls = RowCalls(std::make_index_sequence<kRowCount>{});

// Bytes per element, for turning the payload's size into an element count. Call asks it for
// scalars too, where the answer has no effect.
size_t ElementSize(Piece piece) {
  switch (piece) {
    case Piece::kBytes:
    case Piece::kText:
      return 1;
    case Piece::kDoubles:
      return 8;
    default:
      return 4;
  }
}

// Leans on the order of Piece: the array kinds stand from kWords to the end. A scalar kind added
// behind kWords would be taken for an array.
bool IsArray(Piece piece) { return piece >= Piece::kWords; }

// Reads a whole number that fits in 32 bits, signed or not.
bool ParseWord(const std::string& text, int64_t low, int64_t high, uint32_t* word) {
  // strtoll gives 0 and no overflow error for an empty text, so it is refused first.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 reads 0x1F as hex and 31 as decimal; a leading 0 makes the number octal, so 010 is 8.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  // The bounds are checked in 64 bits, before the cast. With the word bounds, -1 and 4294967295
  // both pass and become 0xFFFFFFFF. The look at `*end` refuses trailing characters, as in "12V".
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *word = static_cast<uint32_t>(value);
  return true;
}

bool ParseReal(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // isfinite refuses "inf" and "nan", which strtod takes without an error.
  return errno == 0 && *end == '\0' && std::isfinite(*value);
}

// An empty text is an empty list, not a list of one empty part. "1,,2" gives "1", "" and "2", and
// the number parsers then refuse the empty part.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last part `comma` is npos, and substr cuts the oversized count at the end of the
    // text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// With kWordHigh, the union of the signed and unsigned 32-bit ranges: -2147483648 to 4294967295.
constexpr int64_t kWordLow = std::numeric_limits<int32_t>::min();
constexpr int64_t kWordHigh = std::numeric_limits<uint32_t>::max();

// Fills the field of `item` that SendPiece reads for the same kind. After a failure an array item
// may already hold its leading parts.
bool ParseItem(Piece piece, const std::string& text, CallInputs::Item* item) {
  switch (piece) {
    case Piece::kWord:
      return ParseWord(text, kWordLow, kWordHigh, &item->word);
    case Piece::kByte:
    case Piece::kChar:
      // Takes a byte in its signed or unsigned spelling: -1 and 255 have the same low byte, 0xFF.
      return ParseWord(text, -128, 255, &item->word);
    case Piece::kFloat:
    case Piece::kDouble:
      return ParseReal(text, &item->real);
    case Piece::kText:
      item->text = text;
      return true;
    case Piece::kZero:
      return true;
    default:
      break;
  }
  // The array kinds arrive here. An empty text makes no parts, so the item keeps an empty vector
  // and is sent with a count of 0.
  for (const std::string& part : SplitList(text)) {
    uint32_t word = 0;
    double real = 0;
    if (piece == Piece::kWords && ParseWord(part, kWordLow, kWordHigh, &word)) {
      item->words.push_back(word);
    } else if (piece == Piece::kBytes && ParseWord(part, -128, 255, &word)) {
      item->bytes.push_back(static_cast<uint8_t>(word));
    } else if (piece == Piece::kFloats && ParseReal(part, &real)) {
      item->floats.push_back(static_cast<float>(real));
    } else if (piece == Piece::kDoubles && ParseReal(part, &real)) {
      item->doubles.push_back(real);
    } else {
      return false;
    }
  }
  return true;
}

const char* PieceName(Piece piece) {
  switch (piece) {
    case Piece::kWord:
      return "NUMBER";
    case Piece::kByte:
    case Piece::kChar:
      return "BYTE";
    case Piece::kFloat:
    case Piece::kDouble:
      return "REAL";
    case Piece::kText:
      return "TEXT";
    case Piece::kZero:
      return "";
    case Piece::kDoubles:
    case Piece::kFloats:
      return "REAL,REAL,...";
    default:
      return "NUMBER,NUMBER,...";
  }
}

template <class T>
nlohmann::json Array(const std::vector<T>& values) {
  // A default json value is null; starting from array() shows an empty result as [].
  nlohmann::json list = nlohmann::json::array();
  for (const T& v : values) list.push_back(v);
  return list;
}

// What one received place holds, as JSON.
nlohmann::json PlaceJson(Piece piece, const Place& place) {
  switch (piece) {
    case Piece::kWord:
      return place.word;
    case Piece::kByte:
    case Piece::kZero:
      return place.signed_word;
    case Piece::kChar:
      return std::string(1, place.character);
    case Piece::kFloat:
      return place.real32;
    case Piece::kDouble:
      return place.real64;
    case Piece::kWords:
      return Array(place.words);
    case Piece::kBytes:
      return Array(place.bytes);
    case Piece::kFloats:
      return Array(place.floats);
    case Piece::kDoubles:
      return Array(place.doubles);
    case Piece::kText:
      // Reads up to the first NUL; the extra byte ReceivePiece appends makes sure there is one.
      return std::string(place.text.data());
  }
  return nullptr;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<FunctionRow>& CardFunctions() {
  static const std::vector<FunctionRow> rows(std::begin(kRows), std::end(kRows));
  return rows;
}

std::optional<FunctionRow> FindFunction(std::string_view name) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  std::string wanted = lower(name);
  // Comes after the lowering, so the prefix is cut in whatever case it was typed; 6 is the length
  // of "korva_".
  if (wanted.starts_with("korva_")) wanted.erase(0, 6);
  for (const FunctionRow& row : kRows) {
    if (lower(row.name) == wanted) return row;
  }
  return std::nullopt;
}

// Steps with the same Reader as Split, so item i here is piece i there. ParseArguments and Call
// index both together.
std::vector<std::string> FormatItems(std::string_view format) {
  std::vector<std::string> items;
  for (lxi::format::Reader reader(format); reader.Next();) items.emplace_back(reader.letters());
  return items;
}

// "uuau" gives "NUMBER NUMBER NUMBER,NUMBER,...".
std::string ArgumentSynopsis(std::string_view send_format) {
  const Pieces pieces = Split(send_format);
  std::string text;
  for (size_t i = 0; i < pieces.size; ++i) {
    if (!text.empty()) text += ' ';
    text += PieceName(pieces.at[i]);
  }
  return text;
}

bool ParseArguments(const FunctionRow& row, const std::vector<std::string>& args,
                    CallInputs* inputs, std::string* why) {
  const Pieces pieces = Split(row.send);
  const std::vector<std::string> items = FormatItems(row.send);
  // An exact match of the counts is what lets the loop below index `args` by item.
  if (args.size() != pieces.size) {
    *why = std::string(row.name) + " takes " + std::to_string(pieces.size) + " argument" +
           (pieces.size == 1 ? "" : "s") + " (" + ArgumentSynopsis(row.send) + "), not " +
           std::to_string(args.size());
    return false;
  }
  // Assigning fresh items clears the arrays of an earlier parse, to which ParseItem would
  // otherwise append.
  inputs->items.assign(pieces.size, {});
  for (size_t i = 0; i < pieces.size; ++i) {
    if (!ParseItem(pieces.at[i], args[i], &inputs->items[i])) {
      *why = "argument " + std::to_string(i + 1) + " of " + std::string(row.name) + " (" +
             items[i] + ", " + PieceName(pieces.at[i]) + "): cannot read \"" + args[i] + "\"";
      return false;
    }
  }
  return true;
}

// `inputs` has to come from ParseArguments with the same row. The row is searched again by its id
// because kRowCalls goes by table position, while the places are laid out from `row` itself, so
// `row` must agree with the table.
CallResult Call(uint32_t sid, const FunctionRow& row, const CallInputs& inputs) {
  size_t index = 0;
  while (index < kRowCount && kRows[index].id != row.id) ++index;
  CallResult result;
  // An id that is not in the table is answered here, before the session is used.
  if (index == kRowCount) {
    result.status = TAVREN_SERVER_INVALID_FUNCTION;
    return result;
  }
  const Pieces send = Split(row.send);
  const Pieces receive = Split(row.receive);

  // The capacity of a received array: the last number sent.
  uint32_t asked = 0;
  // Walks back over arrays and reals to the last whole number: 1, 2, 100 sent by "uuu" give 100.
  // If there is none, `asked` stays 0 and received arrays are empty.
  for (size_t i = send.size; i-- > 0;) {
    if (!IsArray(send.at[i]) && send.at[i] != Piece::kFloat && send.at[i] != Piece::kDouble) {
      asked = inputs.items[i].word;
      break;
    }
  }
  std::vector<Place> places(receive.size);
  for (size_t i = 0; i < receive.size; ++i) {
    // Bounds the buffer by what a payload can carry, so a request for 4000000000 words allocates
    // no more than the payload's size over 4.
    const size_t most = client::kMessagePayloadCapacity / ElementSize(receive.at[i]);
    places[i].capacity = static_cast<uint32_t>(std::min<size_t>(asked, most));
  }

  // The session's lock keeps its handle good on this thread and the request
  // with its reply; calls on other sessions go on meanwhile.
  result.status = client::WithCallHandle(sid, [&](const client::CallHandle& handle) {
    return kRowCalls[index](handle, inputs, places);
  });
  // Outputs are filled on success alone; after a failure the places may hold nothing from the
  // unit.
  if (result.status != 0) return result;

  const std::vector<std::string> items = FormatItems(row.receive);
  for (size_t i = 0; i < receive.size; ++i) {
    result.outputs.push_back({items[i], PlaceJson(receive.at[i], places[i])});
  }
  return result;
}

}  // namespace orvalis
