// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The relays and holders a shared rack's panel shows: the rack library's
// relay texts read back, and a holder's words; the watch asks the service
// on its own thread only.

#include "app/rack_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalis {
namespace {

TEST(RackWatch, RelayTexts) {
  EXPECT_EQ(ParseRelayText("mx/1 crosspoint 1,4"),
            (std::pair{std::string("mx"), RelayKey{1, 1, 4}}));
  EXPECT_EQ(ParseRelayText("rf.sw-2/12 bit 7"),
            (std::pair{std::string("rf.sw-2"), RelayKey{12, 0, 7}}));
  for (const char* bad : {"", "mx", "mx/1", "mx/x bit 1", "mx/1 bit", "mx/1 bit 1a",
                          "mx/1 crosspoint 1", "mx/1 crosspoint ,4", "mx/1 pole 3"}) {
    EXPECT_FALSE(ParseRelayText(bad)) << bad;
  }
}

TEST(RackWatch, HolderWords) {
  SarnaHolder holder{};
  std::strcpy(holder.User, "alice");
  std::strcpy(holder.Host, "bench1");
  std::strcpy(holder.Program, "socket_a");
  holder.Pid = 4121;
  EXPECT_EQ(HolderText(holder), "alice@bench1 socket_a pid 4121");
  holder.State = SARNA_HOLDER_ORPHANED;
  EXPECT_EQ(HolderText(holder), "alice@bench1 socket_a pid 4121 (orphaned)");
  holder.State = SARNA_HOLDER_UNKNOWN;
  EXPECT_EQ(HolderText(holder), "unknown");
}

// A rack file of its own in a folder of its own, naming `station` (a
// [station] table, or nothing).
class RackFile {
 public:
  explicit RackFile(const std::string& station) {
    std::string folder = (std::filesystem::temp_directory_path() / "rack_watch_XXXXXX").string();
    if (mkdtemp(folder.data()) != nullptr) folder_ = folder;
    path_ = folder_ + "/rack.toml";
    std::ofstream(path_) << "[units]\nbench = { address = \"127.0.0.1:1\" }\n"
                            "[cards]\nmx = { unit = \"bench\", bus = 1, slot = 4 }\n"
                            "[channels]\nA = { card = \"mx\", sub = 1, row = 1 }\n"
                            "B = { card = \"mx\", sub = 1, column = 1 }\n"
                         << station;
  }
  ~RackFile() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  RackFile(const RackFile&) = delete;
  RackFile& operator=(const RackFile&) = delete;
  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_;
};

TEST(RackWatch, ARackWithoutAServiceIsNotWatched) {
  RackFile rack("");
  ASSERT_FALSE(rack.folder().empty());
  std::string error;
  EXPECT_EQ(RackWatch::Start(
                rack.path(), [](RackEvent) {}, &error),
            nullptr);
  EXPECT_EQ(error, rack.path() + " names no station service");
  EXPECT_EQ(RackWatch::Start(
                rack.folder() + "/none.toml", [](RackEvent) {}, &error),
            nullptr);
  EXPECT_NE(error.find("none.toml"), std::string::npos) << error;
}

// A service that does not listen: Start returns at once, and the failure
// comes from the watch's thread, told once however often it is asked again;
// Stop returns at once, and the thread's last word is kStopped.
TEST(RackWatch, AServiceNotReachedIsToldFromTheWatchsThread) {
  RackFile folder("");
  ASSERT_FALSE(folder.folder().empty());
  RackFile rack("[station]\nservice = \"unix:" + folder.folder() + "/none.sock\"\n");
  std::mutex mutex;
  std::condition_variable told;
  std::vector<RackEvent> events;
  std::vector<std::thread::id> threads;
  std::string error;
  auto watch = RackWatch::Start(
      rack.path(),
      [&](RackEvent event) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
        told.notify_all();
      },
      &error);
  ASSERT_NE(watch, nullptr) << error;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(10), [&] { return !events.empty(); }));
  }
  // Long enough for another try.
  std::this_thread::sleep_for(RackWatch::kRetryPause + std::chrono::milliseconds(500));
  watch->Stop();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() > 1; }));
  }
  watch.reset();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, RackEvent::Kind::kNotReached);
  EXPECT_NE(events[0].line.find("none.sock"), std::string::npos) << events[0].line;
  EXPECT_EQ(events[1].kind, RackEvent::Kind::kStopped);
  for (const std::thread::id thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvalis
