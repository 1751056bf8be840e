// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// An open rack: the path engine's topology and the relays as the hardware
// last reported them, the units' sessions and the cards opened on them. It
// reaches the units only through the card library (korva.h) and, to find
// and connect them, the bridge (tavren.h).
//
// Thread safety: every public method takes the rack's mutex, so calls on
// one rack run one at a time; the switching inside a call runs one thread
// per unit.
#ifndef RACK_SRC_RACK_H_
#define RACK_SRC_RACK_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "paths/router.h"
#include "paths/switcher.h"
#include "paths/topology.h"

namespace sarna {

// A failure with its code (SARNA_*) and the details.
struct Failure {
  uint32_t code = 0;
  std::string text;
};

class Rack {
 public:
  // Reads the file, connects the units, opens and checks the cards and
  // reads the relays back. Throws Failure; nothing stays open then.
  // exclusive: each unit's device lock is taken (and taken again after a
  // unit restarts), so programs that bypass the rack are refused by the
  // units themselves.
  Rack(const std::string& path, bool read_only, bool exclusive = false);
  ~Rack();
  Rack(const Rack&) = delete;
  Rack& operator=(const Rack&) = delete;

  using Status = orvalis::paths::Status;

  // Each returns SARNA_OK or a code; the status goes to *status.
  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status);
  uint32_t Connect(const std::string& a, const std::string& b, Status* status);
  uint32_t Disconnect(const std::string& a, const std::string& b, Status* status);
  uint32_t DisconnectAll();
  uint32_t Refresh();
  // The closed path between a and b from a, and its relays.
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays);
  std::vector<std::string> Paths();
  std::vector<std::string> Stray();
  const orvalis::paths::Topology& topology() const { return topology_; }
  std::string LastError();
  // The relays the rack holds closed, as last read back or moved.
  std::set<orvalis::paths::RelayId> Closed();

 private:
  struct Unit;
  struct Card {
    size_t unit = 0;
    uint32_t number = 0;  // the card library's number, once open
    bool open = false;
  };
  struct Sub {
    orvalis::paths::SubUse use;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t settle_us = 0;
  };

  void ConnectUnits();
  // The unit's device lock, when the rack is exclusive. Throws Failure.
  void LockUnit(const Unit& unit) const;
  void OpenCards();
  // Opens card `index` of the rack file on its unit's session and checks
  // its ID. Throws Failure.
  void OpenCard(size_t index);
  // Checks each unit's connection without traffic. One found gone (the
  // unit restarted or dropped off the network) is connected again, its
  // cards opened again and the relays read back, so that the rack never
  // believes closed a relay that the restart opened. Returns SARNA_OK or
  // the failure (also in LastError).
  uint32_t Recover();
  // The relays of every sub-unit the rack uses, as the cards report them.
  // Throws Failure.
  std::set<orvalis::paths::RelayId> ReadRelays();
  void Update(std::set<orvalis::paths::RelayId> closed);
  uint32_t Fail(uint32_t code, const std::string& text);
  uint32_t Move(const orvalis::paths::Plan& plan);
  void CloseAll();

  std::mutex mutex_;
  orvalis::paths::Topology topology_;  // immutable
  bool read_only_;
  bool exclusive_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::vector<Card> cards_;
  std::vector<Sub> subs_;
  std::set<orvalis::paths::RelayId> closed_;  // guarded by mutex_
  orvalis::paths::Analysis analysis_;         // guarded by mutex_
  std::string last_error_;                    // guarded by mutex_
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_H_
