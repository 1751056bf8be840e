// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Test fixtures for the bridge: the library state attached around every
// test, and a way to run a test body with the state missing.
#ifndef TAVREN_TESTS_BRIDGE_FIXTURE_H_
#define TAVREN_TESTS_BRIDGE_FIXTURE_H_

#include <gtest/gtest.h>

#include "bridge/core/bridge_state.h"
#include "bridge/core/lifecycle.h"
#include "tavren.h"

namespace tavren::testing {

// Attaches the library before each test and detaches it afterwards, so
// every test starts from fresh state (no sessions, no last errors).
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { Attach(); }
  void TearDown() override {
    if (Bridge() != nullptr) Detach();
  }

  // Runs body while the library state does not exist.
  template <typename Body>
  void WithoutState(Body body) {
    Detach();
    ASSERT_EQ(Bridge(), nullptr);
    body();
    Attach();
  }

  static std::string Message(uint32_t code, int32_t capacity = 256) {
    std::string text(static_cast<size_t>(capacity), '\x7F');
    EXPECT_EQ(TAVREN_ErrorCodeToMessage(code, text.data(), capacity), 0u);
    return text.c_str();
  }
};

}  // namespace tavren::testing

#endif  // TAVREN_TESTS_BRIDGE_FIXTURE_H_
