/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

#include "lab/lab_check.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

/* Decides whether the current network namespace is a lab in two stages, interface names first and
   IPv4 addresses second. An interface other than lo and br0 ends the check before client is even
   parsed. Last, client must be found on br0 itself; the same address on lo does not count. */
int SimLabInLab(const char* client, char* why, size_t why_size) {
  char scratch[1];
  /* A caller that wants no reason gets a one-byte scratch, so the snprintf calls below need no
     test of their own. */
  if (why == NULL || why_size == 0) {
    why = scratch;
    why_size = sizeof scratch;
  }
  if (client == NULL) client = "10.77.0.1";
  struct if_nameindex* names = if_nameindex();
  if (names == NULL) {
    snprintf(why, why_size, "cannot list the network interfaces: %s", strerror(errno));
    return 0;
  }
  char others[256] = "";
  for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
    if (strcmp(n->if_name, "lo") == 0 || strcmp(n->if_name, "br0") == 0) continue;
    /* used is at most 255, so snprintf has at least one byte left; a long list is cut short but
       stays terminated. */
    size_t used = strlen(others);
    snprintf(others + used, sizeof others - used, "%s%s", used == 0 ? "" : ", ", n->if_name);
  }
  if_freenameindex(names);
  if (others[0] != '\0') {
    snprintf(why, why_size, "interfaces other than lo and br0 exist: %s", others);
    return 0;
  }
  struct in_addr wanted;
  if (inet_pton(AF_INET, client, &wanted) != 1) {
    snprintf(why, why_size, "not an IPv4 address: %s", client);
    return 0;
  }
  struct ifaddrs* list = NULL;
  if (getifaddrs(&list) != 0) {
    snprintf(why, why_size, "cannot read the interface addresses: %s", strerror(errno));
    return 0;
  }
  int found = 0;
  for (const struct ifaddrs* a = list; a != NULL; a = a->ifa_next) {
    if (a->ifa_addr == NULL || a->ifa_addr->sa_family != AF_INET) continue;
    struct sockaddr_in address;
    memcpy(&address, a->ifa_addr, sizeof address);
    if (address.sin_addr.s_addr == wanted.s_addr && strcmp(a->ifa_name, "br0") == 0) found = 1;
  }
  freeifaddrs(list);
  if (!found) snprintf(why, why_size, "%s is not on br0", client);
  return found;
}
