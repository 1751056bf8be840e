// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What a client of the station service sends, as the service reads it:
// bytes framed into lines under the message bound, each line read into a
// JSON-RPC request or refused with its error, and each request run on a
// station over a rack in memory, by two clients in turn (so that leases,
// refusals and breaks meet). Every answer is a result or an error object;
// any exception, a crash or a hang is a fault.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "station/line_buffer.h"
#include "station/protocol.h"
#include "station/tests/memory_rack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvalis::station;
  MemoryRack rack(kMemoryRackFile);
  orvalis::paths::StationSettings settings;
  settings.allow_break = size % 2 == 0;
  settings.keep_orphans = size % 3 == 0;
  settings.lease_ttl_ms = 100;
  Now now{SteadyTime(std::chrono::milliseconds(0)), WallTime()};
  Station station(rack, settings, now);
  Client clients[2];
  const Peer peers[2] = {Peer{.tcp = false, .user = "alice", .pid = 1, .address = "", .host = "h", .serial = 1},
                         Peer{.tcp = true, .user = "", .pid = 0, .address = "10.77.0.7", .host = "h", .serial = 2}};
  const ServiceFacts facts{.rack = "fuzz.toml", .version = "1.0.0"};
  LineBuffer lines(4096);
  lines.Add(std::string_view(reinterpret_cast<const char*>(data), size));
  int turn = 0;
  while (auto line = lines.Next()) {
    auto parsed = ParseRequest(*line);
    if (std::holds_alternative<Json>(parsed)) {
      (void)Line(std::get<Json>(parsed));
      continue;
    }
    Events events;
    Json fault;
    const Json result = Dispatch(station, clients[turn], peers[turn], facts, std::get<Request>(parsed),
                                 now, &events, &fault);
    if (!(result.is_object() || !fault.is_null())) __builtin_trap();
    (void)Line(fault.is_null() ? ResultReply(std::get<Request>(parsed).id, result)
                               : ErrorReply(nullptr, fault.value("code", 0), ""));
    for (const Event& event : events) (void)Line(event.change);
    // Time goes on: the other client's leases may run out.
    now.steady += std::chrono::milliseconds(60);
    if (turn == 1 && clients[1].entered && size % 5 == 0) {
      station.Leave(clients[1].holder, now);
      clients[1] = Client{};
    }
    station.Tick(now, &events);
    turn = 1 - turn;
  }
  return 0;
}
