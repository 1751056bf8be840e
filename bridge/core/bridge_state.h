// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bridge library's process-wide state.
//
// Locks, in the order they are taken:
//   - the library gate (BridgeState::gate): every export holds it
//     shared while it runs, except while it waits on the network
//     (OutsideGate); TAVREN_Lock holds it exclusively across calls;
//   - a session's lock (SessionRecord::lock): held for one call on that
//     session, so a request and its reply stay together; no other session
//     waits for it;
//   - the table lock (BridgeState::table): held only to look a record up,
//     insert it or remove it, never across a network wait.
// Searches hold the search lock for their whole run, so they are serialised
// among themselves but never against calls on sessions.
//
// The last errors are kept per thread, as errno is: GlobalLastError and
// LibraryError (the status of the thread's last operation on the session
// table or the lists). A thread never sees another thread's failure, and a
// single-threaded program sees exactly what one process-wide word would
// show. A session's ErrorCode belongs to the session.
#ifndef TAVREN_CORE_BRIDGE_STATE_H_
#define TAVREN_CORE_BRIDGE_STATE_H_

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "bridge/core/buffered_socket.h"
#include "bridge/core/item_list.h"
#include "bridge/core/messages.h"
#include "bridge/core/pending_call.h"
#include "bridge/core/reply_framing.h"
#include "common/fair_locks.h"
#include "common/mutex.h"
#include "common/thread_word.h"
#include "tavren.h"

namespace tavren {

// The locks and the per-thread word of common/ that the bridge names.
using lxi_common::GateHold;
using lxi_common::LibraryGate;
using lxi_common::Mutex;
using lxi_common::MutexHold;
using lxi_common::OutsideGate;
using lxi_common::SessionLock;
using lxi_common::SessionLockHold;
using lxi_common::SharedHold;
using lxi_common::ThreadWord;

constexpr uint32_t kSidCount = 32768;

struct LibraryErrorTag {};

// A word that the thread holding a session's lock writes and any thread may
// read: a relaxed atomic, read and written as a plain word.
class RelaxedWord {
 public:
  operator uint32_t() const {  // NOLINT(google-explicit-constructor): reads as the word
    return value_.load(std::memory_order_relaxed);
  }
  RelaxedWord& operator=(uint32_t value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<uint32_t> value_{0};
};

struct SessionRecord {
  // Fixed when the session opens; read without a lock.
  std::string host;          // the library's copy of the host text (remote only)
  uint32_t host_length = 0;  // length of that copy with its terminator; 0 if local
  bool connected = false;
  uint32_t port = 0;
  bool remote = false;
  uint32_t sid = 0;

  // Held for each call on the session: a request and its reply, an option,
  // the close. Fair, and re-entrant for the thread that holds it.
  SessionLock lock;
  BufferedSocket socket GUARDED_BY(lock){SocketKind::kStream};
  ReplyStream replies GUARDED_BY(lock);       // framing of the replies on socket
  bool closed GUARDED_BY(lock) = false;       // disconnected while a caller still held the record
  trace::PendingCall trace GUARDED_BY(lock);  // the request sent, while its trace is on
  RelaxedWord error_code;
  // How many times the session has connected: 1 after TAVREN_Connect, one
  // more for each TAVREN_Reconnect that succeeds.
  RelaxedWord connections;
};

// A session record stays alive while a call uses it, even when another
// thread disconnects the session meanwhile.
using SessionPtr = std::shared_ptr<SessionRecord>;

class BridgeState {
 public:
  explicit BridgeState(uint64_t generation);
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  // Every export holds the gate shared while it runs (SharedHold);
  // TAVREN_Lock holds it exclusively across calls.
  LibraryGate gate;

  // Guards the lists and the SID table; held only for a lookup, an insert or
  // a removal.
  Mutex table;
  ItemList<AvailableLXIEntry> units GUARDED_BY(table);
  ItemList<SessionRecord, SessionPtr> sessions GUARDED_BY(table);
  ItemList<LxiServiceInfo> services GUARDED_BY(table);

  // Serialises the searches (echo broadcast and sweep, DNS-SD browsing);
  // the DNS-SD fields belong to the search that holds it.
  Mutex search;
  uint32_t resolve_interface GUARDED_BY(search) = 0;
  void* browse_reference GUARDED_BY(search) = nullptr;
  uint32_t dnssd_timeout_ms GUARDED_BY(search) = 0;

  // LibraryError, per thread.
  ThreadWord<LibraryErrorTag> library_error;

  // Draws SIDs from the 15-bit generator until one is free, and marks it
  // used. Returns false when every SID is in use.
  bool DrawSid(uint32_t* sid) REQUIRES(table);
  void MarkSidUsed(uint32_t sid) REQUIRES(table) { sids_in_use_.set(sid); }
  void ReleaseSid(uint32_t sid) REQUIRES(table) { sids_in_use_.reset(sid); }

  // Whether the calling thread holds the gate exclusively (TAVREN_Lock).
  bool HeldByCaller() { return gate.HeldExclusively(); }

 private:
  std::minstd_rand random_ GUARDED_BY(table);
  std::bitset<kSidCount> sids_in_use_ GUARDED_BY(table);
};

// The status of the last device service, whichever thread made it: one
// word, where the last writer wins.
struct DeviceServiceState {
  RelaxedWord last_result;
};

// Copies the item at a position of one of the state's lists into the
// caller's record. Sets and returns LibraryError: 0, or 0x1013 for a null
// record or a position that names no item.
template <typename T>
uint32_t CopyListItem(BridgeState& state, const ItemList<T>& list, int32_t position, T* out)
    REQUIRES(state.table) {
  state.library_error = kBadArgument;
  const T* item = list.Get(position);
  if (out == nullptr || item == nullptr) return state.library_error;
  *out = *item;
  state.library_error = 0;
  return state.library_error;
}

// The process-wide pointers (lifecycle.cc): null while the library is not
// loaded.
BridgeState* Bridge();
DeviceServiceState* DeviceServices();

// Starts a new generation of the per-thread words and returns it: every
// thread's last errors read 0 from here on, until it writes them again.
uint64_t StartGeneration();

// GlobalLastError, the last status of the calling thread.
uint32_t GlobalLastError();
void SetGlobalLastError(uint32_t code);

}  // namespace tavren

#endif  // TAVREN_CORE_BRIDGE_STATE_H_
