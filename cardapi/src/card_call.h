// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The one generic card call. Each card export names its row of the card
// function table and hands over three argument packs:
//
//   Send(...)              the inputs, in the order of the send format
//   Recv(...)              the capacities and output places, in the order of
//                          the receive format (empty for value functions,
//                          whose value the frame receives itself)
//   Local(...)             the driver's arguments in its own order, checked
//                          against the declaration of the driver function
//                          of the row's name (driver_functions.h); NoLocal()
//                          for the rows whose local path is not Driver
//
// At compile time the packs are checked against the row's formats and its
// driver function, so a table row and its export cannot drift apart. At run time CardCall runs
// the frame: state check, the session's lock, session check, the local path
// (under the state lock) or the remote path (under the session's lock
// alone), the outcome stored on the session, the lock released, and the
// return rule of the row's result kind.
#ifndef KORVA_CARD_CALL_H_
#define KORVA_CARD_CALL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "cardapi/src/card_api_state.h"
#include "cardapi/src/card_functions.h"
#include "cardapi/src/driver_functions.h"
#include "cardapi/src/export_frame.h"
#include "cardapi/src/messages.h"
#include "lxi/format.h"
#include "tavren.h"

namespace korva {

inline constexpr uint32_t kInvalidValue = 0xFFFFFFFF;

template <class... T>
struct SendArgs {
  std::tuple<T...> values;
};

template <class... T>
struct RecvArgs {
  std::tuple<T...> places;
};

// A text or a whole sub-unit's words that the driver fills without being told
// the caller's capacity. The driver is handed the library's scratch area
// instead, and on success the caller's buffer gets what fits, by the remote
// path's rule: a text cut to capacity - 1 characters and terminated, an
// array cut to its capacity.
struct TextOut {
  char* text;
  uint32_t capacity;
};
struct SubWordsOut {
  uint32_t* words;
  uint32_t capacity;
  uint32_t card;
  uint32_t sub;
  uint32_t output;  // 1 for an output sub-unit, 0 for an input one
};

template <class... A>
struct LocalArgs {
  std::tuple<A...> values;
};

struct NoLocalArgs {};

namespace detail {

// A driver parameter takes its own type, except that a text is always
// passed as a TextOut (never the caller's bare buffer) and a word pointer
// may be a SubWordsOut.
template <class P, class A>
inline constexpr bool kDriverArgFits = std::is_same_v<P, char*>
                                           ? std::is_same_v<A, TextOut>
                                           : std::is_same_v<P, A> ||
                                                 (std::is_same_v<P, uint32_t*> &&
                                                  std::is_same_v<A, SubWordsOut>);

template <class Fn, class L>
struct DriverArgsFit : std::false_type {};

template <class... P, class... A>
requires(sizeof...(P) == sizeof...(A)) struct DriverArgsFit<uint32_t(P...), LocalArgs<A...>>
    : std::bool_constant<(kDriverArgFits<P, A> && ...)> {
};

}  // namespace detail

template <class... T>
constexpr SendArgs<T...> Send(T... values) {
  return {{values...}};
}

template <class... T>
constexpr RecvArgs<T...> Recv(T... places) {
  return {{places...}};
}

// Arguments must have the driver's parameter types exactly: no conversion
// may slip in between the export and the driver (CardCall checks them).
template <class... A>
constexpr LocalArgs<A...> Local(A... values) {
  return {{values...}};
}

constexpr NoLocalArgs NoLocal() { return {}; }

namespace detail {

// What a format consumes, one entry per argument of the call. The names are
// the C++ types the arguments must have, so they cannot be mistaken for the
// format's own letters.
enum class Arg : uint8_t {
  kUnknown,
  kNumber,       // uint32_t or int32_t, sent as one 32-bit word
  kFloat,        // float
  kDouble,       // double
  kWordsIn,      // const uint32_t*, an array sent
  kDoublesIn,    // const double*, an array sent
  kFloatsIn,     // const float*, an array sent
  kBytesIn,      // an array of bytes sent (no card function has one)
  kTextIn,       // a text sent as an array (no card function has one)
  kWordPlace,    // uint32_t*, where received words go
  kFloatPlace,   // float*
  kDoublePlace,  // double*
  kTextPlace,    // char*
  kBytePlace,    // uint8_t*
};

struct Shape {
  Arg c[24] = {};
  int n = 0;
  constexpr void Add(Arg x) { c[n++] = x; }
  constexpr bool operator==(const Shape& o) const {
    if (n != o.n) return false;
    for (int i = 0; i < n; ++i) {
      if (c[i] != o.c[i]) return false;
    }
    return true;
  }
};

consteval Arg ArrayPlace(lxi::format::Type element, bool sending) {
  using lxi::format::Type;
  switch (element) {
    case Type::kUnsigned:
    case Type::kSigned:
      return sending ? Arg::kWordsIn : Arg::kWordPlace;
    case Type::kDouble:
      return sending ? Arg::kDoublesIn : Arg::kDoublePlace;
    case Type::kFloat:
      return sending ? Arg::kFloatsIn : Arg::kFloatPlace;
    case Type::kByte:
      return sending ? Arg::kBytesIn : Arg::kBytePlace;
    case Type::kChar:
      return sending ? Arg::kTextIn : Arg::kTextPlace;
    case Type::kZero:
    case Type::kUnknown:
      break;
  }
  return Arg::kUnknown;
}

consteval Arg ScalarPlace(lxi::format::Type type, bool sending) {
  using lxi::format::Type;
  switch (type) {
    case Type::kUnsigned:
    case Type::kSigned:
    case Type::kByte:
      return sending ? Arg::kNumber : Arg::kWordPlace;
    case Type::kChar:
      return sending ? Arg::kNumber : Arg::kTextPlace;
    case Type::kFloat:
      return sending ? Arg::kFloat : Arg::kFloatPlace;
    case Type::kDouble:
      return sending ? Arg::kDouble : Arg::kDoublePlace;
    case Type::kZero:
      return Arg::kWordPlace;
    case Type::kUnknown:
      break;
  }
  return Arg::kUnknown;
}

// The arguments a well-formed format takes (the rows are checked to be).
consteval Shape FormatShape(std::string_view format, bool sending) {
  Shape s;
  for (lxi::format::Reader reader(format); reader.Next();) {
    const lxi::format::Item item = reader.item();
    if (item.array) {
      s.Add(Arg::kNumber);
      s.Add(ArrayPlace(item.type, sending));
    } else if (!sending || item.type != lxi::format::Type::kZero) {
      // R takes nothing from a request's arguments.
      s.Add(ScalarPlace(item.type, sending));
    }
  }
  return s;
}

template <class T>
consteval Arg TypeArg() {
  if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>) return Arg::kNumber;
  if constexpr (std::is_same_v<T, float>) return Arg::kFloat;
  if constexpr (std::is_same_v<T, double>) return Arg::kDouble;
  if constexpr (std::is_same_v<T, const uint32_t*>) return Arg::kWordsIn;
  if constexpr (std::is_same_v<T, const double*>) return Arg::kDoublesIn;
  if constexpr (std::is_same_v<T, const float*>) return Arg::kFloatsIn;
  if constexpr (std::is_same_v<T, uint32_t*>) return Arg::kWordPlace;
  if constexpr (std::is_same_v<T, float*>) return Arg::kFloatPlace;
  if constexpr (std::is_same_v<T, double*>) return Arg::kDoublePlace;
  if constexpr (std::is_same_v<T, char*>) return Arg::kTextPlace;
  if constexpr (std::is_same_v<T, uint8_t*>) return Arg::kBytePlace;
  return Arg::kUnknown;
}

template <class... T>
consteval Shape TypeShape() {
  Shape s;
  (s.Add(TypeArg<T>()), ...);
  return s;
}

// The variable argument list widens floats to doubles, which the send
// format's f takes; say so rather than leave it to the promotion rules.
template <class T>
constexpr auto Widen(T v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<double>(v);
  } else {
    return v;
  }
}

constexpr const char* FormatOrNull(std::string_view format) {
  return format.empty() ? nullptr : format.data();
}

// Words of a sub-unit's bit array as the driver reports them; 0 when it
// reports none (no such sub-unit, no SubInfo) or more than can be believed.
inline uint32_t DriverSubUnitWords(const DriverTable& table, const SubWordsOut& out) {
  using SubInfo = DriverFunction<CardFunction::SubInfo>;
  void* entry = table[SubInfo::kSlot];
  if (entry == nullptr) return 0;
  uint32_t type = 0, rows = 0, columns = 0;
  if (reinterpret_cast<SubInfo::Type*>(entry)(out.card, out.sub, out.output, &type, &rows,
                                              &columns) != 0) {
    return 0;
  }
  const uint64_t words = (static_cast<uint64_t>(rows) * columns + 31) / 32;
  return words <= kScratchMaxWords ? static_cast<uint32_t>(words) : 0;
}

// What the driver is handed for one argument: the argument itself, or the
// scratch area for an output it would fill without a capacity.
template <class A>
auto ToDriver(const A& a, DriverScratch& scratch, const DriverTable& table) {
  if constexpr (std::is_same_v<A, TextOut>) {
    scratch.text[0] = '\0';
    return scratch.text.data();
  } else if constexpr (std::is_same_v<A, SubWordsOut>) {
    const uint32_t words = DriverSubUnitWords(table, a);
    // Grows only for a larger sub-unit than any before: no allocation per call.
    if (words > scratch.words.size()) scratch.words.resize(words);
    // A sub-unit of unknown size leaves the caller zeros, never older words.
    scratch.driver_words = words != 0 ? words : static_cast<uint32_t>(scratch.words.size());
    std::fill_n(scratch.words.begin(), std::min(scratch.driver_words, a.capacity), 0u);
    return scratch.words.data();
  } else {
    return a;
  }
}

// Copies what the driver wrote into the scratch area to the caller's buffer.
template <class A>
void FromDriver(const A& a, DriverScratch& scratch) {
  if constexpr (std::is_same_v<A, TextOut>) {
    if (a.capacity == 0) return;
    scratch.text.back() = '\0';
    const size_t n = std::min<size_t>(std::strlen(scratch.text.data()), a.capacity - 1);
    std::memcpy(a.text, scratch.text.data(), n);
    a.text[n] = '\0';
  } else if constexpr (std::is_same_v<A, SubWordsOut>) {
    std::copy_n(scratch.words.begin(), std::min(scratch.driver_words, a.capacity), a.words);
  }
}

// What the book of opened cards says before a remote call: the session's
// connection count (0 when the call needs none), and whether the card the
// call names was opened on an earlier connection and not since.
struct Booking {
  uint32_t connection = 0;
  bool stale = false;
};

template <CardFunction F>
inline constexpr bool kOpensCards =
    F == CardFunction::OpenCards || F == CardFunction::OpenCardsForRead ||
    F == CardFunction::OpenSpecifiedCard || F == CardFunction::OpenSpecifiedCardForRead;

template <CardFunction F, class... S>
Booking BookingFor(CardApiState& state, uint32_t sid, const SendArgs<S...>& send) {
  Booking booking;
  constexpr bool kNamesCard = TakesCardNumber(F);
  if constexpr (kOpensCards<F> || kNamesCard || F == CardFunction::CloseCards) {
    if (!kOpensCards<F> && !state.opened_cards.Knows(sid)) return booking;
    if (TAVREN_GetConnectionCount(sid, &booking.connection) != 0) return booking;
    if constexpr (kNamesCard) {
      booking.stale = state.opened_cards.Stale(sid, booking.connection, std::get<0>(send.values));
    }
  }
  return booking;
}

// Records in the book what a remote call that succeeded opened or closed.
template <CardFunction F, class... S, class... R>
void Book(CardApiState& state, uint32_t sid, uint32_t connection, const SendArgs<S...>& send,
          const RecvArgs<R...>& recv, uint32_t value) {
  if (connection == 0) return;
  OpenedCards& book = state.opened_cards;
  if constexpr (F == CardFunction::OpenCards || F == CardFunction::OpenCardsForRead) {
    book.OpenedFirst(sid, connection, value);
  } else if constexpr (F == CardFunction::OpenSpecifiedCard ||
                       F == CardFunction::OpenSpecifiedCardForRead) {
    if (const uint32_t* card = std::get<0>(recv.places); card != nullptr) {
      book.Opened(sid, connection, *card);
    }
  } else if constexpr (F == CardFunction::CloseSpecifiedCard) {
    book.Closed(sid, connection, std::get<0>(send.values));
  } else if constexpr (F == CardFunction::CloseCards) {
    book.ClosedAll(sid);
  }
}

}  // namespace detail

template <CardFunction F, class... S, class... R, class L>
uint32_t CardCall(uint32_t sid, const SendArgs<S...>& send, const RecvArgs<R...>& recv,
                  const L& local) {
  static constexpr CardFunctionInfo info = Info(F);
  static constexpr bool kValue = info.kind == ResultKind::Value;
  static_assert(detail::FormatShape(info.send, true) == detail::TypeShape<S...>(),
                "send arguments must match the row's send format");
  static_assert(kValue ? sizeof...(R) == 0 && detail::FormatShape(info.receive, false) ==
                                                  detail::TypeShape<uint32_t*>()
                       : detail::FormatShape(info.receive, false) == detail::TypeShape<R...>(),
                "receive places must match the row's receive format");
  static constexpr bool kDriverCallable = info.local == LocalPath::Driver;
  static_assert(kDriverCallable != std::is_same_v<L, NoLocalArgs>,
                "Local(...) exactly for the rows whose local path is Driver");
  if constexpr (kDriverCallable) {
    static_assert(detail::DriverArgsFit<typename DriverFunction<F>::Type, L>::value,
                  "driver arguments must match the parameters of the driver function of the "
                  "row's name");
  }

  CardApiState* state = EnterExport();
  if (state == nullptr) return kCardNotInitialized;

  uint32_t last = 0;
  uint32_t status = 0;
  uint32_t value = 0;
  {
    const SessionCall call(sid);
    SessionInfo session{};
    last = call.result();
    if (last == 0) last = TAVREN_CheckSid(sid, &session);
    state->last_call_error = last;
    if (last == 0) {
      const auto handle = static_cast<int32_t>(session.Handle);
      if (session.Remote == 0) {
        if constexpr (info.local == LocalPath::NoLocalPath) {
          last = kCardLocalUnsupported;
        } else {
          last = kCardDriverFunctionMissing;
          if constexpr (kDriverCallable) {
            using Driver = DriverFunction<F>;
            if (void* entry = state->driver_table[Driver::kSlot]; entry != nullptr) {
              const auto driver = reinterpret_cast<typename Driver::Type*>(entry);
              // The driver and its scratch area, one call at a time; the
              // lambdas below run under this lock.
              lxi_common::MutexHold driver_lock(state->driver_lock);
              DriverScratch* scratch = &state->scratch;
              const DriverTable& table = state->driver_table;
              const uint32_t result = std::apply(
                  [&](const auto&... a) { return driver(detail::ToDriver(a, *scratch, table)...); },
                  local.values);
              // Outputs are the driver's only when it succeeded.
              if (result == 0) {
                std::apply([&](const auto&... a) { (detail::FromDriver(a, *scratch), ...); },
                           local.values);
              }
              last = 0;
              if constexpr (kValue) {
                value = result;
              } else if constexpr (F != CardFunction::CloseCards) {
                // Closing all cards succeeds whatever the driver says.
                status = result;
              }
            }
          }
        }
      } else if (session.Connected == 0) {
        last = kCardNotConnected;
      } else if (const detail::Booking booking = detail::BookingFor<F>(*state, sid, send);
                 booking.stale) {
        // The unit forgot this card when the session connected again: a
        // close has nothing left to close, any other call is refused.
        if constexpr (F == CardFunction::CloseSpecifiedCard) {
          state->opened_cards.Closed(sid, booking.connection, std::get<0>(send.values));
        } else {
          last = kCardOpenAgain;
        }
      } else {
        status = std::apply(
            [&](auto... in) {
              return TAVREN_Send(handle, info.id, detail::FormatOrNull(info.send),
                                 detail::Widen(in)...);
            },
            send.values);
        if (status == 0) {
          if constexpr (kValue) {
            status = TAVREN_Recv(handle, nullptr, detail::FormatOrNull(info.receive), &value);
          } else {
            status = std::apply(
                [&](auto... out) {
                  return TAVREN_Recv(handle, nullptr, detail::FormatOrNull(info.receive), out...);
                },
                recv.places);
          }
        }
        if (status == 0) detail::Book<F>(*state, sid, booking.connection, send, recv, value);
      }
      state->last_call_error = last;
      StoreOutcome(session.Handle, last, status);
    }
  }
  if constexpr (kValue) {
    return last != 0 || status != 0 ? kInvalidValue : value;
  } else {
    return last != 0 ? last : status;
  }
}

}  // namespace korva

#endif  // KORVA_CARD_CALL_H_
