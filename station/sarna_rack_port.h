// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The RackPort of the service: the rack library's own class, opened
// directly on the units (a service never goes through another service).
//
// Thread safety: as sarna::Rack's (calls run one at a time).
#ifndef STATION_SARNA_RACK_PORT_H_
#define STATION_SARNA_RACK_PORT_H_

#include <memory>
#include <string>
#include <vector>

#include "paths/rack_layout.h"
#include "rack/src/rack.h"
#include "station/rack_port.h"

namespace orvalis::station {

class SarnaRackPort final : public RackPort {
 public:
  // Opens the units and cards of a rack file already read (their device
  // locks too when the rack is exclusive). Throws sarna::Failure.
  SarnaRackPort(paths::RackLayout layout, bool exclusive)
      : rack_(std::make_unique<sarna::Rack>(std::move(layout), false, exclusive,
                                            sarna::RackContext::Library())) {}

  const paths::Topology& topology() const override { return rack_->topology(); }
  uint32_t CanConnect(const std::string& a, const std::string& b, Status* status) override {
    return rack_->CanConnect(a, b, status);
  }
  uint32_t Connect(const std::string& a, const std::string& b, Status* status) override {
    return rack_->Connect(a, b, status);
  }
  uint32_t Disconnect(const std::string& a, const std::string& b, Status* status) override {
    return rack_->Disconnect(a, b, status);
  }
  uint32_t DisconnectAll() override { return rack_->DisconnectAll(); }
  uint32_t Refresh() override { return rack_->Refresh(); }
  uint32_t GetPath(const std::string& a, const std::string& b, std::string* path,
                   std::vector<std::string>* relays, Status* status = nullptr,
                   std::vector<std::string>* channels = nullptr) override {
    return rack_->GetPath(a, b, path, relays, status, channels);
  }
  uint32_t LastPath(std::string* path, std::vector<std::string>* relays,
                    std::vector<std::string>* channels) override {
    return rack_->LastPath(path, relays, channels);
  }
  std::vector<std::string> Stray() override { return rack_->Stray(); }
  std::string LastError() override { return rack_->LastError(); }
  std::set<paths::RelayId> Closed() override { return rack_->Closed(); }

  const std::vector<paths::StatePlan>& States() const override { return rack_->States(); }
  uint32_t ApplyState(const std::string& name, Status* status) override {
    return rack_->ApplyState(name, status);
  }
  uint32_t CurrentState(std::string* name) override { return rack_->CurrentState(name); }
  uint32_t ScanBegin(const std::vector<paths::ChannelPair>& pairs, Status* status) override {
    return rack_->ScanBegin(pairs, 0, status);
  }
  uint32_t ScanNext(uint32_t* step) override { return rack_->ScanNext(step); }
  uint32_t ScanEnd() override { return rack_->ScanEnd(); }
  uint32_t Wear(std::vector<sarna::CardWear>* cards,
                std::vector<sarna::RelayWear>* relays) override {
    return rack_->Wear(cards, relays);
  }
  std::vector<std::string> Warnings() override { return rack_->Warnings(); }

 private:
  std::unique_ptr<sarna::Rack> rack_;
};

}  // namespace orvalis::station

#endif  // STATION_SARNA_RACK_PORT_H_
