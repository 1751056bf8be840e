/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/*
 * The lab check on Windows, for programs run under Wine in a lab: the
 * adapters Wine shows are loopback and br0 alone, and br0 carries the
 * client's address.
 */
/* winsock2.h must come before iphlpapi.h. */
/* clang-format off */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
/* clang-format on */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lab/lab_check.h"

int SimLabInLab(const char* client, char* why, size_t why_size) {
  char scratch[1];
  if (why == NULL || why_size == 0) {
    why = scratch;
    why_size = sizeof scratch;
  }
  if (client == NULL) client = "10.77.0.1";
  struct in_addr wanted;
  if (inet_pton(AF_INET, client, &wanted) != 1) {
    snprintf(why, why_size, "not an IPv4 address: %s", client);
    return 0;
  }
  ULONG size = 16 * 1024;
  IP_ADAPTER_ADDRESSES* list = NULL;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    free(list);
    list = (IP_ADAPTER_ADDRESSES*)malloc(size);
    if (list == NULL) break;
    result = GetAdaptersAddresses(AF_INET, 0, NULL, list, &size);
  }
  if (list == NULL || result != NO_ERROR) {
    free(list);
    snprintf(why, why_size, "cannot read the interface addresses (%lu)", (unsigned long)result);
    return 0;
  }
  char others[256] = "";
  int found = 0;
  for (const IP_ADAPTER_ADDRESSES* a = list; a != NULL; a = a->Next) {
    char name[64];
    snprintf(name, sizeof name, "%ls", a->FriendlyName);
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    if (strcmp(name, "br0") != 0) {
      size_t used = strlen(others);
      snprintf(others + used, sizeof others - used, "%s%s", used == 0 ? "" : ", ", name);
      continue;
    }
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != NULL; u = u->Next) {
      const struct sockaddr_in* address = (const struct sockaddr_in*)u->Address.lpSockaddr;
      if (address->sin_family == AF_INET && address->sin_addr.s_addr == wanted.s_addr) found = 1;
    }
  }
  free(list);
  if (others[0] != '\0') {
    snprintf(why, why_size, "interfaces other than lo and br0 exist: %s", others);
    return 0;
  }
  if (!found) snprintf(why, why_size, "%s is not on br0", client);
  return found;
}
