// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Server: the station's I/O. It listens on a Unix domain socket (its file
// mode 0660: the socket's owner and group decide who may use it) and, when
// asked, on one TCP address, over TLS alone (station/tls.h), where a
// client's first line inside the TLS session must be the token before
// anything else is read. The handshake and the token are bounded together,
// in time (token_wait from the connect) and in bytes (max_handshake_bytes),
// and so is the number of TCP clients at that stage (max_pending), so that
// a client that stalls or sends garbage there holds up no other. It carries lines of the protocol
// (protocol.h) between the clients and the station, which runs on a rack
// thread of its own so that no client's call, slow or stuck, holds up the
// reading and writing of the others; calls run one at a time, in the order
// they came, one per client at a time.
//
// Faults are the faulty client's alone: a line that is not a request is
// answered with its error; one over the message bound, too many errors, a
// client that reads nothing while its answers pile up, or a TCP client
// without the token is disconnected; a client that goes mid-call has its
// call completed (or undone whole by the rack) and its leases run out as
// for any client that goes.
//
// Thread safety: Run on one thread; Stop from any thread.
#ifndef STATION_SERVER_H_
#define STATION_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "paths/service_address.h"
#include "station/protocol.h"
#include "station/station.h"

namespace orvalis::station {

struct ServerOptions {
  std::string socket_path;                      // the Unix socket
  std::optional<paths::ServiceAddress> listen;  // TCP: TLS, then the token
  std::string token;
  std::string tls_certificate;  // PEM files, for TCP
  std::string tls_key;
  ServiceFacts facts;
  size_t max_message = 0;                // 0: kMaxMessageBytes
  size_t max_queued = size_t{16} << 20;  // answers waiting for a client that reads nothing
  size_t max_clients = 256;
  uint32_t max_errors = 64;                    // protocol errors before a client is disconnected
  std::chrono::milliseconds tick{200};         // how often leases are checked
  std::chrono::milliseconds token_wait{5000};  // from the TCP connect: the handshake and the token
  size_t max_handshake_bytes = size_t{64} << 10;  // read before the token
  size_t max_pending = 32;  // TCP clients in their handshake or before their token
};

using LogLine = std::function<void(const std::string&)>;

class Server {
 public:
  // Binds the socket and the TCP address. Throws std::runtime_error with
  // the reason (another service on the socket, a path that is not a
  // socket, an address in use, a TLS certificate or key that will not do).
  Server(Station& station, ServerOptions options, LogLine log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until Stop; the Unix socket's file is removed at the end.
  void Run();
  void Stop();

  // The TCP port bound (for a port 0 given), or 0.
  uint16_t tcp_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis::station

#endif  // STATION_SERVER_H_
