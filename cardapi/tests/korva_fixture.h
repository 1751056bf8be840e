// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// What the card library's tests share: a fixture that loads both libraries'
// states (the tests link the objects, not the shared libraries), opens
// sessions, and reaches the recording driver.
#ifndef KORVA_TESTS_KORVA_FIXTURE_H_
#define KORVA_TESTS_KORVA_FIXTURE_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/core/lifecycle.h"
#include "cardapi/src/card_api_state.h"
#include "cardapi/tests/fake_driver.h"
#include "korva.h"
#include "tavren.h"

namespace korva_test {

// The recording driver that the state loaded, reached by its file name.
class FakeDriver {
 public:
  FakeDriver() : handle_(dlopen(korva::kDriverFileName, RTLD_NOW | RTLD_NOLOAD)) {
    if (handle_ == nullptr) return;
    reset_ = reinterpret_cast<FakeResetFn>(dlsym(handle_, "korva_fake_Reset"));
    count_ = reinterpret_cast<FakeCallCountFn>(dlsym(handle_, "korva_fake_CallCount"));
    call_ = reinterpret_cast<FakeCallFn>(dlsym(handle_, "korva_fake_Call"));
  }
  ~FakeDriver() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  bool loaded() const { return reset_ != nullptr && count_ != nullptr && call_ != nullptr; }
  void Reset(uint32_t result) {
    if (!loaded()) {
      ADD_FAILURE() << "the recording driver is not loaded";
      return;
    }
    reset_(result);
  }
  std::vector<FakeCall> Calls() const {
    std::vector<FakeCall> calls;
    if (!loaded()) return calls;
    calls.reserve(static_cast<size_t>(count_()));
    for (int i = 0; i < count_(); ++i) calls.push_back(*call_(i));
    return calls;
  }

 private:
  void* handle_;
  FakeResetFn reset_ = nullptr;
  FakeCallCountFn count_ = nullptr;
  FakeCallFn call_ = nullptr;
};

class KorvaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavren::Attach();
    korva::Attach(driver_file_);
  }
  void TearDown() override {
    korva::Detach();
    tavren::Detach();
  }

  // Opens a session to the local system ("PXI") or to a port on 127.0.0.1.
  static uint32_t ConnectLocal() { return Connect("PXI", 0); }
  static uint32_t ConnectRemote(uint16_t port) { return Connect("127.0.0.1", port); }

  static uint32_t SessionError(uint32_t sid) {
    SessionInfo info{};
    EXPECT_EQ(TAVREN_CheckSid(sid, &info), 0u);
    return info.ErrorCode;
  }

  // Which driver file the state loads; a test sets it before SetUp runs.
  const char* driver_file_ = korva::kDriverFileName;

 private:
  static uint32_t Connect(const char* host, uint16_t port) {
    uint32_t sid = 0;
    EXPECT_EQ(TAVREN_Connect(0, host, port, 1000, &sid), 0u) << host << ":" << port;
    return sid;
  }
};

}  // namespace korva_test

#endif  // KORVA_TESTS_KORVA_FIXTURE_H_
