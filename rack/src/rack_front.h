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
#include <string>
#include <vector>

#include "paths/router.h"
#include "sarna.h"

namespace sarna {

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

  // A served rack's own; a direct rack answers SARNA_NOT_SERVED.
  virtual uint32_t PathHolder(uint32_t index, SarnaHolder* holder);
  virtual uint32_t LastHolder(SarnaHolder* holder, std::string* path);
  virtual uint32_t NextChange(uint32_t timeout_ms, SarnaChange* change);
};

}  // namespace sarna

#endif  // RACK_SRC_RACK_FRONT_H_
