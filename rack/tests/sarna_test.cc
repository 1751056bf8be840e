// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The rack library's exports where no unit is needed: the message table,
// the status words, arguments refused, and a rack file with a mistake.

#include "sarna.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Each code is looked up through the C export into a caller's buffer and the whole text compared,
// so rewording a message in the library means changing it here too. A code without a message of
// its own, 0x3FFF here, still answers SARNA_OK and gives a general text.
TEST(Sarna, EveryCodeHasItsOwnMessage) {
  const struct {
    uint32_t code;
    const char* message;
  } cases[] = {
      {SARNA_OK, "Success."},
      {SARNA_REFUSED, "The path was refused; its status says why."},
      {SARNA_FILE_ERROR, "The rack file cannot be read or has a mistake."},
      {SARNA_READ_BACK_MISMATCH, "A relay read back in the wrong state."},
      {SARNA_NO_SUCH_ENTRY, "No entry has that index."},
      {SARNA_NOT_SERVED, "The rack is not opened through a station service."},
      {SARNA_SERVICE_FAILED, "The station service cannot be reached or failed."},
      {SARNA_NO_CHANGE, "No change came within the time-out."},
      {0x3FFF, "Unknown error code."},
  };
  for (const auto& c : cases) {
    std::array<char, 128> text{};
    ASSERT_EQ(SARNA_ErrorCodeToMessage(c.code, text.data(), text.size()), SARNA_OK);
    EXPECT_STREQ(text.data(), c.message) << c.code;
  }
  // Eight bytes hold the seven letters of "Success" and the terminating zero, so the full stop is
  // cut off. The call still answers SARNA_OK: a caller is not told that the text was shortened.
  std::array<char, 8> short_text{};
  EXPECT_EQ(SARNA_ErrorCodeToMessage(SARNA_OK, short_text.data(), short_text.size()), SARNA_OK);
  EXPECT_STREQ(short_text.data(), "Success");
  // A null buffer or a size of 0 leaves no room even for the terminating zero, so both are refused
  // rather than cut short.
  EXPECT_EQ(SARNA_ErrorCodeToMessage(SARNA_OK, nullptr, 8), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_ErrorCodeToMessage(SARNA_OK, short_text.data(), 0), SARNA_BAD_ARGUMENT);
}

TEST(Sarna, StatusWords) {
  // A word's place in this list is its status number: 0 is "available", 10 is "unknown-state".
  // Reordering the list would change what callers see, and a new status needs the loop's bound of
  // 11 and the refused number below raised with it.
  const char* words[] = {"available",       "exists",   "no-path",         "in-use",
                         "source-conflict", "excluded", "unknown-channel", "not-an-endpoint",
                         "same-channel",    "held-by",  "unknown-state"};
  for (uint32_t status = 0; status < 11; ++status) {
    std::array<char, 32> word{};
    ASSERT_EQ(SARNA_StatusWord(status, word.data(), word.size()), SARNA_OK);
    EXPECT_STREQ(word.data(), words[status]);
  }
  std::array<char, 32> word{};
  // 11 is the first number past the list. Unlike an unknown error code, it gets no general text
  // but is refused.
  EXPECT_EQ(SARNA_StatusWord(11, word.data(), word.size()), SARNA_BAD_ARGUMENT);
}

TEST(Sarna, RackFileMistakeIsReportedWithItsPlaceAndNothingOpens) {
  const std::string path = std::string(SARNA_TEST_DATA) + "/bad_card.toml";
  SarnaRack* rack = nullptr;
  std::array<char, 256> error{};
  EXPECT_EQ(SARNA_Open(path.c_str(), 0, &rack, error.data(), error.size()), SARNA_FILE_ERROR);
  EXPECT_EQ(rack, nullptr);
  EXPECT_EQ(std::string(error.data()),
            path + ":12:17: channel DUT1: card \"mxx\" is not in [cards]");
  EXPECT_EQ(SARNA_Open("/nonexistent.toml", 0, &rack, error.data(), error.size()),
            SARNA_FILE_ERROR);
  EXPECT_STREQ(error.data(), "/nonexistent.toml: cannot be read: No such file or directory");
}

// A service that is not there, or an address that is no address: the
// reason, and nothing open.
TEST(Sarna, AServiceThatCannotBeReachedIsNamed) {
  // One rack pointer serves all the cases: each must leave it null, or the next case would start
  // from a stale handle.
  SarnaRack* rack = nullptr;
  std::array<char, 512> error{};
  // The prefix, unix: or tcp:, makes SARNA_Open take the address for a service and not for a rack
  // file. The relative socket path is a bad argument, not a failed service. The tcp case ends at
  // the missing token, so it expects SARNA_TOKEN_FILE to be unset where the test runs.
  const struct {
    const char* address;
    uint32_t code;
    const char* says;
  } cases[] = {
      {"unix:/nonexistent/bench.sock", SARNA_SERVICE_FAILED,
       "station service unix:/nonexistent/bench.sock: cannot connect: No such file or "
       "directory (is sarnad running?)"},
      {"unix:bench.sock", SARNA_BAD_ARGUMENT,
       "service \"unix:bench.sock\": a Unix socket is named by its absolute path"},
      {"tcp:127.0.0.1:1", SARNA_SERVICE_FAILED,
       "station service tcp:127.0.0.1:1: a TCP service needs its token: token-file in the "
       "rack's [station] table, or SARNA_TOKEN_FILE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SARNA_Open(c.address, 0, &rack, error.data(), error.size()), c.code) << c.address;
    EXPECT_STREQ(error.data(), c.says);
    EXPECT_EQ(rack, nullptr);
  }
  // Here the argument is a rack file, and the service is reached through it. The failure is the
  // service's, not SARNA_FILE_ERROR, and its text has the same form as for an address given
  // directly.
  const std::string path = std::string(SARNA_TEST_DATA) + "/served.toml";
  EXPECT_EQ(SARNA_Open(path.c_str(), 0, &rack, error.data(), error.size()), SARNA_SERVICE_FAILED);
  EXPECT_STREQ(error.data(),
               "station service unix:/nonexistent/served.sock: cannot connect: No such file or "
               "directory (is sarnad running?)");
}

TEST(Sarna, NullArgumentsAreRefused) {
  SarnaRack* rack = nullptr;
  uint32_t value = 0;
  std::array<char, 16> text{};
  EXPECT_EQ(SARNA_Open(nullptr, 0, &rack, nullptr, 0), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_Open("x.toml", 0, nullptr, nullptr, 0), SARNA_BAD_ARGUMENT);
  // The path and the rack pointer are both given here; what is refused is the 4 in the second
  // argument, where the other calls pass 0.
  EXPECT_EQ(SARNA_Open("x.toml", 4, &rack, nullptr, 0), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_OpenService(nullptr, nullptr, 0, &rack, nullptr, 0), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_OpenService("unix:/x.sock", nullptr, 0, nullptr, nullptr, 0), SARNA_BAD_ARGUMENT);
  // From here on the rack handle is null while the other arguments are mostly usable, so each call
  // has to check the handle before it uses it.
  EXPECT_EQ(SARNA_Break(nullptr, "A", "B", &value), SARNA_BAD_ARGUMENT);
  SarnaHolder holder{};
  SarnaChange change{};
  EXPECT_EQ(SARNA_PathHolder(nullptr, 0, &holder), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_LastHolder(nullptr, &holder, text.data(), text.size()), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_NextChange(nullptr, 0, &change), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_CanConnect(nullptr, "A", "B", &value), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_Connect(nullptr, "A", "B", &value), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_Disconnect(nullptr, "A", "B", &value), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_DisconnectAll(nullptr), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_PathCount(nullptr, &value), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_StrayAt(nullptr, 0, text.data(), text.size()), SARNA_BAD_ARGUMENT);
  EXPECT_EQ(SARNA_LastPath(nullptr, text.data(), text.size(), nullptr, 0), SARNA_BAD_ARGUMENT);
  // Closing a null handle succeeds, as free does with a null pointer, so a caller can close
  // unconditionally after a failed open.
  EXPECT_EQ(SARNA_Close(nullptr), SARNA_OK);
}

}  // namespace
