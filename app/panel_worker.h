// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A card's front panel off its window's thread. PanelWorker runs the
// panel's card calls (the opening, each change with its read-back, the
// reads, the clear, the closing) one at a time, in the order they were
// asked, on a thread of its own, against a CardPanel that only that thread
// touches; each call's outcome goes back as a PanelReply holding copies of
// what was read. PanelController, on the window's thread, asks the calls
// and keeps what the window shows: the sections as the card confirmed
// them, the changes still waiting for the card, and whether the unit
// answers.
//
// A unit that stops answering (a call's time-out passed) or goes away (its
// connection closed or was lost) stops the calls queued behind: each comes
// back as not sent, and the worker asks the unit again every second (the
// card's identity, or a reconnect and the card opened again) until it
// answers; then it reads every section back and says so. Meanwhile the
// controller refuses changes, since a change sent to a unit that does not
// answer would be carried out whenever the unit wakes, unseen. The call
// that got no answer stays waiting: what the card did with it is known
// only from the read-back once the unit answers again.
//
// Closing is one more call: the changes queued and not started are
// dropped, the call running ends, then the card is cleared (when asked)
// and closed with its session.
//
// Thread safety: PanelWorker's Ask may be called from any thread;
// PanelController is driven from one thread, the one its `post` runs
// functions on.
#ifndef APP_PANEL_WORKER_H_
#define APP_PANEL_WORKER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/call_queue.h"
#include "app/card_panel.h"
#include "client/unit_api.h"

namespace orvalis {

enum class PanelCallKind {
  kOpen,
  kSetBit,         // bit, on
  kSetCrosspoint,  // row, column, on
  kSetValue,       // value
  kSetEnabled,     // on
  kReadBack,       // every section
  kReadInputs,     // the input sections
  kClearCard,
  kClose,    // on: clear the card first
  kRecover,  // not asked: the worker's word that the unit answers again
};

struct PanelCall {
  PanelCallKind kind = PanelCallKind::kReadBack;
  uint64_t id = 0;  // set by Ask
  PanelCard card;   // kOpen
  // kOpen: for writing, or for reading alone (a card a station service
  // holds).
  client::Access access = client::Access::kWrite;
  // kReadBack: what the status line says once the card is read, in place
  // of "Read back from the card".
  std::string said;
  size_t section = 0;
  uint32_t bit = 0, row = 0, column = 0;
  bool on = false;
  double value = 0;
  // A change of the card's outputs (not a read, the opening or the close).
  bool Change() const;
};

struct PanelReply {
  PanelCall call;
  // "" when the card did what was asked, else the library's message.
  std::string message;
  uint32_t code = 0;
  // The call never reached the card: the unit had stopped answering, or
  // the panel was closing.
  bool not_sent = false;
  // The unit did not answer the call (silent), or it went away (gone):
  // what the card did is not known.
  bool silent = false, gone = false;
  // The sections the call read back, by index; every one after an opening,
  // a clear or kRecover.
  std::vector<std::pair<size_t, PanelSection>> sections;
  // kOpen: whether the card opened, and its identity.
  bool opened = false;
  std::string card_id;
};

class PanelWorker {
 public:
  // Called on the worker's thread once for each call asked, and once more
  // (kRecover) each time a unit that had stopped answering answers again.
  using Deliver = std::function<void(PanelReply)>;

  static constexpr std::chrono::milliseconds kRetryPause{1000};

  PanelWorker(client::UnitApi& api, Deliver deliver);
  // Drops the calls not started but a close, waits for the call running
  // and the close, closes the card and its session when they are still
  // open (leaving the card as set), and joins the thread. Nothing is
  // delivered once this has begun.
  ~PanelWorker();
  PanelWorker(const PanelWorker&) = delete;
  PanelWorker& operator=(const PanelWorker&) = delete;

  // Queues a call; returns its id.
  uint64_t Ask(PanelCall call);

 private:
  void Run();
  PanelReply Perform(const PanelCall& call);
  // Asks the unit again until it answers, a close is queued or the worker
  // stops; then the sections are read back and delivered as kRecover.
  void Recover(bool gone);
  // Takes every queued call but a close out of `calls`.
  static std::vector<PanelCall> TakeQueuedButClose(std::deque<PanelCall>& calls);
  static bool CloseQueued(const std::deque<PanelCall>& calls);
  void DeliverReply(PanelReply reply);
  void DeliverNotSent(std::vector<PanelCall> calls);

  Deliver deliver_;
  CardPanel panel_;  // the worker's thread alone touches it

  CallQueue<PanelCall> queue_;
  uint64_t next_id_ = 1;  // guarded by queue_'s lock
  std::thread thread_;    // last: it starts once the rest is made
};

// The window of a PanelController, told on the controller's thread what
// changed.
class PanelView {
 public:
  virtual ~PanelView() = default;
  // The opening ended: the sections are there to show, or `message` says
  // why the card did not open (nothing is left open then).
  virtual void Opened(bool opened, const std::string& message) = 0;
  // A section's confirmed state, or what waits for the card in it, changed.
  virtual void ShowSection(size_t index) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  // The close is carried out: the card and the session are closed.
  // `message` is "" or why the card could not be cleared.
  virtual void Closed(const std::string& message) = 0;
};

class PanelController {
 public:
  // Runs a function on the controller's thread, later.
  using Post = std::function<void(std::function<void()>)>;

  PanelController(client::UnitApi& api, Post post, PanelView& view);
  // Tells nothing more to the view; the worker finishes as its destructor
  // says.
  ~PanelController();
  PanelController(const PanelController&) = delete;
  PanelController& operator=(const PanelController&) = delete;

  void Open(const PanelCard& card, client::Access access = client::Access::kWrite);
  const PanelCard& card() const { return card_; }
  bool opened() const { return opened_; }
  const std::string& card_id() const { return card_id_; }
  // Every section as the card last confirmed it.
  const std::vector<PanelSection>& sections() const { return sections_; }

  // The user's changes, each one card call and its read-back, queued
  // behind the calls before it. A bit asks for the other state than the
  // last one asked of it (its confirmed state when nothing waits), so a
  // second click on a bit still waiting is queued as its own change. False
  // when refused: the unit does not answer, or the panel is closing (the
  // status line says which).
  bool ToggleBit(size_t section, uint32_t bit);
  bool SetValue(size_t section, double value);
  bool ToggleEnabled(size_t section);
  bool ClearCard();
  // Every section read again; the status line then says `said`, when
  // given, or that the card was read back.
  bool Refresh(std::string said = {});
  // The input sections read again, unless a read of them still waits or
  // the unit does not answer.
  void ReadInputs();

  // What waits for the card: the state last asked of a bit (a clear asks
  // every bit off), the value last asked of a section, the enable last
  // asked of a supply. Empty when nothing waits.
  std::optional<bool> PendingBit(size_t section, uint32_t bit) const;
  std::optional<double> PendingValue(size_t section) const;
  std::optional<bool> PendingEnabled(size_t section) const;
  // Every bit of a section that waits, with the state last asked of it.
  std::map<uint32_t, bool> PendingBits(size_t section) const;
  // Whether a change of the section (a clear included) waits for the card.
  bool SectionPending(size_t section) const;
  // Whether any change waits for the card.
  bool ChangePending() const { return !marks_.empty(); }
  // Whether the unit answered the last call; false from a call without
  // answer until the unit answers again.
  bool unit_answers() const { return !silent_; }

  // Any output on as the card confirmed it.
  bool AnyOutputOn() const { return orvalis::AnyOutputOn(sections_); }
  // Closes the panel after the call running: see the file's comment.
  void Close(bool clear);
  bool closing() const { return closing_; }

 private:
  // One change that waits for the card.
  struct Mark {
    PanelCallKind kind;
    size_t section = 0;
    uint32_t bit = 0;
    bool on = false;
    double value = 0;
  };

  void OnReply(PanelReply&& reply);
  uint64_t Ask(PanelCall call);
  // Refuses a change (or a read) with the reason in the status line, when
  // there is one.
  bool Refused(bool change = true);
  std::string SubName(size_t section) const;

  PanelView& view_;
  Post post_;
  PanelCard card_;
  std::string card_id_;
  std::vector<PanelSection> sections_;
  bool opened_ = false;
  bool silent_ = false;
  bool closing_ = false;
  bool inputs_waiting_ = false;
  // The changes that wait, by call id (ids grow in the order asked); those
  // the unit did not answer stay until it answers again.
  std::map<uint64_t, Mark> marks_;
  // Set to false when the controller goes: replies posted after that are
  // dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: its thread delivers into the members above.
  PanelWorker worker_;
};

}  // namespace orvalis

#endif  // APP_PANEL_WORKER_H_
