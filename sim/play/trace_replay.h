// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// unitsim --replay: the units of a call trace (what --trace and
// orvalis.trace write, one JSON record a line), answering as the traced
// units answered, call by call.
//
// Each unit of the trace (an address that calls, connects or a direct echo
// went to; the local system left out) is played at that address, or on
// loopback, on the trace's session and echo ports. The sessions the trace
// connected to a unit are handed out in the order they were connected, one
// to each connection that makes a call (a traced session that made none
// takes no connection); a session whose unit closed its connection in the
// trace takes the unit's next connection again, as a program that
// reconnects makes it.
//
// Each request is checked against the session's next traced call: the
// same function with the same arguments, as the trace shows them, is
// answered with the traced status and results. The first request that
// differs (another function, other arguments, a call the trace does not
// have, a connection the trace does not have) is a departure: it is said
// once, with what the trace expected and what came, and from then on every
// request of every unit is answered with kDepartedStatus.
//
// Traced outcomes on the unit's side: a unit status (the library's
// 0x1014..0x1020, 0x1022, 0x1023) goes back as that status; a driver code
// as it is; 0x1030, 0x1031 and 0x1010 (the connection went) close the
// connection; 0x100E (no reply in time) gives no reply; 0x100F (corrupted
// data) a reply with no results. Calls that failed in the client before
// any request went out (0x1002, 0x100C, 0x1011, 0x1012, 0x1013, and the
// losses that follow a loss on the same session) are not expected.
//
// Thread safety: Answer may be called from any thread; one mutex guards
// the replay.
#ifndef SIM_PLAY_TRACE_REPLAY_H_
#define SIM_PLAY_TRACE_REPLAY_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lxi/protocol.h"
#include "sim/unit/call_script.h"
#include "sim/unit/unit_config.h"

namespace sim::play {

// 0x101C "Server: Unknown error." on the client's side (the message of a
// departure names both).
inline constexpr uint32_t kDepartedStatus = lxi::protocol::kServerStatusBase + 0x08;

struct TracedCall {
  size_t line = 0;   // in the trace file, from 1
  size_t index = 0;  // among the trace's expected calls, from 1
  uint32_t function = 0;
  std::string name;  // as the trace names it
  std::string args;  // as the trace shows them, one JSON text; empty for an unknown function
  CallScript::Action action = CallScript::Action::kReply;
  uint32_t status = 0;  // on the wire, for kReply
  std::vector<uint8_t> results;
};

struct TracedSession {
  uint32_t sid = 0;
  std::vector<TracedCall> calls;
};

struct TracedUnit {
  std::string address;  // as the trace names it
  uint16_t session_port = 0;
  uint16_t echo_port = lxi::protocol::kEchoTcpPort;
  std::vector<TracedSession> sessions;  // in the order they were connected
};

struct TracePlan {
  std::string file;               // as errors and departures name it
  std::vector<TracedUnit> units;  // by address (see ReadTrace)
  size_t calls = 0;               // expected calls, over every unit
};

// Reads a trace; `file` names it in errors. The units come in address
// order: dotted addresses first, then host names in the order the trace
// first gives them. Throws std::runtime_error naming the line at fault
// ("calls.jsonl:4: not a JSON record").
TracePlan ReadTrace(const std::string& text, const std::string& file);

// The units to play; the addresses are the trace's (they must be dotted),
// unless the caller places them elsewhere.
HostConfig UnitsOfTrace(const TracePlan& plan);

class TraceReplay : public CallScript {
 public:
  using Say = std::function<void(const std::string&)>;
  // `say` gets each departure's lines, on the thread of the request.
  TraceReplay(TracePlan plan, Say say);
  const TracePlan& plan() const { return plan_; }
  // Where each unit plays ("127.0.1.1:9900"), for the departures' text.
  void PlayedAt(std::vector<std::string> addresses);

  Outcome Answer(size_t unit, ClientId connection, uint32_t function,
                 std::span<const uint8_t> payload, wire::Writer& out) override;

  // Whether every call came as traced, and none departed.
  bool Whole() const;
  // How it went: "11 of 11 calls came as traced", with the first departure
  // or the first call still to come.
  std::string Summary() const;

 private:
  struct UnitState {
    std::vector<size_t> waiting;  // sessions not yet taken, the next first
    std::vector<std::pair<ClientId, size_t>> taken;
  };
  std::string Where(size_t unit, size_t session) const;
  Outcome Depart(const std::string& where, const std::string& expected, const std::string& came);

  const TracePlan plan_;
  const Say say_;
  mutable std::mutex mutex_;
  std::vector<std::string> played_at_;          // guarded by mutex_
  std::vector<UnitState> units_;                // guarded by mutex_
  std::vector<std::vector<size_t>> next_call_;  // guarded by mutex_: per unit, per session
  size_t answered_ = 0;                         // guarded by mutex_
  bool departed_ = false;                       // guarded by mutex_
  std::string departure_;                       // guarded by mutex_
};

}  // namespace sim::play

#endif  // SIM_PLAY_TRACE_REPLAY_H_
