// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/echo_reply.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bridge/core/coding.h"

namespace tavren {
namespace {

constexpr size_t kIdentityCapacity = sizeof(AvailableLXIEntry::Identity);

}  // namespace

bool EchoReplyComplete(std::span<const uint8_t> received) {
  if (received.size() > kEchoReplyCapacity) return true;
  if (received.size() < kEchoReplyHeaderSize) return false;
  // The sum is taken in 64 bits because an announced length of 0xFFFFFFFF plus 8 would wrap to 7
  // in 32 bits, and any bare header would then pass as whole.
  const uint64_t whole = uint64_t{DecodeFixed32(received.data() + 4)} + kEchoReplyHeaderSize;
  return whole > kEchoReplyCapacity || received.size() >= whole;
}

EchoReplyResult DecodeEchoReply(std::span<const uint8_t> received, AvailableLXIEntry* entry) {
  constexpr EchoReplyResult kCorrupted{EchoReplyKind::kCorrupted, 0};
  if (received.size() < kEchoReplyHeaderSize || received.size() > kEchoReplyCapacity) {
    return kCorrupted;
  }
  const uint8_t* p = received.data();
  if (const uint32_t status = DecodeFixed32(p); status != 0) {
    return {EchoReplyKind::kStatus, status};
  }
  // Surplus bytes are refused as well as missing ones, so a reply with anything after its
  // announced end is corrupted.
  if (uint64_t{DecodeFixed32(p + 4)} + kEchoReplyHeaderSize != received.size()) return kCorrupted;

  // Four numbers and the identity's length must be there, then the n bytes
  // that length announces.
  constexpr size_t kFixedFields = kEchoReplyHeaderSize + 5 * 4;
  if (received.size() < kFixedFields) return kCorrupted;
  const uint32_t text_length = DecodeFixed32(p + 24);
  // The check above keeps this subtraction from wrapping. Text shorter than the remaining bytes is
  // accepted: with 40 bytes received, 12 remain and any n up to 12 passes.
  if (text_length > received.size() - kFixedFields) return kCorrupted;

  // The words do not arrive in member order: offsets 8, 12, 16 and 20 fill Value1, Value3, Value2
  // and Value0.
  entry->Value1 = static_cast<int32_t>(DecodeFixed32(p + 8));
  entry->Value3 = static_cast<int32_t>(DecodeFixed32(p + 12));
  entry->Value2 = static_cast<int32_t>(DecodeFixed32(p + 16));
  entry->Value0 = static_cast<int32_t>(DecodeFixed32(p + 20));
  const uint8_t* text = p + kFixedFields;
  // The search stops at n bytes, so text without a terminator is taken whole, and n = 0 gives an
  // empty identity.
  const void* terminator = std::memchr(text, 0, text_length);
  size_t length = terminator != nullptr
                      ? static_cast<size_t>(static_cast<const uint8_t*>(terminator) - text)
                      : text_length;
  length = std::min(length, kIdentityCapacity - 1);
  std::memcpy(entry->Identity, text, length);
  entry->Identity[length] = '\0';
  return {EchoReplyKind::kGood, 0};
}

EchoReplyFault FindEchoReplyFault(std::span<const uint8_t> received) {
  const auto size = static_cast<uint32_t>(received.size());
  if (size < kEchoReplyHeaderSize) return {EchoReplyField::kHeader, kEchoReplyHeaderSize, size};
  const uint8_t* p = received.data();
  const uint32_t stated = DecodeFixed32(p + 4);
  const uint32_t after_header = size - kEchoReplyHeaderSize;
  // More than a reply may hold arrived only when L announced more; such a
  // reply is refused before its status is read.
  if (size > kEchoReplyCapacity) return {EchoReplyField::kLength, stated, after_header};
  if (DecodeFixed32(p) != 0) return {};
  if (uint64_t{stated} != after_header) return {EchoReplyField::kLength, stated, after_header};
  constexpr uint32_t kNumbersSize = 5 * 4;
  if (after_header < kNumbersSize) return {EchoReplyField::kNumbers, kNumbersSize, after_header};
  const uint32_t text_length = DecodeFixed32(p + 24);
  if (text_length > after_header - kNumbersSize) {
    return {EchoReplyField::kIdentityLength, text_length, after_header - kNumbersSize};
  }
  return {};
}

EchoReplyReader::Progress EchoReplyReader::Read(BufferedSocket& socket) {
  if (!socket.Receive()) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::kWaiting;
    return Progress::kFailed;
  }
  return Take({socket.buffer(), socket.received_length()});
}

EchoReplyReader::Progress EchoReplyReader::Take(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Progress::kClosed;
  // The array has one byte beyond the capacity. With 1020 bytes held and 10 arriving, 5 are kept,
  // and the length of 1025 marks the reply as oversized.
  const size_t room = bytes_.size() - length_;
  const auto kept = static_cast<uint32_t>(std::min(bytes.size(), room));
  std::memcpy(bytes_.data() + length_, bytes.data(), kept);
  length_ += kept;
  return EchoReplyComplete(received()) ? Progress::kWhole : Progress::kWaiting;
}

}  // namespace tavren
