// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/cards/card_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sim {
namespace {

// Output pointers may be null: a caller passes null for a result it does not want, and the method
// still returns its normal code.
template <typename T>
void Put(T* place, T value) {
  if (place != nullptr) *place = value;
}

// Truncates silently and terminates the text whenever it writes at all. With capacity 8,
// "SWITCH(16)" comes out as "SWITCH(" plus the terminator. Null or zero capacity leaves the buffer
// alone, so the caller still gets the method's success code.
void CopyText(const std::string& text, char* out, uint32_t capacity) {
  // The zero check must come before capacity - 1 below, which would wrap to the largest uint32_t
  // and lift the limit on the copy.
  if (out == nullptr || capacity == 0) return;
  size_t n = std::min<size_t>({text.size(), capacity - 1, kMaxTextLength});
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool IsOneOf(SubKind kind, std::initializer_list<SubKind> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A number in its shortest form: 30, 0.5, 1e-06.
std::string Num(double v) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g", v);  // %g of a double fits in 32
  return text;
}

// Builds the type text that SubType, AttenType and PsuType hand out. The built-in designs give,
// for example, "MATRIX(4X8)", "ATTEN(5,1dB)", "PSU(30V,1A)" and "RES(0-1000R)".
std::string KindText(const SubUnitDesign& s) {
  switch (s.kind) {
    case SubKind::kInput:
      return "INPUT(" + std::to_string(s.columns) + ")";
    case SubKind::kSwitch:
      return "SWITCH(" + std::to_string(s.columns) + ")";
    case SubKind::kMux:
      return "MUX(" + std::to_string(s.columns) + ")";
    case SubKind::kMatrix:
      return "MATRIX(" + std::to_string(s.rows) + "X" + std::to_string(s.columns) + ")";
    case SubKind::kAttenuator:
      return "ATTEN(" + std::to_string(s.pads) + "," + Num(s.step_db) + "dB)";
    case SubKind::kPsu:
      return "PSU(" + Num(s.max_volts) + "V," + Num(s.max_amps) + "A)";
    case SubKind::kResistor:
      return "RES(" + Num(s.min_ohms) + "-" + Num(s.max_ohms) + "R)";
  }
  // Reached when the kind holds a value outside the enumerators handled above.
  return "UNKNOWN";
}

// Gives every kind its fixed shape, so the bit arrays always fit.
SubUnitDesign Normalised(SubUnitDesign s) {
  switch (s.kind) {
    case SubKind::kAttenuator:
      s.rows = 1;
      // One bit per pad, so the pad bits read as a binary number of steps. AttenSetAttenuation and
      // AttenGetAttenuation rely on this layout.
      s.columns = s.pads;
      break;
    case SubKind::kPsu:
    case SubKind::kResistor:
      s.rows = 1;
      s.columns = 1;
      break;
    case SubKind::kMatrix:
      break;
    // Inputs, switches and multiplexers are a single row whatever the design said; their column
    // count is kept.
    default:
      s.rows = 1;
      break;
  }
  return s;
}

}  // namespace

// Builds the run-time state from the designs. Card numbers in the public calls are positions in
// this list counted from 1, so the order of the designs decides them.
CardModel::CardModel(std::vector<CardDesign> cards)
    : clock_([] { return std::chrono::system_clock::now(); }) {
  for (CardDesign& design : cards) {
    Card card;
    // The shape has to be normalised before Words() is asked for the array sizes. Outputs and
    // masks start at zero, and each calibration store starts with the design's date and zeroed
    // values.
    auto make = [](const SubUnitDesign& given) {
      SubUnit sub;
      sub.design = Normalised(given);
      sub.out.assign(sub.Words(), 0);
      sub.mask.assign(sub.Words(), 0);
      sub.cal.assign(sub.design.cal_words, 0);
      for (CalStore& store : sub.stores) {
        store.values.assign(sub.design.cal_fp_size, 0.0);
        store.year = sub.design.cal_year;
        store.day = sub.design.cal_day;
        store.interval = sub.design.cal_interval;
      }
      // A resistor starts at its lowest value, the same state ClearOne returns it to.
      sub.ohms = sub.design.min_ohms;
      // An input keeps its simulated level in `out`, the array that holds the switched state of an
      // output. ReadBit and ReadSub read it from there.
      if (sub.design.kind == SubKind::kInput && !sub.out.empty()) {
        sub.out[0] = sub.design.input_value;
      }
      return sub;
    };
    for (const SubUnitDesign& s : design.outputs) card.outputs.push_back(make(s));
    for (SubUnitDesign s : design.inputs) {
      // The list a design stands in decides that it is an input, so a design may leave the kind
      // out, as DefaultCards does.
      s.kind = SubKind::kInput;
      card.inputs.push_back(make(s));
    }
    // Moved last, because the loops above still read the design's outputs and inputs.
    card.design = std::move(design);
    cards_.push_back(std::move(card));
  }
}

// A sample set that covers each output kind: card 1 has a switch, a multiplexer and an input, card
// 2 a matrix, card 3 an attenuator, a power supply and a resistor.
std::vector<CardDesign> CardModel::DefaultCards() {
  CardDesign switches{.type = 40, .bus = 1, .slot = 5, .id = "40-110-021,SIM1001,1.00"};
  switches.outputs = {{.kind = SubKind::kSwitch, .columns = 16, .settle_us = 500},
                      {.kind = SubKind::kMux, .columns = 8, .settle_us = 700}};
  switches.inputs = {{.columns = 8, .input_value = 0xA5}};

  CardDesign matrix{.type = 50, .bus = 1, .slot = 6, .id = "40-520-001,SIM1002,1.10"};
  matrix.outputs = {{.kind = SubKind::kMatrix,
                     .rows = 4,
                     .columns = 8,
                     .closure_limit = 8,
                     .cal_words = 8,
                     .cal_fp_size = 16,
                     .cal_year = 2025,
                     .cal_day = 100}};

  CardDesign analog{.type = 60, .bus = 2, .slot = 3, .id = "41-000-050,SIM1003,2.01"};
  analog.outputs = {
      {.kind = SubKind::kAttenuator, .cal_words = 16, .cal_fp_size = 32, .pads = 5, .step_db = 1.0},
      {.kind = SubKind::kPsu, .cal_fp_size = 8, .max_volts = 30.0, .max_amps = 1.0},
      {.kind = SubKind::kResistor,
       .cal_words = 16,
       .cal_fp_size = 32,
       .min_ohms = 0.0,
       .max_ohms = 1000.0,
       .step_ohms = 0.5}};
  return {switches, matrix, analog};
}

// The clock is called with mutex_ held, by SubStatusOf and WriteCalDate, so a replacement must not
// call back into the model.
void CardModel::SetClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// Sets the level of a simulated input from outside any session: no client is named and neither
// ownership nor the disabled state is looked at. Card and sub-unit count from 1.
uint32_t CardModel::SetInputWord(uint32_t card, uint32_t sub, uint32_t value) {
  std::lock_guard lock(mutex_);
  if (card == 0 || card > cards_.size()) return kNoSuchCard;
  auto& inputs = cards_[card - 1].inputs;
  if (sub == 0 || sub > inputs.size()) return kBadSubUnit;
  SubUnit& s = inputs[sub - 1];
  // Levels beyond the width are dropped: 0x1A5 on an 8-bit input is stored as 0xA5. Widths of 32
  // and more skip the mask, since shifting a 32-bit value by 32 is undefined.
  if (!s.out.empty()) s.out[0] = s.Bits() >= 32 ? value : value & ((1u << s.Bits()) - 1);
  return 0;
}

// Drops the client's ownership and read sessions on every card. Outputs, masks and settings stay
// as they are, so relays left closed are still closed for the next client.
void CardModel::ReleaseClient(ClientId client) {
  std::lock_guard lock(mutex_);
  for (Card& c : cards_) {
    if (c.owner == client) c.owner.reset();
    c.readers.erase(client);
  }
}

uint32_t CardModel::CountCardsOfType(uint32_t type) const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(std::count_if(cards_.begin(), cards_.end(),
                                             [&](const Card& c) { return c.design.type == type; }));
}

// A card counts once however many readers it has, and also when it has an owner and readers
// together.
uint32_t CardModel::OpenCardCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(std::count_if(cards_.begin(), cards_.end(), [](const Card& c) {
    return c.owner.has_value() || !c.readers.empty();
  }));
}

uint32_t CardModel::CardCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(cards_.size());
}

// Lets a caller test access without doing anything to the card. The answer can be out of date as
// soon as the lock is released; the other operations check again under their own lock.
uint32_t CardModel::CardAccess(ClientId client, uint32_t card, bool change) const {
  std::lock_guard lock(mutex_);
  return Access(client, card, change ? Need::kChange : Need::kRead);
}

// The access rule behind the card operations; the caller must hold mutex_. An owner may read and
// change, a reader may only read. A client with no session on the card learns whether somebody
// else owns it, and otherwise gets the same code as for a card number out of range.
uint32_t CardModel::Access(ClientId client, uint32_t card, Need need) const {
  if (card == 0 || card > cards_.size()) return kNoSuchCard;
  const Card& c = cards_[card - 1];
  if (c.owner == client || c.readers.count(client) != 0) {
    // Tested before the access level, so a reader that asks for a change on a disabled card gets
    // kCardDisabled rather than kAccessDenied.
    if (c.design.disabled) return kCardDisabled;
    return c.owner == client || need == Need::kRead ? 0 : kAccessDenied;
  }
  return c.owner.has_value() ? kCardInUseByOther : kNoSuchCard;
}

// Runs body with mutex_ held from the access check to the end, so ownership cannot change in
// between. A body must therefore use only helpers that do not lock, such as Apply or FindStore,
// and not the public methods.
template <typename Body>
uint32_t CardModel::OnCard(ClientId client, uint32_t card, Need need, Body body) {
  std::lock_guard lock(mutex_);
  uint32_t code = Access(client, card, need);
  return code != 0 ? code : body(cards_[card - 1]);
}

// Adds the sub-unit lookup to OnCard. Outputs and inputs are numbered separately, each from 1, so
// the same number can name one of either.
template <typename Body>
uint32_t CardModel::OnSub(ClientId client, uint32_t card, uint32_t sub, bool output, Need need,
                          Body body) {
  return OnCard(client, card, need, [&](Card& c) -> uint32_t {
    auto& subs = output ? c.outputs : c.inputs;
    if (sub == 0 || sub > subs.size()) return kBadSubUnit;
    return body(c, subs[sub - 1]);
  });
}

// Adds a kind check for outputs. The nesting fixes which error wins: card access first, then the
// sub-unit number, then the kind, and last whatever body checks in its own arguments.
template <typename Body>
uint32_t CardModel::OnKind(ClientId client, uint32_t card, uint32_t sub, Need need,
                           std::initializer_list<SubKind> kinds, Body body) {
  return OnSub(client, card, sub, true, need, [&](Card& c, SubUnit& s) -> uint32_t {
    return IsOneOf(s.design.kind, kinds) ? body(c, s) : kIncompatibleSubUnit;
  });
}

namespace {
// Kinds whose bits a client may set directly. An attenuator is left out because its bits together
// encode one value, which is set through AttenSetAttenuation.
constexpr std::initializer_list<SubKind> kBitKinds = {SubKind::kSwitch, SubKind::kMux,
                                                      SubKind::kMatrix};
// Reading bits is wider than writing them: an attenuator's pads can be viewed one by one.
constexpr std::initializer_list<SubKind> kViewKinds = {SubKind::kSwitch, SubKind::kMux,
                                                       SubKind::kMatrix, SubKind::kAttenuator};

// The index counts from 0 and must lie inside the array; callers check the 1-based bit number
// first and subtract 1. Index 35 is bit 3 of word 1.
uint32_t BitOf(const std::vector<uint32_t>& words, uint32_t index) {
  return (words[index / 32] >> (index % 32)) & 1u;
}

void SetFlag(std::vector<uint32_t>& words, uint32_t index, bool on) {
  uint32_t flag = 1u << (index % 32);
  words[index / 32] = on ? words[index / 32] | flag : words[index / 32] & ~flag;
}

// Masks exist on switches and matrices; a multiplexer's channels cannot be
// masked, and other kinds have no channels to mask.
uint32_t MaskCheck(SubKind kind) {
  if (kind == SubKind::kMux) return kCannotMask;
  return kind == SubKind::kSwitch || kind == SubKind::kMatrix ? 0 : kIncompatibleSubUnit;
}
}  // namespace

// --- Cards, sessions and the driver ---

uint32_t CardModel::OpenCardsLocked(ClientId client, bool for_read) {
  uint32_t count = 0;
  for (Card& c : cards_) {
    if (for_read) {
      // A read session is granted even on a card another client owns, so every card is counted. An
      // owner keeps its stronger session and is not added as a reader.
      if (c.owner != client) c.readers.insert(client);
      ++count;
    } else if (!c.owner.has_value() || c.owner == client) {
      c.owner = client;
      c.readers.erase(client);
      ++count;
    }
  }
  return count;
}

uint32_t CardModel::OpenCards(ClientId client) {
  std::lock_guard lock(mutex_);
  return OpenCardsLocked(client, false);
}

uint32_t CardModel::OpenCardsForRead(ClientId client) {
  std::lock_guard lock(mutex_);
  return OpenCardsLocked(client, true);
}

// No lock is taken here because ReleaseClient takes it. The code is 0 even if the client had
// nothing open.
uint32_t CardModel::CloseCards(ClientId client) {
  ReleaseClient(client);
  return 0;
}

// Lists the set output bits as {card, sub-unit, bit}, each counted from 1, whether or not a card
// is open. Row 2, column 3 of the sample matrix appears as {2, 1, 11}. Attenuator pads are
// included.
std::vector<std::array<uint32_t, 3>> CardModel::OutputBitsOn() const {
  std::lock_guard lock(mutex_);
  std::vector<std::array<uint32_t, 3>> on;
  for (uint32_t c = 0; c < cards_.size(); ++c) {
    const std::vector<SubUnit>& outputs = cards_[c].outputs;
    for (uint32_t s = 0; s < outputs.size(); ++s) {
      for (uint32_t b = 0; b < outputs[s].Bits(); ++b) {
        if (BitOf(outputs[s].out, b) != 0) on.push_back({c + 1, s + 1, b + 1});
      }
    }
  }
  return on;
}

// Free means without an owner: a card that only has readers still counts, since it can be opened
// for change.
uint32_t CardModel::CountFreeCards(ClientId, uint32_t* count) {
  std::lock_guard lock(mutex_);
  Put(count, static_cast<uint32_t>(std::count_if(cards_.begin(), cards_.end(),
                                                 [](const Card& c) { return !c.owner; })));
  return 0;
}

// Both arrays need room for n entries. Fewer free cards than n is not an error: the entries after
// the last one found are left untouched, so a caller needs CountFreeCards to know how many are
// valid.
uint32_t CardModel::FindFreeCards(ClientId, uint32_t n, uint32_t* buses, uint32_t* slots) {
  std::lock_guard lock(mutex_);
  uint32_t found = 0;
  for (const Card& c : cards_) {
    if (found == n) break;
    if (c.owner) continue;
    if (buses != nullptr) buses[found] = c.design.bus;
    if (slots != nullptr) slots[found] = c.design.slot;
    ++found;
  }
  return 0;
}

// Opens one card by its location and reports its number, which later calls use. If two designs
// shared a bus and slot, the first in the list would be found.
uint32_t CardModel::OpenOne(ClientId client, uint32_t bus, uint32_t slot, bool for_read,
                            uint32_t* card) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(cards_.begin(), cards_.end(), [&](const Card& c) {
    return c.design.bus == bus && c.design.slot == slot;
  });
  if (it == cards_.end()) return kCannotOpenCard;
  if (for_read) {
    if (it->owner != client) it->readers.insert(client);
  } else {
    // Unlike OpenCards, which passes over such a card, a named card owned by another client is an
    // error. Opening a card one already owns succeeds again.
    if (it->owner.has_value() && it->owner != client) return kCardInUseByOther;
    it->owner = client;
    // A reader that becomes owner gives up its read session, so a single close releases the card.
    it->readers.erase(client);
  }
  Put(card, static_cast<uint32_t>(it - cards_.begin() + 1));
  return 0;
}

uint32_t CardModel::OpenSpecifiedCard(ClientId client, uint32_t bus, uint32_t slot,
                                      uint32_t* card) {
  return OpenOne(client, bus, slot, false, card);
}

uint32_t CardModel::OpenSpecifiedCardForRead(ClientId client, uint32_t bus, uint32_t slot,
                                             uint32_t* card) {
  return OpenOne(client, bus, slot, true, card);
}

// Ends the client's one session on the card and leaves the outputs alone. Access is not used here,
// since it would refuse a disabled card, which must still be closable.
uint32_t CardModel::CloseSpecifiedCard(ClientId client, uint32_t card) {
  std::lock_guard lock(mutex_);
  if (card == 0 || card > cards_.size()) return kNoSuchCard;
  Card& c = cards_[card - 1];
  if (c.owner == client) {
    c.owner.reset();
    return 0;
  }
  if (c.readers.erase(client) != 0) return 0;
  return c.owner.has_value() ? kCardInUseByOther : kNoSuchCard;
}

uint32_t CardModel::CardId(ClientId client, uint32_t card, char* text, uint32_t capacity) {
  return OnCard(client, card, Need::kRead, [&](Card& c) {
    CopyText(c.design.id, text, capacity);
    return 0u;
  });
}

uint32_t CardModel::CardLoc(ClientId client, uint32_t card, uint32_t* bus, uint32_t* slot) {
  return OnCard(client, card, Need::kRead, [&](Card& c) {
    Put(bus, c.design.bus);
    Put(slot, c.design.slot);
    return 0u;
  });
}

uint32_t CardModel::CardOpsCount(ClientId client, uint32_t card, uint32_t* count) {
  return OnCard(client, card, Need::kRead, [&](Card& c) {
    Put(count, c.ops);
    return 0u;
  });
}

uint32_t CardModel::Diagnostic(ClientId client, uint32_t card, char* text, uint32_t capacity) {
  return OnCard(client, card, Need::kRead, [&](Card& c) {
    CopyText(c.design.diagnostic, text, capacity);
    return 0u;
  });
}

// Returns status bits instead of an error code, so OnCard does not fit: its codes have to be
// translated. A disabled card still reports its design status, while any other access failure
// becomes kStatusNoCard.
uint32_t CardModel::Status(ClientId client, uint32_t card) {
  std::lock_guard lock(mutex_);
  uint32_t code = Access(client, card, Need::kRead);
  if (code == kCardDisabled) return kStatusDisabled | cards_[card - 1].design.status;
  if (code != 0) return kStatusNoCard;
  return cards_[card - 1].design.status;
}

uint32_t CardModel::EnumerateSubs(ClientId client, uint32_t card, uint32_t* inputs,
                                  uint32_t* outputs) {
  return OnCard(client, card, Need::kRead, [&](Card& c) {
    Put(inputs, static_cast<uint32_t>(c.inputs.size()));
    Put(outputs, static_cast<uint32_t>(c.outputs.size()));
    return 0u;
  });
}

uint32_t CardModel::Version(ClientId) { return kModelVersion; }

// Returns the previous mode, not a result code. The mode is one value for the whole model, shared
// by all clients.
uint32_t CardModel::SetMode(ClientId, uint32_t mode) {
  std::lock_guard lock(mutex_);
  return std::exchange(mode_, mode);
}

// --- Sub-units ---

uint32_t CardModel::SubInfo(ClientId client, uint32_t card, uint32_t sub, uint32_t output,
                            uint32_t* type, uint32_t* rows, uint32_t* columns) {
  return OnSub(client, card, sub, output != 0, Need::kRead, [&](Card&, SubUnit& s) {
    Put(type, static_cast<uint32_t>(s.design.kind));
    Put(rows, s.design.rows);
    Put(columns, s.design.columns);
    return 0u;
  });
}

uint32_t CardModel::SubType(ClientId client, uint32_t card, uint32_t sub, uint32_t output,
                            char* text, uint32_t capacity) {
  return OnSub(client, card, sub, output != 0, Need::kRead, [&](Card&, SubUnit& s) {
    CopyText(KindText(s.design), text, capacity);
    return 0u;
  });
}

// Works out the status bits of an output with mutex_ held. Sub-units without any calibration data
// skip the date checks.
uint32_t CardModel::SubStatusOf(const SubUnit& sub) const {
  uint32_t status = 0;
  if (sub.design.kind == SubKind::kPsu && !sub.enabled) status |= kStatusPsuDisabled;
  if (sub.design.cal_words == 0 && sub.design.cal_fp_size == 0) return status;
  // Only the first store's date counts here; writing a date to another store does not alter the
  // status.
  const CalStore& store = sub.stores[0];
  // Year 0 marks a store that has no calibration date.
  if (store.year == 0) return status | kStatusUncalibrated;
  using namespace std::chrono;
  // Day 1 is 1 January, hence the minus 1. Year 2025, day 100 is 10 April 2025; with an interval
  // of 365 days the due date is 10 April 2026.
  sys_days due = sys_days(year(static_cast<int>(store.year)) / January / 1) +
                 days(store.day - 1 + store.interval);
  // The due date itself is still in time; the flag appears from the following day on. Days are
  // taken from the system clock's time, without a time zone.
  if (due < floor<days>(clock_())) status |= kStatusCalibrationDue;
  return status;
}

// Looks at outputs only and returns status bits. Every access failure, a disabled card included,
// comes back as kStatusNoCard.
uint32_t CardModel::SubStatus(ClientId client, uint32_t card, uint32_t sub) {
  std::lock_guard lock(mutex_);
  if (Access(client, card, Need::kRead) != 0) return kStatusNoCard;
  const Card& c = cards_[card - 1];
  if (sub == 0 || sub > c.outputs.size()) return kStatusNoSubUnit;
  return SubStatusOf(c.outputs[sub - 1]);
}

// One entry point for the numeric properties. An unknown code leaves value unwritten and gives
// kBadAttribute.
uint32_t CardModel::SubAttribute(ClientId client, uint32_t card, uint32_t sub, uint32_t output,
                                 uint32_t code, uint32_t* value) {
  return OnSub(client, card, sub, output != 0, Need::kRead, [&](Card&, SubUnit& s) -> uint32_t {
    switch (static_cast<Attribute>(code)) {
      case Attribute::kType:
        Put(value, static_cast<uint32_t>(s.design.kind));
        return 0;
      case Attribute::kRows:
        Put(value, s.design.rows);
        return 0;
      case Attribute::kColumns:
        Put(value, s.design.columns);
        return 0;
      case Attribute::kClosureLimit:
        Put(value, s.design.closure_limit != 0 ? s.design.closure_limit : s.Bits());
        return 0;
      case Attribute::kSettleTime:
        Put(value, s.design.settle_us);
        return 0;
      case Attribute::kCalibrationWords:
        Put(value, s.design.cal_words);
        return 0;
      case Attribute::kCalibrationPoint:
        Put(value, s.cal_point);
        return 0;
    }
    return kBadAttribute;
  });
}

uint32_t CardModel::ClosureLimit(ClientId client, uint32_t card, uint32_t sub, uint32_t* limit) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    // A multiplexer connects one channel at a time, so its limit is 1 even if the design gives
    // none. A larger design limit is cut to what the sub-unit can close.
    uint32_t natural = s.design.kind == SubKind::kMux ? 1 : s.Bits();
    Put(limit, s.design.closure_limit != 0 ? std::min(s.design.closure_limit, natural) : natural);
    return 0u;
  });
}

uint32_t CardModel::SettleTime(ClientId client, uint32_t card, uint32_t sub, uint32_t* time_us) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    Put(time_us, s.design.settle_us);
    return 0u;
  });
}

// --- Outputs ---

uint32_t CardModel::Apply(Card& card, SubUnit& sub, std::vector<uint32_t> bits) {
  // Short input is filled with zeros, which lets ClearOne pass an empty vector for "everything
  // open".
  bits.resize(sub.Words(), 0);
  if (uint32_t tail = sub.Bits() % 32; tail != 0 && !bits.empty()) {
    // Clears bits past the last channel, which would otherwise be counted as closures. With 16
    // channels the mask is 0xFFFF.
    bits.back() &= (1u << tail) - 1;
  }
  uint32_t closed = 0, changed = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    // A mask refuses only a channel going from open to closed. One that was already closed when it
    // was masked may stay closed or be opened, but cannot be closed again until it is unmasked.
    if ((bits[i] & sub.mask[i] & ~sub.out[i]) != 0) return kIllegalInState;
    closed += std::popcount(bits[i]);
    // Counts channels that differ, not calls: going from 0b0011 to 0b0110 adds 2, and writing the
    // same state again adds 0.
    changed += std::popcount(bits[i] ^ sub.out[i]);
  }
  uint32_t limit = sub.design.closure_limit != 0 ? sub.design.closure_limit : sub.Bits();
  if (closed > limit) return kClosureLimitExceeded;
  sub.out = std::move(bits);
  card.ops += changed;
  return 0;
}

// Changes a copy, so Apply can judge the complete new state and refuse it without a trace. The
// index counts from 0.
uint32_t CardModel::SetBit(Card& card, SubUnit& sub, uint32_t index, bool on) {
  std::vector<uint32_t> bits = sub.out;
  // Closing a multiplexer channel first drops the one in use. Going from channel 2 to 5 is
  // therefore one state change that counts 2 operations. Opening a channel that is not selected
  // leaves the selected one closed.
  if (on && sub.design.kind == SubKind::kMux) std::fill(bits.begin(), bits.end(), 0);
  SetFlag(bits, index, on);
  return Apply(card, sub, std::move(bits));
}

void CardModel::ClearOne(Card& card, SubUnit& sub) {
  // The result can be ignored: an all-open state closes nothing, so neither a mask nor the closure
  // limit can refuse it. Masks and calibration data survive a clear.
  Apply(card, sub, {});
  sub.volts = 0;
  sub.enabled = false;
  sub.ohms = sub.design.min_ohms;
}

// Covers the cards this client owns. Cards it only reads and disabled cards are passed over in
// silence, so the result is 0 in every case.
uint32_t CardModel::ClearAll(ClientId client) {
  std::lock_guard lock(mutex_);
  for (Card& c : cards_) {
    if (c.owner != client || c.design.disabled) continue;
    for (SubUnit& s : c.outputs) ClearOne(c, s);
  }
  return 0;
}

uint32_t CardModel::ClearCard(ClientId client, uint32_t card) {
  return OnCard(client, card, Need::kChange, [&](Card& c) {
    for (SubUnit& s : c.outputs) ClearOne(c, s);
    return 0u;
  });
}

uint32_t CardModel::ClearSub(ClientId client, uint32_t card, uint32_t sub) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card& c, SubUnit& s) {
    ClearOne(c, s);
    return 0u;
  });
}

uint32_t CardModel::OpBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit,
                          uint32_t action) {
  return OnKind(client, card, sub, Need::kChange, kBitKinds, [&](Card& c, SubUnit& s) {
    return bit == 0 || bit > s.Bits() ? kBadBit : SetBit(c, s, bit - 1, action != 0);
  });
}

uint32_t CardModel::ViewBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit,
                            uint32_t* state) {
  return OnKind(client, card, sub, Need::kRead, kViewKinds, [&](Card&, SubUnit& s) {
    if (bit == 0 || bit > s.Bits()) return kBadBit;
    Put(state, BitOf(s.out, bit - 1));
    return 0u;
  });
}

uint32_t CardModel::WriteSub(ClientId client, uint32_t card, uint32_t sub, const uint32_t* data,
                             uint32_t count) {
  return OnKind(client, card, sub, Need::kChange, kBitKinds, [&](Card& c, SubUnit& s) {
    // The caller's array may be longer than needed, and the extra words are ignored; a shorter one
    // is refused before anything is read.
    if (count < s.Words() || (data == nullptr && count != 0)) return kBadArraySize;
    std::vector<uint32_t> bits(data, data + s.Words());
    // Array writes to a multiplexer can only clear it. Selecting a channel goes through OpBit,
    // which opens the previous one.
    if (s.design.kind == SubKind::kMux &&
        std::any_of(bits.begin(), bits.end(), [](uint32_t w) { return w != 0; })) {
      return kMuxNonZeroWrite;
    }
    return Apply(c, s, std::move(bits));
  });
}

uint32_t CardModel::ViewSub(ClientId client, uint32_t card, uint32_t sub, uint32_t* data,
                            uint32_t count) {
  return OnKind(client, card, sub, Need::kRead, kViewKinds, [&](Card&, SubUnit& s) {
    if (count < s.Words() || (data == nullptr && count != 0)) return kBadArraySize;
    std::copy(s.out.begin(), s.out.end(), data);
    return 0u;
  });
}

// Turns 1-based row and column into a 0-based bit index, row after row. With 8 columns, row 2,
// column 3 gives 1 * 8 + 2 = 10, which OpBit knows as bit 11. The kind check here is why the
// crosspoint methods can use OnSub.
uint32_t CardModel::CrosspointIndex(const SubUnit& sub, uint32_t row, uint32_t column,
                                    uint32_t* index) {
  if (sub.design.kind != SubKind::kMatrix) return kIncompatibleSubUnit;
  if (row == 0 || row > sub.design.rows) return kBadRow;
  if (column == 0 || column > sub.design.columns) return kBadColumn;
  *index = (row - 1) * sub.design.columns + (column - 1);
  return 0;
}

uint32_t CardModel::OpCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                                 uint32_t column, uint32_t action) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card& c, SubUnit& s) {
    uint32_t index = 0;
    uint32_t code = CrosspointIndex(s, row, column, &index);
    return code != 0 ? code : SetBit(c, s, index, action != 0);
  });
}

uint32_t CardModel::ViewCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                                   uint32_t column, uint32_t* state) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    uint32_t index = 0;
    uint32_t code = CrosspointIndex(s, row, column, &index);
    if (code == 0) Put(state, BitOf(s.out, index));
    return code;
  });
}

uint32_t CardModel::OpSwitch(ClientId client, uint32_t card, uint32_t sub, uint32_t function,
                             uint32_t segment, uint32_t sw, uint32_t subswitch, uint32_t action,
                             uint32_t* state) {
  // A query changes nothing, so a client with a read session may make it; any other action value
  // asks for ownership, even one that is then refused as unknown.
  Need need = action == kSwitchQuery ? Need::kRead : Need::kChange;
  return OnKind(client, card, sub, need, {SubKind::kMatrix}, [&](Card& c, SubUnit& s) {
    // The checks run from function to action, and the first that fails decides the code. A matrix
    // has a single segment here, the switch number is its row and the subswitch its column.
    if (function != kSwitchCrosspoint) return kBadSwitchFunction;
    if (segment != 1) return kBadSegment;
    if (sw == 0 || sw > s.design.rows) return kNoSuchChannel;
    if (subswitch == 0 || subswitch > s.design.columns) return kBadSubswitch;
    if (action > kSwitchQuery) return kBadAction;
    uint32_t index = (sw - 1) * s.design.columns + (subswitch - 1);
    if (action != kSwitchQuery) {
      uint32_t code = SetBit(c, s, index, action == kSwitchClose);
      if (code != 0) return code;
    }
    // Reports the state after the action. A refused action returns above and leaves state
    // unwritten.
    Put(state, BitOf(s.out, index));
    return 0u;
  });
}

// --- Inputs ---

uint32_t CardModel::ReadBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit,
                            uint32_t* state) {
  return OnSub(client, card, sub, false, Need::kRead, [&](Card&, SubUnit& s) {
    if (bit == 0 || bit > s.Bits()) return kBadBit;
    Put(state, BitOf(s.out, bit - 1));
    return 0u;
  });
}

// Delivers the first 32 channels of an input; ReadBit reaches any channel.
uint32_t CardModel::ReadSub(ClientId client, uint32_t card, uint32_t sub, uint32_t* data) {
  return OnSub(client, card, sub, false, Need::kRead, [&](Card&, SubUnit& s) {
    Put(data, s.out.empty() ? 0u : s.out[0]);
    return 0u;
  });
}

// --- Masks ---

uint32_t CardModel::ClearMask(ClientId client, uint32_t card, uint32_t sub) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    uint32_t code = MaskCheck(s.design.kind);
    if (code == 0) std::fill(s.mask.begin(), s.mask.end(), 0);
    return code;
  });
}

// A non-zero action masks the channel, zero unmasks it. The output itself does not move: masking a
// closed channel leaves it closed, and Apply enforces the mask on later writes.
uint32_t CardModel::MaskBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit,
                            uint32_t action) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    if (uint32_t code = MaskCheck(s.design.kind); code != 0) return code;
    if (bit == 0 || bit > s.Bits()) return kBadBit;
    SetFlag(s.mask, bit - 1, action != 0);
    return 0u;
  });
}

uint32_t CardModel::MaskCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                                   uint32_t column, uint32_t action) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    uint32_t index = 0;
    uint32_t code = CrosspointIndex(s, row, column, &index);
    if (code == 0) SetFlag(s.mask, index, action != 0);
    return code;
  });
}

uint32_t CardModel::ViewMaskBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit,
                                uint32_t* state) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    if (uint32_t code = MaskCheck(s.design.kind); code != 0) return code;
    if (bit == 0 || bit > s.Bits()) return kBadBit;
    Put(state, BitOf(s.mask, bit - 1));
    return 0u;
  });
}

uint32_t CardModel::ViewMaskCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                                       uint32_t column, uint32_t* state) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    uint32_t index = 0;
    uint32_t code = CrosspointIndex(s, row, column, &index);
    if (code == 0) Put(state, BitOf(s.mask, index));
    return code;
  });
}

// Replaces the whole mask, so channels whose bit is zero become unmasked.
uint32_t CardModel::WriteMask(ClientId client, uint32_t card, uint32_t sub, const uint32_t* data,
                              uint32_t count) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    if (uint32_t code = MaskCheck(s.design.kind); code != 0) return code;
    if (count < s.Words() || (data == nullptr && count != 0)) return kBadArraySize;
    std::copy(data, data + s.Words(), s.mask.begin());
    // Drops bits past the last channel, so ViewMask returns only bits that stand for real
    // channels.
    if (uint32_t tail = s.Bits() % 32; tail != 0) s.mask.back() &= (1u << tail) - 1;
    return 0u;
  });
}

uint32_t CardModel::ViewMask(ClientId client, uint32_t card, uint32_t sub, uint32_t* data,
                             uint32_t count) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    if (uint32_t code = MaskCheck(s.design.kind); code != 0) return code;
    if (count < s.Words() || (data == nullptr && count != 0)) return kBadArraySize;
    std::copy(s.mask.begin(), s.mask.end(), data);
    return 0u;
  });
}

// --- Calibration ---

CardModel::CalStore* CardModel::FindStore(SubUnit& sub, uint32_t store, uint32_t* code) {
  *code = 0;
  if (sub.design.cal_words == 0 && sub.design.cal_fp_size == 0) {
    *code = kNoCalibration;
  } else if (store >= kCalibrationStores) {
    *code = kBadCalibrationStore;
  }
  return *code == 0 ? &sub.stores[store] : nullptr;
}

uint32_t CardModel::ReadCal(ClientId client, uint32_t card, uint32_t sub, uint32_t index,
                            uint32_t* data) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    // The integer words are separate from the floating-point stores: the sample power supply has 8
    // floating-point values but no words, so it gets kNoCalibration here while ReadCalFP works.
    if (s.cal.empty()) return kNoCalibration;
    if (index >= s.cal.size()) return kBadCalibrationRef;
    Put(data, s.cal[index]);
    return 0u;
  });
}

uint32_t CardModel::WriteCal(ClientId client, uint32_t card, uint32_t sub, uint32_t index,
                             uint32_t data) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    if (s.cal.empty()) return kNoCalibration;
    if (index >= s.cal.size()) return kBadCalibrationRef;
    s.cal[index] = data;
    return 0u;
  });
}

uint32_t CardModel::ReadCalFP(ClientId client, uint32_t card, uint32_t sub, uint32_t store,
                              uint32_t offset, uint32_t count, double* values) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    uint32_t code;
    CalStore* st = FindStore(s, store, &code);
    if (st == nullptr) return code;
    // Added in 64 bits, because in 32 bits an offset of 0xFFFFFFFF with a count of 2 would wrap to
    // 1 and pass. A range that ends exactly at the last value is accepted.
    if (uint64_t{offset} + count > st->values.size()) return kBadCalibrationRef;
    if (values == nullptr && count != 0) return kBadArraySize;
    std::copy_n(st->values.begin() + offset, count, values);
    return 0u;
  });
}

uint32_t CardModel::WriteCalFP(ClientId client, uint32_t card, uint32_t sub, uint32_t store,
                               uint32_t offset, uint32_t count, const double* values) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    uint32_t code;
    CalStore* st = FindStore(s, store, &code);
    if (st == nullptr) return code;
    // The complete range is checked before the copy, so a refused write changes no value.
    if (uint64_t{offset} + count > st->values.size()) return kBadCalibrationRef;
    if (values == nullptr && count != 0) return kBadArraySize;
    std::copy_n(values, count, st->values.begin() + offset);
    return 0u;
  });
}

uint32_t CardModel::ReadCalDate(ClientId client, uint32_t card, uint32_t sub, uint32_t store,
                                uint32_t* year, uint32_t* day, uint32_t* interval) {
  return OnSub(client, card, sub, true, Need::kRead, [&](Card&, SubUnit& s) {
    uint32_t code;
    if (CalStore* st = FindStore(s, store, &code)) {
      Put(year, st->year);
      Put(day, st->day);
      Put(interval, st->interval);
    }
    return code;
  });
}

// Stamps the store with today's date from the model's clock; the caller supplies just the interval
// in days. On store 0 this also restarts the due date that SubStatus checks.
uint32_t CardModel::WriteCalDate(ClientId client, uint32_t card, uint32_t sub, uint32_t store,
                                 uint32_t interval) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    uint32_t code;
    CalStore* st = FindStore(s, store, &code);
    if (st == nullptr) return code;
    using namespace std::chrono;
    sys_days today = floor<days>(clock_());
    year_month_day date(today);
    st->year = static_cast<uint32_t>(static_cast<int>(date.year()));
    // Day of the year counted from 1, matching the minus 1 in SubStatusOf: 1 February is 31 days
    // after 1 January and is stored as 32.
    st->day = static_cast<uint32_t>((today - sys_days(date.year() / January / 1)).count() + 1);
    st->interval = interval;
    return 0u;
  });
}

// Remembers which calibration word is selected, for SubAttribute to report. The index must name an
// existing word, and the output does not change.
uint32_t CardModel::SetCalPoint(ClientId client, uint32_t card, uint32_t sub, uint32_t index) {
  return OnSub(client, card, sub, true, Need::kChange, [&](Card&, SubUnit& s) {
    if (s.cal.empty()) return kNoCalibration;
    if (index >= s.cal.size()) return kBadCalibrationRef;
    s.cal_point = index;
    return 0u;
  });
}

// --- Attenuators ---

uint32_t CardModel::AttenType(ClientId client, uint32_t card, uint32_t sub, char* text,
                              uint32_t capacity) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kAttenuator}, [&](Card&, SubUnit& s) {
    CopyText(KindText(s.design), text, capacity);
    return 0u;
  });
}

uint32_t CardModel::AttenInfo(ClientId client, uint32_t card, uint32_t sub, uint32_t* type,
                              uint32_t* steps, float* step_db) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kAttenuator}, [&](Card&, SubUnit& s) {
    Put(type, static_cast<uint32_t>(SubKind::kAttenuator));
    // The number of settings, zero included: 5 pads give 32, which at 1 dB a step covers 0 to 31
    // dB.
    Put(steps, 1u << s.design.pads);
    Put(step_db, static_cast<float>(s.design.step_db));
    return 0u;
  });
}

// Converts the value to a whole number of steps and stores it as the pad bits. At 1 dB a step, 13
// dB becomes 0b01101, which is pads 1, 3 and 4: 1 + 4 + 8.
uint32_t CardModel::AttenSetAttenuation(ClientId client, uint32_t card, uint32_t sub, float db) {
  return OnKind(client, card, sub, Need::kChange, {SubKind::kAttenuator}, [&](Card& c, SubUnit& s) {
    double steps = db / s.design.step_db;
    double nearest = std::round(steps);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. It
    // also has to come before the cast to uint32_t below, which is undefined for values out of
    // range.
    if (!(nearest >= 0 && nearest < double(1u << s.design.pads)) ||
        std::fabs(steps - nearest) > 1e-4) {
      return kBadAttenuation;
    }
    return Apply(c, s, {static_cast<uint32_t>(nearest)});
  });
}

uint32_t CardModel::AttenGetAttenuation(ClientId client, uint32_t card, uint32_t sub, float* db) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kAttenuator}, [&](Card&, SubUnit& s) {
    uint32_t pads = s.out.empty() ? 0 : s.out[0];
    Put(db, static_cast<float>(pads * s.design.step_db));
    return 0u;
  });
}

uint32_t CardModel::AttenPadValue(ClientId client, uint32_t card, uint32_t sub, uint32_t pad,
                                  float* db) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kAttenuator}, [&](Card&, SubUnit& s) {
    if (pad == 0 || pad > s.design.pads) return kBadBit;
    // Each pad is twice the one before: at 1 dB a step, pad 3 is 4 dB.
    Put(db, static_cast<float>(s.design.step_db * double(1u << (pad - 1))));
    return 0u;
  });
}

// --- Power supplies ---

uint32_t CardModel::PsuType(ClientId client, uint32_t card, uint32_t sub, char* text,
                            uint32_t capacity) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kPsu}, [&](Card&, SubUnit& s) {
    CopyText(KindText(s.design), text, capacity);
    return 0u;
  });
}

uint32_t CardModel::PsuInfo(ClientId client, uint32_t card, uint32_t sub, uint32_t* type,
                            double* volts, double* amps, uint32_t* precision,
                            uint32_t* capabilities) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kPsu}, [&](Card&, SubUnit& s) {
    Put(type, static_cast<uint32_t>(SubKind::kPsu));
    Put(volts, s.design.max_volts);
    Put(amps, s.design.max_amps);
    Put(precision, 12u);
    Put(capabilities, 1u);
    return 0u;
  });
}

uint32_t CardModel::PsuSetVoltage(ClientId client, uint32_t card, uint32_t sub, double volts) {
  return OnKind(client, card, sub, Need::kChange, {SubKind::kPsu}, [&](Card&, SubUnit& s) {
    // The negated test also refuses NaN. Both limits are valid settings.
    if (!(volts >= 0 && volts <= s.design.max_volts)) return kBadVoltage;
    // The voltage can be set while the supply is disabled and is kept when it is switched on or
    // off; PsuGetVoltage returns this setting, not what the output delivers.
    s.volts = volts;
    return 0u;
  });
}

uint32_t CardModel::PsuGetVoltage(ClientId client, uint32_t card, uint32_t sub, double* volts) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kPsu}, [&](Card&, SubUnit& s) {
    Put(volts, s.volts);
    return 0u;
  });
}

uint32_t CardModel::PsuEnable(ClientId client, uint32_t card, uint32_t sub, uint32_t state) {
  return OnKind(client, card, sub, Need::kChange, {SubKind::kPsu}, [&](Card&, SubUnit& s) {
    s.enabled = state != 0;
    return 0u;
  });
}

// --- Programmable resistors ---

uint32_t CardModel::ResInfo(ClientId client, uint32_t card, uint32_t sub, double* min_ohms,
                            double* max_ohms, double* step_ohms, double* power, double* volts,
                            double* amps, double* accuracy, uint32_t* capabilities) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kResistor}, [&](Card&, SubUnit& s) {
    Put(min_ohms, s.design.min_ohms);
    Put(max_ohms, s.design.max_ohms);
    Put(step_ohms, s.design.step_ohms);
    Put(power, 0.25);
    Put(volts, 50.0);
    Put(amps, 0.1);
    Put(accuracy, 0.5);
    Put(capabilities, 1u);
    return 0u;
  });
}

uint32_t CardModel::ResGetResistance(ClientId client, uint32_t card, uint32_t sub, double* ohms) {
  return OnKind(client, card, sub, Need::kRead, {SubKind::kResistor}, [&](Card&, SubUnit& s) {
    Put(ohms, s.ohms);
    return 0u;
  });
}

uint32_t CardModel::ResSetResistance(ClientId client, uint32_t card, uint32_t sub, uint32_t mode,
                                     double ohms) {
  return OnKind(client, card, sub, Need::kChange, {SubKind::kResistor}, [&](Card&, SubUnit& s) {
    if (mode != kResNearest && mode != kResExact) return kBadMode;
    // Refuses NaN as well as values outside the range, in both modes, so nearest mode does not
    // pull an outside value to the limit.
    if (!(ohms >= s.design.min_ohms && ohms <= s.design.max_ohms)) return kBadResistance;
    double steps = (ohms - s.design.min_ohms) / s.design.step_ohms;
    double nearest = std::round(steps);
    if (mode == kResExact && std::fabs(steps - nearest) > 1e-6) return kBadResistance;
    // Rounding up can pass the top when the range is not a whole number of steps: from 0 to 11 in
    // steps of 3, a request for 11 rounds to 12 and is cut back to 11.
    s.ohms = std::min(s.design.min_ohms + nearest * s.design.step_ohms, s.design.max_ohms);
    return 0u;
  });
}

}  // namespace sim
