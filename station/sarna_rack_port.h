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

#include "rack/src/rack.h"
#include "station/rack_port.h"

namespace orvalis::station {

class SarnaRackPort final : public RackPort {
 public:
  // Opens the rack file's units and cards (their device locks too when the
  // rack is exclusive). Throws sarna::Failure.
  SarnaRackPort(const std::string& path, bool exclusive)
      : rack_(std::make_unique<sarna::Rack>(path, false, exclusive)) {}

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
                   std::vector<std::string>* relays, Status* status = nullptr) override {
    return rack_->GetPath(a, b, path, relays, status);
  }
  std::vector<std::string> Stray() override { return rack_->Stray(); }
  std::string LastError() override { return rack_->LastError(); }
  std::set<paths::RelayId> Closed() override { return rack_->Closed(); }

 private:
  std::unique_ptr<sarna::Rack> rack_;
};

}  // namespace orvalis::station

#endif  // STATION_SARNA_RACK_PORT_H_
