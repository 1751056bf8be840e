// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Rendering TXT records as one line of text.
#include "bridge/discovery/dnssd_txt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavren {
namespace {

using Record = std::vector<uint8_t>;

// A TXT record of the given strings, each with its length byte.
Record Txt(std::initializer_list<std::string> strings) {
  Record record;
  for (const std::string& s : strings) {
    record.push_back(static_cast<uint8_t>(s.size()));
    record.insert(record.end(), s.begin(), s.end());
  }
  return record;
}

std::string Render(const Record& record) {
  return RenderTxtRecord(std::span<const uint8_t>(record.data(), record.size()));
}

TEST(TxtRenderTest, CasesOfTheRenderingRules) {
  struct Case {
    const char* what;
    Record record;
    std::string expected;
  };
  const std::string two_hundred(200, 'a');
  const Case cases[] = {
      {"no record", {}, ""},
      {"one empty string", {0}, ""},
      {"a single length byte", {5}, ""},
      {"plain strings", Txt({"a=1", "b"}), " a=1 b"},
      {"space and backslash", Txt({"txtvers=1", "path=/a b", "c\\d"}),
       " txtvers=1 path=/a\\ b c\\\\d"},
      {"control bytes", Txt({std::string("x\x07y\x1F\x00z", 6)}), " x\\x07y\\x1F\\x00z"},
      {"bytes of 0x80 and above", Txt({"\x80\xC3\xA9\xFF"}), " \\x80\\xC3\\xA9\\xFF"},
      {"0x7F is copied", Txt({"\x7F~"}), " \x7F~"},
      {"empty strings are skipped", Txt({"", "a", "", "b"}), " a b"},
      {"a 200-byte string is read whole", Txt({two_hundred, "next"}), " " + two_hundred + " next"},
      {"a length past the end stops the walk", Record{1, 'a', 9, 'b', 'c'}, " a"},
      {"a length exactly to the end", Record{2, 'a', 'b', 1, 'c'}, " ab c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.record), c.expected) << c.what;
}

TEST(TxtRenderTest, LineIsCutToWholePiecesWithin1023Characters) {
  struct Case {
    const char* what;
    Record record;
    size_t expected_length;
    std::string expected_end;
  };
  // Five strings of 255 plain bytes: 5 * 256 characters would not fit, so
  // the line ends at the 1023rd.
  const std::string plain(255, 'p');
  // 255 control bytes render as 4 characters each: 1 + 255 * 4 = 1021, then
  // a separator (1022) and no room for a whole escape of the next string.
  const std::string controls(255, '\x01');
  const Case cases[] = {
      {"plain", Txt({plain, plain, plain, plain, plain}), 1023, "p"},
      {"escapes are never split", Txt({controls, controls}), 1022, "\\x01 "},
      {"a plain byte takes the last place", Txt({controls, "ab"}), 1023, "\\x01 a"},
  };
  for (const Case& c : cases) {
    const std::string line = Render(c.record);
    EXPECT_EQ(line.size(), c.expected_length) << c.what;
    EXPECT_TRUE(line.ends_with(c.expected_end))
        << c.what << ": ..." << line.substr(line.size() - 8);
  }
}

}  // namespace
}  // namespace tavren
