// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// RackFront: what the exports of sarna.h ask of an open rack, whether it
// was opened on the units directly (DirectRack, over sarna::Rack) or
// through a station service (RemoteRack). Both answer the same codes,
// statuses and details; a served rack adds holders and changes.
//
// Thread safety: every method may be called from any thread; the calls on
// one rack run one at a time, except NextChange, which waits beside them.
#ifndef RACK_SRC_RACK_FRONT_H_
#define RACK_SRC_RACK_FRONT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paths/router.h"
#include "paths/states.h"
#include "sarna.h"

namespace sarna {

// What a change refused during a scan says.
inline constexpr const char* kScanUnderWayText =
    "a scan is under way on this rack: it ends after its last step, or when stopped";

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

class RackFront {
 public:
  using Status = orvalis::paths::Status;
  virtual ~RackFront() = default;

  virtual uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) = 0;
  virtual uint32_t Connect(const std::string& a, const std::string& b, Status* status) = 0;
  // brk: break another client's lease (SARNA_Break).
  virtual uint32_t Disconnect(const std::string& a, const std::string& b, bool brk,
                              Status* status) = 0;
  virtual uint32_t DisconnectAll() = 0;
  virtual uint32_t Refresh() = 0;
  // status (when not null): kExists, or why not.
  virtual uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                           std::vector<std::string>* relays, Status* status = nullptr) = 0;
  // The path the last successful Connect closed or Disconnect opened, as
  // that call left it: its text, its relays and its channels from the
  // first; SARNA_NO_SUCH_ENTRY otherwise.
  virtual uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                            std::vector<std::string>* channels) = 0;
  // The closed paths and the stray relays as text. again: read anew
  // (otherwise a served rack answers from its last reading, so that a
  // count and the entries after it agree).
  virtual std::vector<std::string> Paths(bool again) = 0;
  virtual std::vector<std::string> Stray(bool again) = 0;
  // The channels of closed path number `path` of the last reading of the
  // paths (as Paths numbers them), from its first end, with no new
  // reading; SARNA_NO_SUCH_ENTRY when there is no such path.
  virtual uint32_t PathChannels(size_t path, std::vector<std::string>* channels) = 0;
  virtual const std::vector<SarnaChannel>& Channels() = 0;
  virtual std::string LastError() = 0;

  // Named states, scans and the relays' wear (sarna::Rack has what each
  // does; a served rack's states carry their pairs, not their relays).
  virtual const std::vector<orvalis::paths::StatePlan>& States() = 0;
  virtual uint32_t ApplyState(const std::string& name, Status* status) = 0;
  virtual uint32_t CurrentState(std::string* name) = 0;
  virtual uint32_t ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs,
                             uint32_t dwell_us, Status* status) = 0;
  virtual uint32_t ScanNext(uint32_t* step) = 0;
  virtual uint32_t ScanEnd() = 0;
  virtual uint32_t Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) = 0;
  virtual std::vector<std::string> Warnings() = 0;

  // A served rack's own; a direct rack answers SARNA_NOT_SERVED.
  virtual uint32_t PathHolder(uint32_t index, SarnaHolder* holder);
  virtual uint32_t LastHolder(SarnaHolder* holder, std::string* path);
  virtual uint32_t NextChange(uint32_t timeout_ms, SarnaChange* change);
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_FRONT_H_
