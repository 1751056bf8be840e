/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

/* inet_pton, inet_ntop and the byte-order calls, from Winsock. */
#ifndef ORVALIS_WINDOWS_ARPA_INET_H_
#define ORVALIS_WINDOWS_ARPA_INET_H_

#include <winsock2.h>
#include <ws2tcpip.h>

#endif /* ORVALIS_WINDOWS_ARPA_INET_H_ */
