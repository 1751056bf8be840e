// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/reply_framing.h"

#include <algorithm>
#include <cstring>

#include "bridge/core/clock.h"
#include "bridge/core/coding.h"

namespace tavren {
namespace {

constexpr uint32_t kHeaderSize = BufferedSocket::kHeaderSize;
constexpr uint32_t kMaxPayload = BufferedSocket::kCapacity - kHeaderSize;

}  // namespace

MessageResult ReplyStream::Receive(BufferedSocket& socket) {
  if (broken_ || socket.kind() != SocketKind::kStream || !socket.connected()) {
    return loss_ != MessageResult::kOk ? loss_ : MessageResult::kFailed;
  }
  const uint32_t timeout_ms = socket.receive_timeout_ms();
  const int64_t deadline = timeout_ms == 0 ? -1 : NowMs() + timeout_ms;
  // Until the first read the socket's own time-out ends where the deadline
  // does, so that read can be one plain blocking read.
  bool first_read = true;
  for (;;) {
    const MessageResult result = Next(socket, deadline, &first_read);
    if (result != MessageResult::kOk) {
      // This call's reply has not arrived either: it joins the owed ones.
      if (!broken_) ++owed_;
      return result;
    }
    if (owed_ == 0) return result;
    --owed_;  // a reply an earlier call gave up on: not this call's
  }
}

MessageResult ReplyStream::Next(BufferedSocket& socket, int64_t deadline_ms, bool* first_read) {
  uint32_t need = kHeaderSize;
  for (;;) {
    if (have_ >= kHeaderSize) {
      const uint32_t payload = DecodeFixed32(bytes_.data() + 4);
      if (payload > kMaxPayload) {
        broken_ = true;
        return MessageResult::kCorrupted;
      }
      need = kHeaderSize + payload;
      if (have_ >= need) break;
    }
    // Before a read fewer than one whole message is held, so a read of up
    // to the capacity always fits.
    uint8_t* const into = bytes_.data() + have_;
    uint32_t count = 0;
    ReadOutcome outcome{};
    if (*first_read) {
      *first_read = false;
      outcome = socket.ReadWithinTimeout(into, BufferedSocket::kCapacity, &count);
      // Timed out, interrupted or non-blocking: the next pass waits by
      // poll for what is left of the time, often nothing.
      if (outcome == ReadOutcome::kTimedOut) continue;
    } else {
      const int64_t wait = deadline_ms < 0 ? -1 : std::max<int64_t>(0, deadline_ms - NowMs());
      outcome = socket.ReadSome(into, BufferedSocket::kCapacity, wait, &count);
    }
    switch (outcome) {
      case ReadOutcome::kData:
        have_ += count;
        break;
      case ReadOutcome::kTimedOut:
        return MessageResult::kFailed;  // what arrived stays for the next receive
      // A peer that closes, even part way through a reply, has gone away;
      // nothing it sent was malformed.
      case ReadOutcome::kClosed:
        MarkBroken(MessageResult::kClosed);
        return loss_;
      case ReadOutcome::kLost:
        MarkBroken(MessageResult::kLost);
        return loss_;
      case ReadOutcome::kError:
        MarkBroken();
        return MessageResult::kFailed;
    }
  }
  socket.LoadReceived(bytes_.data(), need);
  have_ -= need;
  std::memmove(bytes_.data(), bytes_.data() + need, have_);
  return MessageResult::kOk;
}

}  // namespace tavren
