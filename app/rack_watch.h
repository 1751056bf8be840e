// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A rack shared through a station service, as the finder's panels show it:
// the holder of each closed relay (its path and who holds it) and the
// changes other clients make, pushed by the service. Over the rack library
// (sarna.h), which reaches the service the rack file names.
//
// Thread safety: Open and HoldersOf from one thread (the GUI's); the
// change callback runs on the watch's own thread, until the watch goes.
#ifndef APP_RACK_WATCH_H_
#define APP_RACK_WATCH_H_

#include <sarna.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

namespace orvalis {

// A relay of one card by sub-unit, row (0 for a multiplexer or switch bit)
// and column (or bit).
using RelayKey = std::tuple<uint32_t, uint32_t, uint32_t>;
// For each closed relay of a card: "DMM_HI->BUS_A->MUX_COM->SCOPE, held by
// alice@bench1 socket_a pid 4121".
using RelayHolders = std::map<RelayKey, std::string>;

// "alice@bench1 socket_a pid 4121" ("(orphaned)" after an orphan's), or
// "unknown" for no client's path.
std::string HolderText(const SarnaHolder& holder);

// "mx/1 crosspoint 1,4" or "mux/2 bit 1", as the rack library names a
// relay: its card's name and its key.
std::optional<std::pair<std::string, RelayKey>> ParseRelayText(std::string_view text);

class RackWatch {
 public:
  using Changed = std::function<void(const std::string& line)>;

  // Opens the rack file through the service it names, for reading, and
  // starts waiting for its changes: `changed` gets one line for each
  // ("connected DMM_HI->DUT1: alice@bench1 socket_a pid 4121"), or for the
  // service lost. Null, with the rack library's reason, when the rack
  // names no service or the service cannot be reached.
  static std::unique_ptr<RackWatch> Open(const std::string& rack_file, Changed changed,
                                         std::string* error);
  ~RackWatch();
  RackWatch(const RackWatch&) = delete;
  RackWatch& operator=(const RackWatch&) = delete;

  // The holders of the closed relays of the rack's card `card`, asked of
  // the service now.
  RelayHolders HoldersOf(const std::string& card);

 private:
  RackWatch(SarnaRack* rack, Changed changed);
  void Run();

  SarnaRack* rack_;
  Changed changed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvalis

#endif  // APP_RACK_WATCH_H_
