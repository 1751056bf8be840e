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
  Rack(const std::string& path, bool read_only);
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
  // The path the last successful Connect closed or Disconnect opened, as
  // it was when that call returned; SARNA_NO_SUCH_ENTRY when the last one
  // did not succeed. No card call.
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays);
  std::vector<std::string> Paths();
  std::vector<std::string> Stray();
  const orvalis::paths::Topology& topology() const { return topology_; }
  std::string LastError();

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
  // The relays of the sub-units a unit's cards hold, as the cards report
  // them. Throws Failure.
  std::set<orvalis::paths::RelayId> ReadUnit(size_t unit);
  // Reads the relays of these units back into the state. A unit that
  // cannot be read loses its relays from the state (none of them is
  // believed closed) and is read again before the next call answers; its
  // failure goes to *failures, one "; "-separated part each. Returns
  // SARNA_OK or the first failure's code.
  uint32_t ReadBack(const std::vector<size_t>& units, std::string* failures);
  void Update(std::set<orvalis::paths::RelayId> closed);
  uint32_t Fail(uint32_t code, const std::string& text);
  uint32_t Refuse(const std::string& a, const std::string& b, const orvalis::paths::Plan& plan);
  uint32_t Move(const orvalis::paths::Plan& plan);
  // After a failure part-way, what the relays of a move are now: "left
  // closed: ..." or "no relay of the path is left closed", then each unit
  // that could not be read back and which of them may be closed on it.
  std::string LeftClosed(const std::vector<orvalis::paths::RelayId>& relays,
                         const std::set<orvalis::paths::RelayId>& maybe_closed,
                         const std::string& unread);
  // "rack.toml:12:1: " for a channel or card of the file.
  std::string Place(uint32_t line, uint32_t column) const;
  size_t UnitOf(const orvalis::paths::RelayId& relay) const;
  void CloseAll();

  std::mutex mutex_;
  orvalis::paths::Topology topology_;  // immutable
  bool read_only_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::vector<Card> cards_;
  std::vector<Sub> subs_;
  std::set<orvalis::paths::RelayId> closed_;  // guarded by mutex_
  orvalis::paths::Analysis analysis_;         // guarded by mutex_
  std::string last_error_;                    // guarded by mutex_
  // The last successful move's path and relays; empty after a failure.
  std::string last_path_;                 // guarded by mutex_
  std::vector<std::string> last_relays_;  // guarded by mutex_
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_H_
