// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// ReplyStream: takes whole replies off a session's connection and keeps the
// stream in step with the calls that wait for them.
//
// A reply is framed by its 8-byte header: status, then the payload length.
// Bytes that arrive after one reply are kept for the next receive. Replies
// carry no request number, so the stream keeps count instead: a receive that
// gives up before its reply has fully arrived leaves that reply owed, and
// the next receive first reads and discards every owed reply, within its own
// time-out, before it reads its own. A late reply is therefore never taken
// as the answer to a later call.
//
// A peer that closes, a read error, or a header announcing more than a
// message can hold leaves the stream out of step for good: it is marked
// broken, and every later receive (and the session's sends) fail at once,
// a closed or lost connection with that cause each time.
//
// Not thread-safe: the session's owner (the library lock) serialises use.
#ifndef TAVREN_CORE_REPLY_FRAMING_H_
#define TAVREN_CORE_REPLY_FRAMING_H_

#include <array>
#include <cstdint>

#include "bridge/core/buffered_socket.h"

namespace tavren {

// How a whole-reply receive ended.
enum class MessageResult {
  kOk,         // one whole reply is in the socket's buffer
  kFailed,     // time-out, read error, or a stream already broken
  kCorrupted,  // a header announcing more than a message can hold
  kClosed,     // the peer closed or reset the connection (now or before)
  kLost,       // the connection died without a word from the peer (now or before)
};

class ReplyStream {
 public:
  // Receives this call's reply into the socket's buffer (as received bytes,
  // header included), after discarding every owed reply. Everything shares
  // the socket's receive time-out, counted from the call; 0 waits without
  // limit.
  MessageResult Receive(BufferedSocket& socket);

  // Marks the stream unusable, for example after a send that failed part
  // way through a request; cause is kClosed or kLost when the connection
  // itself is gone, else kFailed.
  void MarkBroken(MessageResult cause = MessageResult::kFailed) {
    broken_ = true;
    if (cause == MessageResult::kClosed || cause == MessageResult::kLost) loss_ = cause;
  }
  bool broken() const { return broken_; }
  // kClosed or kLost once the connection is known to be gone, else kOk.
  MessageResult loss() const { return loss_; }
  // Replies that earlier receives gave up on and that have not come yet.
  uint32_t owed() const { return owed_; }

 private:
  // Frames the next reply on the stream into the socket's buffer, waiting
  // until the deadline (-1: without limit). While *first_read is set the
  // socket's own time-out still ends at the deadline; the first read clears
  // it.
  MessageResult Next(BufferedSocket& socket, int64_t deadline_ms, bool* first_read);

  // Bytes taken off the connection and not yet handed out: at most one
  // unfinished reply plus whatever one read brought behind it.
  std::array<uint8_t, size_t{2} * BufferedSocket::kCapacity> bytes_{};
  uint32_t have_ = 0;
  uint32_t owed_ = 0;
  bool broken_ = false;
  MessageResult loss_ = MessageResult::kOk;
};

}  // namespace tavren

#endif  // TAVREN_CORE_REPLY_FRAMING_H_
