// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// DirectRack: a rack opened on its units, the rack library's own class
// behind the RackFront that the exports call.
//
// Thread safety: as sarna::Rack's.
#ifndef RACK_SRC_DIRECT_RACK_H_
#define RACK_SRC_DIRECT_RACK_H_

#include <string>
#include <vector>

#include "rack/src/rack.h"
#include "rack/src/rack_front.h"

namespace sarna {

class DirectRack final : public RackFront {
 public:
  // Opens the rack a file read once describes. Throws Failure, as Rack's
  // constructor.
  DirectRack(orvalis::paths::RackLayout layout, bool read_only);

  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) override {
    return rack_.CanConnect(a, b, status);
  }
  uint32_t Connect(const std::string& a, const std::string& b, Status* status) override {
    return rack_.Connect(a, b, status);
  }
  // No leases: a break is a disconnect.
  uint32_t Disconnect(const std::string& a, const std::string& b, bool, Status* status) override {
    return rack_.Disconnect(a, b, status);
  }
  uint32_t DisconnectAll() override { return rack_.DisconnectAll(); }
  uint32_t Refresh() override { return rack_.Refresh(); }
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr) override {
    return rack_.GetPath(a, b, path, relays, status);
  }
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                    std::vector<std::string>* channels) override {
    return rack_.LastPath(path, relays, channels);
  }
  std::vector<std::string> Paths(bool) override { return rack_.Paths(); }
  std::vector<std::string> Stray(bool) override { return rack_.Stray(); }
  uint32_t PathChannels(size_t path, std::vector<std::string>* channels) override {
    return rack_.PathChannels(path, channels);
  }
  const std::vector<SarnaChannel>& Channels() override { return channels_; }
  std::string LastError() override { return rack_.LastError(); }
  const std::vector<orvalis::paths::StatePlan>& States() override { return rack_.States(); }
  uint32_t ApplyState(const std::string& name, Status* status) override {
    return rack_.ApplyState(name, status);
  }
  uint32_t CurrentState(std::string* name) override { return rack_.CurrentState(name); }
  uint32_t ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs, uint32_t dwell_us,
                     Status* status) override {
    return rack_.ScanBegin(pairs, dwell_us, status);
  }
  uint32_t ScanNext(uint32_t* step) override { return rack_.ScanNext(step); }
  uint32_t ScanEnd() override { return rack_.ScanEnd(); }
  uint32_t Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) override {
    return rack_.Wear(cards, relays);
  }
  std::vector<std::string> Warnings() override { return rack_.Warnings(); }

 private:
  Rack rack_;
  std::vector<SarnaChannel> channels_;  // by name
};

// The channel table of a topology, by name, as SARNA_Channel gives it.
std::vector<SarnaChannel> ChannelTable(const orvalis::paths::Topology& topology);

}  // namespace sarna

#endif  // RACK_SRC_DIRECT_RACK_H_
