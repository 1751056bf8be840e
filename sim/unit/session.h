// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// One client connection on a unit's session port: reads requests, answers
// each (card calls through the dispatch table, device services here), and
// plays the unit's reply faults.
//
// Threads: everything but waiting_for_lock_ runs on the connection's own
// loop; waiting_for_lock_ is guarded by the unit's mutex.
#ifndef SIM_UNIT_SESSION_H_
#define SIM_UNIT_SESSION_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "sim/unit/dispatch.h"
#include "sim/unit/unit.h"
#include "sim/wire/wire.h"

namespace sim {

// One client connection on the session port: reads requests, answers each,
// and plays the unit's reply faults. Everything but waiting_for_lock_ runs
// on the connection's own loop.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Unit& unit, asio::ip::tcp::socket socket, ClientId client)
      : unit_(unit),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        lock_timer_(socket_.get_executor()),
        idle_timer_(socket_.get_executor()),
        client_(client),
        plays_reply_faults_(PlaysReplyFaults(unit.config().faults)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }
  void Start();
  void Close();
  void LockGranted() {
    lock_timer_.cancel();
    Reply(0, {});
  }

 private:
  friend class Unit;

  static bool PlaysReplyFaults(const Faults& f) {
    return f.reply_delay_ms != 0 || f.split_at != 0 || f.glue != Faults::Glue::kNone ||
           f.length != Faults::Length::kRight || f.close_instead_of_reply;
  }

  // Closes the session once it has waited the unit's idle time for a
  // request; a session busy answering one is not idle.
  void WatchIdle();
  void NextFrame();
  void ReadMore();
  void Handle(uint32_t id, std::span<const uint8_t> payload);
  uint32_t DeviceService(uint32_t id, std::span<const uint8_t> payload, wire::Writer& out,
                         bool* deferred);
  void Lock(uint32_t wait_ms);
  void Reply(uint32_t status, std::span<const uint8_t> payload);
  void SendNow(uint32_t status, std::span<const uint8_t> payload);
  void Send(const std::shared_ptr<Bytes>& bytes, uint32_t delay_ms, size_t split,
            uint32_t pause_ms);
  void Write(const std::shared_ptr<Bytes>& bytes, size_t from, size_t to,
             std::function<void()> then);
  void Finished();

  Unit& unit_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_, lock_timer_, idle_timer_;
  ClientId client_;
  bool plays_reply_faults_;
  std::array<uint8_t, wire::kMaxMessage> in_{};
  // The reply being written; a card call writes its results straight
  // after the header.
  std::array<uint8_t, wire::kMaxMessage> out_{};
  size_t have_ = 0;   // bytes in in_
  size_t frame_ = 0;  // bytes of the request being answered
  uint32_t requests_ = 0;
  Bytes held_;                     // a reply held back to glue to the next one
  bool waiting_for_lock_ = false;  // guarded by the unit's mutex
  bool closed_ = false;
  bool reading_ = false;  // waiting for request bytes, since idle_since_
  std::chrono::steady_clock::time_point idle_since_;
};

}  // namespace sim

#endif  // SIM_UNIT_SESSION_H_
