// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Arbitrary bytes as an echo reply: the completeness check and the decoder
// stay within the bytes, a good reply leaves a terminated identity, and the
// fault finder names a field exactly when the decoder calls the reply
// corrupted.
#include <cstdlib>
#include <cstring>
#include <span>

#include "bridge/discovery/echo_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  tavren::EchoReplyComplete(bytes);
  AvailableLXIEntry entry;
  std::memset(&entry, 0x7F, sizeof entry);
  const tavren::EchoReplyResult result = tavren::DecodeEchoReply(bytes, &entry);
  if (result.kind == tavren::EchoReplyKind::kGood &&
      std::memchr(entry.Identity, 0, sizeof entry.Identity) == nullptr) {
    std::abort();  // an identity without its terminator
  }
  const bool fault = tavren::FindEchoReplyFault(bytes).field != tavren::EchoReplyField::kNone;
  if (fault != (result.kind == tavren::EchoReplyKind::kCorrupted)) std::abort();
  return 0;
}
