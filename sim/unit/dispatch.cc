// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/unit/dispatch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

namespace sim {
namespace {

// Reads the next n 32-bit arguments, in order.
template <size_t N>
std::array<uint32_t, N> Args(CallContext& x) {
  std::array<uint32_t, N> words{};
  for (uint32_t& w : words) w = x.in.U32();
  return words;
}

// A result that travels as one byte (format letter b). It refers to its
// variable, like every result of Done, so that the value is read after the
// model has written it.
struct Byte {
  const uint32_t& value;
};

void Emit(wire::Writer& out, uint32_t v) { out.U32(v); }
void Emit(wire::Writer& out, Byte v) { out.U8(static_cast<uint8_t>(v.value)); }
void Emit(wire::Writer& out, float v) { out.F32(v); }
void Emit(wire::Writer& out, double v) { out.F64(v); }

// Writes the results when the call succeeded; returns its code either way.
// The results are taken by reference: they are read only here, after the
// call that fills them has run.
template <typename... Results>
uint32_t Done(CallContext& x, uint32_t code, const Results&... results) {
  if (code == 0) (Emit(x.out, results), ...);
  return code;
}

// A text result ("ac") of at most `asked` bytes with its terminator; fill
// puts the text into a buffer of the given capacity and returns a code.
template <typename Fill>
uint32_t TextResult(CallContext& x, uint32_t asked, Fill fill) {
  char text[kMaxTextLength + 1] = {};
  uint32_t code = fill(text, static_cast<uint32_t>(sizeof text));
  if (code == 0) x.out.Text(text, asked);
  return code;
}

// Value functions answer with the value, except that a card another client
// holds is reported as such rather than as a status bit.
uint32_t ValueOnCard(CallContext& x, uint32_t card, uint32_t value) {
  uint32_t access = x.cards.CardAccess(x.client, card, false);
  return access == kCardInUseByOther ? access : Done(x, 0, value);
}

// Array results ("au") of a sub-unit: as many words as the sub-unit has, if
// the caller's count covers them.
template <typename View>
uint32_t WordsResult(CallContext& x, View view) {
  auto [card, sub, count] = Args<3>(x);
  uint32_t type = 0, rows = 0, columns = 0;
  uint32_t code = x.cards.SubInfo(x.client, card, sub, 1, &type, &rows, &columns);
  if (code != 0) return code;
  std::vector<uint32_t> words(std::min<size_t>(count, wire::kMaxPayload / 4));
  code = view(card, sub, words.data(), static_cast<uint32_t>(words.size()));
  words.resize((rows * columns + 31) / 32);
  if (code == 0) x.out.Words(words);
  return code;
}

// --- The table's handlers ---

// The card functions by name, in the table's order.
enum class Fn : size_t {
#define KORVA_CARD_FUNCTION(name, id, send, receive, local, kind) name,
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

enum class Kind { Code, Value };

struct Row {
  const char* send;
  const char* receive;
  Kind kind;
};

constexpr Row kRows[] = {
#define KORVA_CARD_FUNCTION(name, id, send, receive, local, kind) {send, receive, Kind::kind},
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

// The card model's function of each row, which has the row's name.
template <Fn F>
constexpr auto ModelFunction();
#define KORVA_CARD_FUNCTION(name, id, send, receive, local, kind) \
  template <>                                                     \
  constexpr auto ModelFunction<Fn::name>() {                      \
    return &CardModel::name;                                      \
  }
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION

// A scalar format letter: what it reads from the request, what the card
// model takes or fills for it, and what goes back in the reply.
template <char L>
struct Letter;
template <>
struct Letter<'u'> {
  using Type = uint32_t;
  static Type Read(wire::Reader& in) { return in.U32(); }
  static Type Reply(const Type& v) { return v; }
};
template <>
struct Letter<'b'> {
  using Type = uint32_t;
  static Type Read(wire::Reader& in) { return in.U8(); }
  static Byte Reply(const Type& v) { return Byte{v}; }
};
template <>
struct Letter<'f'> {
  using Type = float;
  static Type Read(wire::Reader& in) { return in.F32(); }
  static Type Reply(const Type& v) { return v; }
};
template <>
struct Letter<'d'> {
  using Type = double;
  static Type Read(wire::Reader& in) { return in.F64(); }
  static Type Reply(const Type& v) { return v; }
};

constexpr size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

constexpr bool Scalars(const char* format) {
  for (; *format != '\0'; ++format) {
    if (*format != 'u' && *format != 'b' && *format != 'f' && *format != 'd') return false;
  }
  return true;
}

template <Fn F, size_t... I, size_t... J>
uint32_t FromRow(CallContext& x, std::index_sequence<I...>, std::index_sequence<J...>) {
  constexpr const char* send = kRows[static_cast<size_t>(F)].send;
  constexpr const char* receive = kRows[static_cast<size_t>(F)].receive;
  // Braces read the arguments in the request's order.
  std::tuple<typename Letter<send[I]>::Type...> in{Letter<send[I]>::Read(x.in)...};
  std::tuple<typename Letter<receive[J]>::Type...> out{};
  (void)in;
  const uint32_t code =
      (x.cards.*ModelFunction<F>())(x.client, std::get<I>(in)..., &std::get<J>(out)...);
  return Done(x, code, Letter<receive[J]>::Reply(std::get<J>(out))...);
}

// The handler of a row: by default the table drives it. A row that sends
// and receives scalars alone (u, b, f, d) and returns a code is the card
// model's function of its name, taking the sent values in order and
// pointers to the received ones after them. Every other row (texts,
// arrays, value results) has a handler of its own below.
template <Fn F>
uint32_t Handle(CallContext& x) {
  constexpr Row row = kRows[static_cast<size_t>(F)];
  static_assert(row.kind == Kind::Code && Scalars(row.send) && Scalars(row.receive),
                "this row needs a handler of its own");
  return FromRow<F>(x, std::make_index_sequence<Length(row.send)>{},
                    std::make_index_sequence<Length(row.receive)>{});
}

// --- The rows with handlers of their own ---

template <>
uint32_t Handle<Fn::OpenCards>(CallContext& x) {
  return Done(x, 0, x.cards.OpenCards(x.client));
}

template <>
uint32_t Handle<Fn::OpenCardsForRead>(CallContext& x) {
  return Done(x, 0, x.cards.OpenCardsForRead(x.client));
}

template <>
uint32_t Handle<Fn::FindFreeCards>(CallContext& x) {
  auto [wanted, bus_capacity, slot_capacity] = Args<3>(x);
  uint32_t free = 0;
  x.cards.CountFreeCards(x.client, &free);
  size_t n = std::min<size_t>({wanted, bus_capacity, slot_capacity, free});
  std::vector<uint32_t> buses(n), slots(n);
  uint32_t code =
      x.cards.FindFreeCards(x.client, static_cast<uint32_t>(n), buses.data(), slots.data());
  if (code == 0) {
    x.out.Words(buses);
    x.out.Words(slots);
  }
  return code;
}

template <>
uint32_t Handle<Fn::CardId>(CallContext& x) {
  auto [card, asked] = Args<2>(x);
  return TextResult(x, asked, [&, card = card](char* text, uint32_t capacity) {
    return x.cards.CardId(x.client, card, text, capacity);
  });
}

template <>
uint32_t Handle<Fn::Diagnostic>(CallContext& x) {
  auto [card, asked] = Args<2>(x);
  return TextResult(x, asked, [&, card = card](char* text, uint32_t capacity) {
    return x.cards.Diagnostic(x.client, card, text, capacity);
  });
}

template <>
uint32_t Handle<Fn::Status>(CallContext& x) {
  uint32_t card = x.in.U32();
  return ValueOnCard(x, card, x.cards.Status(x.client, card));
}

template <>
uint32_t Handle<Fn::Version>(CallContext& x) {
  return Done(x, 0, x.cards.Version(x.client));
}

template <>
uint32_t Handle<Fn::SetMode>(CallContext& x) {
  return Done(x, 0, x.cards.SetMode(x.client, x.in.U32()));
}

template <>
uint32_t Handle<Fn::SubType>(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t output = x.in.U8(), asked = x.in.U32();
  return TextResult(x, asked, [&, card = card, sub = sub](char* text, uint32_t capacity) {
    return x.cards.SubType(x.client, card, sub, output, text, capacity);
  });
}

template <>
uint32_t Handle<Fn::SubStatus>(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return ValueOnCard(x, card, x.cards.SubStatus(x.client, card, sub));
}

template <>
uint32_t Handle<Fn::WriteSub>(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  std::vector<uint32_t> data = x.in.Words();
  return x.cards.WriteSub(x.client, card, sub, data.data(), static_cast<uint32_t>(data.size()));
}

template <>
uint32_t Handle<Fn::ViewSub>(CallContext& x) {
  return WordsResult(x, [&](uint32_t card, uint32_t sub, uint32_t* data, uint32_t count) {
    return x.cards.ViewSub(x.client, card, sub, data, count);
  });
}

template <>
uint32_t Handle<Fn::WriteMask>(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  std::vector<uint32_t> data = x.in.Words();
  return x.cards.WriteMask(x.client, card, sub, data.data(), static_cast<uint32_t>(data.size()));
}

template <>
uint32_t Handle<Fn::ViewMask>(CallContext& x) {
  return WordsResult(x, [&](uint32_t card, uint32_t sub, uint32_t* data, uint32_t count) {
    return x.cards.ViewMask(x.client, card, sub, data, count);
  });
}

template <>
uint32_t Handle<Fn::ReadCalFP>(CallContext& x) {
  auto [card, sub, store, offset, count] = Args<5>(x);
  if (count > (x.out.room() - 4) / 8) return wire::kDataTooLong;
  std::vector<double> values(count);
  uint32_t code = x.cards.ReadCalFP(x.client, card, sub, store, offset, count, values.data());
  if (code == 0) x.out.Doubles(values);
  return code;
}

template <>
uint32_t Handle<Fn::WriteCalFP>(CallContext& x) {
  auto [card, sub, store, offset] = Args<4>(x);
  std::vector<double> values = x.in.Doubles();
  return x.cards.WriteCalFP(x.client, card, sub, store, offset,
                            static_cast<uint32_t>(values.size()), values.data());
}

template <>
uint32_t Handle<Fn::AttenType>(CallContext& x) {
  auto [card, sub, asked] = Args<3>(x);
  return TextResult(x, asked, [&, card = card, sub = sub](char* text, uint32_t capacity) {
    return x.cards.AttenType(x.client, card, sub, text, capacity);
  });
}

template <>
uint32_t Handle<Fn::PsuType>(CallContext& x) {
  auto [card, sub, asked] = Args<3>(x);
  return TextResult(x, asked, [&, card = card, sub = sub](char* text, uint32_t capacity) {
    return x.cards.PsuType(x.client, card, sub, text, capacity);
  });
}

constexpr CardRow kCardRows[] = {
#define KORVA_CARD_FUNCTION(name, id, send, receive, local, kind) \
  {id, #name, send, receive, &Handle<Fn::name>},
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

}  // namespace

std::span<const CardRow> CardRows() { return kCardRows; }

const CardRow* FindCardRow(uint32_t id) {
  // The table lists the ids in order, one for each.
  static_assert(std::size(kCardRows) == kLastCardFunction - kFirstCardFunction + 1);
  if (id < kFirstCardFunction || id > kLastCardFunction) return nullptr;
  const CardRow& row = kCardRows[id - kFirstCardFunction];
  return row.id == id ? &row : nullptr;
}

uint32_t RunCardCall(const CardRow& row, CardModel& cards, ClientId client,
                     std::span<const uint8_t> payload, wire::Writer& out) {
  if (!wire::MatchesFormat(row.send, payload)) return wire::kCorruptedRpc;
  CallContext context{cards, client, wire::Reader(payload), out};
  uint32_t status = row.handler(context);
  return status == 0 && out.overflowed() ? wire::kDataTooLong : status;
}

}  // namespace sim
