// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A card's front panel without its widgets: the card opened in a session of
// its own (client/session.h, client/card.h), one section per sub-unit by
// kind, and every value as the card reports it. Each change is one card
// call followed by a read-back of its section, so a section only ever holds
// what the card has confirmed; a refused change leaves the read-back state
// and gives the library's message. Not thread-safe: one panel is driven from
// one thread (a PanelWorker's, app/panel_worker.h, in the finder).
//
// A unit that does not answer a call (its time-out passed) or that went
// away (it closed the connection, or the connection was lost) leaves the
// sections as they were last read: what the card did with the call is not
// known, and the read-back that would follow waits in vain too. The code
// of the last call tells the caller so (last_code(), UnitSilent,
// UnitGone); Probe and Reconnect find out when the unit answers again.
#ifndef APP_CARD_PANEL_H_
#define APP_CARD_PANEL_H_

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/card.h"
#include "client/session.h"
#include "client/subunits.h"
#include "client/unit_api.h"

namespace orvalis {

enum class SectionKind {
  kSwitch,      // a row of toggles
  kMux,         // channels of which the card closes one
  kMatrix,      // crosspoints by row and column
  kAttenuator,  // attenuation in dB
  kPsu,         // voltage and output enable
  kResistor,    // ohms
  kOther,       // an output of another type: its bits as toggles
  kInput,       // input bits, read only
  kNote,        // one line instead of controls (beyond the card limits, unreadable)
};

// The section a sub-unit gets from its direction and type number (the
// kinds of client/subunits.h).
SectionKind SectionKindOf(bool output, uint32_t type);

// A card line of the output list, as ListFreeCards writes it:
// "TCPIP::<address>::<bus>.<slot>::INST  <identity>".
struct CardLine {
  std::string address;
  uint32_t bus = 0;
  uint32_t slot = 0;
};
std::optional<CardLine> ParseCardLine(std::string_view line);

// Where the panel's card is: its unit's address and session port, its bus
// and slot.
struct PanelCard {
  std::string address;
  uint32_t port = 0;
  uint32_t bus = 0;
  uint32_t slot = 0;
  // The session's connect and receive time-out: how long a call waits for
  // the unit's answer.
  uint32_t timeout_ms = client::kConnectTimeoutMs;
};

// A call that got no answer in its time-out: the unit is busy, hung or
// paused, and its reply may still come.
bool UnitSilent(uint32_t code);
// The session's connection is gone (the unit restarted, was switched off
// or unplugged) or its card was opened on an earlier connection: only a
// reconnect and the card opened again reach it.
bool UnitGone(uint32_t code);

// Channel names of one card, from whatever describes the rack; the panel
// shows them instead of numbers where there is one. A source channel is
// marked.
enum class ChannelAxis { kBit, kChannel, kRow, kColumn };
struct ChannelKey {
  uint32_t sub = 0;
  ChannelAxis axis = ChannelAxis::kBit;
  uint32_t index = 0;
  auto operator<=>(const ChannelKey&) const = default;
};
struct ChannelLabel {
  std::string name;
  bool source = false;
};
using ChannelNames = std::map<ChannelKey, ChannelLabel>;

struct PanelSection {
  uint32_t sub = 0;
  bool output = true;
  SectionKind kind = SectionKind::kNote;
  uint32_t type = 0, rows = 0, columns = 0;
  std::string type_text;
  std::string note;  // kNote: the line shown instead of controls
  // Read back from the card: bits (in the layout of client/subunits.h), or
  // the value (dB, volts or ohms) and the supply's output enable.
  std::vector<uint32_t> words;
  double value = 0;
  bool enabled = false;
  // From the card: the value's range and step.
  double minimum = 0, maximum = 0, step = 0;

  uint32_t Bits() const { return rows * columns; }
  bool Bit(uint32_t n) const;
  // "Sub-unit 2: MATRIX(4X8)", "Input sub-unit 1: INPUT(8)".
  std::string Heading() const;
};

// Whether any output differs from a cleared card: a bit on, an
// attenuation, a supply on or at a voltage, a resistor above its minimum.
bool AnyOutputOn(const std::vector<PanelSection>& sections);

// The bits (from 1) that differ between two read-backs of `bits` bits.
std::vector<uint32_t> ChangedBits(const std::vector<uint32_t>& before,
                                  const std::vector<uint32_t>& after, uint32_t bits);

class CardPanel {
 public:
  explicit CardPanel(client::UnitApi& api) : api_(api) {}
  // Leaves the card as set and closes it and the session, if still open.
  ~CardPanel();
  CardPanel(const CardPanel&) = delete;
  CardPanel& operator=(const CardPanel&) = delete;

  // Opens a session and the card (for writing, or for reading alone: a
  // card another client holds, a shared rack's), reads its identity and
  // sub-units and reads every section back. False, with the library's
  // message and nothing left open, when the session or the card cannot be
  // opened.
  bool Open(const PanelCard& card, std::string* message,
            client::Access access = client::Access::kWrite);
  bool is_open() const { return open_card_.has_value(); }
  const PanelCard& card() const { return card_; }
  const std::string& card_id() const { return card_id_; }
  const std::vector<PanelSection>& sections() const { return sections_; }

  // Each read-back returns "" or the library's message for the first read
  // that failed; a section whose read failed shows nothing set.
  std::string ReadBack(size_t section);
  std::string ReadBackAll();
  std::string ReadBackInputs();

  // Changes: the call, then the section read back whatever the call
  // answered. "" when the card took the change, else the library's message.
  std::string SetBit(size_t section, uint32_t bit, bool on);
  std::string SetCrosspoint(size_t section, uint32_t row, uint32_t column, bool on);
  // Attenuation in dB, voltage, or resistance in ohms, by the section's kind.
  std::string SetValue(size_t section, double value);
  std::string SetEnabled(size_t section, bool on);
  // Clears every output of the card, then reads everything back.
  std::string ClearCard();

  // Whether any output is on (orvalis::AnyOutputOn).
  bool AnyOutputOn() const { return orvalis::AnyOutputOn(sections_); }
  // Clears the card first when asked, then closes the card and the session.
  // "" or the clear's message.
  std::string Close(bool clear);

  // The first code that failed in the last of the calls above (Open, the
  // read-backs, the changes, ClearCard, Close, Probe, Reconnect); 0 when
  // every call of it succeeded.
  uint32_t last_code() const { return last_code_; }
  // Asks the card one question (its identity) to learn whether the unit
  // answers again. 0 or the code.
  uint32_t Probe();
  // Connects the session again and opens the card again, after the unit
  // went away: the unit has forgotten the card (opened as Open opened it,
  // for writing or for reading). 0 or the first code that failed; the
  // sections are not read.
  uint32_t Reconnect();

 private:
  void ReadSections(uint32_t outputs, uint32_t inputs);
  PanelSection ReadSection(uint32_t sub, bool output);
  void ReadRanges(PanelSection& section);
  // ReadBack within an operation: its code adds to last_code().
  std::string ReadSectionBack(size_t index);
  // Keeps a call's code as the operation's first failure, when it is one.
  uint32_t Track(uint32_t code);
  // The message of a change's result, or of its read-back: the read-back
  // is made only when the unit answered the change.
  std::string Changed(size_t index, const client::Result<void>& change);

  client::UnitApi& api_;
  PanelCard card_;
  client::Access access_ = client::Access::kWrite;
  // While open; the card is closed before its session.
  std::optional<client::Session> session_;
  std::optional<client::Card> open_card_;
  std::string card_id_;
  std::vector<PanelSection> sections_;
  uint32_t last_code_ = 0;
};

}  // namespace orvalis

#endif  // APP_CARD_PANEL_H_
