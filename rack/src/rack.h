// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// An open rack: the path engine's topology, the units' sessions, the cards
// opened on them and the relays as the hardware last reported them. Its
// four jobs are four units, each with its tests:
//   unit_sessions  finding and connecting the units (and again, after one
//                  went), side by side, with the cache of echo searches
//   rack_cards     opening the cards and checking them against the file;
//                  the relays of each unit's cards (paths/unit_cards.h)
//   relay_words    a sub-unit's words and its relays, in the one layout
//   relay_moves    the relays as read back, the rules over them, the moves
// The rack reaches the units only through the client layer (client/): the
// real libraries, or the UnitApi a test gives it. Its named states and
// scans are in rack_states.cc, its relays' wear (the ledgers of
// wear_ledger.h) in rack_wear.cc; each public method is one operation with
// one result, as the exports of sarna.h give them.
//
// Thread safety: every public method takes the rack's mutex, so calls on
// one rack run one at a time; the switching inside a call runs one thread
// per unit.
#ifndef RACK_SRC_RACK_H_
#define RACK_SRC_RACK_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/unit_api.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "paths/rack_layout.h"
#include "paths/router.h"
#include "paths/states.h"
#include "paths/switcher.h"
#include "paths/topology.h"
#include "rack/src/failure.h"
#include "rack/src/rack_cards.h"
#include "rack/src/rack_front.h"
#include "rack/src/relay_moves.h"
#include "rack/src/unit_sessions.h"
#include "rack/src/wear_ledger.h"

namespace sarna {

// What a rack reaches its units through and how it waits: the real
// libraries, the user's cache of echo searches and the clock (Library()),
// or fakes in tests.
struct RackContext {
  orvalis::client::UnitApi* api = nullptr;
  std::filesystem::path cache_file;   // empty: no cache
  std::filesystem::path wear_folder;  // the relays' wear ledgers; empty: none kept
  orvalis::paths::Sleeper sleep;
  static RackContext Library();
};

class Rack {
 public:
  // Reads the file, connects the units, opens and checks the cards and
  // reads the relays back. Throws Failure; nothing stays open then.
  // exclusive: each unit's device lock is taken (and taken again after a
  // unit restarts), so programs that bypass the rack are refused by the
  // units themselves.
  Rack(const std::string& path, bool read_only, bool exclusive = false);
  // The same for a rack file already read.
  // REQUIRES: context.api outlives the rack.
  Rack(orvalis::paths::RackLayout layout, bool read_only, bool exclusive, RackContext context);
  ~Rack();
  Rack(const Rack&) = delete;
  Rack& operator=(const Rack&) = delete;

  using Status = orvalis::paths::Status;

  // Each returns SARNA_OK or a code; the status goes to *status.
  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) EXCLUDES(mutex_);
  uint32_t Connect(const std::string& a, const std::string& b, Status* status) EXCLUDES(mutex_);
  uint32_t Disconnect(const std::string& a, const std::string& b, Status* status) EXCLUDES(mutex_);
  uint32_t DisconnectAll() EXCLUDES(mutex_);
  uint32_t Refresh() EXCLUDES(mutex_);
  // The closed path between a and b from a, and its relays (and, when
  // not null, its channels from a). status (when not null): kExists, or
  // why not.
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr,
                   std::vector<std::string>* channels = nullptr) EXCLUDES(mutex_);
  // The path the last successful Connect closed or Disconnect opened, as
  // it was when that call returned: its text, and (when not null) its
  // channels from the first and its relays. SARNA_NO_SUCH_ENTRY when the
  // last one did not succeed. No card call.
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                    std::vector<std::string>* channels = nullptr) EXCLUDES(mutex_);
  std::vector<std::string> Paths() EXCLUDES(mutex_);
  // The channels of closed path number `path` (in the order of Paths())
  // from its first end, as the last call read the relays; no card call.
  // SARNA_NO_SUCH_ENTRY when there is no such path.
  uint32_t PathChannels(size_t path, std::vector<std::string>* channels) EXCLUDES(mutex_);
  std::vector<std::string> Stray() EXCLUDES(mutex_);
  const orvalis::paths::Topology& topology() const { return topology_; }
  std::string LastError() EXCLUDES(mutex_);
  // The relays the rack holds closed, as last read back or moved.
  std::set<orvalis::paths::RelayId> Closed() EXCLUDES(mutex_);

  // Named states, by name; immutable once the rack is open.
  const std::vector<orvalis::paths::StatePlan>& States() const { return states_; }
  // Moves the relays from those closed now to the state's: the relays that
  // differ, those to open opened and read back on every unit (one settle),
  // then those to close closed and read back (one settle). A relay that
  // does not read back stops the change; the error names it and what is
  // closed then. Refused with kUnknownState for a name the file lacks.
  uint32_t ApplyState(const std::string& name, Status* status) EXCLUDES(mutex_);
  // The state whose relays are exactly those closed now; "" for none.
  uint32_t CurrentState(std::string* name) EXCLUDES(mutex_);

  // A scan: ScanBegin plans every step (refused as a whole, its status
  // and step said, before anything moves); each ScanNext moves into the
  // next step (its path closed beside those closed when the scan began,
  // the previous step's opened first), reads back, settles and waits
  // `dwell_us`, and gives the step's number; once past the last step it
  // opens every relay the scan closed and answers SARNA_NO_SUCH_ENTRY.
  // ScanEnd stops a scan early the same way. A failure stops the scan and
  // opens every relay it closed, and so does closing the rack. While a
  // scan is under way, Connect, Disconnect and ApplyState are refused
  // (SARNA_SCAN_UNDER_WAY); DisconnectAll ends it.
  uint32_t ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs, uint32_t dwell_us,
                     Status* status) EXCLUDES(mutex_);
  uint32_t ScanNext(uint32_t* step) EXCLUDES(mutex_);
  uint32_t ScanEnd() EXCLUDES(mutex_);

  // Every card, in the file's order of names; every relay counted, the most
  // operated first.
  uint32_t Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) EXCLUDES(mutex_);
  // What the rack warns of: relays past 80% of their rated life (when it
  // opened), a ledger that could not be read or written.
  std::vector<std::string> Warnings() EXCLUDES(mutex_);

 private:
  // The units' sessions, then the cards opened on them, then the relays
  // read back. Throws Failure.
  void Open() REQUIRES(mutex_);
  // Opens card `index` on its unit's session. Throws Failure.
  void OpenCard(size_t index) REQUIRES(mutex_);
  // The unit's device lock, when the rack is exclusive. Throws Failure.
  void LockUnit(size_t unit) REQUIRES(mutex_);
  // The cards closed, the device locks given back, the sessions closed.
  void Close() REQUIRES(mutex_);
  // Checks each unit's connection without traffic. One found gone (the
  // unit restarted or dropped off the network) is connected again, its
  // cards opened again and the relays read back, so that the rack never
  // believes closed a relay that the restart opened. Returns SARNA_OK or
  // the failure (also in LastError).
  uint32_t Recover() REQUIRES(mutex_);
  // A unit whose connection was found gone: the code that said so, and the
  // relays its paths leave closed on the other units (RelayMoves::Forget).
  struct Gone {
    size_t unit = 0;
    std::string how;
    std::string broken;
  };
  // Checks each unit's connection: a unit found gone is forgotten and its
  // cards closed; a unit that stands but is not known goes to *reread.
  std::vector<Gone> ForgetGone(std::vector<size_t>* reread) REQUIRES(mutex_);
  uint32_t Fail(uint32_t code, const std::string& text) REQUIRES(mutex_);
  uint32_t Refuse(const std::string& a, const std::string& b, const orvalis::paths::Plan& plan)
      REQUIRES(mutex_);
  uint32_t Move(const orvalis::paths::Plan& plan) REQUIRES(mutex_);
  // Whether the rack may move relays; when not, the failure is recorded.
  bool Writable() REQUIRES(mutex_);
  // The code and message of a card library code.
  std::string CodeText(uint32_t code) const;

  struct ScanRun {
    orvalis::paths::ScanPlan plan;
    uint32_t dwell_us = 0;
    size_t next = 0;
    // The relays the scan left closed: anything else found means the
    // hardware changed under it.
    std::set<orvalis::paths::RelayId> expected;
  };
  // Opens every relay the scan closed that is closed, and ends it.
  uint32_t FinishScan(std::string* failure) REQUIRES(mutex_);
  // Reads each card's ledger and warns of relays past 80% of their life.
  void LoadWear() REQUIRES(mutex_);
  // Counts the relays that moved, to be added to their cards' ledgers by
  // FlushWear.
  void CountWear(const std::vector<orvalis::paths::RelayId>& moved) REQUIRES(mutex_);
  // Adds the counts not yet added to the ledgers.
  void FlushWear() REQUIRES(mutex_);
  // The moves' counter and sleep, which run only inside a move the rack
  // makes holding its lock (the analysis cannot follow the callbacks). The
  // sleep adds the move's counts to the ledgers while the relays settle
  // and waits for what is left of the settling time.
  void CountWearUnderLock(const std::vector<orvalis::paths::RelayId>& moved);
  void SettleUnderLock(std::chrono::microseconds settle);
  // With prefer = "least-worn": each edge's operations, as the router takes
  // them (empty otherwise: ties go by name alone).
  std::vector<uint64_t> EdgeWear() const REQUIRES(mutex_);
  // With prefer = "least-worn", once the ledgers are read: the states'
  // relays planned again, ties going to the least worn routes.
  void PlanStatesByWear() REQUIRES(mutex_);

  lxi_common::Mutex mutex_;
  const orvalis::paths::Topology topology_;
  const bool read_only_;
  const bool exclusive_;
  RackContext context_;
  // Declared in this order so that the cards close before their sessions.
  std::vector<UnitSession> sessions_ GUARDED_BY(mutex_);
  std::unique_ptr<RackCards> cards_ GUARDED_BY(mutex_);
  std::unique_ptr<RelayMoves> moves_ GUARDED_BY(mutex_);
  std::string last_error_ GUARDED_BY(mutex_);
  // The last successful move's path, channels and relays; empty after a
  // failure.
  std::string last_path_ GUARDED_BY(mutex_);
  std::vector<std::string> last_channels_ GUARDED_BY(mutex_);
  std::vector<std::string> last_relays_ GUARDED_BY(mutex_);
  // Planned before anything opens, again by wear once the ledgers are
  // read; immutable after.
  std::vector<orvalis::paths::StatePlan> states_;
  std::optional<ScanRun> scan_ GUARDED_BY(mutex_);
  const WearLedger ledger_;
  std::vector<std::string> keys_ GUARDED_BY(mutex_);         // per card: its ledger's key
  std::vector<WearCounts> wear_ GUARDED_BY(mutex_);          // per card, as its ledger holds them
  std::vector<bool> ledger_failed_ GUARDED_BY(mutex_);       // per card: a warning said so
  std::map<size_t, WearCounts> pending_ GUARDED_BY(mutex_);  // per card: counted, not yet added
  std::vector<std::string> warnings_ GUARDED_BY(mutex_);
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_H_
