// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The card functions as data, from card_functions.def: one row per function
// with its remote id, its send and receive formats, its local path and its
// result kind. The generic card call (card_call.h) reads nothing else but
// the driver's functions (driver_functions.h), found by the row's name.
#ifndef KORVA_CARD_FUNCTIONS_H_
#define KORVA_CARD_FUNCTIONS_H_

#include <cstdint>
#include <string_view>

#include "lxi/format.h"

namespace korva {

enum class ResultKind { Code, Value };

// What a card function does on a local-system session: call the driver's
// function of its own name, answer "driver function missing" whatever the
// driver exports, or answer "not supported on the local system".
enum class LocalPath { Driver, NeverBound, NoLocalPath };

enum class CardFunction : int {
#define KORVA_CARD_FUNCTION(name, id, send, recv, local, kind) name,
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

struct CardFunctionInfo {
  std::string_view name;
  uint32_t id;
  std::string_view send;     // "" sends nothing beyond the header
  std::string_view receive;  // "" reads only the reply status
  LocalPath local;
  ResultKind kind;
};

inline constexpr CardFunctionInfo kCardFunctions[] = {
#define KORVA_CARD_FUNCTION(name, id, send, recv, local, kind) \
  {#name, id, send, recv, LocalPath::local, ResultKind::kind},
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

inline constexpr int kCardFunctionCount =
    static_cast<int>(sizeof(kCardFunctions) / sizeof(kCardFunctions[0]));

constexpr bool EveryFormatIsWellFormed() {
  for (const CardFunctionInfo& f : kCardFunctions) {
    if (!lxi::format::WellFormed(f.send) || !lxi::format::WellFormed(f.receive)) return false;
  }
  return true;
}
static_assert(EveryFormatIsWellFormed(), "a format of card_functions.def has an unknown letter");

constexpr const CardFunctionInfo& Info(CardFunction f) {
  return kCardFunctions[static_cast<int>(f)];
}

// Whether a function's first argument is a card number: every function that
// sends a first word, except the two that open a card by bus and slot and
// the free-card search.
constexpr bool TakesCardNumber(CardFunction f) {
  lxi::format::Reader send(Info(f).send);
  return send.Next() && send.item() == lxi::format::Item{lxi::format::Type::kUnsigned} &&
         f != CardFunction::OpenSpecifiedCard && f != CardFunction::OpenSpecifiedCardForRead &&
         f != CardFunction::FindFreeCards;
}

}  // namespace korva

#endif  // KORVA_CARD_FUNCTIONS_H_
