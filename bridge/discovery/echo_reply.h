// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Reading one echo reply: the bytes a unit sends back about itself, either
// over the connection it makes after hearing the broadcast or on a direct
// connection to its echo port.
//
// Reply layout, little-endian 32-bit words: status, L (bytes after this
// word), numbers 1 to 4, n (identity length with its terminator), then the
// identity text. A well-formed reply is L + 8 bytes and at most 1024.
//
// A reply may reach us in several pieces; EchoReplyReader gathers them
// until the header says the reply is whole. The decoder is a pure function
// on the gathered bytes so that malformed replies can be tested (and
// fuzzed) without a socket.
//
// Thread safety: plain values; the owner serialises use.
#ifndef TAVREN_DISCOVERY_ECHO_REPLY_H_
#define TAVREN_DISCOVERY_ECHO_REPLY_H_

#include <array>
#include <cstdint>
#include <span>

#include "bridge/core/buffered_socket.h"
#include "tavren.h"

namespace tavren {

inline constexpr uint32_t kEchoReplyCapacity = BufferedSocket::kCapacity;
inline constexpr uint32_t kEchoReplyHeaderSize = 8;

// True once the received bytes hold as much as the header announces (L + 8),
// or when the header announces more than a reply may hold: no further byte
// can then make the reply good, so waiting for more is pointless.
bool EchoReplyComplete(std::span<const uint8_t> received);

enum class EchoReplyKind {
  kGood,       // entry filled (all but IpAddress)
  kStatus,     // the unit answered with a non-zero status
  kCorrupted,  // shorter than its header or fields, or not exactly L + 8 bytes
};

struct EchoReplyResult {
  EchoReplyKind kind;
  uint32_t status;  // the status word, for kStatus
};

// Decodes a whole reply into entry's four numbers and identity (cut to 99
// characters and always terminated). The entry is written only for kGood.
// The status word is judged before the length, as a unit may answer a
// failure with a bare header.
EchoReplyResult DecodeEchoReply(std::span<const uint8_t> received, AvailableLXIEntry* entry);

// Where a reply that DecodeEchoReply calls corrupted goes wrong: the first
// field, in the decoder's order of checks, that it refuses, with what that
// field says and what came instead. kNone for a good reply and for one with
// a non-zero status. The field numbers are those of tavren.h
// (TAVREN_ECHO_FIELD_*).
enum class EchoReplyField : uint32_t {
  kNone = 0,
  kHeader = 1,          // fewer than the 8 header bytes: stated 8, found the bytes
  kLength = 2,          // L is not the bytes after the header: stated L, found those bytes
  kNumbers = 3,         // the reply ends inside its numbers: stated 20, found the bytes after L
  kIdentityLength = 4,  // n reaches past the reply: stated n, found the bytes left for the text
};

struct EchoReplyFault {
  EchoReplyField field = EchoReplyField::kNone;
  uint32_t stated = 0;
  uint32_t found = 0;
};

EchoReplyFault FindEchoReplyFault(std::span<const uint8_t> received);

// Gathers one reply from a connection. Read() makes one receive call on the
// socket and appends what it brought; on a non-blocking socket that has
// nothing yet it changes nothing.
class EchoReplyReader {
 public:
  enum class Progress {
    kWaiting,  // nothing final yet: more bytes may come
    kWhole,    // the header's length is covered (or can never be)
    kClosed,   // the peer closed first
    kFailed,   // the receive failed for good
  };

  Progress Read(BufferedSocket& socket);
  // Appends bytes that one receive call brought by other means; an empty
  // span is the peer's close.
  Progress Take(std::span<const uint8_t> bytes);

  // The bytes gathered so far. When more than a reply may hold arrived, one
  // byte past the capacity is kept, so that the reply decodes as corrupted.
  std::span<const uint8_t> received() const { return {bytes_.data(), length_}; }

 private:
  std::array<uint8_t, kEchoReplyCapacity + 1> bytes_{};
  uint32_t length_ = 0;
};

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_ECHO_REPLY_H_
