// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// trace show on a trace file written by hand (cli/tests/data): each kind of
// record in its columns, the summary's numbers, the lines that are not
// records named and skipped. The printed table is cut into its cells at
// the columns of its header, so the checks hold the alignment too.
#include "cli/src/trace_show.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace orvalis::cli {
namespace {

using Json = nlohmann::json;
using Cells = std::vector<std::string>;

const std::string kSample = CLI_TEST_DATA "/sample_trace.jsonl";

// A line as its UTF-8 characters, one string each.
std::vector<std::string> Characters(const std::string& line) {
  std::vector<std::string> out;
  for (const char c : line) {
    if (out.empty() || (static_cast<unsigned char>(c) & 0xC0) != 0x80) out.emplace_back();
    out.back().push_back(c);
  }
  return out;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A printed table as rows of cells, cut where the header's names begin;
// the header is checked against `header` and left out.
std::vector<Cells> ParseTable(const std::string& text, const Cells& header) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = Characters(line);
  std::vector<size_t> starts;
  for (size_t i = 0; i < head.size(); ++i) {
    // Columns are two spaces apart or more; a name holds single spaces.
    if (head[i] != " " && (i == 0 || (i >= 2 && head[i - 1] == " " && head[i - 2] == " "))) {
      starts.push_back(i);
    }
  }
  std::vector<Cells> rows;
  auto cut = [&](const std::vector<std::string>& chars) {
    Cells cells;
    for (size_t c = 0; c < starts.size(); ++c) {
      const size_t end = c + 1 < starts.size() ? starts[c + 1] : chars.size();
      std::string cell;
      for (size_t i = starts[c]; i < end && i < chars.size(); ++i) cell += chars[i];
      cells.push_back(Trim(cell));
    }
    return cells;
  };
  EXPECT_EQ(cut(head), header);
  while (std::getline(in, line)) rows.push_back(cut(Characters(line)));
  return rows;
}

struct Shown {
  int status = -1;
  std::string out, err;
};

Shown Show(const std::string& path, bool summary, bool json = false) {
  GlobalOptions global;
  global.json = json;
  std::ostringstream out, err;
  Shown shown;
  shown.status = TraceShow(global, path, summary, out, err);
  shown.out = out.str();
  shown.err = err.str();
  return shown;
}

const Cells kHeader = {"TIME", "UNIT", "CALL", "ARGUMENTS", "STATUS", "µs"};

struct RowCase {
  const char* what;
  size_t row;
  Cells cells;
};

TEST(TraceShowTest, EachKindOfRecordInItsColumns) {
  const Shown shown = Show(kSample, false);
  ASSERT_EQ(shown.status, kExitOk);
  const std::vector<Cells> rows = ParseTable(shown.out, kHeader);
  ASSERT_EQ(rows.size(), 15u);
  const std::string ok = "ok";
  const std::string unit = "10.77.1.1:9900 #7";
  const std::vector<RowCase> cases = {
      {"echo broadcast: the reply port, the window and the units found",
       0,
       {"18:40:01.000100", "", "echo broadcast", "port=9999 window_ms=800 -> 3 units", ok,
        "801230"}},
      {"echo direct: the unit and its echo port in UNIT",
       1,
       {"18:40:01.802000", "10.77.1.3:9901", "echo direct", "timeout_ms=1000 -> 1 unit", ok,
        "412"}},
      {"echo sweep: the range",
       2,
       {"18:40:01.803000", "", "echo sweep",
        "range=10.77.1.0/28 port=9901 timeout_ms=300 -> 3 units", ok, "300511"}},
      {"a failed DNS-SD search",
       3,
       {"18:40:02.104000", "", "dns-sd", "type=_lxi._tcp timeout_ms=800 -> 0 units",
        "0x1024 Client: DNSService call failed.", "4424"}},
      {"connect: the session after the unit",
       4,
       {"18:40:02.200000", unit, "connect", "timeout_ms=2000", ok, "250"}},
      {"a failed connect has no session",
       5,
       {"18:40:02.201000", "10.77.9.9:9900", "connect", "timeout_ms=300",
        "0x1003 Client: Destination host is unavailable.", "300020"}},
      {"a call without arguments",
       6,
       {"18:40:02.502000", unit, "CountFreeCards", "-> 3", ok, "40"}},
      {"arrays in brackets",
       7,
       {"18:40:02.502100", unit, "FindFreeCards", "3, 3, 3 -> [1,1,2], [5,6,3]", ok, "30"}},
      {"a text quoted, a replaced byte kept",
       8,
       {"18:40:02.502200", unit, "CardId", "1, 256 -> \"Rack \xEF\xBF\xBD-Wave,SIM1001,1.00\"", ok,
        "20"}},
      {"a long array: its first items and its count",
       9,
       {"18:40:02.502300", unit, "ViewSub",
        "1, 1, 40 -> [256,257,258,259,260,261,262,263,264,265,266,267,268,269,270,271,... 40 "
        "items]",
        ok, "25"}},
      {"a failed call: its arguments, the code and its message, no results",
       10,
       {"18:40:02.502400", unit, "OpBit", "1, 99, 1, 1",
        "0x0004 Sub-unit value out of range for target card.", "35"}},
      {"a function without a name: its number, and no arrow for no results",
       11,
       {"18:40:02.502500", unit, "0x2A", "", ok, "15"}},
      {"a call that returns nothing",
       12,
       {"18:40:02.502600", unit, "OpBit", "1, 1, 2, 1", ok, "45"}},
      {"disconnect", 14, {"18:40:02.502800", unit, "disconnect", "", ok, "60"}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows[c.row], c.cells);
  }
}

struct SummaryCase {
  Cells cells;  // CALL, CALLS, FAILURES, TOTAL µs, MEAN µs
};

TEST(TraceShowTest, SummaryCountsCallsFailuresAndTime) {
  const Shown shown = Show(kSample, true);
  ASSERT_EQ(shown.status, kExitOk);
  const std::vector<Cells> rows =
      ParseTable(shown.out, {"CALL", "CALLS", "FAILURES", "TOTAL µs", "MEAN µs"});
  // One row per name in the order each first appears, then all of them.
  const std::vector<Cells> expected = {
      {"echo broadcast", "1", "0", "801230", "801230.0"},
      {"echo direct", "1", "0", "412", "412.0"},
      {"echo sweep", "1", "0", "300511", "300511.0"},
      {"dns-sd", "1", "1", "4424", "4424.0"},
      {"connect", "2", "1", "300270", "150135.0"},
      {"CountFreeCards", "1", "0", "40", "40.0"},
      {"FindFreeCards", "1", "0", "30", "30.0"},
      {"CardId", "1", "0", "20", "20.0"},
      {"ViewSub", "1", "0", "25", "25.0"},
      {"OpBit", "2", "1", "80", "40.0"},
      {"0x2A", "1", "0", "15", "15.0"},
      {"CloseSpecifiedCard", "1", "0", "18", "18.0"},
      {"disconnect", "1", "0", "60", "60.0"},
      {"all", "15", "3", "1407135", "93809.0"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i][0]);
    EXPECT_EQ(rows[i], expected[i]);
  }

  const Shown json = Show(kSample, true, true);
  const Json doc = Json::parse(json.out);
  ASSERT_EQ(doc["summary"].size(), 13u);
  EXPECT_EQ(doc["summary"][4], Json::parse(R"({"call": "connect", "calls": 2, "failures": 1,
                                                "total_us": 300270, "mean_us": 150135.0})"));
}

// A mean that does not end (32 / 3 µs) is given to a tenth, as the table
// gives it, in the JSON document too.
TEST(TraceShowTest, SummaryMeansAreRoundedToATenth) {
  // A file of this run's own: the machine may be running another copy of
  // this test beside it.
  std::string path = ::testing::TempDir() + "thirds.jsonl.XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0) << path;
  close(fd);
  {
    std::ofstream trace(path);
    for (const int us : {10, 11, 11}) {
      trace << R"({"time":"2026-12-15T18:40:02.200000Z","thread":1,"op":"connect","sid":7,)"
            << R"("unit":"10.77.1.1","port":9900,"timeout_ms":2000,"status":0,"message":"","us":)"
            << us << "}\n";
    }
  }
  const std::vector<Cells> rows =
      ParseTable(Show(path, true).out, {"CALL", "CALLS", "FAILURES", "TOTAL µs", "MEAN µs"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Cells{"connect", "3", "0", "32", "10.7"}));
  const Json doc = Json::parse(Show(path, true, true).out);
  EXPECT_EQ(doc["summary"][0]["mean_us"].dump(), "10.7");
  std::remove(path.c_str());
}

TEST(TraceShowTest, LinesThatAreNotRecordsAreNamedAndSkipped) {
  for (const bool summary : {false, true}) {
    SCOPED_TRACE(summary ? "--summary" : "table");
    const Shown shown = Show(kSample, summary);
    EXPECT_EQ(shown.status, kExitOk);
    // Line 5 is blank: passed over without a word.
    EXPECT_EQ(shown.err, "orvalis-cli: " + kSample + ":17: not valid JSON, skipped\n" +
                             "orvalis-cli: " + kSample +
                             ":18: not a trace record (no \"op\"), skipped\n");
  }
  const Shown json = Show(kSample, false, true);
  const Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["skipped_lines"], Json::array({17, 18}));
  ASSERT_EQ(doc["rows"].size(), 15u);
  EXPECT_EQ(doc["rows"][10]["status"], "0x0004 Sub-unit value out of range for target card.");

  const Shown missing = Show(kSample + ".missing", false);
  EXPECT_EQ(missing.status, kExitFailed);
  EXPECT_NE(missing.err.find("cannot read the trace"), std::string::npos);
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace orvalis::cli
