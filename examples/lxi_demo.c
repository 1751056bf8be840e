/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * lxi_demo: finds the LXI units on the network with the echo broadcast,
 * then on each one lists its free cards with their identities, status and
 * sub-units, switches one output bit on and off, and reads the unit's server
 * version and information text. Last, it does the same card listing on the
 * local system through the local card driver, when one is found.
 *
 * The broadcast goes to 255.255.255.255 on whatever network the machine
 * has. A lab-only build (LXI_LAB_ONLY) refuses to run where the network is
 * not a lab (scripts/lab).
 */
#include <stdio.h>
#include <string.h>

#include "korva.h"
#include "tavren.h"
#ifdef LXI_LAB_ONLY
#include "lab/lab_check.h"
#endif

enum { kMaxCards = 40 };

static void PrintError(const char* what, uint32_t code) {
  char text[128];
  if (KORVA_ErrorCodeToMessage(code, text, sizeof text) != 0 || text[0] == '\0') {
    snprintf(text, sizeof text, "code 0x%X", (unsigned)code);
  }
  printf("    %s failed: %s\n", what, text);
}

/* Lists every free card of a session: identity, status, sub-units. */
static void ListCards(uint32_t sid) {
  uint32_t count = 0;
  uint32_t code = KORVA_CountFreeCards(sid, &count);
  if (code != 0) {
    PrintError("counting free cards", code);
    return;
  }
  if (count > kMaxCards) count = kMaxCards;
  uint32_t buses[kMaxCards], slots[kMaxCards];
  code = KORVA_FindFreeCards(sid, count, buses, slots);
  if (code != 0) {
    PrintError("finding free cards", code);
    return;
  }
  printf("    %u free card(s)\n", (unsigned)count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t card = 0;
    code = KORVA_OpenSpecifiedCard(sid, buses[i], slots[i], &card);
    if (code != 0) {
      PrintError("opening a card", code);
      continue;
    }
    char id[256] = "";
    char status_text[128] = "";
    uint32_t inputs = 0, outputs = 0;
    KORVA_CardId(sid, card, id, sizeof id);
    KORVA_StatusCodeToMessage(KORVA_Status(sid, card), status_text, sizeof status_text);
    KORVA_EnumerateSubs(sid, card, &inputs, &outputs);
    printf("    bus %u slot %u: card %u \"%s\", %s %u input and %u output sub-unit(s)\n",
           (unsigned)buses[i], (unsigned)slots[i], (unsigned)card, id, status_text,
           (unsigned)inputs, (unsigned)outputs);
    for (uint32_t sub = 1; sub <= outputs; ++sub) {
      char type[64] = "";
      KORVA_SubType(sid, card, sub, 1, type, sizeof type);
      printf("      output %u: %s\n", (unsigned)sub, type);
    }
    /* Switch bit 1 of the first output sub-unit that has switchable bits
     * (attenuators, supplies and resistors answer that the call does not
     * fit them). */
    for (uint32_t sub = 1; sub <= outputs; ++sub) {
      uint32_t state = 0;
      if (KORVA_OpBit(sid, card, sub, 1, 1) != 0) continue;
      code = KORVA_ViewBit(sid, card, sub, 1, &state);
      KORVA_OpBit(sid, card, sub, 1, 0);
      if (code == 0) {
        printf("      output %u bit 1 switched on: reads %u, then off\n", (unsigned)sub,
               (unsigned)state);
      } else {
        PrintError("reading an output bit", code);
      }
      break;
    }
    KORVA_CloseSpecifiedCard(sid, card);
  }
}

int main(void) {
#ifdef LXI_LAB_ONLY
  char not_lab[256];
  if (!SimLabInLab(NULL, not_lab, sizeof not_lab)) {
    fprintf(stderr, "lxi_demo: not inside a lab (%s); run it under scripts/lab run\n", not_lab);
    return 1;
  }
#endif
  printf("Searching for LXI units (3 s)...\n");
  uint32_t found = 0;
  uint32_t code = TAVREN_EchoBroadcast(9999, 3000, &found);
  if (code != 0) {
    PrintError("the echo broadcast", code);
    return 1;
  }
  const int32_t units = TAVREN_GetAvailableLXICount();
  printf("%d unit(s) answered\n", (int)units);
  for (int32_t i = 0; i < units; ++i) {
    AvailableLXIEntry entry;
    memset(&entry, 0, sizeof entry);
    if (TAVREN_GetAvailableLXIEntry(i, &entry) != 0) continue;
    printf("\n%s port %d: %s\n", entry.IpAddress, (int)entry.Value0, entry.Identity);
    uint32_t sid = 0;
    code = TAVREN_Connect(0, entry.IpAddress, (uint32_t)entry.Value0, 1000, &sid);
    if (code != 0) {
      PrintError("connecting", code);
      continue;
    }
    char info[128] = "";
    TAVREN_SbInfo(sid, info, sizeof info);
    printf("    server version %d, \"%s\"\n", (int)TAVREN_SbVersion(sid), info);
    ListCards(sid);
    TAVREN_Disconnect(sid);
  }

  printf("\nLocal system:\n");
  uint32_t local = 0;
  if (TAVREN_Connect(0, "PXI", 0, 0, &local) == 0) {
    const uint32_t opened = KORVA_OpenCards(local);
    if (opened == 0xFFFFFFFFu) {
      uint32_t why = 0;
      KORVA_GetLastErrorCode(local, &why);
      PrintError("opening the local cards", why);
    } else {
      printf("    %u local card(s) opened; driver version %u\n", (unsigned)opened,
             (unsigned)KORVA_Version(local));
      KORVA_CloseCards(local);
      ListCards(local);
    }
    TAVREN_Disconnect(local);
  }
  return 0;
}
