/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/* The public header compiles as plain C, and a C program gets the library's
 * messages and status words. */
#include <stdio.h>
#include <string.h>

#include "sarna.h"

int main(void) {
  char message[96];
  char word[32];
  if (SARNA_GetVersion() != 100u ||
      SARNA_ErrorCodeToMessage(SARNA_READ_ONLY, message, (uint32_t)sizeof message) != SARNA_OK ||
      strcmp(message, "The rack was opened for reading only.") != 0 ||
      SARNA_StatusWord(SARNA_STATUS_SOURCE_CONFLICT, word, (uint32_t)sizeof word) != SARNA_OK ||
      strcmp(word, "source-conflict") != 0 || sizeof(SarnaHolder) != 280 ||
      sizeof(SarnaChange) != 1096) {
    printf("unexpected: version %u, \"%s\", \"%s\"\n", (unsigned)SARNA_GetVersion(), message, word);
    return 1;
  }
  printf("C caller: \"%s\", \"%s\"\n", message, word);
  return 0;
}
