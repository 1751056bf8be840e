// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/panel_worker.h"

#include <limits>

namespace orvalis {
namespace {

// Carries out a panel's card calls one by one on a worker thread and keeps the panel's picture of
// the card beside the changes still waiting for an answer. PanelController checks a request,
// queues it through PanelWorker::Ask and stores a mark under the call's id. The worker performs
// the call and hands back a PanelReply with copies of the sections touched, which reaches OnReply
// through `post`. OnReply settles the mark, updates the sections and then has the view redraw.
// When a unit stops answering, the worker stays in Recover until everything is read back or the
// panel closes.
constexpr size_t kEverySection = std::numeric_limits<size_t>::max();

}  // namespace

// Separates the calls that alter the card from opening, reading, closing and recovering. OnReply
// uses it to report a dropped call only when a change was lost; a dropped read passes without a
// word.
bool PanelCall::Change() const {
  switch (kind) {
    case PanelCallKind::kSetBit:
    case PanelCallKind::kSetCrosspoint:
    case PanelCallKind::kSetValue:
    case PanelCallKind::kSetEnabled:
    case PanelCallKind::kClearCard:
      return true;
    default:
      return false;
  }
}

// Run starts on the new thread at once, so each member it uses has to be declared before thread_.
PanelWorker::PanelWorker(client::UnitApi& api, Deliver deliver)
    : deliver_(std::move(deliver)), panel_(api), thread_([this] { Run(); }) {}

PanelWorker::~PanelWorker() {
  // Only a close stays queued. The calls taken out are discarded without a reply, and the join
  // then waits for the call in progress.
  queue_.Stop([](std::deque<PanelCall>& calls) { TakeQueuedButClose(calls); });
  thread_.join();
}

uint64_t PanelWorker::Ask(PanelCall call) {
  std::vector<PanelCall> dropped;
  const uint64_t id = queue_.Locked([&](std::deque<PanelCall>& calls, bool) {
    // The id is given under the same lock that queues the call, so ids rise in queue order. The
    // Pending functions rely on this to tell which of two changes is the later one.
    call.id = next_id_++;
    // A close goes before everything not yet started.
    if (call.kind == PanelCallKind::kClose) dropped = TakeQueuedButClose(calls);
    const uint64_t asked = call.id;
    calls.push_back(std::move(call));
    return asked;
  });
  // Outside the lock, since this runs the deliver callback, here on the asking thread. With calls
  // 4 and 5 queued, asking close 6 leaves only 6 in the queue and reports 4 and 5 as not sent.
  DeliverNotSent(std::move(dropped));
  return id;
}

// Splits the queue in one pass, keeping the order within both halves. It changes the deque in
// place, so callers run it under the queue's lock.
std::vector<PanelCall> PanelWorker::TakeQueuedButClose(std::deque<PanelCall>& calls) {
  std::vector<PanelCall> taken;
  std::deque<PanelCall> kept;
  for (PanelCall& call : calls) {
    if (call.kind == PanelCallKind::kClose) {
      kept.push_back(std::move(call));
    } else {
      taken.push_back(std::move(call));
    }
  }
  calls = std::move(kept);
  return taken;
}

bool PanelWorker::CloseQueued(const std::deque<PanelCall>& calls) {
  for (const PanelCall& call : calls) {
    if (call.kind == PanelCallKind::kClose) return true;
  }
  return false;
}

void PanelWorker::DeliverReply(PanelReply reply) {
  // Once the queue is stopping, the owner is being destroyed and replies are dropped.
  if (queue_.stopping()) return;
  deliver_(std::move(reply));
}

void PanelWorker::DeliverNotSent(std::vector<PanelCall> calls) {
  for (PanelCall& call : calls) {
    PanelReply reply;
    reply.call = std::move(call);
    reply.not_sent = true;
    DeliverReply(std::move(reply));
  }
}

void PanelWorker::Run() {
  while (std::optional<PanelCall> next = queue_.Next()) {
    const PanelCall call = std::move(*next);
    PanelReply reply = Perform(call);
    const bool lost = reply.silent || reply.gone;
    // Copied out first, because the reply is moved away before Recover needs it.
    const bool gone = reply.gone;
    DeliverReply(std::move(reply));
    // Recovery runs before the next queued call is taken, so no change goes to a unit known to be
    // lost. A failed open leaves no open panel to recover, and after a close nothing is left to
    // bring back.
    if (lost && panel_.is_open() && call.kind != PanelCallKind::kClose) Recover(gone);
  }
  // On this thread, as every other card call of the panel.
  panel_.Close(false);
}

// Performs one call and packs its outcome. Sections are copied into the reply, so the controller
// never reads panel_, which belongs to this thread. They are copied after a failed change too,
// which lets the view fall back to the state panel_ holds.
PanelReply PanelWorker::Perform(const PanelCall& call) {
  PanelReply reply;
  reply.call = call;
  const auto section = [&](size_t index) {
    // An index outside the card's sections adds nothing to the reply.
    if (index < panel_.sections().size()) {
      reply.sections.emplace_back(index, panel_.sections()[index]);
    }
  };
  const auto every = [&](bool inputs_only) {
    for (size_t i = 0; i < panel_.sections().size(); ++i) {
      if (!inputs_only || panel_.sections()[i].kind == SectionKind::kInput) section(i);
    }
  };
  switch (call.kind) {
    case PanelCallKind::kOpen:
      reply.opened = panel_.Open(call.card, &reply.message, call.access);
      if (reply.opened) {
        reply.card_id = panel_.card_id();
        every(false);
      }
      break;
    case PanelCallKind::kSetBit:
      reply.message = panel_.SetBit(call.section, call.bit, call.on);
      section(call.section);
      break;
    case PanelCallKind::kSetCrosspoint:
      reply.message = panel_.SetCrosspoint(call.section, call.row, call.column, call.on);
      section(call.section);
      break;
    case PanelCallKind::kSetValue:
      reply.message = panel_.SetValue(call.section, call.value);
      section(call.section);
      break;
    case PanelCallKind::kSetEnabled:
      reply.message = panel_.SetEnabled(call.section, call.on);
      section(call.section);
      break;
    case PanelCallKind::kReadBack:
      reply.message = panel_.ReadBackAll();
      every(false);
      break;
    case PanelCallKind::kReadInputs:
      reply.message = panel_.ReadBackInputs();
      every(true);
      break;
    case PanelCallKind::kClearCard:
      reply.message = panel_.ClearCard();
      every(false);
      break;
    case PanelCallKind::kClose:
      reply.message = panel_.Close(call.on);
      break;
    // Recover builds this reply itself; the kind is not carried out as a queued call.
    case PanelCallKind::kRecover:
      break;
  }
  reply.code = panel_.last_code();
  reply.silent = UnitSilent(reply.code);
  // Silent takes precedence, so a reply is never both silent and gone.
  reply.gone = !reply.silent && UnitGone(reply.code);
  return reply;
}

// Loops until the unit answers and a full read-back succeeds, or until a close or the stop ends
// it. A silent unit is probed on its existing session; one that is gone needs a reconnect first.
// Each round also empties the queue of everything but a close.
void PanelWorker::Recover(bool gone) {
  // A probe without answer has waited its whole time-out already; a unit
  // that is gone refuses at once, so the next try waits a while.
  bool pause = gone;
  for (;;) {
    if (pause) queue_.WaitFor(kRetryPause, CloseQueued);
    bool leave = false;
    std::vector<PanelCall> dropped =
        queue_.Locked([&](std::deque<PanelCall>& calls, bool stopping) {
          // Checked under the same lock as the dropping, so both act on one state of the queue.
          // The close itself stays queued for Run to perform.
          leave = stopping || CloseQueued(calls);
          return TakeQueuedButClose(calls);
        });
    DeliverNotSent(std::move(dropped));
    if (leave) return;
    const uint32_t rc = gone ? panel_.Reconnect() : panel_.Probe();
    // A refusal is an answer too; only a reconnect must succeed.
    const bool answered = rc == 0 || (!gone && !UnitSilent(rc) && !UnitGone(rc));
    if (!answered) {
      // Once gone, the unit stays so until a reconnect returns 0: a silent or refused reconnect
      // must not lead back to probing a lost session.
      gone = gone || UnitGone(rc);
      pause = gone || !UnitSilent(rc);
      continue;
    }
    PanelReply reply;
    reply.call.kind = PanelCallKind::kRecover;
    reply.message = panel_.ReadBackAll();
    reply.code = panel_.last_code();
    if (UnitSilent(reply.code) || UnitGone(reply.code)) {
      // Judged afresh from the read-back. If the reconnect worked but the read-back then got no
      // answer, the new session is probed next instead of being replaced.
      gone = UnitGone(reply.code);
      pause = gone;
      continue;
    }
    for (size_t i = 0; i < panel_.sections().size(); ++i) {
      reply.sections.emplace_back(i, panel_.sections()[i]);
    }
    DeliverReply(std::move(reply));
    return;
  }
}

// The callback can run on the worker's thread, so it only posts. The weak pointer is tested when
// the posted function runs, which covers a reply posted before the controller went and run after
// it.
PanelController::PanelController(client::UnitApi& api, Post post, PanelView& view)
    : view_(view),
      post_(std::move(post)),
      worker_(api, [this, post = post_, alive = std::weak_ptr<bool>(alive_)](PanelReply reply) {
        post([this, alive, reply = std::move(reply)]() mutable {
          if (!alive.expired()) OnReply(std::move(reply));
        });
      }) {}

// Expires the token before the members are destroyed, so replies still posted while worker_
// finishes are ignored.
PanelController::~PanelController() { alive_.reset(); }

uint64_t PanelController::Ask(PanelCall call) { return worker_.Ask(std::move(call)); }

void PanelController::Open(const PanelCard& card, client::Access access) {
  // Kept before any answer, as the status texts name the card's address. Changes stay refused
  // until OnReply sees the open succeed.
  card_ = card;
  PanelCall call;
  call.kind = PanelCallKind::kOpen;
  call.card = card;
  call.access = access;
  Ask(std::move(call));
}

// `section` is not checked here: callers make sure it is below sections_.size().
std::string PanelController::SubName(size_t section) const {
  return "Sub-unit " + std::to_string(sections_[section].sub);
}

// The gate before a request is queued. It refuses without a word when the panel is not open or is
// closing, and explains itself in the status line when the unit is silent. `change` only picks the
// wording.
bool PanelController::Refused(bool change) {
  if (!opened_ || closing_) return true;
  if (silent_) {
    view_.ShowStatus(card_.address + (change ? " does not answer: the change was not sent"
                                             : " does not answer: it is read again once it "
                                               "answers"));
    return true;
  }
  return false;
}

bool PanelController::ToggleBit(size_t section, uint32_t bit) {
  if (section >= sections_.size()) return false;
  const PanelSection& s = sections_[section];
  const bool bits = s.kind == SectionKind::kSwitch || s.kind == SectionKind::kMux ||
                    s.kind == SectionKind::kMatrix || s.kind == SectionKind::kOther;
  // Refused comes last because it may write to the status line, which a request that is invalid
  // anyway must not do. Bits count from 1 to Bits().
  if (!bits || bit == 0 || bit > s.Bits() || Refused()) return false;
  PanelCall call;
  call.section = section;
  call.bit = bit;
  // Inverts the state last asked for, not the one last confirmed. With a bit off, two quick clicks
  // ask for on and then off, although the card has answered neither.
  call.on = !PendingBit(section, bit).value_or(s.Bit(bit));
  if (s.kind == SectionKind::kMatrix) {
    call.kind = PanelCallKind::kSetCrosspoint;
    const client::Crosspoint at = client::CrosspointOfBit(bit, s.columns);
    call.row = at.row;
    call.column = at.column;
  } else {
    call.kind = PanelCallKind::kSetBit;
  }
  // A matrix crosspoint is marked as a plain bit too, so PendingBit and PendingBits need only one
  // kind. The mark is stored after Ask returns, so its reply must not be handled before then.
  marks_[Ask(call)] = {
      .kind = PanelCallKind::kSetBit, .section = section, .bit = bit, .on = call.on};
  view_.ShowSection(section);
  view_.ShowStatus(SubName(section) + ": waiting for the card");
  return true;
}

bool PanelController::SetValue(size_t section, double value) {
  if (section >= sections_.size()) return false;
  const SectionKind kind = sections_[section].kind;
  if (kind != SectionKind::kAttenuator && kind != SectionKind::kPsu &&
      kind != SectionKind::kResistor) {
    return false;
  }
  if (Refused()) return false;
  PanelCall call;
  call.kind = PanelCallKind::kSetValue;
  call.section = section;
  // The value's range is not checked here; a message in the reply is shown in place of the
  // confirmation.
  call.value = value;
  marks_[Ask(call)] = {.kind = PanelCallKind::kSetValue, .section = section, .value = value};
  view_.ShowSection(section);
  view_.ShowStatus(SubName(section) + ": waiting for the card");
  return true;
}

bool PanelController::ToggleEnabled(size_t section) {
  if (section >= sections_.size() || sections_[section].kind != SectionKind::kPsu || Refused()) {
    return false;
  }
  PanelCall call;
  call.kind = PanelCallKind::kSetEnabled;
  call.section = section;
  call.on = !PendingEnabled(section).value_or(sections_[section].enabled);
  marks_[Ask(call)] = {.kind = PanelCallKind::kSetEnabled, .section = section, .on = call.on};
  view_.ShowSection(section);
  view_.ShowStatus(SubName(section) + ": waiting for the card");
  return true;
}

bool PanelController::ClearCard() {
  if (Refused()) return false;
  PanelCall call;
  call.kind = PanelCallKind::kClearCard;
  // The mark names no single section. The Pending functions recognise it by its kind, and OnReply
  // redraws all sections when it is settled.
  marks_[Ask(call)] = {.kind = PanelCallKind::kClearCard, .section = kEverySection};
  for (size_t i = 0; i < sections_.size(); ++i) view_.ShowSection(i);
  view_.ShowStatus("Clearing the card: waiting for the card");
  return true;
}

bool PanelController::Refresh(std::string said) {
  if (Refused(false)) return false;
  PanelCall call;
  call.kind = PanelCallKind::kReadBack;
  // Travels with the call and replaces the usual status text if the read-back succeeds without a
  // message.
  call.said = std::move(said);
  Ask(call);
  return true;
}

void PanelController::ReadInputs() {
  // Unlike Refresh, this shows no status when it cannot run, and at most one input read waits at a
  // time, so repeated calls do not pile up behind a slow unit.
  if (!opened_ || closing_ || silent_ || inputs_waiting_) return;
  inputs_waiting_ = true;
  PanelCall call;
  call.kind = PanelCallKind::kReadInputs;
  Ask(call);
}

void PanelController::Close(bool clear) {
  // Does not go through Refused: a panel that is silent or not yet open must still close. Only the
  // first close counts, so a later one cannot alter `clear`.
  if (closing_) return;
  closing_ = true;
  PanelCall call;
  call.kind = PanelCallKind::kClose;
  call.on = clear;
  Ask(call);
}

// Goes from the newest mark to the oldest, so the last request for the bit decides. With mark 7
// setting bit 3 on and mark 8 clearing the card, the clear is met first and the answer is off; a
// mark 9 setting it on again would win over both.
std::optional<bool> PanelController::PendingBit(size_t section, uint32_t bit) const {
  if (section >= sections_.size()) return std::nullopt;
  bool cleared = false;
  for (auto at = marks_.rbegin(); at != marks_.rend(); ++at) {
    const Mark& m = at->second;
    if (m.kind == PanelCallKind::kSetBit && m.section == section && m.bit == bit) {
      return cleared ? false : m.on;
    }
    if (m.kind == PanelCallKind::kClearCard) cleared = true;
  }
  // No mark names the bit, but a waiting clear will turn it off. If it is off already, nothing is
  // pending for it.
  if (cleared && sections_[section].Bit(bit)) return false;
  return std::nullopt;
}

std::map<uint32_t, bool> PanelController::PendingBits(size_t section) const {
  std::map<uint32_t, bool> pending;
  if (section >= sections_.size() || !sections_[section].output) return pending;
  // Goes from oldest to newest, so later marks overwrite earlier ones. With bit 2 on in the card,
  // and marks setting bit 4 on, clearing the card and setting bit 2 on, the result is 2 on and 4
  // off.
  for (const auto& [id, m] : marks_) {
    if (m.kind == PanelCallKind::kSetBit && m.section == section) {
      pending[m.bit] = m.on;
    } else if (m.kind == PanelCallKind::kClearCard) {
      for (auto& [bit, on] : pending) on = false;
      const PanelSection& s = sections_[section];
      for (uint32_t bit : ChangedBits({}, s.words, s.Bits())) pending[bit] = false;
    }
  }
  return pending;
}

std::optional<double> PanelController::PendingValue(size_t section) const {
  for (auto at = marks_.rbegin(); at != marks_.rend(); ++at) {
    const Mark& m = at->second;
    // A clear newer than any value asked for overrides it, and the value it will leave is not
    // known here.
    if (m.kind == PanelCallKind::kClearCard) return std::nullopt;
    if (m.kind == PanelCallKind::kSetValue && m.section == section) return m.value;
  }
  return std::nullopt;
}

std::optional<bool> PanelController::PendingEnabled(size_t section) const {
  for (auto at = marks_.rbegin(); at != marks_.rend(); ++at) {
    const Mark& m = at->second;
    // A waiting clear counts as switching the output off, so ToggleEnabled after it asks for on.
    if (m.kind == PanelCallKind::kClearCard) return false;
    if (m.kind == PanelCallKind::kSetEnabled && m.section == section) return m.on;
  }
  return std::nullopt;
}

bool PanelController::SectionPending(size_t section) const {
  if (section >= sections_.size() || !sections_[section].output) return false;
  for (const auto& [id, m] : marks_) {
    if (m.section == section || m.kind == PanelCallKind::kClearCard) return true;
  }
  return false;
}

void PanelController::OnReply(PanelReply&& reply) {
  const PanelCall& call = reply.call;
  if (call.kind == PanelCallKind::kOpen) {
    if (reply.opened) {
      opened_ = true;
      card_id_ = reply.card_id;
      sections_.clear();
      // Relies on the worker sending all sections in index order, so that each lands at its own
      // index.
      for (auto& [index, section] : reply.sections) sections_.push_back(std::move(section));
    }
    view_.Opened(reply.opened, reply.message);
    return;
  }
  if (call.kind == PanelCallKind::kClose) {
    marks_.clear();
    view_.Closed(reply.message);
    return;
  }
  // Released by any outcome, also a dropped or unanswered read; otherwise no input would be read
  // again.
  if (call.kind == PanelCallKind::kReadInputs) inputs_waiting_ = false;
  const auto mark = marks_.find(call.id);
  // Taken before the mark is erased, which would invalidate the iterator. A call without a mark,
  // such as a read-back, gets kEverySection and so redraws everything.
  const size_t marked = mark == marks_.end() ? kEverySection : mark->second.section;
  // A call the unit did not answer stays waiting until the unit answers
  // again and everything is read back.
  if (mark != marks_.end() && !reply.silent && !reply.gone) marks_.erase(mark);
  if (call.kind == PanelCallKind::kRecover) {
    silent_ = false;
    // The read-back shows what the card really holds, so changes left unanswered are given up, not
    // sent again.
    marks_.clear();
  }
  for (auto& [index, section] : reply.sections) {
    if (index < sections_.size()) sections_[index] = std::move(section);
  }
  if (marked == kEverySection || reply.call.kind == PanelCallKind::kRecover) {
    // Drawn only after the marks and sections are updated, so a view that asks for pending states
    // while drawing gets the new ones.
    for (size_t i = 0; i < sections_.size(); ++i) view_.ShowSection(i);
  } else if (marked < sections_.size()) {
    view_.ShowSection(marked);
  }

  if (reply.not_sent) {
    // After a call without answer the status line says why nothing is sent.
    if (!silent_ && !closing_ && call.Change()) {
      view_.ShowStatus(card_.address + " does not answer: the change was not sent");
    }
    return;
  }
  if (reply.silent || reply.gone) {
    silent_ = true;
    const std::string why = reply.message.empty() ? std::string() : " (" + reply.message + ")";
    view_.ShowStatus(card_.address + (reply.silent
                                          ? " does not answer" + why +
                                                "; asking it again, and no change is sent meanwhile"
                                          : " went away" + why +
                                                "; connecting again every second, and no change is "
                                                "sent meanwhile"));
    return;
  }
  if (call.kind == PanelCallKind::kRecover) {
    view_.ShowStatus(
        card_.address + " answers again: " +
        (reply.message.empty() ? "every section read back from the card" : reply.message));
    return;
  }
  if (!reply.message.empty()) {
    view_.ShowStatus(reply.message);
    return;
  }
  switch (call.kind) {
    case PanelCallKind::kReadBack:
      view_.ShowStatus(call.said.empty() ? "Read back from the card" : call.said);
      break;
    case PanelCallKind::kClearCard:
      view_.ShowStatus("Card cleared");
      break;
    // Says nothing, so that a successful input read does not wipe the status text of an earlier
    // action.
    case PanelCallKind::kReadInputs:
      break;
    default:
      if (call.section < sections_.size()) {
        view_.ShowStatus(SubName(call.section) + ": confirmed by the card");
      }
      break;
  }
}

}  // namespace orvalis
