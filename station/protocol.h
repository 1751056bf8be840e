// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The service's side of the protocol without its sockets: a client's line
// read into a JSON-RPC 2.0 request or refused with the error to answer,
// and a request run on the station (the identity of the peer decides the
// holder it speaks for). The I/O (server.h) only carries lines.
//
// Thread safety: ParseRequest is a pure function; Dispatch runs on the
// station's one thread.
#ifndef STATION_PROTOCOL_H_
#define STATION_PROTOCOL_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "station/station.h"

namespace orvalis::station {

struct Request {
  Json id;                    // null for a notification
  bool notification = false;  // no id: no answer
  std::string method;
  Json params = Json::object();
};

// One line of a client: its request, or the error reply to send back.
std::variant<Request, Json> ParseRequest(std::string_view line);

Json ErrorReply(const Json& id, int code, const std::string& message);
Json ResultReply(const Json& id, Json result);
Json Notification(std::string_view method, Json params);
// The message as it goes on the wire: one line.
std::string Line(const Json& message);

// Who a connection's peer is, as far as the transport can tell.
struct Peer {
  bool tcp = false;
  std::string user;     // a Unix socket's peer: from its user id; TCP: empty
  uint32_t pid = 0;     // a Unix socket's peer
  std::string address;  // TCP: the peer's address
  std::string host;     // the service's own host name, for Unix sockets
  uint64_t serial = 0;  // the connection's number, for a holder without a key
};

// A connection's state on the station's side.
struct Client {
  HolderId holder = kNoOne;
  bool entered = false;
};

// What the service tells a client about itself (hello, version).
struct ServiceFacts {
  std::string rack;  // the rack file's name
  std::string version;
};

// Runs a request: the result, or a JSON-RPC error object ({code,
// message}) in *fault. Methods that concern no rack (version, watch) are
// the caller's; Dispatch answers them too, for completeness of tests.
Json Dispatch(Station& station, Client& client, const Peer& peer, const ServiceFacts& facts,
              const Request& request, Now now, Events* events, Json* fault);

// The holder a hello names (or the connection's own, without one).
Holder HolderOf(const Peer& peer, const Json& claimed);

// A text from a client, as the service keeps it: printable ASCII, at most
// `limit` bytes, anything else shown as '?'.
std::string CleanText(const Json& value, size_t limit);

}  // namespace orvalis::station

#endif  // STATION_PROTOCOL_H_
