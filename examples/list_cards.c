/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/* README begin */
/*
 * list_cards: connects to one LXI unit and prints the identity of each of its
 * free cards. The smallest program on the installed libraries; see
 * docs/libraries.md for building it.
 *
 *   list_cards HOST [SESSION_PORT]
 */
#include <korva.h>
#include <stdio.h>
#include <stdlib.h>
#include <tavren.h>

static int Fail(const char* what, uint32_t code) {
  char text[128] = "";
  TAVREN_ErrorCodeToMessage(code, text, sizeof text);
  fprintf(stderr, "%s failed: %s (0x%X)\n", what, text, (unsigned)code);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s HOST [SESSION_PORT]\n", argv[0]);
    return 2;
  }
  const uint32_t port = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 9900;
  uint32_t sid = 0;
  uint32_t code = TAVREN_Connect(0, argv[1], port, 2000, &sid);
  if (code != 0) return Fail("connecting", code);

  enum { kMaxCards = 64 };
  uint32_t count = 0, buses[kMaxCards], slots[kMaxCards];
  code = KORVA_CountFreeCards(sid, &count);
  if (code == 0) {
    if (count > kMaxCards) count = kMaxCards;
    code = KORVA_FindFreeCards(sid, count, buses, slots);
  }
  if (code != 0) {
    TAVREN_Disconnect(sid);
    return Fail("finding the free cards", code);
  }
  printf("%u free card(s)\n", (unsigned)count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t card = 0;
    char id[256] = "";
    code = KORVA_OpenSpecifiedCard(sid, buses[i], slots[i], &card);
    if (code == 0) {
      code = KORVA_CardId(sid, card, id, sizeof id);
      KORVA_CloseSpecifiedCard(sid, card);
    }
    if (code != 0) {
      TAVREN_Disconnect(sid);
      return Fail("reading a card's identity", code);
    }
    printf("bus %u slot %u: %s\n", (unsigned)buses[i], (unsigned)slots[i], id);
  }
  TAVREN_Disconnect(sid);
  return 0;
}
/* README end */
