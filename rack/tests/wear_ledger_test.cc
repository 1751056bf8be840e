// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The wear ledger as files: where it lies, counts added by several
// programs and threads at once, a writer that dies between writing and
// renaming, and a file it did not write.
#include "rack/src/wear_ledger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sarna {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "40-520-001,SIM1002";

class WearLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/wear_ledger_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  WearCounts Counts(const WearLedger& ledger, const std::string& key = kKey) {
    WearCounts counts;
    std::string error;
    EXPECT_TRUE(ledger.Read(key, &counts, &error)) << error;
    return counts;
  }

  // The names in the folder, other than the card's file and its lock.
  std::vector<std::string> Others(const WearLedger& ledger) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ledger.folder())) {
      const std::string name = entry.path().filename().string();
      if (entry.path() == ledger.FileOf(kKey) ||
          name == ledger.FileOf(kKey).filename().string() + ".lock") {
        continue;
      }
      names.push_back(name);
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(WearLedgerTest, KeysFilesAndFolder) {
  EXPECT_EQ(WearLedger::CardKey("40-520-001,SIM1002,1.10"), kKey);
  EXPECT_EQ(WearLedger::CardKey("40-520-001,SIM1002"), kKey);
  EXPECT_EQ(WearLedger::CardKey("LONE"), "LONE");
  EXPECT_EQ(WearLedger::CardKey("A\nB,\x01"), "A?B,?");
  const WearLedger ledger(dir_);
  EXPECT_EQ(ledger.FileOf(kKey), dir_ / "40-520-001%2CSIM1002.json");
  EXPECT_EQ(ledger.FileOf("a/b c"), dir_ / "a%2Fb%20c.json");
  EXPECT_EQ(ledger.FileOf(".."), dir_ / "%...json");
  EXPECT_EQ(ledger.FileOf(""), dir_ / "%.json");

  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved = state != nullptr ? state : "";
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  EXPECT_EQ(WearLedger::DefaultFolder(), fs::path("/var/tmp/state/orvalis/wear"));
  // A relative one is not a base, by the XDG rules.
  setenv("XDG_STATE_HOME", "state", 1);
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(WearLedger::DefaultFolder(), fs::path("/home/tester/.local/state/orvalis/wear"));
  if (state != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(WearLedgerTest, CountsAddUpAcrossLedgersAndStayTheCards) {
  const WearLedger ledger(dir_ / "wear");
  EXPECT_TRUE(Counts(ledger).empty());
  std::string error;
  ASSERT_TRUE(ledger.Add(kKey, {{{1, 8}, 2}, {{1, 1}, 1}}, &error)) << error;
  ASSERT_TRUE(WearLedger(dir_ / "wear").Add(kKey, {{{1, 8}, 1}, {{2, 3}, 5}}, &error)) << error;
  EXPECT_EQ(Counts(ledger), (WearCounts{{{1, 1}, 1}, {{1, 8}, 3}, {{2, 3}, 5}}));
  // Another card's counts are its own.
  ASSERT_TRUE(ledger.Add("40-110-021,SIM1001", {{{1, 8}, 7}}, &error)) << error;
  EXPECT_EQ(Counts(ledger, "40-110-021,SIM1001"), (WearCounts{{{1, 8}, 7}}));
  EXPECT_EQ(Counts(ledger).at({1, 8}), 3U);
  // Nothing but the files and their locks is left.
  EXPECT_TRUE(Others(ledger).size() == 2U) << Others(ledger).size();
  std::ifstream in(ledger.FileOf(kKey));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"card\": \"40-520-001,SIM1002\""), std::string::npos) << text;
}

// Four programs and, in each, two threads add to one card at once: not
// one count is lost.
TEST_F(WearLedgerTest, ProgramsAndThreadsAddingAtOnceLoseNothing) {
  constexpr int kPrograms = 4, kThreads = 2, kAdds = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kPrograms; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const WearLedger ledger(dir_);
      bool ok = true;
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          for (int i = 0; i < kAdds; ++i) {
            std::string error;
            if (!ledger.Add(kKey, {{{1, 1}, 1}, {{1, 2}, 2}}, &error)) ok = false;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const WearLedger ledger(dir_);
  constexpr uint64_t kAll = kPrograms * kThreads * kAdds;
  EXPECT_EQ(Counts(ledger), (WearCounts{{{1, 1}, kAll}, {{1, 2}, 2 * kAll}}));
}

// A program killed after writing its new file and before renaming it in
// place: the ledger holds the counts from before, the lock is free again,
// and the next program to add sums from there and removes what was left.
TEST_F(WearLedgerTest, AWriterKilledBetweenWritesLosesOnlyItsOwnCounts) {
  const WearLedger ledger(dir_);
  std::string error;
  ASSERT_TRUE(ledger.Add(kKey, {{{1, 8}, 10}}, &error)) << error;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    WearLedger dying(dir_);
    dying.SetBeforeReplace([] { raise(SIGKILL); });
    std::string ignored;
    (void)dying.Add(kKey, {{{1, 8}, 5}}, &ignored);
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Counts(ledger), (WearCounts{{{1, 8}, 10}}));
  ASSERT_EQ(Others(ledger).size(), 1U);  // its temporary file
  // The next program to add sums from there and sweeps the file away.
  ASSERT_TRUE(WearLedger(dir_).Add(kKey, {{{1, 8}, 1}}, &error)) << error;
  EXPECT_EQ(Counts(ledger), (WearCounts{{{1, 8}, 11}}));
  EXPECT_TRUE(Others(ledger).empty()) << Others(ledger).front();
}

TEST_F(WearLedgerTest, AFileWithAMistakeIsNeitherReadNorWrittenOver) {
  const WearLedger ledger(dir_);
  const struct {
    const char* name;
    std::string text;
    std::string says;
  } cases[] = {
      {"not_json", "{\"card\": ", "not a wear ledger"},
      {"other_card", R"({"card": "40-110-021,SIM1001", "relays": []})",
       "the ledger of another card"},
      {"bad_relay",
       R"({"card": "40-520-001,SIM1002", "relays": [{"sub": 1, "bit": 0, "count": 3}]})",
       "a relay that is not"},
      {"negative",
       R"({"card": "40-520-001,SIM1002", "relays": [{"sub": 1, "bit": 2, "count": -3}]})",
       "a relay that is not"},
  };
  for (const auto& c : cases) {
    std::ofstream(ledger.FileOf(kKey), std::ios::trunc) << c.text;
    WearCounts counts;
    std::string error;
    EXPECT_FALSE(ledger.Read(kKey, &counts, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    error.clear();
    EXPECT_FALSE(ledger.Add(kKey, {{{1, 1}, 1}}, &error)) << c.name;
    EXPECT_NE(error.find("move the file away"), std::string::npos) << c.name << ": " << error;
    std::ifstream in(ledger.FileOf(kKey));
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, c.text) << c.name;
  }
  // No folder: nothing is read, and adding says why it cannot.
  const WearLedger none{fs::path()};
  WearCounts counts;
  std::string error;
  EXPECT_TRUE(none.Read(kKey, &counts, &error));
  EXPECT_FALSE(none.Add(kKey, {{{1, 1}, 1}}, &error));
  EXPECT_NE(error.find("XDG_STATE_HOME"), std::string::npos) << error;
}

}  // namespace
}  // namespace sarna
