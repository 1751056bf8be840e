// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulator's event loops, and the small socket helpers every part of
// a unit uses on them.
//
// Thread safety: Loops is made, started and stopped by one thread; Next may
// be called from any loop's thread.
#ifndef SIM_UNIT_EVENT_LOOPS_H_
#define SIM_UNIT_EVENT_LOOPS_H_

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sim {

inline void CloseQuietly(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Binds and listens, naming the endpoint in the error.
inline void Listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& at) {
  try {
    acceptor.open(at.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
  } catch (const std::system_error& e) {
    asio::error_code ignored;
    acceptor.close(ignored);
    throw std::system_error(
        e.code(), "cannot listen on " + at.address().to_string() + ":" + std::to_string(at.port()));
  }
}

// One loop per hardware thread.
inline size_t LoopCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// The event loops of one host, each run by a thread of its own. The first
// also carries the listeners, the echo and web exchanges and the UDP echo
// responder; connections on the session port are spread over all of them.
class Loops {
 public:
  explicit Loops(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      loops_.push_back(std::make_unique<asio::io_context>(1));
      guards_.push_back(asio::make_work_guard(*loops_.back()));
    }
  }
  // The first loop goes first: an accept still queued there holds a socket
  // made for another loop.
  ~Loops() {
    guards_.clear();
    for (auto& loop : loops_) loop.reset();
  }
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  asio::io_context& first() { return *loops_.front(); }
  // The loop for the next connection, round robin.
  asio::io_context& Next() {
    return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  }

  void Start() {
    for (auto& loop : loops_) threads_.emplace_back([&io = *loop] { io.run(); });
  }
  bool started() const { return !threads_.empty(); }
  // Stops every loop and waits for their threads; no handler runs after.
  void StopAndJoin() {
    for (auto& loop : loops_) loop->stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace sim

#endif  // SIM_UNIT_EVENT_LOOPS_H_
