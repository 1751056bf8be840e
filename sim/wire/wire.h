// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulator's own little-endian codec for remote calls and echo replies.
//
// It is written apart from the client library's encoder on purpose: tests
// that drive the client against the simulator then compare two independent
// readings of the same bytes.
//
// Messages: a request is function id, payload length, payload; a reply is
// status, payload length, payload; all words little-endian, at most
// kMaxMessage bytes with the 8-byte header. Payloads follow a format text:
// u/i a 32-bit word, b/c one byte, f a single float, d a double; a followed
// by a letter is an array (32-bit count, then the elements: ab bytes, ad
// doubles, af/ai/au 32-bit items) or, for ac, a text (32-bit byte count
// including the terminating zero, then the bytes). R and unknown letters
// take no bytes; a followed by an unknown letter skips both.
//
// Thread safety: plain values; no shared state.
#ifndef SIM_WIRE_WIRE_H_
#define SIM_WIRE_WIRE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lxi/protocol.h"

namespace sim::wire {

// Framing and the unit's own statuses, from the shared wire contract.
using lxi::protocol::kHeaderSize;
using lxi::protocol::kMaxMessage;
using lxi::protocol::kMaxPayload;

using lxi::protocol::kCorruptedRpc;
using lxi::protocol::kDataTooLong;
using lxi::protocol::kDeviceLocked;
using lxi::protocol::kInvalidFunction;
using lxi::protocol::kNoSuchCardType;
using lxi::protocol::kWaitTimeout;

uint32_t LoadU32(const uint8_t* p);
void StoreU32(uint8_t* p, uint32_t v);

// Appends little-endian values to a buffer of fixed capacity. A value that
// does not fit is dropped and marks the writer as overflowed.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> buffer) : buffer_(buffer) {}

  void U32(uint32_t v);
  void U8(uint8_t v);
  void F32(float v);
  void F64(double v);
  void Bytes(const void* data, size_t size);
  void Words(std::span<const uint32_t> words);
  void Doubles(std::span<const double> values);
  // "ac": at most capacity - 1 characters and the terminating zero, counted
  // (a capacity of 0 writes a count of 0 and no bytes).
  void Text(std::string_view text, uint32_t capacity);

  size_t size() const { return size_; }
  size_t room() const { return buffer_.size() - size_; }
  bool overflowed() const { return overflowed_; }

 private:
  bool Reserve(size_t n);
  std::span<uint8_t> buffer_;
  size_t size_ = 0;
  bool overflowed_ = false;
};

// Reads little-endian values from a received payload. Reading past the end
// yields zeros and marks the reader as failed.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  uint32_t U32();
  uint8_t U8();
  float F32();
  double F64();
  std::vector<uint32_t> Words();
  std::vector<double> Doubles();
  std::string Text();
  void Skip(size_t n) { Take(n); }

  size_t remaining() const { return data_.size() - pos_; }
  bool failed() const { return failed_; }

 private:
  const uint8_t* Take(size_t n);
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// True when the payload holds exactly the values the format names.
bool MatchesFormat(std::string_view format, std::span<const uint8_t> payload);

// A whole message: header word (function id or status), length, payload.
std::vector<uint8_t> Message(uint32_t first, std::span<const uint8_t> payload);

// The echo reply: status, length, the four numbers, the identity text with
// its terminating zero.
std::vector<uint8_t> EchoReply(uint32_t status, const std::array<uint32_t, 4>& numbers,
                               std::string_view identity);

// The port an echo request asks to be answered on: the request is exactly
// one word, a TCP port from 1 to 65535; anything else is no request.
std::optional<uint16_t> EchoRequestPort(std::span<const uint8_t> datagram);

}  // namespace sim::wire

#endif  // SIM_WIRE_WIRE_H_
