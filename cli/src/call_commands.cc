// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// orvalis-cli call and functions: any card function by name.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/remote_call.h"
#include "cli/src/command_support.h"
#include "cli/src/commands.h"
#include "cli/src/parallel_units.h"
#include "cli/src/table.h"
#include "cli/src/unit_session.h"

namespace orvalis::cli {

// Runs one card function on a unit in stages that stop at the first failure: find the function's
// row, parse the arguments against it, open a session, then call. The row and arguments are
// checked first, so a wrong name or argument ends as a usage error before any session is opened.
// The result goes to stdout as JSON or a table, and a nonzero status is also reported through
// Failed. ListFunctions prints the same rows from CardFunctions without opening a session.
int CallFunction(const GlobalOptions& global, const std::string& text, const std::string& function,
                 const std::vector<std::string>& args) {
  const std::optional<FunctionRow> row = FindFunction(function);
  if (!row) {
    return Usage("no card function \"" + function + "\" (orvalis-cli functions lists them)");
  }
  CallInputs inputs;
  std::string why;
  if (!ParseArguments(*row, args, &inputs, &why)) return Usage(why);
  UnitSession session;
  if (const int rc = session.Open(global, text); rc != kExitOk) return rc;
  const CallResult result = Call(session.sid(), *row, inputs);
  if (global.json) {
    Json outputs = Json::array();
    for (const CallOutput& o : result.outputs) {
      outputs.push_back({{"format", o.format}, {"value", o.value}});
    }
    // Printed whatever the status is, so a JSON reader gets the status and any outputs of a failed
    // call too. The table below appears only for status 0.
    PrintJson({{"command", "call"},
               {"unit", UnitName(session.unit())},
               {"function", "KORVA_" + std::string(row->name)},
               {"status", result.status},
               {"outputs", outputs}});
  } else if (result.status == 0) {
    Table table({"OUTPUT", "FORMAT", "VALUE"});
    for (size_t i = 0; i < result.outputs.size(); ++i) {
      const Json& v = result.outputs[i].value;
      table.AddRow({std::to_string(i + 1), result.outputs[i].format,
                    v.is_string() ? v.get<std::string>() : v.dump()});
    }
    // A successful call may have no outputs; a line saying so replaces a table that would be only
    // a header.
    if (result.outputs.empty()) {
      std::cout << "KORVA_" << row->name << ": done\n";
    } else {
      table.Print(std::cout);
    }
  }
  if (result.status != 0) return Failed("KORVA_" + std::string(row->name), result.status);
  return kExitOk;
}

int ListFunctions(const GlobalOptions& global) {
  if (global.json) {
    Json list = Json::array();
    for (const FunctionRow& row : CardFunctions()) {
      // The rows hold names without the prefix, so it is added here as in the table. JSON gives
      // the id, which the table leaves out, and the table gives the argument synopsis, which JSON
      // leaves out.
      list.push_back({{"name", "KORVA_" + std::string(row.name)},
                      {"id", row.id},
                      {"send", row.send},
                      {"receive", row.receive}});
    }
    PrintJson({{"command", "functions"}, {"functions", list}});
    return kExitOk;
  }
  Table table({"FUNCTION", "ARGUMENTS", "SEND", "RECEIVE"});
  for (const FunctionRow& row : CardFunctions()) {
    table.AddRow({"KORVA_" + std::string(row.name), ArgumentSynopsis(row.send),
                  std::string(row.send), std::string(row.receive)});
  }
  table.Print(std::cout);
  return kExitOk;
}

}  // namespace orvalis::cli
