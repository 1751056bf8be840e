/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * remote_call: the bridge's remote-call example of README.md, as a program.
 * It opens a session to the first unit of the lab (10.77.1.1, session port
 * 9900), asks the unit to open its cards (function 0x10010, no arguments,
 * one 32-bit result) and prints how many it opened.
 *
 * The lines between the "README" markers are the README's block, word for
 * word (tests/examples/readme_blocks.sh compares them). The unit's address
 * lies beyond loopback, so a lab-only build (LXI_LAB_ONLY) first checks that
 * it runs in a lab.
 */
#include <stdio.h>

#include "tavren.h"
#ifdef LXI_LAB_ONLY
#include "lab/lab_check.h"
#endif

/* README begin */
static int Fail(const char* what, uint32_t code) {
  char text[256];
  TAVREN_ErrorCodeToMessage(code, text, sizeof text);
  fprintf(stderr, "%s failed: 0x%X %s\n", what, (unsigned)code, text);
  return 1;
}
/* README end */

int main(void) {
#ifdef LXI_LAB_ONLY
  char why[256];
  if (!SimLabInLab(NULL, why, sizeof why)) {
    fprintf(stderr, "remote_call: not inside a lab (%s); run it under scripts/lab run\n", why);
    return 1;
  }
#endif
  /* README begin */
  uint32_t sid, cards = 0, code;
  code = TAVREN_Connect(0, "10.77.1.1", 9900, 1000, &sid); /* ping, then TCP */
  if (code != 0) return Fail("TAVREN_Connect", code);      /* no session then */
  SessionInfo info;
  code = TAVREN_LockSession(sid); /* the session and its handle are this thread's */
  if (code == 0) code = TAVREN_CheckSid(sid, &info);
  if (code == 0) code = TAVREN_Send(info.Handle, 0x10010, ""); /* open cards: no arguments */
  if (code == 0) code = TAVREN_Recv(info.Handle, NULL, "u", &cards);
  TAVREN_UnlockSession(sid); /* other threads' calls on other sessions never waited */
  TAVREN_Disconnect(sid);
  if (code != 0) return Fail("the remote call", code);
  printf("%u card(s) opened\n", (unsigned)cards);
  /* README end */
  return 0;
}
