// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The cache of echo searches as a file: where it lies, what it keeps when
// units move, and what it makes of a file it did not write.
#include "rack/src/unit_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sarna {
namespace {

namespace fs = std::filesystem;
using Find = orvalis::paths::UnitEntry::Find;

// The fields are serial, host name, address and session port. The two units share only the port,
// so neither replaces the other when both are remembered.
const KnownUnit kBench{"SW-1001", "bench-switch", "10.77.1.1", 9900};
const KnownUnit kRf{"RF-2002", "rf-rack", "10.77.1.2", 9900};

// Each test gets a new temporary folder, so no cache file carries over from one test to the next.
// The orvalis folder inside it is not made here: Remember has to create it.
class UnitCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so this must be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/unit_cache_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    file_ = dir_ / "orvalis" / "units.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the file as a whole. The stream is a temporary, closed at the end of its statement,
  // so the text is on disk before a cache reads it.
  void WriteFile(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(UnitCacheTest, WhatOneCacheRemembersTheNextReads) {
  UnitCache first(file_);
  // No file exists yet; that counts as an empty cache, not as a failure.
  EXPECT_TRUE(first.units().empty());
  ASSERT_TRUE(first.Remember({kRf, kBench}));
  // Built only after Remember, so what it holds can have come only from the file.
  const UnitCache second(file_);
  EXPECT_EQ(second.units(), (std::vector<KnownUnit>{kRf, kBench}));
  ASSERT_NE(second.Find(Find::kSerial, "SW-1001"), nullptr);
  EXPECT_EQ(*second.Find(Find::kSerial, "SW-1001"), kBench);
  ASSERT_NE(second.Find(Find::kHostname, "rf-rack"), nullptr);
  EXPECT_EQ(second.Find(Find::kHostname, "rf-rack")->address, "10.77.1.2");
  // A search looks only at the field it names: a host name is not found as a serial, nor a serial
  // as a host name.
  EXPECT_EQ(second.Find(Find::kSerial, "rf-rack"), nullptr);
  EXPECT_EQ(second.Find(Find::kHostname, "SW-1001"), nullptr);
  // The file was renamed into place: nothing else is left beside it.
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<fs::path>{"units.json"});
}

// A unit found again replaces what was known of it, by serial, host name
// or address; the others stay, behind the newest.
TEST_F(UnitCacheTest, AUnitFoundAgainReplacesWhatWasKnownOfIt) {
  const KnownUnit moved{"RF-2002", "rf-rack", "10.77.1.7", 9900};
  const KnownUnit renamed{"RF-2002", "rf-rack-2", "10.77.1.2", 9900};
  // Serial and host name both differ from kRf's; only the address is the same. That is enough to
  // drop kRf, since the address now belongs to another unit.
  const KnownUnit other_at_rf_address{"PW-3003", "power-rig", "10.77.1.2", 9900};
  const KnownUnit new_port{"RF-2002", "rf-rack", "10.77.1.2", 9950};
  struct Case {
    const char* name;
    KnownUnit found;
  };
  const Case cases[] = {
      {"moved to another address", moved},
      {"another host name, same serial", renamed},
      {"another unit at the address", other_at_rf_address},
      {"another session port", new_port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitCache cache(file_);
    ASSERT_TRUE(cache.Remember({kRf, kBench}));
    ASSERT_TRUE(cache.Remember({c.found}));
    // Read by a new cache, so the file is checked and not the memory of the one that wrote it. The
    // found unit is first, kRf's old entry is gone and kBench stays behind it.
    EXPECT_EQ(UnitCache(file_).units(), (std::vector<KnownUnit>{c.found, kBench}));
    fs::remove(file_);
  }
}

TEST_F(UnitCacheTest, NothingNewWritesNothing) {
  UnitCache cache(file_);
  ASSERT_TRUE(cache.Remember({kRf, kBench}));
  // With the file gone, a write would show by bringing it back. The cache still holds both units
  // in memory and compares against those.
  fs::remove(file_);
  EXPECT_TRUE(cache.Remember({kBench}));
  // The same units in another order are nothing new either: order alone does not cause a write.
  EXPECT_TRUE(cache.Remember({kBench, kRf}));
  EXPECT_FALSE(fs::exists(file_));
  const KnownUnit rf_elsewhere{"RF-2002", "rf-rack", "10.77.1.8", 9900};
  // One changed address is enough for a write, and the file then lists the units in the order
  // given.
  EXPECT_TRUE(cache.Remember({kBench, rf_elsewhere}));
  EXPECT_EQ(UnitCache(file_).units(), (std::vector<KnownUnit>{kBench, rf_elsewhere}));
}

TEST_F(UnitCacheTest, KeepsTheNewestUnitsOnly) {
  UnitCache cache(file_);
  std::vector<KnownUnit> many;
  for (size_t i = 0; i < UnitCache::kMaxUnits + 10; ++i) {
    many.push_back({"S-" + std::to_string(i), "",
                    "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 9900});
  }
  ASSERT_TRUE(cache.Remember(many));
  const UnitCache read(file_);
  ASSERT_EQ(read.units().size(), UnitCache::kMaxUnits);
  // Within one call the first unit counts as the newest, so the cut is made at the end: S-0 stays
  // and S-kMaxUnits is the first one left out.
  EXPECT_EQ(read.units().front(), many.front());
  EXPECT_EQ(read.Find(Find::kSerial, "S-" + std::to_string(UnitCache::kMaxUnits)), nullptr);
}

// A file it did not write as it stands: unreadable as a whole counts as
// empty, entries with a mistake are left out, the good ones kept.
TEST_F(UnitCacheTest, AFileWithMistakesCountsForWhatIsRightInIt) {
  // The same values as kBench, which the comparison in the loop below relies on.
  const std::string good = R"({"serial": "SW-1001", "hostname": "bench-switch",
                               "address": "10.77.1.1", "port": 9900})";
  struct Case {
    const char* name;
    std::string text;
    size_t units;
  };
  // A faulty entry stands before the good one, so reading has to go on past the mistake to reach a
  // count of 1.
  const Case cases[] = {
      {"good", R"({"units": [)" + good + "]}", 1},
      {"not JSON", R"({"units": [)", 0},
      {"empty", "", 0},
      {"units not a list", R"({"units": 3})", 0},
      {"a list, not an object", "[" + good + "]", 0},
      {"a port as text",
       R"({"units": [{"serial": "A", "hostname": "", "address": "10.0.0.1",
                                         "port": "9900"}, )" +
           good + "]}",
       1},
      {"a port beyond 65535",
       R"({"units": [{"serial": "A", "hostname": "", "address": "10.0.0.1",
                                             "port": 70000}, )" +
           good + "]}",
       1},
      {"a negative port",
       R"({"units": [{"serial": "A", "hostname": "", "address": "10.0.0.1",
                                         "port": -1}, )" +
           good + "]}",
       1},
      {"no address",
       R"({"units": [{"serial": "A", "hostname": "", "address": "",
                                    "port": 9900}, )" +
           good + "]}",
       1},
      {"a serial too long for an echo reply",
       R"({"units": [{"serial": ")" + std::string(101, 'x') +
           R"(", "hostname": "", "address": "10.0.0.1", "port": 9900}, )" + good + "]}",
       1},
      {"an entry that is not an object", R"({"units": [7, )" + good + "]}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.text);
    const UnitCache cache(file_);
    EXPECT_EQ(cache.units().size(), c.units);
    if (c.units == 1) {
      EXPECT_EQ(cache.units()[0], kBench);
    }
  }
  // A file larger than any the cache writes is not read.
  WriteFile(R"({"units": [)" + good + "]}" + std::string(UnitCache::kMaxFileBytes, ' '));
  // The spaces after the closing brace are valid JSON, so the text would give one unit; only its
  // size makes it count as empty.
  EXPECT_TRUE(UnitCache(file_).units().empty());
}

TEST_F(UnitCacheTest, AFileThatCannotBeWrittenLeavesEverythingAsItWas) {
  // Where the folder should be, a file.
  std::ofstream(dir_ / "orvalis") << "not a folder";
  // Constructing a cache on a path that cannot be used does not fail; the trouble shows only when
  // Remember returns false.
  UnitCache blocked(file_);
  EXPECT_FALSE(blocked.Remember({kRf}));
  EXPECT_TRUE(UnitCache(fs::path()).units().empty());
  UnitCache none{fs::path()};
  EXPECT_FALSE(none.Remember({kRf}));
  if (geteuid() != 0) {
    // A folder this user may not write to (root may write anywhere).
    fs::remove(dir_ / "orvalis");
    fs::create_directories(file_.parent_path());
    // The folder can be listed and entered, but no file can be created in it.
    fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    UnitCache read_only(file_);
    EXPECT_FALSE(read_only.Remember({kRf}));
    // Write permission is given back, or TearDown could not remove anything left in the folder.
    // The check after it shows that the failed write left no partial file.
    fs::permissions(file_.parent_path(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(file_.parent_path()));
  }
}

TEST(UnitCachePath, FromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* path;
  };
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/orvalis/units.json"},
      {nullptr, "/home/u", "/home/u/.cache/orvalis/units.json"},
      {"", "/home/u", "/home/u/.cache/orvalis/units.json"},
      // A relative XDG_CACHE_HOME is not one.
      {"cache", "/home/u", "/home/u/.cache/orvalis/units.json"},
      {nullptr, nullptr, ""},
  };
  // A null value unsets the variable, which a case must be able to tell from one that is set. The
  // 1 lets setenv replace a value already there.
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);  // NOLINT(concurrency-mt-unsafe): the test's one thread
    } else {
      setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
    }
  };
  // The value is copied because a later setenv or unsetenv may invalidate the pointer getenv
  // returned.
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value == nullptr ? std::optional<std::string>() : std::string(value);
  };
  // Both are saved before the first case and put back after the last, since the environment is
  // shared by every test in the process.
  const std::optional<std::string> xdg = saved("XDG_CACHE_HOME");
  const std::optional<std::string> home = saved("HOME");
  for (const Case& c : cases) {
    set("XDG_CACHE_HOME", c.xdg);
    set("HOME", c.home);
    // An EXPECT, not an ASSERT: a failing case must not leave the test before the variables are
    // restored.
    EXPECT_EQ(UnitCache::DefaultPath(), fs::path(c.path))
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  set("XDG_CACHE_HOME", xdg ? xdg->c_str() : nullptr);
  set("HOME", home ? home->c_str() : nullptr);
}

}  // namespace
}  // namespace sarna
