// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The bridge library's process-wide state.
//
// BridgeState holds the session table, the unit list of echo discovery, the
// service list of DNS-SD discovery and LibraryError, the status of the last
// operation on the session table or the lists. Every one of those fields is
// guarded by the library lock (the LibraryLock base), and every function that
// works on them REQUIRES(state): clang checks both. DeviceServiceState is the
// device services' own lock, always taken after the library lock.
//
// GlobalLastError is written by many threads without the lock: a relaxed
// atomic, where the last writer wins.
#ifndef TAVREN_CORE_BRIDGE_STATE_H_
#define TAVREN_CORE_BRIDGE_STATE_H_

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/buffered_socket.h"
#include "core/item_list.h"
#include "core/messages.h"
#include "core/reply_framing.h"
#include "lxi/library_lock.h"
#include "tavren.h"

namespace tavren {

constexpr uint32_t kSidCount = 32768;

struct SessionRecord {
  std::string host;          // the library's copy of the host text (remote only)
  uint32_t host_length = 0;  // length of that copy with its terminator; 0 if local
  bool connected = false;
  uint32_t port = 0;
  bool remote = false;
  uint32_t sid = 0;
  BufferedSocket socket{SocketKind::kStream};
  ReplyStream replies;  // framing of the replies on socket
  uint32_t error_code = 0;
};

class BridgeState : public LibraryLock {
 public:
  explicit BridgeState(const void* module);
  ~BridgeState() override;

  ItemList<AvailableLXIEntry> units GUARDED_BY(this);
  ItemList<SessionRecord> sessions GUARDED_BY(this);
  uint32_t library_error GUARDED_BY(this) = 0;
  ItemList<LxiServiceInfo> services GUARDED_BY(this);
  uint32_t resolve_interface GUARDED_BY(this) = 0;
  void* browse_reference GUARDED_BY(this) = nullptr;
  uint32_t dnssd_timeout_ms GUARDED_BY(this) = 0;

  // Draws SIDs from the 15-bit generator until one is free. Returns false
  // when every SID is in use.
  bool DrawSid(uint32_t* sid) REQUIRES(this);
  void MarkSidUsed(uint32_t sid) REQUIRES(this) { sids_in_use_.set(sid); }
  void ReleaseSid(uint32_t sid) REQUIRES(this) { sids_in_use_.reset(sid); }

  // The lock as callers take it through the exports, held across calls.
  // EnterForCaller counts the calling thread's holds; LeaveForCaller
  // releases one of them and does nothing (returning false) on a thread
  // that holds none, so an unbalanced release never unlocks a lock that
  // another thread holds.
  void EnterForCaller() NO_THREAD_SAFETY_ANALYSIS;
  bool LeaveForCaller() NO_THREAD_SAFETY_ANALYSIS;

 private:
  std::minstd_rand random_;
  std::bitset<kSidCount> sids_in_use_ GUARDED_BY(this);
  // The thread holding caller holds, and how many. Only that thread writes
  // either (while it holds the lock), so no other thread ever reads its own
  // id here.
  std::atomic<std::thread::id> caller_owner_{};
  uint32_t caller_depth_ = 0;
};

class DeviceServiceState : public LibraryLock {
 public:
  using LibraryLock::LibraryLock;
  uint32_t last_result GUARDED_BY(this) = 0;
};

// Copies the item at a position of one of the state's lists into the
// caller's record. Sets and returns LibraryError: 0, or 0x1013 for a null
// record or a position that names no item.
template <typename T>
uint32_t CopyListItem(BridgeState& state, const ItemList<T>& list, int32_t position, T* out)
    REQUIRES(state) {
  state.library_error = kBadArgument;
  const T* item = list.Get(position);
  if (out == nullptr || item == nullptr) return state.library_error;
  *out = *item;
  state.library_error = 0;
  return state.library_error;
}

// The process-wide pointers: null while the library is not loaded.
BridgeState* Bridge();
DeviceServiceState* DeviceServices();

// GlobalLastError, the process-wide last status.
uint32_t GlobalLastError();
void SetGlobalLastError(uint32_t code);

}  // namespace tavren

#endif  // TAVREN_CORE_BRIDGE_STATE_H_
