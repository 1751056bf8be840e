// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Card-function dispatch: one entry per row of the card function table,
// each decoding its request with the row's send format, calling the card
// model and encoding the results with the row's receive format.
//
// Thread safety: the table is constant; RunCardCall is as safe as the
// CardModel it is given.
#ifndef SIM_UNIT_DISPATCH_H_
#define SIM_UNIT_DISPATCH_H_

#include <cstdint>
#include <span>

#include "lxi/card_ids.h"
#include "sim/cards/card_model.h"
#include "sim/wire/wire.h"

namespace sim {

// What a card-function handler works with: the model, the calling client,
// the request payload (already checked against the send format) and the
// reply payload.
struct CallContext {
  CardModel& cards;
  ClientId client;
  wire::Reader in;
  wire::Writer& out;
};

// One row of the card function table as the unit answers it: the id, the
// name, the formats and the handler.
struct CardRow {
  uint32_t id;
  const char* name;
  const char* send;
  const char* receive;
  uint32_t (*handler)(CallContext&);
};

// The ids of the card table's first and last rows (lxi/card_ids.h).
using lxi::protocol::kFirstCardFunction;
using lxi::protocol::kLastCardFunction;

std::span<const CardRow> CardRows();
// nullptr for an id that names no card function.
const CardRow* FindCardRow(uint32_t id);

// Runs one card function for a client. Returns the reply status: 0 with the
// results written to out, kCorruptedRpc when the payload does not match the
// send format, kDataTooLong when the results would not fit one reply, or the
// model's code.
uint32_t RunCardCall(const CardRow& row, CardModel& cards, ClientId client,
                     std::span<const uint8_t> payload, wire::Writer& out);

}  // namespace sim

#endif  // SIM_UNIT_DISPATCH_H_
