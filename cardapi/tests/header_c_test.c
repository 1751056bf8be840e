/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/* The public header compiles as plain C, and a C program can drive the shared
 * library: its load hook created the state, so the message lookup answers. */
#include <stdio.h>
#include <string.h>

#include "korva.h"

int main(void) {
  char text[64];
  uint32_t result = KORVA_ErrorCodeToMessage(KORVA_NOT_CONNECTED, text, (uint32_t)sizeof text);
  if (KORVA_GetVersion() != 122u || result != KORVA_OK ||
      strcmp(text, "You are not connected to remote host.") != 0) {
    printf("unexpected: version %u, result %u, text \"%s\"\n", (unsigned)KORVA_GetVersion(),
           (unsigned)result, text);
    return 1;
  }
  printf("C caller: version 122, message \"%s\"\n", text);
  return 0;
}
