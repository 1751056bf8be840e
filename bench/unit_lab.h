// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// UnitLab: the fixture of the benchmarks that call simulated units over
// sessions. It moves the program into a private network namespace with the
// lab bridge, starts the units on the bridge, attaches both libraries and
// keeps the sessions it connects; Stop undoes all of it and may be called
// after a Start that failed half way.
//
// Used from the benchmark's main thread before and after the runs; the
// sessions' SIDs may then be read from any thread.
#ifndef BENCH_UNIT_LAB_H_
#define BENCH_UNIT_LAB_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/core/lifecycle.h"
#include "cardapi/src/card_api_state.h"
#include "korva.h"
#include "lab/private_net.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_server.h"
#include "tavren.h"

namespace bench {

struct UnitLabOptions {
  uint32_t units = 1;
  // The units' UDP echo responder, which only a benchmark that searches
  // needs.
  bool echo_responder = false;
  // Shapes unit i (its faults, say) before the units start.
  std::function<void(uint32_t i, sim::UnitConfig& unit)> shape;
};

class UnitLab {
 public:
  // Returns false with the reason when the namespace, the bridge or the
  // units cannot be made.
  bool Start(const UnitLabOptions& options, std::string* error) {
    lxi_lab::Bridge bridge;
    bridge.units = options.units;
    if (!lxi_lab::EnterLab(bridge, error)) return false;
    sim::HostConfig config;
    if (!options.echo_responder) config.udp_port = 0;
    for (uint32_t i = 0; i < options.units; ++i) {
      sim::UnitConfig unit = sim::EphemeralUnit(sim::NextAddress(bridge.first_unit, i));
      if (options.shape) options.shape(i, unit);
      config.units.push_back(std::move(unit));
    }
    host_ = std::make_unique<sim::UnitHost>(std::move(config));
    host_->Start();
    tavren::Attach();
    korva::Attach();
    attached_ = true;
    return true;
  }

  // Connects a session to unit i and, when asked, opens its cards for
  // reading (which any number of clients of one unit may do at once). The
  // session's SID is sid(n) for the n-th session connected.
  bool Connect(uint32_t unit_index, uint32_t timeout_ms, bool open_cards, std::string* error) {
    const sim::UnitEndpoints& unit = host_->endpoints()[unit_index];
    uint32_t sid = 0;
    if (TAVREN_Connect(0, unit.address.c_str(), unit.session_port, timeout_ms, &sid) != 0 ||
        (open_cards && KORVA_OpenCardsForRead(sid) == 0xFFFFFFFF)) {
      *error = "session " + std::to_string(sids_.size()) + " to " + unit.address + " failed";
      return false;
    }
    sids_.push_back(sid);
    return true;
  }

  void Stop() {
    for (uint32_t sid : sids_) TAVREN_Disconnect(sid);
    sids_.clear();
    if (attached_) {
      korva::Detach();
      tavren::Detach();
      attached_ = false;
    }
    if (host_) host_->Stop();
  }

  uint32_t sid(size_t i) const { return sids_[i]; }

 private:
  std::unique_ptr<sim::UnitHost> host_;
  std::vector<uint32_t> sids_;
  bool attached_ = false;
};

}  // namespace bench

#endif  // BENCH_UNIT_LAB_H_
