// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// An open rack: the path engine's topology and the relays as the hardware
// last reported them, the units' sessions and the cards opened on them. It
// reaches the units only through the card library (korva.h) and, to find
// and connect them, the bridge (tavren.h).
//
// Named states, scans and the relays' wear are in rack_states.cc and
// rack_wear.cc; each public method is one operation with one result, as
// the exports of sarna.h give them.
//
// Thread safety: every public method takes the rack's mutex, so calls on
// one rack run one at a time; the switching inside a call runs one thread
// per unit.
#ifndef RACK_SRC_RACK_H_
#define RACK_SRC_RACK_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paths/router.h"
#include "paths/states.h"
#include "paths/switcher.h"
#include "paths/topology.h"
#include "rack/src/wear_ledger.h"

namespace sarna {

// What a change refused during a scan says.
inline constexpr const char* kScanUnderWayText =
    "a scan is under way on this rack: it ends after its last step, or when stopped";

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
  // status (when not null): kExists, or why not.
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr);
  // The path the last successful Connect closed or Disconnect opened, as
  // it was when that call returned; SARNA_NO_SUCH_ENTRY when the last one
  // did not succeed. No card call.
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays);
  std::vector<std::string> Paths();
  std::vector<std::string> Stray();
  const orvalis::paths::Topology& topology() const { return topology_; }
  std::string LastError();

  // Named states, by name; immutable once the rack is open.
  const std::vector<orvalis::paths::StatePlan>& States() const { return states_; }
  // Moves the relays from those closed now to the state's: the relays that
  // differ, those to open opened and read back on every unit (one settle),
  // then those to close closed and read back (one settle). A relay that
  // does not read back stops the change; the error names it and what is
  // closed then. Refused with kUnknownState for a name the file lacks.
  uint32_t ApplyState(const std::string& name, Status* status);
  // The state whose relays are exactly those closed now; "" for none.
  uint32_t CurrentState(std::string* name);

  // A scan: ScanBegin plans every step (refused as a whole, its status
  // and step said, before anything moves); each ScanNext moves into the
  // next step (its path closed beside those closed when the scan began,
  // the previous step's opened first), reads back, settles and waits
  // `dwell_us`, and gives the step's number; once past the last step it
  // opens every relay the scan closed and answers SARNA_NO_SUCH_ENTRY.
  // ScanEnd stops a scan early the same way. A failure stops the scan and
  // opens every relay it closed. While a scan is under way, Connect,
  // Disconnect and ApplyState are refused (SARNA_SCAN_UNDER_WAY);
  // DisconnectAll ends it.
  uint32_t ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs, uint32_t dwell_us,
                     Status* status);
  uint32_t ScanNext(uint32_t* step);
  uint32_t ScanEnd();

  // The relays' wear, from each card's ledger (wear_ledger.h), beside the
  // card's own count of operations (KORVA_CardOpsCount).
  struct CardWear {
    std::string card;  // its name in the rack file
    std::string key;   // its model and serial, the ledger's key
    uint64_t counted = 0;
    std::optional<uint32_t> card_ops;  // none when the card could not say
    uint64_t life = 0;
  };
  struct RelayWear {
    std::string card;
    std::string relay;     // "mx/1 crosspoint 1,8"
    std::string channels;  // the named channels it joins: "DMM_HI BUS_A"
    uint64_t count = 0;
    uint64_t life = 0;
  };
  // Every card, in the file's order of names; every relay counted, the most
  // operated first (then by card and relay).
  uint32_t Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays);
  // What the rack warns of: relays past 80% of their rated life (when it
  // opened), a ledger that could not be read or written.
  std::vector<std::string> Warnings();

 private:
  struct Unit;
  struct Card {
    size_t unit = 0;
    uint32_t number = 0;  // the card library's number, once open
    bool open = false;
    std::string key;  // its wear ledger's (WearLedger::CardKey), once open
  };
  struct ScanRun {
    orvalis::paths::ScanPlan plan;
    uint32_t dwell_us = 0;
    size_t next = 0;
    // The relays the scan left closed: anything else found means the
    // hardware changed under it.
    std::set<orvalis::paths::RelayId> expected;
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
  uint32_t SidOf(size_t unit) const;
  const std::string& Where(size_t unit) const;  // "unit bench (10.77.1.1:9900)"
  bool Known(size_t unit) const;                // its relays are in the state
  // The rack's sub-units as their cards report them.
  std::vector<orvalis::paths::SubShape> Shapes() const;
  // Switches, and counts every relay that moved in its card's ledger.
  orvalis::paths::SwitchResult SwitchMoves(const orvalis::paths::Moves& moves);
  void CountWear(const std::vector<orvalis::paths::RelayId>& toggled);
  // Reads each card's ledger (once its ID is known) and warns of relays
  // past 80% of their life.
  void LoadWear();
  // With prefer = "least-worn": each edge's operations, as the router
  // takes them (empty otherwise: ties go by name alone).
  std::vector<uint64_t> EdgeWear() const;
  // With prefer = "least-worn", once the ledgers are read: the states'
  // relays planned again, ties going to the least worn routes.
  void PlanStatesByWear();
  // Moves to `target` (a state's relays, a scan's step): every state on
  // the way is a part of the old or the new one, so a failure is not
  // undone; its text (the relay, then units that could not be read back)
  // goes to *failure, and the state is what the cards read back.
  uint32_t ChangeTo(const std::set<orvalis::paths::RelayId>& target, bool fold_multiplexers,
                    std::string* failure);
  // Opens every relay the scan closed that is closed, and ends it.
  uint32_t FinishScan(std::string* failure);
  // "closed now: PATH, ...; stray: RELAY, ..." or "no relay of the rack is
  // closed", from the state.
  std::string ClosedNow() const;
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
  std::string last_path_;                          // guarded by mutex_
  std::vector<std::string> last_relays_;           // guarded by mutex_
  std::vector<orvalis::paths::StatePlan> states_;  // immutable once open
  std::optional<ScanRun> scan_;                    // guarded by mutex_
  WearLedger ledger_;
  std::vector<WearCounts> wear_;       // per card, as its ledger holds them; guarded by mutex_
  std::vector<bool> ledger_failed_;    // per card: a warning said so; guarded by mutex_
  std::vector<std::string> warnings_;  // guarded by mutex_
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_H_
