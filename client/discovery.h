// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The searches for units, typed: each runs one of the bridge's searches
// through a UnitApi and answers the units the library then holds, or the
// search's error (with the card library's message for its code). The
// library keeps one list of echo replies and one of services, which the
// next search of the same kind replaces: run one search of a kind at a
// time.
#ifndef CLIENT_DISCOVERY_H_
#define CLIENT_DISCOVERY_H_

#include <tavren.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/result.h"
#include "client/unit_api.h"

namespace orvalis::client {

// An echo broadcast on `port`, collecting replies for `window_ms`.
Result<std::vector<AvailableLXIEntry>> EchoBroadcast(UnitApi& api, uint32_t port,
                                                     int32_t window_ms);
// A direct echo to one host, on its echo port.
Result<AvailableLXIEntry> EchoDirect(UnitApi& api, const std::string& host, uint32_t port,
                                     uint32_t timeout_ms);
// A direct echo to each address of `range` ("a.b.c.d/16..32").
Result<std::vector<AvailableLXIEntry>> EchoSweep(UnitApi& api, const std::string& range,
                                                 uint32_t port, uint32_t timeout_ms);
// A DNS-SD browse for `service_type` ("_lxi._tcp") during `window_ms`.
Result<std::vector<LxiServiceInfo>> BrowseServices(UnitApi& api, const std::string& service_type,
                                                   uint32_t window_ms);

// One probe of a host's echo port (TAVREN_EchoProbe): what it saw, or the
// code of arguments the library refuses. Runs beside searches and other
// probes.
Result<EchoProbeResult> ProbeEcho(UnitApi& api, const std::string& host, uint32_t port,
                                  uint32_t timeout_ms);

// The units the last echo search left in the library's list, and the
// services of the last browse; a record that can no longer be read is left
// out.
std::vector<AvailableLXIEntry> EchoList(UnitApi& api);
std::vector<LxiServiceInfo> ServiceList(UnitApi& api);

}  // namespace orvalis::client

#endif  // CLIENT_DISCOVERY_H_
