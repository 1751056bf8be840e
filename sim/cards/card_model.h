// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulated cards of one unit: their description, their state, and one
// method per card function.
//
// CardModel is the single source of card behaviour for both the unit server
// (which decodes a remote call and calls the matching method) and the
// simulated local driver (whose exported functions call the methods one to
// one). Every card-function method takes the calling client first and then
// the driver's own arguments in the driver's order; outputs are pointers the
// caller owns. Where the driver passes a bare buffer, the method also takes
// its capacity: texts take (char* text, uint32_t capacity) and are cut to
// capacity - 1 characters plus a terminating zero; arrays take the number of
// elements the buffer holds. No text the model makes is longer than
// kMaxTextLength characters, so a driver may pass buffers of
// kMaxTextLength + 1 bytes.
//
// Results: code methods return 0 or a driver code (the k* constants below);
// value methods (OpenCards, OpenCardsForRead, Status, SubStatus, SetMode,
// Version) return the value. Outputs are written only on success.
//
// Numbering: cards, sub-units, bits, rows, columns, switches and pads count
// from 1; calibration indices, stores and offsets count from 0. Output and
// input sub-units are numbered separately. Bit n of a sub-unit is bit
// (n - 1) % 32 of word (n - 1) / 32 in the arrays of ViewSub, WriteSub,
// ViewMask and WriteMask; a matrix crosspoint (row, column) is bit
// (row - 1) * columns + column.
//
// Clients: a card is free, open by one client (OpenCards,
// OpenSpecifiedCard), or open for reading by any number of clients
// (OpenCardsForRead, OpenSpecifiedCardForRead). A call on a card that
// another client has open answers kCardInUseByOther; a change made by a
// client that has the card open only for reading answers kAccessDenied; a
// call on a card the client has not opened answers kNoSuchCard. The unit
// server passes one client id per connection; a local driver with one
// caller may always pass the same id. ReleaseClient closes whatever a client
// left open.
//
// Thread safety: every public method may be called from any thread; one
// mutex serialises them.
#ifndef SIM_CARDS_CARD_MODEL_H_
#define SIM_CARDS_CARD_MODEL_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lxi/protocol.h"

namespace sim {

using ClientId = uint32_t;

// Driver codes.
inline constexpr uint32_t kNoSuchCard = 1;
inline constexpr uint32_t kCardDisabled = 3;
inline constexpr uint32_t kBadSubUnit = 4;
inline constexpr uint32_t kBadBit = 5;
inline constexpr uint32_t kNoCalibration = 6;
inline constexpr uint32_t kBadArraySize = 7;
inline constexpr uint32_t kMuxNonZeroWrite = 8;
inline constexpr uint32_t kClosureLimitExceeded = 9;
inline constexpr uint32_t kCannotMask = 10;
inline constexpr uint32_t kCannotOpenCard = 12;
inline constexpr uint32_t kIncompatibleSubUnit = 17;
inline constexpr uint32_t kBadRow = 18;
inline constexpr uint32_t kBadColumn = 19;
inline constexpr uint32_t kBadAttenuation = 20;
inline constexpr uint32_t kBadVoltage = 21;
inline constexpr uint32_t kBadCalibrationRef = 22;
inline constexpr uint32_t kBadSegment = 23;
inline constexpr uint32_t kBadSwitchFunction = 24;
inline constexpr uint32_t kBadSubswitch = 25;
inline constexpr uint32_t kBadAction = 26;
inline constexpr uint32_t kBadAttribute = 28;
inline constexpr uint32_t kIllegalInState = 30;
inline constexpr uint32_t kNoSuchChannel = 33;
inline constexpr uint32_t kBadResistance = 37;
inline constexpr uint32_t kBadCalibrationStore = 38;
inline constexpr uint32_t kBadMode = 39;
// Server statuses that the model also gives, for ownership conflicts.
using lxi::protocol::kAccessDenied;
using lxi::protocol::kCardInUseByOther;

// Card and sub-unit status word bits.
inline constexpr uint32_t kStatusNoCard = 0x80000000;
inline constexpr uint32_t kStatusDisabled = 0x10000000;
inline constexpr uint32_t kStatusNoSubUnit = 0x08000000;
inline constexpr uint32_t kStatusHardwareFault = 0x02000000;
inline constexpr uint32_t kStatusPsuDisabled = 0x00800000;
inline constexpr uint32_t kStatusUncalibrated = 0x00040000;
inline constexpr uint32_t kStatusCalibrationDue = 0x00020000;

inline constexpr uint32_t kModelVersion = 200;
inline constexpr uint32_t kMaxTextLength = 255;
inline constexpr uint32_t kCalibrationStores = 2;

// Sub-unit type codes, as SubInfo and AttenInfo report them.
enum class SubKind : uint32_t {
  kInput = 1,
  kSwitch = 2,
  kMux = 3,
  kMatrix = 4,
  kAttenuator = 5,
  kPsu = 6,
  kResistor = 7,
};

// Attribute codes of SubAttribute.
enum class Attribute : uint32_t {
  kType = 1,
  kRows = 2,
  kColumns = 3,
  kClosureLimit = 4,
  kSettleTime = 5,
  kCalibrationWords = 6,
  kCalibrationPoint = 7,
};

// OpSwitch: the one switch function (a matrix crosspoint, switch = row,
// subswitch = column), its one segment, and its actions.
inline constexpr uint32_t kSwitchCrosspoint = 0;
inline constexpr uint32_t kSwitchOpen = 0;
inline constexpr uint32_t kSwitchClose = 1;
inline constexpr uint32_t kSwitchQuery = 2;

// ResSetResistance modes: nearest step, or the exact value only.
inline constexpr uint32_t kResNearest = 0;
inline constexpr uint32_t kResExact = 1;

// One sub-unit as a unit description declares it. Which fields count
// depends on the kind: rows and columns for switches (rows = 1), multiplexers
// (rows = 1, columns = channels), matrices and inputs (rows = 1); pads and
// step_db for attenuators; max_volts and max_amps for power supplies; the
// ohm fields for resistors.
struct SubUnitDesign {
  SubKind kind = SubKind::kSwitch;
  uint32_t rows = 1;
  uint32_t columns = 8;
  uint32_t closure_limit = 0;  // 0: as many as there are bits
  uint32_t settle_us = 1000;
  uint32_t cal_words = 0;    // integer calibration values (ReadCal)
  uint32_t cal_fp_size = 0;  // doubles in each calibration store
  uint32_t input_value = 0;  // inputs: the bits ReadSub sees (low word)
  uint32_t pads = 0;
  double step_db = 1.0;
  double max_volts = 0;
  double max_amps = 0;
  double min_ohms = 0;
  double max_ohms = 0;
  double step_ohms = 1.0;
  // Calibration date of every store: year (0 = never calibrated), day of the
  // year, interval in days.
  uint32_t cal_year = 0;
  uint32_t cal_day = 0;
  uint32_t cal_interval = 365;
};

struct CardDesign {
  uint32_t type = 0;  // card type code, as counted by the unit's card-type query
  uint32_t bus = 1;
  uint32_t slot = 1;
  std::string id;  // CardId text
  std::string diagnostic = "No faults found.";
  uint32_t status = 0;  // extra card status bits (for example a hardware fault)
  bool disabled = false;
  std::vector<SubUnitDesign> outputs = {};
  std::vector<SubUnitDesign> inputs = {};
};

class CardModel {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit CardModel(std::vector<CardDesign> cards);
  CardModel(const CardModel&) = delete;
  CardModel& operator=(const CardModel&) = delete;

  // The three cards of the built-in default unit: a switch card (a 16-way
  // switch, an 8-way multiplexer, 8 inputs), a 4 x 8 matrix card, and a card
  // with an attenuator, a power supply and a programmable resistor.
  static std::vector<CardDesign> DefaultCards();

  // Replaces the clock that stamps calibration dates (tests fix it).
  void SetClock(Clock clock);
  // Sets the low word of an input sub-unit, as if the outside world drove it.
  uint32_t SetInputWord(uint32_t card, uint32_t sub, uint32_t value);
  // Closes every card the client has open.
  void ReleaseClient(ClientId client);
  // Number of cards of a type code; 0 when the unit has none.
  uint32_t CountCardsOfType(uint32_t type) const;
  uint32_t CardCount() const;
  // What tests observe, whoever holds the cards: how many cards some client
  // has open (for writing or reading), and every output bit that is on, as
  // {card, sub-unit, bit} counted from 1.
  uint32_t OpenCardCount() const;
  std::vector<std::array<uint32_t, 3>> OutputBitsOn() const;
  // 0, or the code a call on this card would answer (kNoSuchCard,
  // kCardInUseByOther, kAccessDenied, kCardDisabled).
  uint32_t CardAccess(ClientId client, uint32_t card, bool change) const;

  // --- Cards, sessions and the driver ---
  uint32_t OpenCards(ClientId client);
  uint32_t OpenCardsForRead(ClientId client);
  uint32_t CloseCards(ClientId client);
  uint32_t CountFreeCards(ClientId client, uint32_t* count);
  // Fills up to n buses and slots of free cards, in card order.
  uint32_t FindFreeCards(ClientId client, uint32_t n, uint32_t* buses, uint32_t* slots);
  uint32_t OpenSpecifiedCard(ClientId client, uint32_t bus, uint32_t slot, uint32_t* card);
  uint32_t OpenSpecifiedCardForRead(ClientId client, uint32_t bus, uint32_t slot, uint32_t* card);
  uint32_t CloseSpecifiedCard(ClientId client, uint32_t card);
  uint32_t CardId(ClientId client, uint32_t card, char* text, uint32_t capacity);
  uint32_t CardLoc(ClientId client, uint32_t card, uint32_t* bus, uint32_t* slot);
  // Number of output bit changes on the card since the unit started.
  uint32_t CardOpsCount(ClientId client, uint32_t card, uint32_t* count);
  uint32_t Diagnostic(ClientId client, uint32_t card, char* text, uint32_t capacity);
  uint32_t Status(ClientId client, uint32_t card);
  uint32_t EnumerateSubs(ClientId client, uint32_t card, uint32_t* inputs, uint32_t* outputs);
  uint32_t Version(ClientId client);
  // Stores a mode word and returns the one it replaces.
  uint32_t SetMode(ClientId client, uint32_t mode);

  // --- Sub-units ---
  uint32_t SubInfo(ClientId client, uint32_t card, uint32_t sub, uint32_t output, uint32_t* type,
                   uint32_t* rows, uint32_t* columns);
  uint32_t SubType(ClientId client, uint32_t card, uint32_t sub, uint32_t output, char* text,
                   uint32_t capacity);
  uint32_t SubStatus(ClientId client, uint32_t card, uint32_t sub);
  uint32_t SubAttribute(ClientId client, uint32_t card, uint32_t sub, uint32_t output,
                        uint32_t code, uint32_t* value);
  uint32_t ClosureLimit(ClientId client, uint32_t card, uint32_t sub, uint32_t* limit);
  uint32_t SettleTime(ClientId client, uint32_t card, uint32_t sub, uint32_t* time_us);

  // --- Outputs ---
  uint32_t ClearAll(ClientId client);
  uint32_t ClearCard(ClientId client, uint32_t card);
  uint32_t ClearSub(ClientId client, uint32_t card, uint32_t sub);
  // On a multiplexer, closing a channel opens the one that was closed.
  uint32_t OpBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit, uint32_t action);
  uint32_t ViewBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state);
  // count: words in data; it must cover the sub-unit's bits (else
  // kBadArraySize). Bits past the sub-unit's width are ignored.
  uint32_t WriteSub(ClientId client, uint32_t card, uint32_t sub, const uint32_t* data,
                    uint32_t count);
  uint32_t ViewSub(ClientId client, uint32_t card, uint32_t sub, uint32_t* data, uint32_t count);
  uint32_t OpCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row, uint32_t column,
                        uint32_t action);
  uint32_t ViewCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                          uint32_t column, uint32_t* state);
  // Matrices only; state receives the crosspoint's state after the action.
  uint32_t OpSwitch(ClientId client, uint32_t card, uint32_t sub, uint32_t function,
                    uint32_t segment, uint32_t sw, uint32_t subswitch, uint32_t action,
                    uint32_t* state);

  // --- Inputs ---
  uint32_t ReadBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state);
  uint32_t ReadSub(ClientId client, uint32_t card, uint32_t sub, uint32_t* data);

  // --- Masks (switches and matrices; a masked output cannot be closed) ---
  uint32_t ClearMask(ClientId client, uint32_t card, uint32_t sub);
  uint32_t MaskBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit, uint32_t action);
  uint32_t MaskCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                          uint32_t column, uint32_t action);
  uint32_t ViewMaskBit(ClientId client, uint32_t card, uint32_t sub, uint32_t bit, uint32_t* state);
  uint32_t ViewMaskCrosspoint(ClientId client, uint32_t card, uint32_t sub, uint32_t row,
                              uint32_t column, uint32_t* state);
  uint32_t WriteMask(ClientId client, uint32_t card, uint32_t sub, const uint32_t* data,
                     uint32_t count);
  uint32_t ViewMask(ClientId client, uint32_t card, uint32_t sub, uint32_t* data, uint32_t count);

  // --- Calibration ---
  uint32_t ReadCal(ClientId client, uint32_t card, uint32_t sub, uint32_t index, uint32_t* data);
  uint32_t WriteCal(ClientId client, uint32_t card, uint32_t sub, uint32_t index, uint32_t data);
  uint32_t ReadCalFP(ClientId client, uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                     uint32_t count, double* values);
  uint32_t WriteCalFP(ClientId client, uint32_t card, uint32_t sub, uint32_t store, uint32_t offset,
                      uint32_t count, const double* values);
  // The three words: year, day of the year (1-366), interval in days.
  uint32_t ReadCalDate(ClientId client, uint32_t card, uint32_t sub, uint32_t store, uint32_t* year,
                       uint32_t* day, uint32_t* interval);
  // Stamps the store with today's date and the given interval in days.
  uint32_t WriteCalDate(ClientId client, uint32_t card, uint32_t sub, uint32_t store,
                        uint32_t interval);
  // Selects the calibration point (an index of the integer values); it shows
  // as Attribute::kCalibrationPoint.
  uint32_t SetCalPoint(ClientId client, uint32_t card, uint32_t sub, uint32_t index);

  // --- Attenuators: pad k is worth step_db * 2^(k-1) ---
  uint32_t AttenType(ClientId client, uint32_t card, uint32_t sub, char* text, uint32_t capacity);
  // type: SubKind::kAttenuator; steps: settable values (2^pads); step size in dB.
  uint32_t AttenInfo(ClientId client, uint32_t card, uint32_t sub, uint32_t* type, uint32_t* steps,
                     float* step_db);
  uint32_t AttenSetAttenuation(ClientId client, uint32_t card, uint32_t sub, float db);
  uint32_t AttenGetAttenuation(ClientId client, uint32_t card, uint32_t sub, float* db);
  uint32_t AttenPadValue(ClientId client, uint32_t card, uint32_t sub, uint32_t pad, float* db);

  // --- Power supplies ---
  uint32_t PsuType(ClientId client, uint32_t card, uint32_t sub, char* text, uint32_t capacity);
  // type: SubKind::kPsu; maximum volts; maximum amps; precision in bits;
  // capabilities (bit 0: output can be enabled and disabled).
  uint32_t PsuInfo(ClientId client, uint32_t card, uint32_t sub, uint32_t* type, double* volts,
                   double* amps, uint32_t* precision, uint32_t* capabilities);
  uint32_t PsuSetVoltage(ClientId client, uint32_t card, uint32_t sub, double volts);
  uint32_t PsuGetVoltage(ClientId client, uint32_t card, uint32_t sub, double* volts);
  uint32_t PsuEnable(ClientId client, uint32_t card, uint32_t sub, uint32_t state);

  // --- Programmable resistors ---
  // Seven doubles: minimum, maximum, step (ohms), power limit (W), voltage
  // limit (V), current limit (A), accuracy (%); then capabilities (bit 0:
  // exact mode).
  uint32_t ResInfo(ClientId client, uint32_t card, uint32_t sub, double* min_ohms, double* max_ohms,
                   double* step_ohms, double* power, double* volts, double* amps, double* accuracy,
                   uint32_t* capabilities);
  uint32_t ResGetResistance(ClientId client, uint32_t card, uint32_t sub, double* ohms);
  uint32_t ResSetResistance(ClientId client, uint32_t card, uint32_t sub, uint32_t mode,
                            double ohms);

 private:
  struct CalStore {
    std::vector<double> values;
    uint32_t year = 0, day = 0, interval = 0;
  };
  struct SubUnit {
    SubUnitDesign design;
    std::vector<uint32_t> out;   // output bits (or input bits)
    std::vector<uint32_t> mask;  // masked outputs
    std::vector<uint32_t> cal;   // integer calibration values
    CalStore stores[kCalibrationStores];
    uint32_t cal_point = 0;
    double volts = 0;
    bool enabled = false;
    double ohms = 0;
    uint32_t Bits() const { return design.rows * design.columns; }
    uint32_t Words() const { return (Bits() + 31) / 32; }
  };
  struct Card {
    CardDesign design;
    std::vector<SubUnit> outputs;
    std::vector<SubUnit> inputs;
    std::optional<ClientId> owner;
    std::set<ClientId> readers;
    uint32_t ops = 0;
  };
  // What a call needs of the card: to look at it, or to change it.
  enum class Need { kRead, kChange };

  uint32_t Access(ClientId client, uint32_t card, Need need) const;
  // Each runs body under the lock on an open card, one of its sub-units (an
  // output, or an input when output is false), or an output sub-unit of one
  // of the given kinds (else kIncompatibleSubUnit), and returns the body's
  // code, or the code that stopped it from running.
  template <typename Body>
  uint32_t OnCard(ClientId client, uint32_t card, Need need, Body body);
  template <typename Body>
  uint32_t OnSub(ClientId client, uint32_t card, uint32_t sub, bool output, Need need, Body body);
  template <typename Body>
  uint32_t OnKind(ClientId client, uint32_t card, uint32_t sub, Need need,
                  std::initializer_list<SubKind> kinds, Body body);
  uint32_t OpenCardsLocked(ClientId client, bool for_read);
  uint32_t OpenOne(ClientId client, uint32_t bus, uint32_t slot, bool for_read, uint32_t* card);
  // Replaces the output bits of a sub-unit after checking masks, the
  // multiplexer rule and the closure limit; counts the changes.
  uint32_t Apply(Card& card, SubUnit& sub, std::vector<uint32_t> bits);
  uint32_t SetBit(Card& card, SubUnit& sub, uint32_t index, bool on);
  // Opens every output, switches a supply off and sets a resistor to its
  // minimum. Clearing never closes a masked output, so it cannot fail.
  void ClearOne(Card& card, SubUnit& sub);
  static uint32_t CrosspointIndex(const SubUnit& sub, uint32_t row, uint32_t column,
                                  uint32_t* index);
  // The calibration store of a sub-unit, or the code why there is none.
  static CalStore* FindStore(SubUnit& sub, uint32_t store, uint32_t* code);
  uint32_t SubStatusOf(const SubUnit& sub) const;

  mutable std::mutex mutex_;
  std::vector<Card> cards_;  // guarded by mutex_
  uint32_t mode_ = 0;        // guarded by mutex_
  Clock clock_;              // guarded by mutex_
};

}  // namespace sim

#endif  // SIM_CARDS_CARD_MODEL_H_
