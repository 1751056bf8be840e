// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A rack shared through a station service, as the finder's panels show it:
// the holder of each closed relay (its path and who holds it) and the
// changes other clients make, pushed by the service. Over the rack library
// (sarna.h), which reaches the service the rack file names.
//
// Every call to the service runs on the watch's own thread: the connection,
// the waits for changes, the holders read after each change, the closing.
// What it learns goes to the `report` callback, on that thread, as a
// RackEvent of copies; a window hands it to its own thread itself.
//
// Thread safety: Start, Stop and the destructor from one thread; `report`
// runs on the watch's thread until the destructor returns.
#ifndef APP_RACK_WATCH_H_
#define APP_RACK_WATCH_H_

#include <sarna.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

namespace orvalis {

// A relay of one card by sub-unit, row (0 for a multiplexer or switch bit)
// and column (or bit).
using RelayKey = std::tuple<uint32_t, uint32_t, uint32_t>;
// For each closed relay of a card: "DMM_HI->BUS_A->MUX_COM->SCOPE, held by
// alice@bench1 socket_a pid 4121".
using RelayHolders = std::map<RelayKey, std::string>;
// The RelayHolders of each card that has a closed relay, by the card's
// name in the rack file.
using CardHolders = std::map<std::string, RelayHolders>;

// "alice@bench1 socket_a pid 4121" ("(orphaned)" after an orphan's), or
// "unknown" for no client's path.
std::string HolderText(const SarnaHolder& holder);

// "mx/1 crosspoint 1,4" or "mux/2 bit 1", as the rack library names a
// relay: its card's name and its key.
std::optional<std::pair<std::string, RelayKey>> ParseRelayText(std::string_view text);

// What the watch learnt of the service.
struct RackEvent {
  enum class Kind {
    kReached,     // the service answers: first, or again after kNotReached or kLost
    kNotReached,  // the first connection failed (`line` says why); tried again each second
    kLost,        // the connection was lost (`line` says why); tried again each second
    kChanged,     // a client changed the paths (`line` says what)
    kStopped,     // the last: the thread has closed its rack, and ends
  };
  Kind kind = Kind::kChanged;
  // kChanged: "connected DMM_HI->DUT1: alice@bench1 socket_a pid 4121";
  // kNotReached, kLost: the rack library's reason.
  std::string line;
  // kReached, kChanged: who holds the closed relays now, read after the
  // event.
  CardHolders holders;
};

class RackWatch {
 public:
  using Report = std::function<void(RackEvent)>;

  static constexpr std::chrono::milliseconds kRetryPause{1000};

  // Reads the rack file (here, on the caller's thread: no service is asked)
  // and starts the watch's thread, which connects to the service the file
  // names, for reading, and reports: kReached or kNotReached first, then
  // each change. Null, with the reason, when the file cannot be read or
  // names no station service.
  static std::unique_ptr<RackWatch> Start(const std::string& rack_file, Report report,
                                          std::string* error);
  // Asks the thread to stop and returns at once: it ends the call it is in
  // (a wait for a change ends within 200 ms), closes its rack and reports
  // kStopped, its last word; after that the destructor waits for no call
  // to the service.
  void Stop();
  // Stops the thread (as Stop) and waits for it. Nothing is reported once
  // this has returned.
  ~RackWatch();
  RackWatch(const RackWatch&) = delete;
  RackWatch& operator=(const RackWatch&) = delete;

 private:
  RackWatch(std::string rack_file, Report report);
  void Run();
  // The holders of every closed relay, asked of the service now.
  CardHolders ReadHolders();
  // Waits for `pause`, or less when the watch stops.
  void Pause(std::chrono::milliseconds pause);
  bool Stopping();

  const std::string rack_file_;
  Report report_;
  SarnaRack* rack_ = nullptr;  // the watch's thread alone touches it

  std::mutex mutex_;
  std::condition_variable stop_wake_;
  bool stop_ = false;   // guarded by mutex_
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace orvalis

#endif  // APP_RACK_WATCH_H_
