// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// A simulated unit on a loopback address with ports picked by the kernel,
// running on its own thread for the length of one test.
#ifndef SIM_TESTS_UNIT_FIXTURE_H_
#define SIM_TESTS_UNIT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>

#include "sim/tests/test_client.h"
#include "sim/unit/unit_server.h"

namespace sim::testing {

inline UnitConfig LoopbackUnit(const std::string& address = "127.0.0.1") {
  return EphemeralUnit(address);
}

class UnitTest : public ::testing::Test {
 protected:
  void StartUnit(UnitConfig unit = LoopbackUnit()) {
    HostConfig config;
    config.units = {std::move(unit)};
    config.udp_port = 0;
    host_ = std::make_unique<UnitHost>(ApplyOverrides(std::move(config), {}));
    host_->Start();
  }
  const UnitEndpoints& unit() const { return host_->endpoints().front(); }
  TestClient Session() const { return TestClient(unit().address, unit().session_port); }

  std::unique_ptr<UnitHost> host_;
};

}  // namespace sim::testing

#endif  // SIM_TESTS_UNIT_FIXTURE_H_
