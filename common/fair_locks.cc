// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "common/fair_locks.h"

#include <algorithm>
#include <vector>

namespace lxi_common {
namespace {

// A thread's shared holds of one gate (its share of it). `counted` is false when the thread
// held the gate exclusively as it took its first shared hold: it is then
// not among the gate's readers. While `suspended` (the OutsideGate scopes
// around it) is above 0, a counted hold is not among them either.
struct GateShare {
  LibraryGate* gate;
  uint32_t depth;
  bool counted;
  uint32_t suspended = 0;
};

// A thread holds one gate, or at most a few in tests: a short list.
thread_local std::vector<GateShare> t_gate_shares;

GateShare* FindShare(const LibraryGate* gate) {
  if (t_gate_shares.empty()) return nullptr;
  auto it = std::find_if(t_gate_shares.begin(), t_gate_shares.end(),
                         [gate](const GateShare& hold) { return hold.gate == gate; });
  return it == t_gate_shares.end() ? nullptr : &*it;
}

void DropShare(const LibraryGate* gate) {
  std::erase_if(t_gate_shares, [gate](const GateShare& hold) { return hold.gate == gate; });
}

}  // namespace

void SessionLock::Lock() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (owner_ == me) {
    ++depth_;
    return;
  }
  const uint64_t ticket = next_ticket_++;
  if (serving_ != ticket) {
    // The call holding the session may be waiting for its unit. (The gate's
    // mutex is taken inside this one, never the other way round.)
    const OutsideGate outside;
    ++waiting_;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    --waiting_;
  }
  owner_ = me;
  depth_ = 1;
}

void SessionLock::Unlock() {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (owner_ != std::this_thread::get_id() || --depth_ > 0) return;
    owner_ = std::thread::id();
    ++serving_;
    wake = waiting_ != 0;
  }
  if (wake) turn_.notify_all();
}

void LibraryGate::LockShared() NO_THREAD_SAFETY_ANALYSIS {
  if (GateShare* hold = FindShare(this); hold != nullptr) {
    ++hold->depth;
    return;
  }
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (owner_ == me) {
    t_gate_shares.push_back({this, 1, false});
    return;
  }
  // Exclusive holds asked for before this one go first; those asked for
  // later wait for this one.
  const uint64_t before = next_ticket_;
  const auto my_turn = [&] { return serving_ >= before && owner_.load() == std::thread::id(); };
  if (!my_turn()) {
    ++waiting_;
    turn_.wait(lock, my_turn);
    --waiting_;
  }
  ++readers_;
  t_gate_shares.push_back({this, 1, true});
}

void LibraryGate::UnlockShared() NO_THREAD_SAFETY_ANALYSIS {
  GateShare* hold = FindShare(this);
  if (hold == nullptr || --hold->depth > 0) return;
  const bool counted = hold->counted && hold->suspended == 0;
  DropShare(this);
  if (!counted) return;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    --readers_;
    wake = waiting_ != 0;
  }
  if (wake) turn_.notify_all();
}

void LibraryGate::Lock() NO_THREAD_SAFETY_ANALYSIS {
  const std::thread::id me = std::this_thread::get_id();
  const GateShare* hold = FindShare(this);
  // A thread that holds the gate shared waits only for the other readers.
  const uint32_t own = hold != nullptr && hold->counted ? 1 : 0;
  std::unique_lock lock(mutex_);
  if (owner_ == me) {
    ++depth_;
    return;
  }
  const uint64_t ticket = next_ticket_++;
  const auto my_turn = [&] { return serving_ == ticket && readers_ == own; };
  if (!my_turn()) {
    ++waiting_;
    turn_.wait(lock, my_turn);
    --waiting_;
  }
  owner_ = me;
  depth_ = 1;
}

bool LibraryGate::HeldExclusively() {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void LibraryGate::Suspend() {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    --readers_;
    wake = waiting_ != 0;
  }
  if (wake) turn_.notify_all();
}

void LibraryGate::Resume() {
  std::lock_guard lock(mutex_);
  ++readers_;
}

OutsideGate::OutsideGate() {
  for (GateShare& hold : t_gate_shares) {
    if (hold.counted && hold.suspended++ == 0) hold.gate->Suspend();
  }
}

OutsideGate::~OutsideGate() {
  for (GateShare& hold : t_gate_shares) {
    if (hold.suspended > 0 && --hold.suspended == 0) hold.gate->Resume();
  }
}

bool LibraryGate::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (owner_.load() != std::this_thread::get_id()) return false;
    if (--depth_ > 0) return true;
    owner_ = std::thread::id();
    ++serving_;
    wake = waiting_ != 0;
  }
  if (wake) turn_.notify_all();
  return true;
}

}  // namespace lxi_common
