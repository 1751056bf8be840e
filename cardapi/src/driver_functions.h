// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The local driver's functions as the card library binds them, from the
// driver's one list (morvex_functions.def): one slot per function, in the
// list's order, bound by the function's exported name. A card function
// reaches its driver function by its own name, never by a number written
// beside it, so a row cannot call another function's slot: DriverFunction<F>
// exists exactly for the rows whose local path is Driver, and the checks
// below stop the build when the card table and the driver's list disagree.
#ifndef KORVA_DRIVER_FUNCTIONS_H_
#define KORVA_DRIVER_FUNCTIONS_H_

#include <array>
#include <cstddef>
#include <iterator>

#include "cardapi/src/card_functions.h"
#include "morvex.h"

namespace korva {

// The slots, named as the driver's functions (a name listed twice fails
// here as a repeated enumerator).
enum class DriverSlot : size_t {
#define MORVEX_FUNCTION(name, parameters, arguments) name,
#include "morvex_functions.def"
#undef MORVEX_FUNCTION
};

// The exported name bound to each slot.
inline constexpr const char* kDriverFunctionNames[] = {
#define MORVEX_FUNCTION(name, parameters, arguments) "MRV_" #name,
#include "morvex_functions.def"
#undef MORVEX_FUNCTION
};

inline constexpr size_t kDriverSlotCount = std::size(kDriverFunctionNames);

// Entry points of the driver's functions; an empty slot is nullptr.
using DriverTable = std::array<void*, kDriverSlotCount>;

// The driver function a card function calls: its type as morvex.h declares
// it and its slot. Defined for each function of the driver's list, under
// the card function of the same name (a driver function without a card
// table row of its name fails here: CardFunction has no such member).
template <CardFunction F>
struct DriverFunction;

#define MORVEX_FUNCTION(name, parameters, arguments)                       \
  template <>                                                              \
  struct DriverFunction<CardFunction::name> {                              \
    using Type = decltype(MRV_##name);                                     \
    static constexpr size_t kSlot = static_cast<size_t>(DriverSlot::name); \
  };
#include "morvex_functions.def"
#undef MORVEX_FUNCTION

// Every driver function belongs to a row that says Driver...
constexpr bool EveryDriverFunctionsRowSaysDriver() {
#define MORVEX_FUNCTION(name, parameters, arguments) \
  if (Info(CardFunction::name).local != LocalPath::Driver) return false;
#include "morvex_functions.def"
#undef MORVEX_FUNCTION
  return true;
}
static_assert(EveryDriverFunctionsRowSaysDriver(),
              "a function of morvex_functions.def has a card table row whose local path is not "
              "Driver: say Driver in its row of card_functions.def");

// ...and every row that says Driver has its function: as many rows as
// functions, each function one row's.
constexpr size_t RowsThatSayDriver() {
  size_t n = 0;
  for (const CardFunctionInfo& f : kCardFunctions) n += f.local == LocalPath::Driver ? 1 : 0;
  return n;
}
static_assert(RowsThatSayDriver() == kDriverSlotCount,
              "a row of card_functions.def says Driver but morvex_functions.def has no function "
              "of its name: add MORVEX_FUNCTION(name, ...) there, or say NeverBound or "
              "NoLocalPath in the row");

}  // namespace korva

#endif  // KORVA_DRIVER_FUNCTIONS_H_
