// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/echo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/core/buffered_socket.h"
#include "bridge/core/clock.h"
#include "bridge/core/marshal.h"
#include "bridge/core/messages.h"
#include "bridge/core/ping.h"
#include "bridge/discovery/echo_reply.h"
#include "common/fair_locks.h"
#include "common/host_lookup.h"
#include "common/socket_platform.h"
#include "lxi/protocol.h"

namespace tavren {
namespace {

constexpr int kEchoBacklog = 4096;

// The pause between sending the request and the start of collection.
constexpr auto kSettlePause = std::chrono::milliseconds(10);

int PollTimeout(int64_t left_ms) {
  return static_cast<int>(std::clamp<int64_t>(left_ms, 0, INT_MAX));
}

// One accepted connection whose reply is still being gathered.
struct PendingReply {
  std::unique_ptr<BufferedSocket> connection;
  EchoReplyReader reader;
  char peer[sizeof(AvailableLXIEntry::IpAddress)] = {};
  bool finished = false;
};

// Gathers the replies of one broadcast. A unit may connect a moment before
// its reply arrives, so each accepted connection is kept, and read whenever
// it becomes readable, until its reply is whole, the peer closes or the
// window ends. Out of descriptors, the waiting connections stay queued
// until a kept one is done (or, with none kept, for a short pause) rather
// than being asked for again at once.
class ReplyCollector {
 public:
  ReplyCollector(ItemList<AvailableLXIEntry>& found, BufferedSocket& listener)
      : found_(found), listener_(listener) {}

  // Whether a unit's connection could not be taken for want of a
  // descriptor.
  bool refused() const { return refused_; }

  void Run(int64_t deadline) {
    for (;;) {
      AcceptPending();
      const int64_t left = deadline - NowMs();
      if (left <= 0) break;
      if (!WaitAndRead(left)) break;
    }
    // Connections that were already waiting at the deadline still count,
    // and each kept connection gives what it has brought so far.
    AcceptPending();
    for (auto& pending : pending_) {
      if (pending->reader.Read(*pending->connection) == EchoReplyReader::Progress::kFailed) {
        pending->finished = true;
        pending->connection->Close();
        continue;
      }
      Finish(*pending);
    }
    pending_.clear();
  }

 private:
  void AcceptPending() {
    while (std::unique_ptr<BufferedSocket> connection = listener_.Accept()) {
      auto pending = std::make_unique<PendingReply>();
      connection->PeerAddress(pending->peer);
      pending->connection = std::move(connection);
      // Most units send their reply together with the connection: take it
      // at once rather than waiting for a poll round.
      if (Advance(*pending)) pending_.push_back(std::move(pending));
    }
    short_ = lxi_common::OutOfDescriptors(listener_.open_error());
    refused_ = refused_ || short_;
  }

  // Waits for a new connection or a readable kept one, at most left_ms.
  // Returns false when waiting is not possible at all.
  bool WaitAndRead(int64_t left_ms) {
    fds_.clear();
    // Short of descriptors, the listener stays readable while no connection
    // can be taken from it: it is left out of the wait.
    const size_t first = short_ ? 0 : 1;
    if (!short_) fds_.push_back(lxi_common::Watch(listener_.fd(), POLLIN));
    for (const auto& pending : pending_) {
      fds_.push_back(lxi_common::Watch(pending->connection->fd(), POLLIN));
    }
    if (short_ && pending_.empty()) left_ms = std::min(left_ms, kShortPauseMs);
    const int ready = lxi_common::Poll(fds_.data(), fds_.size(), PollTimeout(left_ms));
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    for (size_t i = first; i < fds_.size(); ++i) {
      if (fds_[i].revents != 0) Advance(*pending_[i - first]);
    }
    std::erase_if(pending_, [](const auto& pending) { return pending->finished; });
    return true;
  }

  // Reads once more from a connection; finishes it when nothing more is to
  // come. Returns whether the connection is still waiting for bytes.
  bool Advance(PendingReply& pending) {
    switch (pending.reader.Read(*pending.connection)) {
      case EchoReplyReader::Progress::kWaiting:
        return true;
      case EchoReplyReader::Progress::kWhole:
      case EchoReplyReader::Progress::kClosed:
        Finish(pending);
        return false;
      case EchoReplyReader::Progress::kFailed:
        break;
    }
    pending.finished = true;
    pending.connection->Close();
    return false;
  }

  // Judges the gathered bytes; a good reply becomes the new head of the
  // list of units found. The connection is closed either way.
  void Finish(PendingReply& pending) {
    pending.finished = true;
    pending.connection->Close();
    auto entry = std::make_unique<AvailableLXIEntry>();
    std::memset(entry.get(), 0, sizeof(AvailableLXIEntry));
    if (DecodeEchoReply(pending.reader.received(), entry.get()).kind != EchoReplyKind::kGood) {
      return;
    }
    std::memcpy(entry->IpAddress, pending.peer, sizeof entry->IpAddress);
    found_.Push(std::move(entry));
  }

  // How long a collector with nothing of its own to free waits before it
  // asks the listener again, out of descriptors.
  static constexpr int64_t kShortPauseMs = 20;

  ItemList<AvailableLXIEntry>& found_;
  BufferedSocket& listener_;
  std::vector<std::unique_ptr<PendingReply>> pending_;
  std::vector<lxi_common::PollEntry> fds_;
  bool short_ = false;    // the last accept failed for want of a descriptor
  bool refused_ = false;  // one ever did
};

// Waits for the direct echo's reply until it is whole, the peer closes or
// the time-out passes; a time-out of 0 waits without a limit, as a receive
// time-out of 0 does everywhere else. Returns false when the receive itself
// failed.
bool ReadDirectReply(BufferedSocket& socket, uint32_t timeout_ms, EchoReplyReader& reader,
                     bool* closed) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    lxi_common::PollEntry p = lxi_common::Watch(socket.fd(), POLLIN);
    const int ready =
        lxi_common::Poll(&p, 1, timeout_ms == 0 ? -1 : PollTimeout(deadline - NowMs()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) return true;
    switch (reader.Read(socket)) {
      case EchoReplyReader::Progress::kWaiting:
        break;
      case EchoReplyReader::Progress::kWhole:
        return true;
      case EchoReplyReader::Progress::kClosed:
        *closed = true;
        return true;
      case EchoReplyReader::Progress::kFailed:
        return false;
    }
  }
}

template <typename T, typename... Args>
std::unique_ptr<T> MakeOrNull(Args&&... args) {
  try {
    return std::make_unique<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// What a search whose sockets are `a` and `b` reports when one of them
// could not be made: the process out of descriptors, or `otherwise`.
uint32_t SocketFailure(const BufferedSocket& a, const BufferedSocket& b, uint32_t otherwise) {
  const bool out =
      lxi_common::OutOfDescriptors(a.open_error()) || lxi_common::OutOfDescriptors(b.open_error());
  return out ? uint32_t{kOutOfDescriptors} : otherwise;
}

}  // namespace

uint32_t EchoBroadcast(BridgeState& state, uint32_t port, int32_t window_ms, uint32_t* count) {
  state.library_error = kBadArgument;
  if (count == nullptr) return state.library_error;
  // One search at a time; the units are gathered aside and listed at the
  // end, so the table lock is never held across the window, and the search
  // (waiting for another one included) runs outside the library gate.
  const OutsideGate outside;
  MutexHold search(state.search);
  {
    MutexHold table(state.table);
    state.units.Clear();
  }
  const int32_t window = std::max(window_ms, kMinimumEchoWindowMs);

  state.library_error = kEchoListenThread;
  std::unique_ptr<BufferedSocket> datagram = MakeOrNull<BufferedSocket>(SocketKind::kDatagram);
  std::unique_ptr<BufferedSocket> listener = MakeOrNull<BufferedSocket>(SocketKind::kStream);
  if (datagram == nullptr || listener == nullptr) return state.library_error;

  state.library_error = SocketFailure(*datagram, *listener, kEchoSocketOptions);
  if (!listener->open() || !listener->SetNonBlocking() || !datagram->EnableBroadcast()) {
    return state.library_error;
  }
  // The listener is up before the request goes out, so that no early reply
  // is refused. Every unit that hears the request connects back at about
  // the same moment; the backlog holds all of a large network's units, where
  // a short one would make the kernel drop the surplus and leave those units
  // to retry a second or more later, after the window may have closed.
  state.library_error = kEchoServerStart;
  if (!listener->Listen(port, kEchoBacklog)) return state.library_error;

  datagram->BeginMessage();
  datagram->PutU32(port);
  state.library_error = kBroadcastSend;
  if (!datagram->Broadcast(lxi::protocol::kEchoUdpPort)) return state.library_error;
  datagram.reset();

  const int64_t deadline = NowMs() + window;
  std::this_thread::sleep_for(kSettlePause);
  ItemList<AvailableLXIEntry> found;
  ReplyCollector collector(found, *listener);
  collector.Run(deadline);
  listener->Close();

  // Units whose replies could not be taken, and none that could: the
  // search says why it found nothing, and the list stays empty.
  if (found.Count() == 0 && collector.refused()) {
    state.library_error = kOutOfDescriptors;
    return state.library_error;
  }
  MutexHold table(state.table);
  state.units = std::move(found);
  *count = static_cast<uint32_t>(state.units.Count());
  state.library_error = 0;
  return state.library_error;
}

uint32_t EchoDirect(BridgeState& state, const char* host, uint32_t port, uint32_t timeout_ms,
                    AvailableLXIEntry* entry) {
  state.library_error = kBadArgument;
  if (entry == nullptr) return state.library_error;

  const OutsideGate outside;
  state.library_error = kEchoDirectSocket;
  std::unique_ptr<BufferedSocket> socket = MakeOrNull<BufferedSocket>(SocketKind::kStream);
  if (socket == nullptr) return state.library_error;
  if (!socket->open()) {
    state.library_error = SocketFailure(*socket, *socket, kEchoDirectSocket);
    return state.library_error;
  }

  // A host name is looked up first, within the time-out like each step
  // after it; one that does not resolve is a host that cannot be reached,
  // unless the look-up had no descriptor to work with.
  state.library_error = kHostUnavailable;
  std::string address;
  bool out_of_descriptors = false;
  if (host == nullptr ||
      !lxi_common::LookUpIpv4Within(host, timeout_ms, &address, &out_of_descriptors)) {
    if (out_of_descriptors) state.library_error = kOutOfDescriptors;
    return state.library_error;
  }
  switch (Ping(address.c_str(), timeout_ms)) {
    case PingResult::kAnswered:
      break;
    case PingResult::kNoSocket:
      state.library_error = kOutOfDescriptors;
      return state.library_error;
    case PingResult::kUnanswered:
      return state.library_error;
  }

  state.library_error = kEchoDirectTimeout;
  if (!socket->Connect(address.c_str(), port, timeout_ms)) {
    if (lxi_common::OutOfDescriptors(socket->open_error())) state.library_error = kOutOfDescriptors;
    return state.library_error;
  }
  socket->SetReceiveTimeout(timeout_ms);

  state.library_error = kEchoDirectReceive;
  EchoReplyReader reader;
  bool closed = false;
  if (!ReadDirectReply(*socket, timeout_ms, reader, &closed)) return state.library_error;
  // Nothing at all within the time-out is a failed receive; a peer that
  // closed without a word sent a reply shorter than its header.
  if (reader.received().empty() && !closed) return state.library_error;

  AvailableLXIEntry found{};
  const EchoReplyResult result = DecodeEchoReply(reader.received(), &found);
  switch (result.kind) {
    case EchoReplyKind::kStatus:
      state.library_error = TranslateStatus(result.status, nullptr);
      return state.library_error;
    case EchoReplyKind::kCorrupted:
      state.library_error = kEchoDirectCorrupted;
      return state.library_error;
    case EchoReplyKind::kGood:
      break;
  }
  socket->PeerAddress(found.IpAddress);
  *entry = found;
  state.library_error = 0;
  return state.library_error;
}

uint32_t CopyUnit(BridgeState& state, int32_t index, AvailableLXIEntry* entry) {
  MutexHold table(state.table);
  return CopyListItem(state, state.units, index, entry);
}

uint32_t CopyUnitFields(BridgeState& state, int32_t index, int32_t* value0, int32_t* value1,
                        int32_t* value2, int32_t* value3, char* identity, int32_t identity_size,
                        char* ip_address, int32_t ip_address_size) {
  MutexHold table(state.table);
  const AvailableLXIEntry* unit = state.units.Get(index);
  if (unit == nullptr || value0 == nullptr || value1 == nullptr || value2 == nullptr ||
      value3 == nullptr || identity == nullptr || ip_address == nullptr) {
    return 1;
  }
  *value0 = unit->Value0;
  *value1 = unit->Value1;
  *value2 = unit->Value2;
  *value3 = unit->Value3;
  CopyText(std::string_view(unit->Identity, strnlen(unit->Identity, sizeof unit->Identity)),
           identity, identity_size);
  CopyText(std::string_view(unit->IpAddress, strnlen(unit->IpAddress, sizeof unit->IpAddress)),
           ip_address, ip_address_size);
  return 0;
}

}  // namespace tavren
