// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulated units of one process: for each unit a remote-call listener
// on its session port, a TCP echo port and a small web page, all bound to
// the unit's own address; and one echo responder on the UDP echo port that
// answers for every unit.
//
// Out of descriptors, a listener keeps its pending connections waiting and
// tries again every 50 ms (saying so once per burst on stderr) while the
// connections it has go on being served; a unit with an idle time-out
// closes connections that send nothing for that long.
//
// Threads: the host runs its event loops (HostConfig::loops, by default
// DefaultLoopCount()), each on a thread of its own; a connection stays on
// one loop for its life. It runs fewer where the process has too few
// descriptors or threads for them, and at least one. Start, Run and Stop
// may be called from any thread but a loop's own. The card models are
// shared with the loops and lock themselves.
#ifndef SIM_UNIT_UNIT_SERVER_H_
#define SIM_UNIT_UNIT_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/cards/card_model.h"
#include "sim/unit/unit_config.h"

namespace sim {

// Where one unit listens, with the ports it actually bound (a configured
// port of 0 picks a free one).
struct UnitEndpoints {
  std::string address;
  uint16_t session_port = 0;
  uint16_t echo_port = 0;
  uint16_t http_port = 0;
};

class UnitHost {
 public:
  // Binds every listener and makes the event loops at once; throws
  // std::system_error naming the address and port that could not be bound,
  // or saying that not even one loop could be made. Connections wait in
  // the listeners' queues until Start.
  explicit UnitHost(HostConfig config);
  ~UnitHost();
  UnitHost(const UnitHost&) = delete;
  UnitHost& operator=(const UnitHost&) = delete;

  const std::vector<UnitEndpoints>& endpoints() const;
  // The UDP port the echo responder listens on; 0 when it is off.
  uint16_t udp_port() const;
  CardModel& cards(size_t unit);
  // Connections open on a unit's session port now.
  size_t OpenSessions(size_t unit);
  // The event loops asked for, and those the host has (after Start, those
  // that run): fewer where descriptors or threads ran short.
  size_t loops_wanted() const;
  size_t loops() const;

  // Runs the event loops and blocks the calling thread until Stop.
  void Run();
  // Runs the event loops on threads of their own, then takes connections,
  // and returns. Throws std::system_error when not even one thread starts.
  void Start();
  // Ends the event loops, joins their threads, then closes every listener
  // and connection. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim

#endif  // SIM_UNIT_UNIT_SERVER_H_
