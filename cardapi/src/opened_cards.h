// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Which card numbers each session opened, and on which of its connections.
//
// A unit forgets a connection's open cards when the connection goes, and
// after TAVREN_Reconnect a card number from before may name another card or
// none. The book keeps, per SID, the cards opened on the session's current
// connection and those left from an earlier one; a card call on a number
// left from an earlier connection is refused until the card is opened
// again. Connections are counted as TAVREN_GetConnectionCount counts them;
// a count lower than the book's means the SID now names a new session, and
// its old entries are dropped.
//
// Thread safety: every member may be called from any thread.
#ifndef KORVA_OPENED_CARDS_H_
#define KORVA_OPENED_CARDS_H_

#include <cstdint>
#include <set>
#include <unordered_map>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace korva {

class OpenedCards {
 public:
  // Cards 1..count opened at once (KORVA_OpenCards, KORVA_OpenCardsForRead).
  void OpenedFirst(uint32_t sid, uint32_t connection, uint32_t count);
  // One card opened under this number.
  void Opened(uint32_t sid, uint32_t connection, uint32_t card);
  void Closed(uint32_t sid, uint32_t connection, uint32_t card);
  void ClosedAll(uint32_t sid);

  // Whether the session has any entry: when not, a card call needs no look
  // at its connection count.
  bool Knows(uint32_t sid);
  // Whether a call on this card must be refused: it was opened on an earlier
  // connection and not since.
  bool Stale(uint32_t sid, uint32_t connection, uint32_t card);

 private:
  struct Book {
    uint32_t connection = 0;
    std::set<uint32_t> open;   // opened on this connection
    std::set<uint32_t> stale;  // opened on an earlier one, not since
  };
  // The session's book, brought up to this connection.
  Book& Current(uint32_t sid, uint32_t connection) REQUIRES(mutex_);

  lxi_common::Mutex mutex_;
  std::unordered_map<uint32_t, Book> books_ GUARDED_BY(mutex_);
};

}  // namespace korva

#endif  // KORVA_OPENED_CARDS_H_
