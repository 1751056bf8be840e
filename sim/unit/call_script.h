// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A unit that answers from a script instead of from its cards: every
// request on its session port goes to the script, which says what the
// reply is (a status and results), or that the connection closes, or that
// no reply comes. unitsim --replay answers this way, from a call trace.
//
// Thread safety: Answer is called on the connections' own loops, from any
// of them at once; a script guards its own state.
#ifndef SIM_UNIT_CALL_SCRIPT_H_
#define SIM_UNIT_CALL_SCRIPT_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/cards/card_model.h"
#include "sim/wire/wire.h"

namespace sim {

class CallScript {
 public:
  enum class Action {
    kReply,   // the status, with the results written to `out` when it is 0
    kClose,   // the connection closes instead of a reply
    kSilent,  // no reply; the next request is read
  };
  struct Outcome {
    Action action = Action::kReply;
    uint32_t status = 0;
  };

  virtual ~CallScript() = default;

  // One request: the unit (its index in the host), the connection (the
  // unit's client id, from 1 in the order connections were accepted), the
  // function id and the request's payload.
  virtual Outcome Answer(size_t unit, ClientId connection, uint32_t function,
                         std::span<const uint8_t> payload, wire::Writer& out) = 0;
};

}  // namespace sim

#endif  // SIM_UNIT_CALL_SCRIPT_H_
