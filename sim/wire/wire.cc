// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/wire/wire.h"

#include <bit>
#include <cstring>

namespace sim::wire {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02 00 00
// gives 0x0201, or 513. Each byte is widened to unsigned first, which keeps the shift by 24 out of
// the sign bit.
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

namespace {
// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | uint64_t{LoadU32(p + 4)} << 32; }
}  // namespace

// Overflow is sticky: with 3 bytes of room a U32 is refused, and so is a U8 after it, though it
// would fit. The buffer thus holds an unbroken run of the first values.
bool Writer::Reserve(size_t n) {
  if (overflowed_ || room() < n) {
    overflowed_ = true;
    return false;
  }
  return true;
}

void Writer::U32(uint32_t v) {
  if (!Reserve(4)) return;
  StoreU32(&buffer_[size_], v);
  size_ += 4;
}

void Writer::U8(uint8_t v) {
  if (!Reserve(1)) return;
  buffer_[size_++] = v;
}

void Writer::F32(float v) { U32(std::bit_cast<uint32_t>(v)); }

void Writer::F64(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  // All eight bytes are reserved at once, so a double is never half written.
  if (!Reserve(8)) return;
  StoreU32(&buffer_[size_], static_cast<uint32_t>(bits));
  StoreU32(&buffer_[size_ + 4], static_cast<uint32_t>(bits >> 32));
  size_ += 8;
}

void Writer::Bytes(const void* data, size_t size) {
  // An empty write returns first, so it never marks an overflow or indexes a full buffer at its
  // end.
  if (size == 0 || !Reserve(size)) return;
  std::memcpy(&buffer_[size_], data, size);
  size_ += size;
}

// The count goes in before the elements, so when these run out of room the count stays behind;
// overflowed() tells the caller.
void Writer::Words(std::span<const uint32_t> words) {
  U32(static_cast<uint32_t>(words.size()));
  for (uint32_t w : words) U32(w);
}

void Writer::Doubles(std::span<const double> values) {
  U32(static_cast<uint32_t>(values.size()));
  for (double v : values) F64(v);
}

void Writer::Text(std::string_view text, uint32_t capacity) {
  // Handled apart because capacity - 1 would wrap around to the largest 32-bit value.
  if (capacity == 0) {
    U32(0);
    return;
  }
  // "hello" with a capacity of 4 gives a length of 3, a count of 4 and the bytes "hel" plus zero.
  size_t length = std::min<size_t>(text.size(), capacity - 1);
  U32(static_cast<uint32_t>(length + 1));
  Bytes(text.data(), length);
  U8(0);
}

const uint8_t* Reader::Take(size_t n) {
  // Comparing with what remains, not adding n to pos_, cannot overflow for a huge n. A failed take
  // leaves pos_ in place, and all later takes fail too.
  if (failed_ || remaining() < n) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* p = data_.data() + pos_;
  pos_ += n;
  return p;
}

uint32_t Reader::U32() {
  const uint8_t* p = Take(4);
  return p != nullptr ? LoadU32(p) : 0;
}

uint8_t Reader::U8() {
  const uint8_t* p = Take(1);
  return p != nullptr ? *p : 0;
}

float Reader::F32() { return std::bit_cast<float>(U32()); }

double Reader::F64() {
  const uint8_t* p = Take(8);
  return p != nullptr ? std::bit_cast<double>(LoadU64(p)) : 0.0;
}

std::vector<uint32_t> Reader::Words() {
  uint32_t n = U32();
  // The division checks the count before memory is allocated for it: with 10 bytes left, 10 / 4 is
  // 2, so a count of 3 is refused.
  if (failed_ || remaining() / 4 < n) {
    failed_ = true;
    return {};
  }
  std::vector<uint32_t> words(n);
  for (uint32_t& w : words) w = U32();
  return words;
}

std::vector<double> Reader::Doubles() {
  uint32_t n = U32();
  if (failed_ || remaining() / 8 < n) {
    failed_ = true;
    return {};
  }
  std::vector<double> values(n);
  for (double& v : values) v = F64();
  return values;
}

std::string Reader::Text() {
  uint32_t n = U32();
  const uint8_t* p = Take(n);
  if (p == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(p), n);
  // The text ends at its first zero, yet the reader has moved past all n bytes: a count of 4 over
  // "ab" and two zeros gives "ab".
  if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
  return text;
}

bool MatchesFormat(std::string_view format, std::span<const uint8_t> payload) {
  Reader in(payload);
  for (size_t i = 0; i < format.size() && !in.failed(); ++i) {
    switch (format[i]) {
      case 'u':
      case 'i':
      case 'f':
        in.U32();
        break;
      case 'b':
      case 'c':
        in.U8();
        break;
      case 'd':
        in.F64();
        break;
      case 'a': {
        // This also steps over the element letter, so the loop does not read it again as a value
        // of its own.
        char kind = i + 1 < format.size() ? format[++i] : '\0';
        size_t item = kind == 'b' || kind == 'c' ? 1 : kind == 'd' ? 8 : 4;
        if (kind != 'b' && kind != 'c' && kind != 'd' && kind != 'f' && kind != 'i' &&
            kind != 'u') {
          break;
        }
        uint32_t n = in.U32();
        // For "ab", a count of 3 needs 3 more bytes; for "ad" it needs 24.
        if (in.failed() || in.remaining() / item < n) return false;
        in.Skip(n * item);
        break;
      }
      default:
        break;
    }
  }
  // Leftover bytes fail the match as well: "uab" with a count of 3 takes exactly 4 + 4 + 3 = 11
  // bytes.
  return !in.failed() && in.remaining() == 0;
}

std::vector<uint8_t> Message(uint32_t first, std::span<const uint8_t> payload) {
  std::vector<uint8_t> message(kHeaderSize + payload.size());
  StoreU32(&message[0], first);
  StoreU32(&message[4], static_cast<uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(&message[kHeaderSize], payload.data(), payload.size());
  return message;
}

std::vector<uint8_t> EchoReply(uint32_t status, const std::array<uint32_t, 4>& numbers,
                               std::string_view identity) {
  // The 20 is four numbers and the text's count, 4 bytes each. For "AB" the reply is 8 + 20 + 3 =
  // 31 bytes, with 23 in the length word and 3 as the count, so the writer fills the buffer
  // exactly.
  std::vector<uint8_t> reply(kHeaderSize + 20 + identity.size() + 1);
  Writer out(reply);
  out.U32(status);
  out.U32(static_cast<uint32_t>(20 + identity.size() + 1));
  for (uint32_t n : numbers) out.U32(n);
  out.U32(static_cast<uint32_t>(identity.size() + 1));
  out.Bytes(identity.data(), identity.size());
  out.U8(0);
  return reply;
}

std::optional<uint16_t> EchoRequestPort(std::span<const uint8_t> datagram) {
  if (datagram.size() != lxi::protocol::kEchoRequestSize) return std::nullopt;
  const uint32_t port = LoadU32(datagram.data());
  // Checked before narrowing, as 65537 would otherwise turn into port 1.
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace sim::wire
