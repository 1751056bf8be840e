// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The kinds of sub-unit a card reports and the one layout of a sub-unit's
// bits, defined here once for every room that reads or moves relays: the
// finder's panel and switch walk, orvalis-cli, the path engine and the rack
// library.
//
// Kinds are the type numbers KORVA_SubInfo reports. A card may report any
// number; KindOfType tells the seven this layer knows from the rest.
//
// Bits count from 1, as the card library numbers them. Bit n of a sub-unit
// is bit (n - 1) % 32 of word (n - 1) / 32 in the words KORVA_ViewSub
// fills (word 0 first). A matrix crosspoint at row r and column c (both from
// 1) of a matrix of `columns` columns is bit (r - 1) * columns + c; a
// multiplexer's channel n and a switch sub-unit's switch n are bit n.
//
// Header-only and free of the libraries and the network: the path engine
// takes its kinds from here without linking anything.
//
// Thread safety: constants and pure functions.
#ifndef CLIENT_SUBUNITS_H_
#define CLIENT_SUBUNITS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvalis::client {

enum class SubunitKind : uint32_t {
  kInput = 1,
  kSwitch = 2,
  kMux = 3,
  kMatrix = 4,
  kAttenuator = 5,
  kPsu = 6,
  kResistor = 7,
};

inline constexpr SubunitKind kFirstKind = SubunitKind::kInput;
inline constexpr SubunitKind kLastKind = SubunitKind::kResistor;

// The type number the card library reports for `kind`.
constexpr uint32_t TypeNumber(SubunitKind kind) { return static_cast<uint32_t>(kind); }

// The kind a reported type number names, if any.
constexpr std::optional<SubunitKind> KindOfType(uint32_t type) {
  if (type < TypeNumber(kFirstKind) || type > TypeNumber(kLastKind)) return std::nullopt;
  return static_cast<SubunitKind>(type);
}

inline constexpr uint32_t kBitsPerWord = 32;

// The words that hold `bits` bits.
constexpr size_t WordsFor(uint64_t bits) {
  return static_cast<size_t>((bits + kBitsPerWord - 1) / kBitsPerWord);
}

// Where bit n sits: its word and its mask in that word.
struct BitPlace {
  size_t word = 0;
  uint32_t mask = 0;
  constexpr bool operator==(const BitPlace&) const = default;
};

// REQUIRES: bit >= 1.
constexpr BitPlace PlaceOfBit(uint32_t bit) {
  return {(bit - 1) / kBitsPerWord, uint32_t{1} << ((bit - 1) % kBitsPerWord)};
}

// The bit at position `position` (0 to 31, from the least significant) of
// word `word`: the way back from PlaceOfBit.
constexpr uint32_t BitAt(size_t word, uint32_t position) {
  return static_cast<uint32_t>(word * kBitsPerWord + position + 1);
}

// Whether bit n is set in `words`; false for bit 0 and for a bit beyond them.
constexpr bool BitIsSet(std::span<const uint32_t> words, uint32_t bit) {
  if (bit == 0) return false;
  const BitPlace place = PlaceOfBit(bit);
  return place.word < words.size() && (words[place.word] & place.mask) != 0;
}

// Sets or clears bit n in `words`; a bit 0 or beyond them is left alone.
constexpr void SetBit(std::span<uint32_t> words, uint32_t bit, bool on) {
  if (bit == 0) return;
  const BitPlace place = PlaceOfBit(bit);
  if (place.word >= words.size()) return;
  words[place.word] = on ? words[place.word] | place.mask : words[place.word] & ~place.mask;
}

// A matrix crosspoint by row and column, both from 1.
struct Crosspoint {
  uint32_t row = 0;
  uint32_t column = 0;
  constexpr bool operator==(const Crosspoint&) const = default;
};

// REQUIRES: row >= 1, column >= 1.
constexpr uint32_t CrosspointBit(Crosspoint at, uint32_t columns) {
  return (at.row - 1) * columns + at.column;
}

// REQUIRES: bit >= 1, columns >= 1.
constexpr Crosspoint CrosspointOfBit(uint32_t bit, uint32_t columns) {
  return {(bit - 1) / columns + 1, (bit - 1) % columns + 1};
}

// One relay of a sub-unit: a crosspoint of a matrix (row and column), or
// the channel or switch `number` of any other kind (row 0).
struct RelayPlace {
  uint32_t row = 0;
  uint32_t number = 0;
  constexpr bool operator==(const RelayPlace&) const = default;
};

// The bit of a relay of a sub-unit of `kind` with `columns` columns.
constexpr uint32_t RelayBit(SubunitKind kind, RelayPlace relay, uint32_t columns) {
  return kind == SubunitKind::kMatrix ? CrosspointBit({relay.row, relay.number}, columns)
                                      : relay.number;
}

// The relay that bit n of such a sub-unit moves.
constexpr RelayPlace RelayOfBit(SubunitKind kind, uint32_t bit, uint32_t columns) {
  if (kind != SubunitKind::kMatrix) return {0, bit};
  const Crosspoint at = CrosspointOfBit(bit, columns);
  return {at.row, at.column};
}

}  // namespace orvalis::client

#endif  // CLIENT_SUBUNITS_H_
