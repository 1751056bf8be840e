// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The values of a call trace (the JSON Lines the client library writes,
// docs/bridge-library.md) on the unit's side of the wire: a request's
// payload read into the JSON its `args` would hold, and a record's
// `results` written back into the payload of a reply. The simulator's own
// reading, apart from the library's, as its wire codec is.
//
// The trace's conventions: values in the order of the format; a byte
// unsigned in a request and signed in a reply (and in any array); R a 0
// in a reply and nothing in a request; a text as a string up to its first
// zero; an array past kShownItems items as {"count": N, "first": [...]}.
//
// Thread safety: free functions of plain values.
#ifndef SIM_PLAY_TRACE_VALUES_H_
#define SIM_PLAY_TRACE_VALUES_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "sim/wire/wire.h"

namespace sim::play {

inline constexpr uint32_t kShownItems = 16;

// A request's arguments as the trace shows them, as far as the payload
// holds them whole.
nlohmann::json RequestValues(std::span<const uint8_t> payload, const char* format);

// Writes a reply's results from the trace's values; false, with the reason,
// when they do not fit the format (or a reply). An array the trace cut to
// its first items gets zeros for the rest.
bool WriteResults(const nlohmann::json& results, const char* format, wire::Writer& out,
                  std::string* why);

}  // namespace sim::play

#endif  // SIM_PLAY_TRACE_VALUES_H_
