/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/* The C side of the Python comparison (python_view_bit.py): times a loop
 * of KORVA_ViewBit on one card of a unit and prints nanoseconds per call:
 * elapsed, then the process's CPU time.
 *   view_bit_c HOST PORT BUS SLOT CALLS */
#include <korva.h>
#include <stdio.h>
#include <stdlib.h>
#include <tavren.h>
#include <time.h>

static double Now(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: view_bit_c HOST PORT BUS SLOT CALLS\n");
    return 2;
  }
  const long calls = strtol(argv[5], NULL, 10);
  uint32_t sid = 0;
  uint32_t card = 0;
  uint32_t code = TAVREN_Connect(0, argv[1], (uint32_t)strtoul(argv[2], NULL, 10), 2000, &sid);
  if (code == 0) {
    code = KORVA_OpenSpecifiedCard(sid, (uint32_t)strtoul(argv[3], NULL, 10),
                                   (uint32_t)strtoul(argv[4], NULL, 10), &card);
  }
  if (code != 0) {
    fprintf(stderr, "view_bit_c: connect or open failed: 0x%X\n", (unsigned)code);
    return 1;
  }
  uint32_t state = 0;
  const double start = Now(CLOCK_MONOTONIC);
  const double cpu_start = Now(CLOCK_PROCESS_CPUTIME_ID);
  for (long i = 0; i < calls && code == 0; ++i) code = KORVA_ViewBit(sid, card, 1, 1, &state);
  const double elapsed = Now(CLOCK_MONOTONIC) - start;
  const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  KORVA_CloseSpecifiedCard(sid, card);
  TAVREN_Disconnect(sid);
  if (code != 0) {
    fprintf(stderr, "view_bit_c: KORVA_ViewBit failed: 0x%X\n", (unsigned)code);
    return 1;
  }
  printf("%.0f %.0f\n", elapsed / (double)calls, cpu / (double)calls);
  return 0;
}
