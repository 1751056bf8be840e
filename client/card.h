// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Card: one card opened on a session (Session::OpenCard), for writing or
// for reading only, and closed when the object goes (RAII). Its typed calls
// are the card library's functions on that card, each through the session's
// UnitApi, each answering a Result whose error carries the card library's
// message for the code (its table holds the bridge's codes too).
//
// Sub-units, bits, rows and columns count from 1, as the card library
// numbers them; the bit layout of ViewSub's words is client/subunits.h's.
//
// REQUIRES: the session the card was opened on outlives it.
// Thread safety: one card is driven from one thread at a time; the
// libraries take care of calls on other cards and sessions meanwhile.
#ifndef CLIENT_CARD_H_
#define CLIENT_CARD_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/result.h"
#include "client/subunits.h"
#include "client/unit_api.h"

namespace orvalis::client {

// Where a card sits in its unit.
struct CardPlace {
  uint32_t bus = 0;
  uint32_t slot = 0;
  bool operator==(const CardPlace&) const = default;
};

// How a card is opened: to change its outputs, or to read them alone while
// another session may hold it for writing.
enum class Access { kWrite, kRead };

// Which of a card's sub-units a number names: its inputs or its outputs
// (numbered apart, each from 1), as KORVA_SubInfo's direction argument.
enum class Direction : uint32_t { kInput = 0, kOutput = 1 };

struct SubunitCounts {
  uint32_t inputs = 0;
  uint32_t outputs = 0;
};

// One sub-unit as KORVA_SubInfo reports it: its type number (any a card
// reports; kind() for the known ones), rows and columns.
struct SubunitInfo {
  uint32_t type = 0;
  uint32_t rows = 0;
  uint32_t columns = 0;
  std::optional<SubunitKind> kind() const { return KindOfType(type); }
  uint64_t bits() const { return uint64_t{rows} * columns; }
};

struct AttenuatorInfo {
  uint32_t type = 0;
  uint32_t steps = 0;
  float step_db = 0;
};

struct SupplyInfo {
  uint32_t type = 0;
  double volts = 0;
  double amps = 0;
  uint32_t precision = 0;
  uint32_t capabilities = 0;
};

// In ohms; `step` is the library's reference value.
struct ResistorRange {
  double minimum = 0;
  double maximum = 0;
  double step = 0;
};

// What the card library answers for a card number that names no open card
// (KORVA_ERR_NO_CARD); a caller that keeps a card it has not opened answers
// it too.
inline constexpr uint32_t kNoCardCode = 1;

// Whether an open was refused because another client holds the card: a
// unit hands each card to one client at a time.
bool HeldByAnotherClient(const Error& error);

// KORVA_ResSetResistance's mode: the nearest step to the value asked for.
inline constexpr uint32_t kResistanceNearest = 0;

class Card {
 public:
  Card(Card&& other) noexcept;
  Card& operator=(Card&& other) noexcept;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  // Closes the card if still open; the close's result is not looked at.
  ~Card();

  // The card library's number of the card on its session.
  uint32_t number() const { return number_; }
  uint32_t sid() const { return sid_; }
  bool is_open() const { return open_; }
  // Closes the card now; later calls on it are refused by the library.
  void Close();

  // The identity text, read through a buffer of `capacity` bytes.
  Result<std::string> Id(uint32_t capacity = kIdentityCapacity);
  // The switch operations the card has made (KORVA_CardOpsCount).
  Result<uint32_t> OpsCount();
  // The card's status word as the library returns it (KORVA_INVALID_VALUE
  // when the call failed).
  uint32_t Status();
  // The diagnostic text, read through a buffer of `capacity` bytes.
  Result<std::string> Diagnostic(uint32_t capacity = kDiagnosticCapacity);
  Result<SubunitCounts> CountSubunits();
  Result<SubunitInfo> Info(uint32_t sub, Direction direction = Direction::kOutput);
  // "MATRIX(4X8)", "INPUT(8)": the sub-unit's type as text.
  Result<std::string> TypeText(uint32_t sub, Direction direction, uint32_t capacity = 256);
  // A sub-unit's status word as the library returns it.
  uint32_t SubunitStatus(uint32_t sub);
  Result<uint32_t> SettleTimeUs(uint32_t sub);

  // Outputs: all of them off, one bit, one crosspoint; read back.
  Result<void> Clear();
  Result<void> SetBit(uint32_t sub, uint32_t bit, bool on);
  Result<void> SetCrosspoint(uint32_t sub, Crosspoint at, bool on);
  // The sub-unit's bits in `words` words (WordsFor its rows * columns).
  Result<std::vector<uint32_t>> ViewSub(uint32_t sub, size_t words);
  // Sets every output of the sub-unit at once: bit n of `words` (the
  // layout above) closes output n, a clear bit opens it.
  Result<void> WriteSub(uint32_t sub, std::span<const uint32_t> words);
  Result<bool> ViewBit(uint32_t sub, uint32_t bit);
  Result<bool> ViewCrosspoint(uint32_t sub, Crosspoint at);

  // Inputs: the first word of an input sub-unit, or one bit of it.
  Result<uint32_t> ReadSub(uint32_t sub);
  Result<bool> ReadBit(uint32_t sub, uint32_t bit);

  // Attenuators, supplies and programmable resistors.
  Result<AttenuatorInfo> Attenuator(uint32_t sub);
  Result<float> Attenuation(uint32_t sub);
  Result<void> SetAttenuation(uint32_t sub, float db);
  Result<SupplyInfo> Supply(uint32_t sub);
  Result<double> Voltage(uint32_t sub);
  Result<void> SetVoltage(uint32_t sub, double volts);
  Result<void> EnableSupply(uint32_t sub, bool on);
  Result<ResistorRange> Resistor(uint32_t sub);
  Result<double> Resistance(uint32_t sub);
  Result<void> SetResistance(uint32_t sub, double ohms, uint32_t mode = kResistanceNearest);

 private:
  friend class Session;
  Card(UnitApi& api, uint32_t sid, uint32_t number) : api_(&api), sid_(sid), number_(number) {}
  // The card library's message for `code`.
  Error Failure(uint32_t code);
  // Nothing when `code` is 0, else its error.
  Result<void> Done(uint32_t code);
  // The value `call` writes through its pointer, or the error of the code
  // it returns; a text through a buffer of `capacity` bytes; a state word
  // as on or off.
  template <typename T, typename Call>
  Result<T> Read(Call&& call);
  template <typename Call>
  Result<std::string> ReadText(uint32_t capacity, Call&& call);
  template <typename Call>
  Result<bool> ReadState(Call&& call);

  UnitApi* api_;
  uint32_t sid_;
  uint32_t number_;
  bool open_ = true;
};

}  // namespace orvalis::client

#endif  // CLIENT_CARD_H_
