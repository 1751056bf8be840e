/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/* The public header compiles as plain C. */
#include "tavren.h"

uint32_t HeaderCompilesAsC(void) {
  SessionInfo info = {0};
  AvailableLXIEntry entry = {0};
  LxiServiceInfo service = {0};
  return info.Sid + (uint32_t)entry.Value0 + (uint32_t)service.Port + TAVREN_GetVersion();
}
