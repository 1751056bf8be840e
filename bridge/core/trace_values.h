// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The values a payload holds, read by the letters of its format
// (lxi/format.h), for the call trace: a request's arguments and a reply's
// results as a JSON array.
#ifndef TAVREN_CORE_TRACE_VALUES_H_
#define TAVREN_CORE_TRACE_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tavren::trace {

// Arrays longer than this are shown as their first kShownItems items with
// their count.
inline constexpr uint32_t kShownItems = 16;

// The values of a payload in order, as far as they are all there.
// sending: the letters of a request, else of a reply (a byte is unsigned
// in a request, signed in a reply; R gives a 0 in a reply alone).
nlohmann::ordered_json ValuesJson(const uint8_t* payload, size_t size, const char* format,
                                  bool sending);

// The same as a JSON array text ("[1,\"CARD-1\"]").
std::string Values(const uint8_t* payload, size_t size, const char* format, bool sending);

}  // namespace tavren::trace

#endif  // TAVREN_CORE_TRACE_VALUES_H_
