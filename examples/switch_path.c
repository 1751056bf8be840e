/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * switch_path: connects two channels of a rack file by name, prints the
 * path and its relays, then the rack's closed paths, and disconnects them
 * again. The example of docs/paths.md, as a program.
 *
 *   switch_path RACK A B
 *
 * The lines between the "README" markers are the documentation's block,
 * word for word (tests/examples/readme_blocks.sh compares them). A rack's
 * units may lie beyond loopback, so a lab-only build (LXI_LAB_ONLY) first
 * checks that it runs in a lab.
 */
#include <stdio.h>

#include "sarna.h"
#ifdef LXI_LAB_ONLY
#include "lab/lab_check.h"
#endif

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s RACK A B\n", argv[0]);
    return 2;
  }
#ifdef LXI_LAB_ONLY
  char why[256];
  if (!SimLabInLab(NULL, why, sizeof why)) {
    fprintf(stderr, "switch_path: not inside a lab (%s); run it under scripts/lab run\n", why);
    return 1;
  }
#endif
  const char *file = argv[1], *a = argv[2], *b = argv[3];
  /* README begin */
  SarnaRack* rack = NULL;
  char error[1024], path[512], relays[512], word[32];
  uint32_t status = SARNA_STATUS_AVAILABLE;
  uint32_t code = SARNA_Open(file, 0, &rack, error, sizeof error); /* units, cards, relays */
  if (code != SARNA_OK) {
    fprintf(stderr, "%s\n", error); /* "rack.toml:9:17: channel DUT1: card ..." */
    return 1;
  }
  code = SARNA_Connect(rack, a, b, &status); /* checked, switched, read back, settled */
  if (code == SARNA_REFUSED) {
    SARNA_StatusWord(status, word, sizeof word); /* "in-use", "source-conflict", ... */
    SARNA_LastError(rack, error, sizeof error);  /* "GEN to DUT3: source-conflict: ..." */
    fprintf(stderr, "refused (%s): %s\n", word, error);
  } else if (code != SARNA_OK) {
    SARNA_LastError(rack, error, sizeof error); /* the relay at fault, what is left closed */
    fprintf(stderr, "%s to %s failed: %s\n", a, b, error);
  } else {
    SARNA_LastPath(rack, path, sizeof path, relays, sizeof relays); /* as the connect made it */
    printf("%s\n%s", path, relays); /* DMM_HI->DUT3, then "mx/1 crosspoint 1,3" */
  }
  /* README end */
  if (code == SARNA_OK) {
    uint32_t count = 0;
    SARNA_PathCount(rack, &count);
    printf("%u closed path(s)\n", (unsigned)count);
    code = SARNA_Disconnect(rack, a, b, &status);
    if (code == SARNA_OK) printf("disconnected\n");
  }
  SARNA_Close(rack); /* the relays stay as they are */
  return code == SARNA_OK ? 0 : 1;
}
