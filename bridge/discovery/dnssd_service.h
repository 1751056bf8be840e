// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Whether the system's DNS-SD service can be reached through the dns_sd.h
// API. On Linux the library is linked (Avahi's compatibility library) and
// always present. On Windows the service's DLL (dnssd.dll, installed with
// a DNS-SD responder) is loaded at run time, the first time a discovery
// asks: a system without one still runs everything but DNS-SD.
#ifndef TAVREN_DISCOVERY_DNSSD_SERVICE_H_
#define TAVREN_DISCOVERY_DNSSD_SERVICE_H_

namespace tavren {

// Thread-safe; the answer is fixed by the first call.
bool DnsSdServiceAvailable();

}  // namespace tavren

#endif  // TAVREN_DISCOVERY_DNSSD_SERVICE_H_
