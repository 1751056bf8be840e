// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The book of opened cards: which card numbers a reconnect left behind.
#include "cardapi/src/opened_cards.h"

#include <gtest/gtest.h>

namespace korva {
namespace {

TEST(OpenedCardsTest, CardsOfAnEarlierConnectionAreStaleUntilOpenedAgain) {
  OpenedCards book;
  EXPECT_FALSE(book.Knows(7));
  book.OpenedFirst(7, 1, 3);
  book.Opened(7, 1, 9);
  EXPECT_TRUE(book.Knows(7));
  for (uint32_t card : {1u, 2u, 3u, 9u}) EXPECT_FALSE(book.Stale(7, 1, card)) << card;

  // Connected again: every card from before is stale, others are not.
  for (uint32_t card : {1u, 2u, 3u, 9u}) EXPECT_TRUE(book.Stale(7, 2, card)) << card;
  EXPECT_FALSE(book.Stale(7, 2, 4));
  EXPECT_FALSE(book.Stale(8, 2, 1));  // another session

  book.Opened(7, 2, 2);  // opened again
  book.Closed(7, 2, 3);  // closed: nothing left to refuse
  EXPECT_FALSE(book.Stale(7, 2, 2));
  EXPECT_FALSE(book.Stale(7, 2, 3));
  EXPECT_TRUE(book.Stale(7, 2, 1));
  EXPECT_TRUE(book.Stale(7, 2, 9));

  // Two reconnects: what was opened on the second connection goes stale too.
  EXPECT_TRUE(book.Stale(7, 3, 2));
  book.OpenedFirst(7, 3, 9);
  for (uint32_t card : {1u, 2u, 9u}) EXPECT_FALSE(book.Stale(7, 3, card)) << card;
}

TEST(OpenedCardsTest, ClosingAllOrANewSessionUnderTheSidForgetsTheBook) {
  OpenedCards book;
  book.OpenedFirst(5, 2, 2);
  book.ClosedAll(5);
  EXPECT_FALSE(book.Knows(5));
  EXPECT_FALSE(book.Stale(5, 3, 1));

  // The SID was freed and drawn again: the new session counts from 1.
  book.OpenedFirst(5, 4, 2);
  book.Opened(5, 1, 6);
  EXPECT_FALSE(book.Stale(5, 2, 1));
  EXPECT_TRUE(book.Stale(5, 2, 6));
}

}  // namespace
}  // namespace korva
