// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cardapi/src/opened_cards.h"

namespace korva {

// Creates the book on first use, so a caller that must not add an entry has to look first, as
// Stale does.
OpenedCards::Book& OpenedCards::Current(uint32_t sid, uint32_t connection) {
  Book& book = books_[sid];
  if (connection < book.connection) {
    book = Book{};  // the SID names another session now
  } else if (connection > book.connection) {
    // merge leaves behind the numbers that stale already holds, hence the clear: open {1, 2} and
    // stale {2} give stale {1, 2} and an empty open.
    book.stale.merge(book.open);
    book.open.clear();
  }
  book.connection = connection;
  return book;
}

void OpenedCards::OpenedFirst(uint32_t sid, uint32_t connection, uint32_t count) {
  const lxi_common::MutexHold hold(mutex_);
  Book& book = Current(sid, connection);
  for (uint32_t card = 1; card <= count; ++card) {
    book.open.insert(card);
    // A number opened again is valid on this connection, so the refusal ends here.
    book.stale.erase(card);
  }
}

void OpenedCards::Opened(uint32_t sid, uint32_t connection, uint32_t card) {
  const lxi_common::MutexHold hold(mutex_);
  Book& book = Current(sid, connection);
  book.open.insert(card);
  book.stale.erase(card);
}

void OpenedCards::Closed(uint32_t sid, uint32_t connection, uint32_t card) {
  const lxi_common::MutexHold hold(mutex_);
  Book& book = Current(sid, connection);
  book.open.erase(card);
  book.stale.erase(card);
}

void OpenedCards::ClosedAll(uint32_t sid) {
  const lxi_common::MutexHold hold(mutex_);
  books_.erase(sid);
}

bool OpenedCards::Knows(uint32_t sid) {
  const lxi_common::MutexHold hold(mutex_);
  return books_.contains(sid);
}

bool OpenedCards::Stale(uint32_t sid, uint32_t connection, uint32_t card) {
  const lxi_common::MutexHold hold(mutex_);
  // Without this check Current would insert an empty book, and Knows would then answer true for a
  // session that opened nothing.
  if (!books_.contains(sid)) return false;
  return Current(sid, connection).stale.contains(card);
}

}  // namespace korva
