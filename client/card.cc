// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "client/card.h"

#include <korva.h>

#include <cstring>
#include <utility>

namespace orvalis::client {

// Forwards typed calls on one card to the UnitApi it was opened through, adding the session id and
// card number to each. Calls that answer a Result turn a nonzero library code into an error by way
// of Failure, mostly through Done, Read, ReadText or ReadState; the two status calls hand back the
// library's word as it came. The duty to close the card rests in open_, which a move hands over
// and Close clears. The assertion ties the header's literal to the library's constant, so a
// mismatch stops the build.
static_assert(kNoCardCode == KORVA_ERR_NO_CARD);

// Only this one code counts; an open that failed for another reason gives false.
bool HeldByAnotherClient(const Error& error) {
  return error.code() == TAVREN_SERVER_CARD_IN_USE_BY_OTHER;
}

Card::Card(Card&& other) noexcept
    : api_(other.api_), sid_(other.sid_), number_(other.number_), open_(other.open_) {
  // The source keeps its session and number but no longer counts as open, so its destructor leaves
  // alone the card that now belongs to this object.
  other.open_ = false;
}

Card& Card::operator=(Card&& other) noexcept {
  if (this != &other) {
    // The card held so far is closed before its number is overwritten, or nothing would be left to
    // close it. Without the self-assignment check this would close the very card being kept.
    Close();
    api_ = other.api_;
    sid_ = other.sid_;
    number_ = other.number_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

Card::~Card() { Close(); }

void Card::Close() {
  if (!open_) return;
  // Cleared before the library call, so a second Close, or the destructor after an explicit Close,
  // returns early whatever the library answered.
  open_ = false;
  (void)api_->CloseSpecifiedCard(sid_, number_);
}

Error Card::Failure(uint32_t code) { return {code, api_->CallMessage(code)}; }

// The library call has already run by the time its code arrives here as the argument; the message
// is fetched only for a nonzero code.
Result<void> Card::Done(uint32_t code) {
  if (code != 0) return Failure(code);
  return {};
}

template <typename T, typename Call>
Result<T> Card::Read(Call&& call) {
  // Starts zeroed, and is dropped whole when the call fails, so a partly written struct never
  // reaches the caller.
  T value{};
  if (const uint32_t code = call(&value); code != 0) return Failure(code);
  return value;
}

// `capacity` must be the same number the lambda passes to the library, since it sizes the buffer
// the library writes into. With a capacity of 4 and the bytes ABCD, strnlen stops at 4 and all
// four are kept.
template <typename Call>
Result<std::string> Card::ReadText(uint32_t capacity, Call&& call) {
  // The library terminates what fits; a text that fills the buffer is read
  // to its end all the same.
  std::vector<char> text(capacity, '\0');
  if (const uint32_t code = call(text.data()); code != 0) return Failure(code);
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

template <typename Call>
Result<bool> Card::ReadState(Call&& call) {
  auto state = Read<uint32_t>(std::forward<Call>(call));
  if (!state.ok()) return state.error();
  // Any nonzero word reads as on: 0 gives false, 1 and 2 both give true.
  return *state != 0;
}

Result<std::string> Card::Id(uint32_t capacity) {
  return ReadText(capacity,
                  [&](char* text) { return api_->CardId(sid_, number_, text, capacity); });
}

Result<uint32_t> Card::OpsCount() {
  return Read<uint32_t>([&](uint32_t* count) { return api_->CardOpsCount(sid_, number_, count); });
}

// The word is passed on without a check, so telling a failed call from a real status is left to
// the caller.
uint32_t Card::Status() { return api_->Status(sid_, number_); }

Result<std::string> Card::Diagnostic(uint32_t capacity) {
  return ReadText(capacity,
                  [&](char* text) { return api_->Diagnostic(sid_, number_, text, capacity); });
}

Result<SubunitCounts> Card::CountSubunits() {
  return Read<SubunitCounts>([&](SubunitCounts* counts) {
    return api_->EnumerateSubs(sid_, number_, &counts->inputs, &counts->outputs);
  });
}

// The direction goes to the library as its enum number, so kInput and kOutput must keep the values
// 0 and 1.
Result<SubunitInfo> Card::Info(uint32_t sub, Direction direction) {
  return Read<SubunitInfo>([&](SubunitInfo* info) {
    return api_->SubInfo(sid_, number_, sub, static_cast<uint32_t>(direction), &info->type,
                         &info->rows, &info->columns);
  });
}

Result<std::string> Card::TypeText(uint32_t sub, Direction direction, uint32_t capacity) {
  return ReadText(capacity, [&](char* text) {
    return api_->SubType(sid_, number_, sub, static_cast<uint32_t>(direction), text, capacity);
  });
}

uint32_t Card::SubunitStatus(uint32_t sub) { return api_->SubStatus(sid_, number_, sub); }

Result<uint32_t> Card::SettleTimeUs(uint32_t sub) {
  return Read<uint32_t>([&](uint32_t* us) { return api_->SettleTime(sid_, number_, sub, us); });
}

Result<void> Card::Clear() { return Done(api_->ClearCard(sid_, number_)); }

Result<void> Card::SetBit(uint32_t sub, uint32_t bit, bool on) {
  return Done(api_->OpBit(sid_, number_, sub, bit, on ? 1 : 0));
}

Result<void> Card::SetCrosspoint(uint32_t sub, Crosspoint at, bool on) {
  return Done(api_->OpCrosspoint(sid_, number_, sub, at.row, at.column, on ? 1 : 0));
}

Result<std::vector<uint32_t>> Card::ViewSub(uint32_t sub, size_t words) {
  // The size given to the library counts words, not bytes: `words` of 2 makes an 8-byte buffer and
  // passes 2. The answer has exactly `words` elements, and one the library does not write stays 0.
  std::vector<uint32_t> data(words, 0u);
  if (const uint32_t code =
          api_->ViewSub(sid_, number_, sub, data.data(), static_cast<uint32_t>(data.size()));
      code != 0) {
    return Failure(code);
  }
  return data;
}

// The span is read in place without a copy, so its words must stay valid until the call returns;
// its length too is passed in words.
Result<void> Card::WriteSub(uint32_t sub, std::span<const uint32_t> words) {
  return Done(
      api_->WriteSub(sid_, number_, sub, words.data(), static_cast<uint32_t>(words.size())));
}

Result<bool> Card::ViewBit(uint32_t sub, uint32_t bit) {
  return ReadState([&](uint32_t* state) { return api_->ViewBit(sid_, number_, sub, bit, state); });
}

Result<bool> Card::ViewCrosspoint(uint32_t sub, Crosspoint at) {
  return ReadState([&](uint32_t* state) {
    return api_->ViewCrosspoint(sid_, number_, sub, at.row, at.column, state);
  });
}

Result<uint32_t> Card::ReadSub(uint32_t sub) {
  return Read<uint32_t>([&](uint32_t* word) { return api_->ReadSub(sid_, number_, sub, word); });
}

Result<bool> Card::ReadBit(uint32_t sub, uint32_t bit) {
  return ReadState([&](uint32_t* state) { return api_->ReadBit(sid_, number_, sub, bit, state); });
}

Result<AttenuatorInfo> Card::Attenuator(uint32_t sub) {
  return Read<AttenuatorInfo>([&](AttenuatorInfo* info) {
    return api_->AttenInfo(sid_, number_, sub, &info->type, &info->steps, &info->step_db);
  });
}

Result<float> Card::Attenuation(uint32_t sub) {
  return Read<float>([&](float* db) { return api_->AttenGetAttenuation(sid_, number_, sub, db); });
}

Result<void> Card::SetAttenuation(uint32_t sub, float db) {
  return Done(api_->AttenSetAttenuation(sid_, number_, sub, db));
}

Result<SupplyInfo> Card::Supply(uint32_t sub) {
  return Read<SupplyInfo>([&](SupplyInfo* info) {
    return api_->PsuInfo(sid_, number_, sub, &info->type, &info->volts, &info->amps,
                         &info->precision, &info->capabilities);
  });
}

Result<double> Card::Voltage(uint32_t sub) {
  return Read<double>(
      [&](double* volts) { return api_->PsuGetVoltage(sid_, number_, sub, volts); });
}

Result<void> Card::SetVoltage(uint32_t sub, double volts) {
  return Done(api_->PsuSetVoltage(sid_, number_, sub, volts));
}

Result<void> Card::EnableSupply(uint32_t sub, bool on) {
  return Done(api_->PsuEnable(sid_, number_, sub, on ? 1 : 0));
}

Result<ResistorRange> Card::Resistor(uint32_t sub) {
  return Read<ResistorRange>([&](ResistorRange* range) {
    return api_->ResRange(sid_, number_, sub, &range->minimum, &range->maximum, &range->step);
  });
}

Result<double> Card::Resistance(uint32_t sub) {
  return Read<double>(
      [&](double* ohms) { return api_->ResGetResistance(sid_, number_, sub, ohms); });
}

Result<void> Card::SetResistance(uint32_t sub, double ohms, uint32_t mode) {
  // The library takes the mode before the ohms, the reverse of this method's order. Both are
  // numbers that convert to each other implicitly, so swapping them would still compile.
  return Done(api_->ResSetResistance(sid_, number_, sub, mode, ohms));
}

}  // namespace orvalis::client
