// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The station protocol's contract, shared by the service (sarnad) and its
// clients (the rack library): JSON-RPC 2.0, one message per line, over a
// Unix domain socket or, with a token, TCP. docs/station.md describes it
// whole; what both sides must agree on is here.
//
// Framing: each message is one JSON text in UTF-8 followed by "\n" (JSON
// escapes every newline inside a string, and senders write no whitespace
// newlines). A message longer than kMaxMessageBytes is refused, and the
// connection closed.
//
// Over TCP the first line a client sends is its token alone, at most
// kMaxTokenBytes; nothing else is read before it matches.
//
// Thread safety: constants.
#ifndef STATION_WIRE_H_
#define STATION_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvalis::station {

// The protocol's version, which `hello` and `version` report. It stays 1
// while the protocol only grows (a method, a result field or a change
// notice added; none removed, none changed in meaning), so that every
// client of version 1 works with every later service of version 1. A
// client that needs what a later service added finds it in `hello`'s
// `methods` (given since states, scans and wear were served).
inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr size_t kMaxMessageBytes = size_t{1} << 20;
inline constexpr size_t kMaxTokenBytes = 512;
// A token shorter than this is refused by the service when it starts.
inline constexpr size_t kMinTokenBytes = 16;

// The methods, one per rack operation, with the C API's result shapes.
namespace method {
inline constexpr std::string_view kHello = "hello";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kChannels = "channels";
inline constexpr std::string_view kCanConnect = "can_connect";
inline constexpr std::string_view kConnect = "connect";
inline constexpr std::string_view kDisconnect = "disconnect";
inline constexpr std::string_view kClear = "clear";
inline constexpr std::string_view kRefresh = "refresh";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kShow = "show";
inline constexpr std::string_view kWatch = "watch";
inline constexpr std::string_view kHeartbeat = "heartbeat";
// Named states, scans and the relays' wear.
inline constexpr std::string_view kStates = "states";
inline constexpr std::string_view kApplyState = "apply_state";
inline constexpr std::string_view kCurrentState = "current_state";
inline constexpr std::string_view kScanBegin = "scan_begin";
inline constexpr std::string_view kScanNext = "scan_next";
inline constexpr std::string_view kScanEnd = "scan_end";
inline constexpr std::string_view kWear = "wear";
inline constexpr std::string_view kWarnings = "warnings";
}  // namespace method

// The most steps a scan through a service visits (each is planned on the
// service's rack thread before the first moves).
inline constexpr size_t kMaxScanSteps = 4096;

// Notifications the service sends (no id).
namespace notice {
// To watchers: a path closed, opened, broken, expired, orphaned, adopted,
// found closed, or gone with a unit's restart; a state applied; a scan
// begun, a step of it (at most kStepNoticesPerSecond of a scan's steps go
// out, the ones between counted in the next), a scan ended.
inline constexpr std::string_view kChanged = "changed";
inline constexpr int kStepNoticesPerSecond = 10;
// To a holder whose lease another client broke.
inline constexpr std::string_view kLeaseBroken = "lease_broken";
}  // namespace notice

// JSON-RPC error codes: the standard ones, then the service's own.
namespace error {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kNotAuthorized = -32001;  // a TCP client's token is wrong or missing
inline constexpr int kTooLarge = -32002;       // a message over kMaxMessageBytes
inline constexpr int kLeaseTaken = -32003;     // a lease key of another user
}  // namespace error

}  // namespace orvalis::station

#endif  // STATION_WIRE_H_
