// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What a host's listeners do when an accept fails. The usual cause is
// running out of descriptors (EMFILE, ENFILE), which lasts until some
// connection closes; the pending connection stays queued and the listener
// stays readable, so accepting again at once would spin on the same error.
// Instead the listener waits a little before it tries again, and the host
// reports each burst of failures once, and its end. An echo reply that cannot be sent
// for want of a socket is dropped, that one client's alone, and reported
// the same way.
//
// Threads: every listener of a host accepts on its first loop, where the
// UDP echo responder answers too, so one AcceptBackoff serves them all
// without a lock.
#ifndef SIM_UNIT_ACCEPT_BACKOFF_H_
#define SIM_UNIT_ACCEPT_BACKOFF_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "sim/unit/event_loops.h"

namespace sim {

// The bursts of one kind of failure. The first failure starts one; a
// success ends it only once no failure has come for kQuiet, so that the
// successes between failures while descriptors trickle back (a queue of
// waiting connections draining, each taking the descriptor the last one
// freed) do not make a burst of their own each.
class FailureBursts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuiet{1};

  bool open() const { return failures_ != 0; }
  // True when this failure starts a burst.
  bool Failed(Clock::time_point now) {
    last_failure_ = now;
    return failures_++ == 0;
  }
  // The failures of the burst this success ends; 0 when it ends none.
  uint64_t Succeeded(Clock::time_point now) {
    if (failures_ == 0 || now - last_failure_ < kQuiet) return 0;
    return std::exchange(failures_, 0);
  }

 private:
  uint64_t failures_ = 0;  // in the current burst
  Clock::time_point last_failure_;
};

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kPause{50};

  // A peer that gives up before its connection is taken costs nothing;
  // the listener may accept again at once.
  static bool Transient(const asio::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::try_again ||
           ec == asio::error::would_block;
  }

  // Reports the first failure of a burst.
  void Failed(const asio::ip::tcp::endpoint& at, const asio::error_code& ec) {
    if (!accepts_.Failed(FailureBursts::Clock::now())) return;
    (void)std::fprintf(stderr,
                       "unit host: cannot accept on %s:%u (%s); trying again every %lld ms\n",
                       at.address().to_string().c_str(), at.port(), ec.message().c_str(),
                       static_cast<long long>(kPause.count()));
  }
  // Ends a burst.
  void Succeeded() { Ended(accepts_, "accepting", "failed accepts"); }

  // An echo reply to `to` not sent: no socket for the connection back.
  void EchoFailed(const asio::ip::address_v4& to, const asio::error_code& ec) {
    if (!echoes_.Failed(FailureBursts::Clock::now())) return;
    (void)std::fprintf(stderr, "unit host: cannot answer the echo request of %s (%s)\n",
                       to.to_string().c_str(), ec.message().c_str());
  }
  void EchoSucceeded() { Ended(echoes_, "answering echo requests", "unanswered"); }

 private:
  // "unit host: DOING again after N FAILURES" when this success ends a burst.
  static void Ended(FailureBursts& bursts, const char* doing, const char* failures_were) {
    if (!bursts.open()) return;
    const uint64_t failures = bursts.Succeeded(FailureBursts::Clock::now());
    if (failures == 0) return;
    (void)std::fprintf(stderr, "unit host: %s again after %llu %s\n", doing,
                       static_cast<unsigned long long>(failures), failures_were);
  }

  FailureBursts accepts_, echoes_;
};

}  // namespace sim

#endif  // SIM_UNIT_ACCEPT_BACKOFF_H_
