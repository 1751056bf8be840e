// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// One simulated unit: its cards, its listeners (session port, TCP echo port,
// web page), its live connections and its device lock.
//
// Threads: the listeners live on the first loop; the connections, the lock
// and its waiters are shared by all loops under the unit's mutex.
#ifndef SIM_UNIT_UNIT_H_
#define SIM_UNIT_UNIT_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sim/cards/card_model.h"
#include "sim/unit/accept_backoff.h"
#include "sim/unit/event_loops.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_server.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

class Session;

// One simulated unit: its cards, its listeners, its live connections and
// its device lock. The listeners live on the first loop; the connections,
// the lock and its waiters are shared by all loops under mutex_.
class Unit {
 public:
  Unit(Loops& loops, AcceptBackoff& backoff, UnitConfig config)
      : loops_(loops),
        backoff_(backoff),
        io_(loops.first()),
        config_(std::move(config)),
        cards_(config_.cards),
        address_(asio::ip::make_address_v4(config_.address)),
        sessions_acceptor_(io_),
        echo_acceptor_(io_),
        http_acceptor_(io_),
        sessions_retry_(io_),
        echo_retry_(io_),
        http_retry_(io_) {}

  void Bind();
  void Accept();
  // Only once no loop runs any more.
  void CloseAll();

  const UnitConfig& config() const { return config_; }
  CardModel& cards() { return cards_; }
  asio::ip::address_v4 address() const { return address_; }
  const UnitEndpoints& endpoints() const { return endpoints_; }
  asio::io_context& io() { return io_; }

  // The device lock: held by at most one connection.
  enum class LockResult { kTaken, kBusy, kWaiting };
  // Takes the lock for the session, or (when it may wait) queues it; a
  // queued session hears LockGranted on its own loop, or gives up with
  // StopWaiting.
  LockResult TakeLock(const std::shared_ptr<Session>& session, bool may_wait);
  // True when the session was still waiting (it has now stopped); false
  // when the lock has already been passed to it.
  bool StopWaiting(Session* session);
  bool LockedByOther(const Session* session) const {
    const Session* holder = holder_.load(std::memory_order_acquire);
    return holder != nullptr && holder != session;
  }
  uint32_t Unlock(Session* session);
  void Forget(Session* session, ClientId client);
  size_t OpenSessions() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

  // Answers an echo request heard from `to`: connects back to it from the
  // unit's own address and sends the echo reply.
  void EchoBack(const asio::ip::address_v4& to, uint16_t port);

 private:
  void AcceptSession();
  template <typename Handler>
  void AcceptOn(asio::ip::tcp::acceptor& acceptor, asio::steady_timer& retry, Handler handler);
  void ServeEcho(asio::ip::tcp::socket socket);
  // After a failed accept on `acceptor`: `again` at once, or after a pause
  // on `retry`.
  void AcceptFailed(asio::ip::tcp::acceptor& acceptor, asio::steady_timer& retry,
                    const asio::error_code& ec, std::function<void()> again);
  void ServeHttp(asio::ip::tcp::socket socket);
  Bytes EchoBytes() const;
  // Under mutex_: releases the lock and picks the longest-waiting session
  // that still waits as its next holder.
  std::shared_ptr<Session> PassLock();
  static void Grant(std::shared_ptr<Session> session);

  Loops& loops_;
  AcceptBackoff& backoff_;
  asio::io_context& io_;
  UnitConfig config_;
  CardModel cards_;
  asio::ip::address_v4 address_;
  asio::ip::tcp::acceptor sessions_acceptor_, echo_acceptor_, http_acceptor_;
  // Made with the listeners, not when an accept fails: by then the process
  // may have no descriptor to spare.
  asio::steady_timer sessions_retry_, echo_retry_, http_retry_;
  UnitEndpoints endpoints_;

  std::mutex mutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;  // guarded by mutex_
  ClientId next_client_ = 1;                                       // guarded by mutex_
  std::atomic<const Session*> holder_{nullptr};                    // written under mutex_
  std::deque<std::weak_ptr<Session>> waiters_;                     // guarded by mutex_
};

}  // namespace sim

#endif  // SIM_UNIT_UNIT_H_
