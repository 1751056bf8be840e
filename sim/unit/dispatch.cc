// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/unit/dispatch.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sim {
namespace {

// Reads the next n 32-bit arguments, in order.
template <size_t N>
std::array<uint32_t, N> Args(CallContext& x) {
  std::array<uint32_t, N> words{};
  for (uint32_t& w : words) w = x.in.U32();
  return words;
}

// A result that travels as one byte (format letter b). It refers to its
// variable, like every result of Done, so that the value is read after the
// model has written it.
struct Byte {
  const uint32_t& value;
};

void Emit(wire::Writer& out, uint32_t v) { out.U32(v); }
void Emit(wire::Writer& out, Byte v) { out.U8(static_cast<uint8_t>(v.value)); }
void Emit(wire::Writer& out, float v) { out.F32(v); }
void Emit(wire::Writer& out, double v) { out.F64(v); }

// Writes the results when the call succeeded; returns its code either way.
// The results are taken by reference: they are read only here, after the
// call that fills them has run.
template <typename... Results>
uint32_t Done(CallContext& x, uint32_t code, const Results&... results) {
  if (code == 0) (Emit(x.out, results), ...);
  return code;
}

// A text result ("ac") of at most `asked` bytes with its terminator; fill
// puts the text into a buffer of the given capacity and returns a code.
template <typename Fill>
uint32_t TextResult(CallContext& x, uint32_t asked, Fill fill) {
  char text[kMaxTextLength + 1] = {};
  uint32_t code = fill(text, static_cast<uint32_t>(sizeof text));
  if (code == 0) x.out.Text(text, asked);
  return code;
}

// Value functions answer with the value, except that a card another client
// holds is reported as such rather than as a status bit.
uint32_t ValueOnCard(CallContext& x, uint32_t card, uint32_t value) {
  uint32_t access = x.cards.CardAccess(x.client, card, false);
  return access == kCardInUseByOther ? access : Done(x, 0, value);
}

// Array results ("au") of a sub-unit: as many words as the sub-unit has, if
// the caller's count covers them.
template <typename View>
uint32_t WordsResult(CallContext& x, View view) {
  auto [card, sub, count] = Args<3>(x);
  uint32_t type = 0, rows = 0, columns = 0;
  uint32_t code = x.cards.SubInfo(x.client, card, sub, 1, &type, &rows, &columns);
  if (code != 0) return code;
  std::vector<uint32_t> words(std::min<size_t>(count, wire::kMaxPayload / 4));
  code = view(card, sub, words.data(), static_cast<uint32_t>(words.size()));
  words.resize((rows * columns + 31) / 32);
  if (code == 0) x.out.Words(words);
  return code;
}

// --- Cards, sessions and the driver ---

uint32_t CallOpenCards(CallContext& x) { return Done(x, 0, x.cards.OpenCards(x.client)); }
uint32_t CallOpenCardsForRead(CallContext& x) {
  return Done(x, 0, x.cards.OpenCardsForRead(x.client));
}
uint32_t CallCloseCards(CallContext& x) { return x.cards.CloseCards(x.client); }

uint32_t CallCountFreeCards(CallContext& x) {
  uint32_t count = 0;
  return Done(x, x.cards.CountFreeCards(x.client, &count), count);
}

uint32_t CallFindFreeCards(CallContext& x) {
  auto [wanted, bus_capacity, slot_capacity] = Args<3>(x);
  uint32_t free = 0;
  x.cards.CountFreeCards(x.client, &free);
  size_t n = std::min<size_t>({wanted, bus_capacity, slot_capacity, free});
  std::vector<uint32_t> buses(n), slots(n);
  uint32_t code =
      x.cards.FindFreeCards(x.client, static_cast<uint32_t>(n), buses.data(), slots.data());
  if (code == 0) {
    x.out.Words(buses);
    x.out.Words(slots);
  }
  return code;
}

uint32_t CallOpenSpecifiedCard(CallContext& x) {
  auto [bus, slot] = Args<2>(x);
  uint32_t card = 0;
  return Done(x, x.cards.OpenSpecifiedCard(x.client, bus, slot, &card), card);
}

uint32_t CallOpenSpecifiedCardForRead(CallContext& x) {
  auto [bus, slot] = Args<2>(x);
  uint32_t card = 0;
  return Done(x, x.cards.OpenSpecifiedCardForRead(x.client, bus, slot, &card), card);
}

uint32_t CallCloseSpecifiedCard(CallContext& x) {
  return x.cards.CloseSpecifiedCard(x.client, x.in.U32());
}

uint32_t CallCardId(CallContext& x) {
  auto [card, asked] = Args<2>(x);
  return TextResult(x, asked, [&, card = card](char* text, uint32_t capacity) {
    return x.cards.CardId(x.client, card, text, capacity);
  });
}

uint32_t CallCardLoc(CallContext& x) {
  uint32_t card = x.in.U32(), bus = 0, slot = 0;
  return Done(x, x.cards.CardLoc(x.client, card, &bus, &slot), bus, slot);
}

uint32_t CallCardOpsCount(CallContext& x) {
  uint32_t card = x.in.U32(), count = 0;
  return Done(x, x.cards.CardOpsCount(x.client, card, &count), count);
}

uint32_t CallDiagnostic(CallContext& x) {
  auto [card, asked] = Args<2>(x);
  return TextResult(x, asked, [&, card = card](char* text, uint32_t capacity) {
    return x.cards.Diagnostic(x.client, card, text, capacity);
  });
}

uint32_t CallStatus(CallContext& x) {
  uint32_t card = x.in.U32();
  return ValueOnCard(x, card, x.cards.Status(x.client, card));
}

uint32_t CallEnumerateSubs(CallContext& x) {
  uint32_t card = x.in.U32(), inputs = 0, outputs = 0;
  return Done(x, x.cards.EnumerateSubs(x.client, card, &inputs, &outputs), inputs, outputs);
}

uint32_t CallVersion(CallContext& x) { return Done(x, 0, x.cards.Version(x.client)); }
uint32_t CallSetMode(CallContext& x) { return Done(x, 0, x.cards.SetMode(x.client, x.in.U32())); }

// --- Sub-units ---

uint32_t CallSubInfo(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t output = x.in.U8(), type = 0, rows = 0, columns = 0;
  return Done(x, x.cards.SubInfo(x.client, card, sub, output, &type, &rows, &columns), type, rows,
              columns);
}

uint32_t CallSubType(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t output = x.in.U8(), asked = x.in.U32();
  return TextResult(x, asked, [&, card = card, sub = sub](char* text, uint32_t capacity) {
    return x.cards.SubType(x.client, card, sub, output, text, capacity);
  });
}

uint32_t CallSubStatus(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return ValueOnCard(x, card, x.cards.SubStatus(x.client, card, sub));
}

uint32_t CallSubAttribute(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t output = x.in.U8(), code = x.in.U32(), value = 0;
  return Done(x, x.cards.SubAttribute(x.client, card, sub, output, code, &value), value);
}

uint32_t CallClosureLimit(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t limit = 0;
  return Done(x, x.cards.ClosureLimit(x.client, card, sub, &limit), limit);
}

uint32_t CallSettleTime(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t time = 0;
  return Done(x, x.cards.SettleTime(x.client, card, sub, &time), time);
}

// --- Outputs ---

uint32_t CallClearAll(CallContext& x) { return x.cards.ClearAll(x.client); }
uint32_t CallClearCard(CallContext& x) { return x.cards.ClearCard(x.client, x.in.U32()); }

uint32_t CallClearSub(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return x.cards.ClearSub(x.client, card, sub);
}

uint32_t CallOpBit(CallContext& x) {
  auto [card, sub, bit] = Args<3>(x);
  return x.cards.OpBit(x.client, card, sub, bit, x.in.U8());
}

uint32_t CallViewBit(CallContext& x) {
  auto [card, sub, bit] = Args<3>(x);
  uint32_t state = 0;
  return Done(x, x.cards.ViewBit(x.client, card, sub, bit, &state), Byte{state});
}

uint32_t CallWriteSub(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  std::vector<uint32_t> data = x.in.Words();
  return x.cards.WriteSub(x.client, card, sub, data.data(), static_cast<uint32_t>(data.size()));
}

uint32_t CallViewSub(CallContext& x) {
  return WordsResult(x, [&](uint32_t card, uint32_t sub, uint32_t* data, uint32_t count) {
    return x.cards.ViewSub(x.client, card, sub, data, count);
  });
}

uint32_t CallOpCrosspoint(CallContext& x) {
  auto [card, sub, row, column] = Args<4>(x);
  return x.cards.OpCrosspoint(x.client, card, sub, row, column, x.in.U8());
}

uint32_t CallViewCrosspoint(CallContext& x) {
  auto [card, sub, row, column] = Args<4>(x);
  uint32_t state = 0;
  return Done(x, x.cards.ViewCrosspoint(x.client, card, sub, row, column, &state), Byte{state});
}

uint32_t CallOpSwitch(CallContext& x) {
  auto [card, sub, function, segment, sw, subswitch, action] = Args<7>(x);
  uint32_t state = 0;
  return Done(
      x, x.cards.OpSwitch(x.client, card, sub, function, segment, sw, subswitch, action, &state),
      Byte{state});
}

// --- Inputs ---

uint32_t CallReadBit(CallContext& x) {
  auto [card, sub, bit] = Args<3>(x);
  uint32_t state = 0;
  return Done(x, x.cards.ReadBit(x.client, card, sub, bit, &state), Byte{state});
}

uint32_t CallReadSub(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t data = 0;
  return Done(x, x.cards.ReadSub(x.client, card, sub, &data), data);
}

// --- Masks ---

uint32_t CallClearMask(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return x.cards.ClearMask(x.client, card, sub);
}

uint32_t CallMaskBit(CallContext& x) {
  auto [card, sub, bit] = Args<3>(x);
  return x.cards.MaskBit(x.client, card, sub, bit, x.in.U8());
}

uint32_t CallMaskCrosspoint(CallContext& x) {
  auto [card, sub, row, column] = Args<4>(x);
  return x.cards.MaskCrosspoint(x.client, card, sub, row, column, x.in.U8());
}

uint32_t CallViewMaskBit(CallContext& x) {
  auto [card, sub, bit] = Args<3>(x);
  uint32_t state = 0;
  return Done(x, x.cards.ViewMaskBit(x.client, card, sub, bit, &state), Byte{state});
}

uint32_t CallViewMaskCrosspoint(CallContext& x) {
  auto [card, sub, row, column] = Args<4>(x);
  uint32_t state = 0;
  return Done(x, x.cards.ViewMaskCrosspoint(x.client, card, sub, row, column, &state), Byte{state});
}

uint32_t CallWriteMask(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  std::vector<uint32_t> data = x.in.Words();
  return x.cards.WriteMask(x.client, card, sub, data.data(), static_cast<uint32_t>(data.size()));
}

uint32_t CallViewMask(CallContext& x) {
  return WordsResult(x, [&](uint32_t card, uint32_t sub, uint32_t* data, uint32_t count) {
    return x.cards.ViewMask(x.client, card, sub, data, count);
  });
}

// --- Calibration ---

uint32_t CallReadCal(CallContext& x) {
  auto [card, sub, index] = Args<3>(x);
  uint32_t data = 0;
  return Done(x, x.cards.ReadCal(x.client, card, sub, index, &data), data);
}

uint32_t CallWriteCal(CallContext& x) {
  auto [card, sub, index, data] = Args<4>(x);
  return x.cards.WriteCal(x.client, card, sub, index, data);
}

uint32_t CallReadCalFP(CallContext& x) {
  auto [card, sub, store, offset, count] = Args<5>(x);
  if (count > (x.out.room() - 4) / 8) return wire::kDataTooLong;
  std::vector<double> values(count);
  uint32_t code = x.cards.ReadCalFP(x.client, card, sub, store, offset, count, values.data());
  if (code == 0) x.out.Doubles(values);
  return code;
}

uint32_t CallWriteCalFP(CallContext& x) {
  auto [card, sub, store, offset] = Args<4>(x);
  std::vector<double> values = x.in.Doubles();
  return x.cards.WriteCalFP(x.client, card, sub, store, offset,
                            static_cast<uint32_t>(values.size()), values.data());
}

uint32_t CallReadCalDate(CallContext& x) {
  auto [card, sub, store] = Args<3>(x);
  uint32_t year = 0, day = 0, interval = 0;
  return Done(x, x.cards.ReadCalDate(x.client, card, sub, store, &year, &day, &interval), year, day,
              interval);
}

uint32_t CallWriteCalDate(CallContext& x) {
  auto [card, sub, store, interval] = Args<4>(x);
  return x.cards.WriteCalDate(x.client, card, sub, store, interval);
}

uint32_t CallSetCalPoint(CallContext& x) {
  auto [card, sub, index] = Args<3>(x);
  return x.cards.SetCalPoint(x.client, card, sub, index);
}

// --- Attenuators ---

uint32_t CallAttenType(CallContext& x) {
  auto [card, sub, asked] = Args<3>(x);
  return TextResult(x, asked, [&, card = card, sub = sub](char* text, uint32_t capacity) {
    return x.cards.AttenType(x.client, card, sub, text, capacity);
  });
}

uint32_t CallAttenInfo(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t type = 0, steps = 0;
  float step = 0;
  return Done(x, x.cards.AttenInfo(x.client, card, sub, &type, &steps, &step), type, steps, step);
}

uint32_t CallAttenSetAttenuation(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return x.cards.AttenSetAttenuation(x.client, card, sub, x.in.F32());
}

uint32_t CallAttenGetAttenuation(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  float db = 0;
  return Done(x, x.cards.AttenGetAttenuation(x.client, card, sub, &db), db);
}

uint32_t CallAttenPadValue(CallContext& x) {
  auto [card, sub, pad] = Args<3>(x);
  float db = 0;
  return Done(x, x.cards.AttenPadValue(x.client, card, sub, pad, &db), db);
}

// --- Power supplies ---

uint32_t CallPsuType(CallContext& x) {
  auto [card, sub, asked] = Args<3>(x);
  return TextResult(x, asked, [&, card = card, sub = sub](char* text, uint32_t capacity) {
    return x.cards.PsuType(x.client, card, sub, text, capacity);
  });
}

uint32_t CallPsuInfo(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  uint32_t type = 0, precision = 0, capabilities = 0;
  double volts = 0, amps = 0;
  return Done(x,
              x.cards.PsuInfo(x.client, card, sub, &type, &volts, &amps, &precision, &capabilities),
              type, volts, amps, precision, capabilities);
}

uint32_t CallPsuSetVoltage(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return x.cards.PsuSetVoltage(x.client, card, sub, x.in.F64());
}

uint32_t CallPsuGetVoltage(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  double volts = 0;
  return Done(x, x.cards.PsuGetVoltage(x.client, card, sub, &volts), volts);
}

uint32_t CallPsuEnable(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  return x.cards.PsuEnable(x.client, card, sub, x.in.U8());
}

// --- Programmable resistors ---

uint32_t CallResInfo(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  double v[7] = {};
  uint32_t capabilities = 0;
  return Done(x,
              x.cards.ResInfo(x.client, card, sub, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                              &capabilities),
              v[0], v[1], v[2], v[3], v[4], v[5], v[6], capabilities);
}

uint32_t CallResGetResistance(CallContext& x) {
  auto [card, sub] = Args<2>(x);
  double ohms = 0;
  return Done(x, x.cards.ResGetResistance(x.client, card, sub, &ohms), ohms);
}

uint32_t CallResSetResistance(CallContext& x) {
  auto [card, sub, mode] = Args<3>(x);
  return x.cards.ResSetResistance(x.client, card, sub, mode, x.in.F64());
}

constexpr CardCall kCardCalls[] = {
#define KORVA_CARD_FUNCTION(name, id, send, receive, slot, kind) \
  {id, #name, send, receive, &Call##name},
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
};

}  // namespace

std::span<const CardCall> CardCalls() { return kCardCalls; }

const CardCall* FindCardCall(uint32_t id) {
  // The table lists the ids in order, one for each.
  static_assert(std::size(kCardCalls) == kLastCardFunction - kFirstCardFunction + 1);
  if (id < kFirstCardFunction || id > kLastCardFunction) return nullptr;
  const CardCall& call = kCardCalls[id - kFirstCardFunction];
  return call.id == id ? &call : nullptr;
}

uint32_t RunCardCall(const CardCall& call, CardModel& cards, ClientId client,
                     std::span<const uint8_t> payload, wire::Writer& out) {
  if (!wire::MatchesFormat(call.send, payload)) return wire::kCorruptedRpc;
  CallContext context{cards, client, wire::Reader(payload), out};
  uint32_t status = call.handler(context);
  return status == 0 && out.overflowed() ? wire::kDataTooLong : status;
}

}  // namespace sim
