// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The simulator's event loops, and the small socket helpers every part of
// a unit uses on them.
//
// A loop's reactor (an epoll instance, its wake-up eventfd and its
// timerfd) is made with the loop, not when its first socket or timer is:
// a host short of descriptors then refuses that one connection instead of
// failing inside the loop. The loops are fitted to the descriptors and the
// threads the process can have; the first is the one a host cannot do
// without.
//
// Thread safety: Loops is made, grown, started and stopped by one thread;
// Next may be called from any loop's thread.
#ifndef SIM_UNIT_EVENT_LOOPS_H_
#define SIM_UNIT_EVENT_LOOPS_H_

// A header of the C++ library before Asio's: Asio's configuration reads the
// library's (whether it has aligned_alloc), and every file that includes
// Asio must see the same, or memory Asio allocates in one file is freed the
// other way in another.
#include <cstddef>
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// The most loops a host runs, told or not.
inline constexpr size_t kMaxLoops = 256;
// The loops a host runs unless told: one per usable CPU, at most this
// many. sim_bench's 16 busy clients are served faster with every loop up to
// one each, and no faster with more (the figures are in
// docs/simulator-and-lab.md); each loop costs a thread and
// kDescriptorsPerLoop descriptors.
inline constexpr size_t kDefaultMaxLoops = 16;
// Sets the default loop count of every host in the process, as unitsim's
// --threads does for its own: a count from 1 to kMaxLoops.
inline constexpr const char* kLoopsVariable = "UNITSIM_THREADS";
// What each loop holds from the moment it is made: its epoll instance, its
// wake-up eventfd and its timerfd.
inline constexpr uint64_t kDescriptorsPerLoop = 3;

// `text` as a loop count from 1 to kMaxLoops; empty otherwise.
std::optional<size_t> ParseLoopCount(const char* text);
// The CPUs the calling thread may run on (taskset, a container's cpuset),
// else the machine's hardware threads.
size_t UsableCpus();
// The loops of a host that is not told: kLoopsVariable's count when it
// holds one, else one per usable CPU from 1 to kDefaultMaxLoops.
size_t DefaultLoopCount();
// How many more descriptors this process may open now: its soft limit less
// the descriptors open. Enough for any host when the system says no limit.
uint64_t FreeDescriptors();

// Starts a thread running `body`; throws std::system_error when the system
// gives no thread. A seam for the tests of a host short of threads.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread StartThread(std::function<void()> body);

// The event loops of one host, each run by a thread of its own. The first
// also carries the listeners, the echo and web exchanges and the UDP echo
// responder; connections on the session port are spread over all of them.
class Loops {
 public:
  // Makes the first loop, its reactor included; throws std::system_error
  // ("cannot make an event loop: ...") when even that cannot be made.
  Loops();
  // The first loop goes first: an accept still queued there holds a socket
  // made for another loop. Stops and joins any loop still running.
  ~Loops();
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  // Makes loops until there are `count` (at most kMaxLoops), each only
  // while `keep` descriptors stay free after it; stops early, keeping what
  // it made, when the system refuses one. Returns how many there are. Only
  // before Start.
  size_t Grow(size_t count, uint64_t keep);
  size_t size() const { return loops_.size(); }

  asio::io_context& first() { return *loops_.front(); }
  // The loop for the next connection, round robin.
  asio::io_context& Next() {
    return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  }

  // Gives each loop a thread of its own. A loop whose thread cannot be
  // started goes, with every loop after it (nothing may run on them yet);
  // throws std::system_error ("cannot start a thread: ...") when not even
  // the first loop's thread starts. Returns the loops that run.
  size_t Start(const ThreadStarter& start = StartThread);
  bool started() const { return !threads_.empty(); }
  // Stops every loop and waits for their threads; no handler runs after.
  void StopAndJoin();

 private:
  // A loop with its reactor made; throws std::system_error when the
  // system refuses a descriptor for it.
  void Add();

  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace sim

#endif  // SIM_UNIT_EVENT_LOOPS_H_
