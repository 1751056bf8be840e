// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Turns the call trace on for a whole test program when the environment
// variable LXI_TRACE_EVERY_TEST is set: the program's tests must pass as
// they do untraced, since a trace never changes a call's outcome. Every
// record is checked to be one JSON object with its common fields, and
// written to a file that is removed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/core/trace.h"

namespace tavren::testing {
namespace {

class TraceEveryTest : public ::testing::Environment {
 public:
  void SetUp() override {
    fd_ = mkstemp(path_);
    ASSERT_GE(fd_, 0);
    trace::Set(&Check, this);
  }
  void TearDown() override {
    trace::Set(nullptr, nullptr);
    close(fd_);
    std::remove(path_);
    std::printf("traced: %d records, each one JSON object\n", records_.load());
    EXPECT_EQ(bad_.load(), 0);
  }

 private:
  static void Check(const char* record, void* context) {
    auto* self = static_cast<TraceEveryTest*>(context);
    const nlohmann::json parsed = nlohmann::json::parse(record, nullptr, false);
    const bool whole = parsed.is_object() && parsed.contains("op") && parsed.contains("status") &&
                       parsed.contains("us");
    if (!whole) {
      ++self->bad_;
      ADD_FAILURE() << "not a whole trace record: " << record;
    }
    ++self->records_;
    TAVREN_TraceToDescriptor(record, reinterpret_cast<void*>(intptr_t{self->fd_}));
  }

  char path_[32] = "/tmp/trace-every-test-XXXXXX";
  int fd_ = -1;
  std::atomic<int> records_{0};
  std::atomic<int> bad_{0};
};

// Registered before main runs, and only when asked for.
[[maybe_unused]] ::testing::Environment* const kRegistered =
    std::getenv("LXI_TRACE_EVERY_TEST") != nullptr
        ? ::testing::AddGlobalTestEnvironment(new TraceEveryTest)
        : nullptr;

}  // namespace
}  // namespace tavren::testing
