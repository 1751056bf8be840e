// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "client/discovery.h"

namespace orvalis::client {
namespace {

// Runs the bridge's searches through a UnitApi and turns their codes into Results. A broadcast,
// sweep or browse takes two steps: the search fills a list the library keeps, then EchoList or
// ServiceList copies the records out by index. A direct echo and a probe get their one answer
// through an out-parameter and touch no list here. A search of the same kind run between the two
// steps would change what the first one returns.
Error Failure(UnitApi& api, uint32_t code) { return {code, api.CallMessage(code)}; }

}  // namespace

std::vector<AvailableLXIEntry> EchoList(UnitApi& api) {
  std::vector<AvailableLXIEntry> units;
  const int32_t count = api.GetAvailableLXICount();
  // A count of zero or below runs no pass and gives an empty vector.
  for (int32_t i = 0; i < count; ++i) {
    AvailableLXIEntry entry{};
    // Skipped records leave no gap: if index 1 of 3 fails, the vector holds records 0 and 2, so
    // positions in it need not match the library's indexes.
    if (api.GetAvailableLXIEntry(i, &entry) == 0) units.push_back(entry);
  }
  return units;
}

std::vector<LxiServiceInfo> ServiceList(UnitApi& api) {
  std::vector<LxiServiceInfo> services;
  const int32_t count = api.LxiServiceGetCount();
  for (int32_t i = 0; i < count; ++i) {
    LxiServiceInfo record{};
    if (api.LxiServiceGetInfo(i, &record) == 0) services.push_back(record);
  }
  return services;
}

Result<std::vector<AvailableLXIEntry>> EchoBroadcast(UnitApi& api, uint32_t port,
                                                     int32_t window_ms) {
  // Needed by the call but not used afterwards, as EchoList asks for the count again.
  uint32_t count = 0;
  if (const uint32_t code = api.EchoBroadcast(port, window_ms, &count); code != 0) {
    return Failure(api, code);
  }
  return EchoList(api);
}

Result<AvailableLXIEntry> EchoDirect(UnitApi& api, const std::string& host, uint32_t port,
                                     uint32_t timeout_ms) {
  AvailableLXIEntry unit{};
  if (const uint32_t code = api.EchoDirect(host.c_str(), port, timeout_ms, &unit); code != 0) {
    return Failure(api, code);
  }
  return unit;
}

Result<std::vector<AvailableLXIEntry>> EchoSweep(UnitApi& api, const std::string& range,
                                                 uint32_t port, uint32_t timeout_ms) {
  uint32_t count = 0;
  if (const uint32_t code = api.EchoSweep(range.c_str(), port, timeout_ms, &count); code != 0) {
    return Failure(api, code);
  }
  return EchoList(api);
}

Result<std::vector<LxiServiceInfo>> BrowseServices(UnitApi& api, const std::string& service_type,
                                                   uint32_t window_ms) {
  uint32_t count = 0;
  if (const uint32_t code = api.DiscoveryServices(service_type.c_str(), window_ms, &count);
      code != 0) {
    // Returning before the list is read keeps records of an earlier browse from passing as this
    // one's.
    return Failure(api, code);
  }
  return ServiceList(api);
}

Result<EchoProbeResult> ProbeEcho(UnitApi& api, const std::string& host, uint32_t port,
                                  uint32_t timeout_ms) {
  EchoProbeResult result{};
  if (const uint32_t code = api.EchoProbe(host.c_str(), port, timeout_ms, &result); code != 0) {
    return Failure(api, code);
  }
  return result;
}

}  // namespace orvalis::client
