// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/trace.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "bridge/core/messages.h"
#include "bridge/core/trace_values.h"
#include "lxi/names.h"

namespace tavren::trace {

namespace {

using Json = nlohmann::ordered_json;

std::string Message(uint32_t status) {
  if (status == 0) return "";
  if (const int number = TextNumberForCode(status); number != 0) {
    return std::string(TextForNumber(number));
  }
  return std::string(lxi::protocol::DriverCodeText(status));
}

// UTC with microseconds: 2026-12-15T18:40:01.123456Z.
std::string WallTime(std::chrono::system_clock::time_point when) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The buffer holds the longest text; a cut one would still be terminated.
  static_cast<void>(
      std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(us % 1000000)));
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  static_cast<void>(std::snprintf(text, sizeof text, "0x%X", value));
  return text;
}

// The fields every record opens with.
Json Opening(const Span& span, const char* op) {
  Json record;
  record["time"] = WallTime(span.wall);
  record["thread"] = static_cast<int64_t>(gettid());
  record["op"] = op;
  return record;
}

void PutPeer(Json& record, const Peer& peer) {
  record["sid"] = peer.sid;
  record["unit"] = peer.host.empty() ? "PXI" : peer.host;
  record["port"] = peer.port;
}

// The closing fields, then the record goes to the callback.
void Close(Json& record, const Span& span, uint32_t status) {
  record["status"] = status;
  record["message"] = Message(status);
  record["us"] = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - span.start)
                     .count();
  // A unit's texts are whatever bytes its firmware holds: shown, not
  // refused.
  Write(record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

void BeginCall(PendingCall& call, uint32_t function, const char* format, const uint8_t* payload,
               size_t size) {
  call.pending = true;
  call.span = Span();
  call.function = function;
  call.format = format != nullptr ? format : "";
  call.payload.assign(payload, payload + size);
}

void EndCall(PendingCall& call, const Peer& peer, uint32_t status, const char* format,
             const uint8_t* payload, size_t size) {
  call.pending = false;
  Json record = Opening(call.span, "call");
  PutPeer(record, peer);
  record["function"] = Hex(call.function);
  const char* name = lxi::protocol::FunctionName(call.function);
  record["name"] = name != nullptr ? name : "";
  record["args"] = ValuesJson(call.payload.data(), call.payload.size(), call.format.c_str(), true);
  if (status == 0) record["results"] = ValuesJson(payload, size, format, false);
  Close(record, call.span, status);
}

void Connect(const Span& span, const char* host, uint32_t port, uint32_t timeout_ms,
             const uint32_t* sid, uint32_t status) {
  Json record = Opening(span, "connect");
  if (sid != nullptr && status == 0) record["sid"] = *sid;
  record["unit"] = host == nullptr || *host == '\0' ? "PXI" : host;
  record["port"] = port;
  record["timeout_ms"] = timeout_ms;
  Close(record, span, status);
}

void Disconnect(const Span& span, const Peer& peer, uint32_t status) {
  Json record = Opening(span, "disconnect");
  PutPeer(record, peer);
  Close(record, span, status);
}

void Search(const Span& span, const SearchFacts& facts, const uint32_t* found, uint32_t status) {
  const uint32_t units = status == 0 && found != nullptr ? *found : 0;
  Json record = Opening(span, "search");
  record["method"] = facts.method;
  if (facts.host != nullptr) record["unit"] = facts.host;
  if (facts.range != nullptr) record["range"] = facts.range;
  if (facts.type != nullptr) record["type"] = facts.type;
  if (facts.domain != nullptr) record["domain"] = facts.domain;
  if (facts.port >= 0) record["port"] = facts.port;
  if (facts.window_ms >= 0) record["window_ms"] = facts.window_ms;
  if (facts.timeout_ms >= 0) record["timeout_ms"] = facts.timeout_ms;
  record["units"] = units;
  Close(record, span, status);
}

}  // namespace tavren::trace
