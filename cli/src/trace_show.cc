// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/trace_show.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <utility>

#include "cli/src/table.h"

namespace orvalis::cli {
namespace {

using Json = nlohmann::json;

// A field as text: a string as it is, a number in decimal, else empty.
std::string Text(const Json& record, const char* key) {
  // A key that is absent, or holds null, a boolean, an array or an object, gives the empty string,
  // so callers test for an empty text instead of a missing key.
  const auto it = record.find(key);
  if (it == record.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

int64_t Number(const Json& record, const char* key) {
  // A missing or non-numeric field reads as 0, and a fraction is cut to its whole part. Zero is
  // also the status of a success, so a record without a status counts as one.
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  return it->get<int64_t>();
}

bool Has(const Json& record, const char* key) { return record.contains(key); }

std::string Op(const Json& record) { return Text(record, "op"); }

// "2026-12-15T18:40:01.123456Z" as its time of day, 18:40:01.123456 (UTC).
std::string TimeOfDay(const std::string& time) {
  const size_t t = time.find('T');
  // A time without a 'T' is shown whole. Nothing is converted between zones: only a closing 'Z' is
  // dropped.
  if (t == std::string::npos) return time;
  std::string day = time.substr(t + 1);
  if (!day.empty() && day.back() == 'Z') day.pop_back();
  return day;
}

// ADDRESS:PORT, with #SID after it when the record has a session.
std::string UnitCell(const Json& record) {
  std::string cell = Text(record, "unit");
  const std::string port = Text(record, "port");
  // A port is added only after an address, and port 0 is left out. A record with a sid of 7 but no
  // unit shows just "#7".
  if (!cell.empty() && !port.empty() && port != "0") cell += ":" + port;
  if (Has(record, "sid")) {
    cell += cell.empty() ? "#" : " #";
    cell += Text(record, "sid");
  }
  return cell;
}

// One value as the trace decoded it: texts quoted, arrays in brackets, an
// array cut to its first items with its count.
std::string Value(const Json& value) {
  if (value.is_array()) {
    std::string cell = "[";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) cell += ',';
      cell += Value(value[i]);
    }
    return cell + "]";
  }
  // A cut array arrives as an object. With "first" [1,2] and "count" 500, the text "[1,2]" loses
  // its closing bracket and ends up as "[1,2,... 500 items]". This relies on "first" being an
  // array; otherwise the character removed would not be a bracket.
  if (value.is_object() && value.contains("count") && value.contains("first")) {
    std::string cell = Value(value["first"]);
    cell.pop_back();
    return cell + ",... " + value["count"].dump() + " items]";
  }
  // The replace handler puts a substitute character where a text is not valid UTF-8; the default
  // handler would throw and end the whole listing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The outermost array loses its brackets and gets a space after each comma, while nested arrays go
// through Value and keep theirs: [1,[2,3],"a"] becomes 1, [2,3], "a".
std::string Values(const Json& values) {
  if (!values.is_array()) return Value(values);
  std::string cell;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) cell += ", ";
    cell += Value(values[i]);
  }
  return cell;
}

// key=value for each of `keys` the record has.
std::string Facts(const Json& record, const std::vector<const char*>& keys) {
  std::string cell;
  for (const char* key : keys) {
    // Absent keys are skipped here because Text would give them an empty value, which would read
    // as "key=".
    if (!Has(record, key)) continue;
    if (!cell.empty()) cell += ' ';
    cell += std::string(key) + "=" + Text(record, key);
  }
  return cell;
}

// The cell depends on the op; an op without a branch here leaves it empty. Has comes before
// record["args"] because indexing a const JSON object with a key it lacks is undefined.
std::string ArgumentsCell(const Json& record) {
  const std::string op = Op(record);
  if (op == "call") {
    std::string cell = Has(record, "args") ? Values(record["args"]) : "";
    // A call that returns nothing shows no arrow.
    const auto results = record.find("results");
    // empty() is true for null as well as for [], so both print no arrow.
    if (results != record.end() && !results->empty()) {
      cell += (cell.empty() ? "-> " : " -> ") + Values(*results);
    }
    return cell;
  }
  if (op == "connect") return Facts(record, {"timeout_ms"});
  if (op == "search") {
    // A direct echo's unit and port are in the UNIT column.
    std::vector<const char*> keys = {"range", "type", "domain"};
    // UnitCell shows a port only next to a unit, so a search without one lists its port among the
    // facts, between the domain and the window.
    if (!Has(record, "unit")) keys.push_back("port");
    keys.insert(keys.end(), {"window_ms", "timeout_ms"});
    std::string cell = Facts(record, keys);
    if (Has(record, "units")) {
      const std::string units = Text(record, "units");
      cell += (cell.empty() ? "-> " : " -> ") + units + (units == "1" ? " unit" : " units");
    }
    return cell;
  }
  return "";
}

std::string StatusCell(const Json& record) {
  const int64_t status = Number(record, "status");
  if (status == 0) return "ok";
  char hex[24] = {};
  (void)std::snprintf(hex, sizeof hex, "0x%04llX", static_cast<unsigned long long>(status));
  // The code is padded to at least four hexadecimal digits, so status 5 with the message "busy"
  // reads "0x0005 busy".
  const std::string message = Text(record, "message");
  return message.empty() ? hex : hex + (" " + message);
}

void PrintBadLines(const std::string& path, const std::vector<BadLine>& bad, std::ostream& err) {
  // These lines go to `err`, so a --json document on `out` stays parseable.
  for (const BadLine& b : bad) {
    err << "orvalis-cli: " << path << ":" << b.line << ": " << b.why << ", skipped\n";
  }
}

// To a tenth of a microsecond, as the table shows it.
double Mean(const CallSummary& s) {
  // The "all" row of an empty trace has no calls, and dividing by zero would give NaN.
  if (s.calls == 0) return 0.0;
  // Scaling by ten before rounding keeps one decimal: 1234 µs over 7 calls gives 1762.86, rounded
  // to 1763, so 176.3. The JSON document and the table both take their mean from here and agree.
  return std::round(static_cast<double>(s.total_us) * 10 / static_cast<double>(s.calls)) / 10;
}

std::string MeanText(const CallSummary& s) {
  char text[32] = {};
  (void)std::snprintf(text, sizeof text, "%.1f", Mean(s));
  return text;
}

// The --json document: {"command", key: items, "skipped_lines"}.
void PrintDocument(const char* key, Json items, const TraceRecords& trace, std::ostream& out) {
  Json doc = {{"command", "trace show"}, {key, std::move(items)}};
  // Set to an array first, so a trace without bad lines still has the key, as [].
  doc["skipped_lines"] = Json::array();
  for (const BadLine& b : trace.bad_lines) doc["skipped_lines"].push_back(b.line);
  out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

int PrintSummary(const GlobalOptions& global, const TraceRecords& trace, std::ostream& out) {
  std::vector<CallSummary> summary = Summarize(trace.records);
  // Totals are added up from the per-name entries, so the overall mean is weighted by calls and is
  // not a mean of means.
  CallSummary all{"all"};
  for (const CallSummary& s : summary) {
    all.calls += s.calls;
    all.failures += s.failures;
    all.total_us += s.total_us;
  }
  // The JSON items hold the named calls only; the "all" entry joins the list further down, for the
  // table alone.
  if (global.json) {
    Json items = Json::array();
    for (const CallSummary& s : summary) {
      items.push_back({{"call", s.call},
                       {"calls", s.calls},
                       {"failures", s.failures},
                       {"total_us", s.total_us},
                       {"mean_us", Mean(s)}});
    }
    PrintDocument("summary", std::move(items), trace, out);
    return kExitOk;
  }
  Table table({"CALL", "CALLS", "FAILURES", "TOTAL µs", "MEAN µs"});
  summary.push_back(all);
  for (const CallSummary& s : summary) {
    table.AddRow({s.call, std::to_string(s.calls), std::to_string(s.failures),
                  std::to_string(s.total_us), MeanText(s)});
  }
  table.Print(out);
  return kExitOk;
}

}  // namespace

TraceRecords ReadTrace(std::istream& in) {
  TraceRecords trace;
  std::string line;
  // Blank lines are counted too, so a reported number matches the line's place in the file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // With exceptions turned off, a malformed line comes back as a discarded value, and reading
    // goes on with the next line. The checks that follow run in order: record["op"] is reached
    // only once the key is known to exist, since indexing would otherwise insert it.
    Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded()) {
      trace.bad_lines.push_back({number, "not valid JSON"});
    } else if (!record.is_object() || !record.contains("op") || !record["op"].is_string()) {
      trace.bad_lines.push_back({number, "not a trace record (no \"op\")"});
    } else {
      trace.records.push_back(std::move(record));
    }
  }
  return trace;
}

std::vector<std::string> TraceHeader() {
  // The order must match the cells of TraceRow and the JSON keys in TraceShow, and the number of
  // titles must equal kTraceColumns.
  return {"TIME", "UNIT", "CALL", "ARGUMENTS", "STATUS", "µs"};
}

std::string CallName(const Json& record) {
  std::string op = Op(record);
  if (op == "call") {
    const std::string name = Text(record, "name");
    // A call without a name is known by its function; a numeric one appears in decimal.
    return name.empty() ? Text(record, "function") : name;
  }
  if (op == "search" && Has(record, "method")) return Text(record, "method");
  return op;
}

std::vector<std::string> TraceRow(const Json& record) {
  return {TimeOfDay(Text(record, "time")), UnitCell(record),   CallName(record),
          ArgumentsCell(record),           StatusCell(record), Text(record, "us")};
}

std::vector<CallSummary> Summarize(const std::vector<Json>& records) {
  std::vector<CallSummary> summary;
  for (const Json& record : records) {
    const std::string name = CallName(record);
    // A linear search keeps the entries in order of first appearance, which a sorted map would
    // not. Its cost grows with the number of distinct names.
    auto it = summary.begin();
    while (it != summary.end() && it->call != name) ++it;
    // Inserting may move the vector's storage, so the iterator is taken again from insert before
    // the counts are raised.
    if (it == summary.end()) it = summary.insert(it, CallSummary{name});
    ++it->calls;
    if (Number(record, "status") != 0) ++it->failures;
    it->total_us += Number(record, "us");
  }
  return summary;
}

int TraceShow(const GlobalOptions& global, const std::string& path, bool summary, std::ostream& out,
              std::ostream& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "orvalis-cli: cannot read the trace " << path << "\n";
    return kExitFailed;
  }
  const TraceRecords trace = ReadTrace(in);
  // Bad lines are reported before any output and do not change the exit code: the good records are
  // still shown.
  PrintBadLines(path, trace.bad_lines, err);
  if (summary) return PrintSummary(global, trace, out);
  if (global.json) {
    // Plain lower-case keys stand in for the table's titles, in the same order.
    const std::vector<std::string> header = {"time", "unit", "call", "arguments", "status", "us"};
    Json rows = Json::array();
    for (const Json& record : trace.records) {
      const std::vector<std::string> cells = TraceRow(record);
      Json row = Json::object();
      // Each value is the cell's text, so even "us" is a JSON string here, unlike the numbers in
      // the summary.
      for (size_t i = 0; i < kTraceColumns; ++i) row[header[i]] = cells[i];
      rows.push_back(std::move(row));
    }
    PrintDocument("rows", std::move(rows), trace, out);
    return kExitOk;
  }
  Table table(TraceHeader());
  for (const Json& record : trace.records) table.AddRow(TraceRow(record));
  table.Print(out);
  return kExitOk;
}

}  // namespace orvalis::cli
