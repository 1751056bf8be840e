// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The UDP echo responder: one socket answers echo requests for every unit
// of the process.
//
// Threads: runs on the first loop; Close only once no loop runs.
#ifndef SIM_UNIT_ECHO_RESPONDER_H_
#define SIM_UNIT_ECHO_RESPONDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/unit/unit.h"

namespace sim {

// A request sent to one unit's address is answered by that unit; a
// broadcast (or any other destination) by every unit.
class EchoResponder {
 public:
  // Binds the port; throws std::system_error naming it.
  EchoResponder(asio::io_context& io, uint16_t port, std::vector<std::unique_ptr<Unit>>& units);

  uint16_t port() const { return socket_.local_endpoint().port(); }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  void Receive();

 private:
  // Takes one datagram; false when none is waiting.
  bool ReadOne();

  asio::ip::udp::socket socket_;
  std::vector<std::unique_ptr<Unit>>& units_;
  std::map<uint32_t, std::vector<Unit*>> by_address_;
};

}  // namespace sim

#endif  // SIM_UNIT_ECHO_RESPONDER_H_
