// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The switch cycling test: every output bit of every free card of one unit
// is turned on in turn, one bit per timer tick, once (single shot) or round
// and round (continuous), with the card cleared before each bit so that at
// most one bit of the unit is on at a time.
//
// A card is left by clearing it and then closing it: after the tick that
// set its last bit has had its period, the next tick leaves it before it
// opens the next card. Whenever a test ends (Stop, single-shot completion,
// a card that fails to open, Quit, a new start, destruction) its open card
// is left the same way and then its session closed, so the unit is never
// left with a relay closed, or a card or a session of the finder's open. A
// clear that fails is reported; the card is closed all the same.
//
// Counts the unit reports (free cards, output sub-units, bits) are checked
// against what a real card can have before anything is sized by them; one
// beyond it is reported, and that card or sub-unit is not walked.
//
// A unit that goes away (it closed the connection, or the connection was
// lost) stops the walk with one line naming what happened; the session
// stays open and the walk remembers the bit it was at, so that Resume can
// connect the session again, open the card again and carry on from there.
// The unit forgot its open card and turned its outputs off.
//
// The output keeps its last kMaxOutputLines lines (a tick may add two) as
// long as the walk runs.
#ifndef APP_SWITCH_WALK_H_
#define APP_SWITCH_WALK_H_

#include <tavren.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/output_lines.h"
#include "client/card.h"
#include "client/session.h"
#include "client/unit_api.h"

namespace orvalis {

// One output sub-unit as KORVA_SubInfo reports it; all 0 when that failed.
// Only types 1 to 6 (input to power supply) are operated.
using SubunitInfo = client::SubunitInfo;

// One free card, in the order the unit reported them.
struct CardEntry {
  uint32_t bus = 0;
  uint32_t slot = 0;
  std::vector<SubunitInfo> outputs;
};

// Which of the test's controls a moment enables.
enum class WalkControls {
  kStarted,  // Stop enabled; the two start buttons and the delay disabled
  kEnded,    // the start buttons and the delay enabled; Stop disabled
  kAborted,  // the start buttons enabled; Stop disabled; the delay as it was
};

// What the walk needs from its window: its one timer and its controls.
class SwitchWalkHost {
 public:
  virtual ~SwitchWalkHost() = default;
  virtual void StartTimer(int32_t period_ms) = 0;
  virtual void StopTimer() = 0;
  virtual void ShowControls(WalkControls controls) = 0;
};

inline constexpr size_t kMaxOutputLines = 50;
inline constexpr char kNoSession[] = "Unable to open session on LXI unit";
inline constexpr char kNoFreeCards[] = "No free cards";
inline constexpr char kOpenFailed[] = "Failed to open card - aborting";
inline constexpr char kUnitWentAway[] = "The unit went away";

// Whether a call's code says that the session's connection is gone: the
// unit closed it, it was lost, or it is not connected (a reconnect failed).
bool ConnectionGone(uint32_t code);

// The delay text of the combo box in milliseconds: a decimal number
// (leading blanks, sign, fraction and exponent allowed; reading stops at the
// first character that does not fit; no number reads as 0) times 1000,
// truncated towards zero and held within 32 bits. Independent of the locale.
int32_t DelayMs(std::string_view text);

class SwitchWalk {
 public:
  SwitchWalk(client::UnitApi& api, OutputLines& out, SwitchWalkHost& host);
  ~SwitchWalk();
  SwitchWalk(const SwitchWalk&) = delete;
  SwitchWalk& operator=(const SwitchWalk&) = delete;

  // A new period for the next start; a running timer keeps its own.
  void SetDelayMs(int32_t ms) { delay_ms_ = ms; }
  int32_t delay_ms() const { return delay_ms_; }

  // Ends any previous test, empties the output, opens a session to the
  // unit, reads its free cards (at most 40) and their output sub-units, and
  // starts the timer.
  void Start(const AvailableLXIEntry& unit, bool single_shot);
  // One tick of the timer: one bit.
  void Tick();
  // Stop Test: timer stopped, open card cleared and closed, session
  // closed, walk reset.
  void Stop();
  // Quit (and any other end of the window): timer stopped, open card
  // cleared and closed, session closed.
  void Quit();
  // After the unit went away: connects the session again (bounded by
  // `timeout_ms`), opens the card the walk was at again and starts the
  // timer, so that the next tick sets the bit where the walk stopped.
  // Returns 0, or the code of the call that failed; a connection that is
  // still gone leaves the walk waiting for another Resume, any other
  // failure ends it as a card that fails to open does.
  uint32_t Resume(uint32_t timeout_ms);

  // Whether the walk stopped because its unit went away, and the code that
  // said so (0 otherwise).
  bool unit_gone() const { return gone_code_ != 0; }
  uint32_t gone_code() const { return gone_code_; }

  bool running() const { return running_; }
  bool single_shot() const { return single_shot_; }
  // The session's SID while one is open, else 0.
  uint32_t session() const { return session_ ? session_->sid() : 0; }
  const std::vector<CardEntry>& cards() const { return cards_; }
  uint32_t card_index() const { return card_index_; }
  uint32_t subunit() const { return subunit_; }
  uint32_t bit() const { return bit_; }

 private:
  void StopTimer();
  // Clears the card at the walk position, if open, and closes it; the
  // clear's code. A unit that went away is not asked to clear.
  uint32_t LeaveCurrentCard();
  void CloseSession();
  // Stops the timer after a call found the unit gone, with one line.
  void LoseUnit(uint32_t code);
  // Opens the card at the walk position and says so.
  uint32_t OpenCurrentCard();
  // Fills the card table from the unit's free cards.
  void ReadCards(uint32_t count);

  client::UnitApi& api_;
  OutputLines& out_;
  SwitchWalkHost& host_;
  std::optional<client::Session> session_;
  std::vector<CardEntry> cards_;
  // The card at the walk position while it is open; closed before the
  // session.
  std::optional<client::Card> open_card_;
  uint32_t card_index_ = 0;
  uint32_t subunit_ = 0;
  uint32_t bit_ = 0;
  bool open_next_card_ = true;
  int32_t delay_ms_ = 1000;
  bool single_shot_ = false;
  bool running_ = false;
  uint32_t gone_code_ = 0;
};

}  // namespace orvalis

#endif  // APP_SWITCH_WALK_H_
