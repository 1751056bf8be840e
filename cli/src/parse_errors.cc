// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/parse_errors.h"

#include <algorithm>

namespace orvalis::cli {
namespace {

// The words of the command line that name subcommands, in order ("trace",
// "show"): each word not an option and not an option's value, as long as
// it names a subcommand of the one before. `stray` is the first such word
// that names none.
std::vector<const CLI::App*> Named(const CLI::App& app, const std::vector<std::string>& args,
                                   std::string* stray) {
  // The walk starts at the program itself and goes one level down per matched word. With "--json
  // path check r.toml", where --json is a flag, it returns path and check, and r.toml ends it.
  std::vector<const CLI::App*> path;
  const CLI::App* current = &app;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.starts_with("-")) {
      // An option's separate value is not a word of its own.
      const std::string name = word.substr(0, word.find('='));
      // In "--window=500" the value is part of the word, so the next word must not be skipped.
      if (word.find('=') != std::string::npos) continue;
      // Options of the enclosing commands are looked up too, since a program-wide option may
      // follow a subcommand's name.
      for (const CLI::App* scope = current; scope != nullptr; scope = scope->get_parent()) {
        const CLI::Option* option = scope->get_option_no_throw(name);
        if (option != nullptr) {
          // A type size of 0 marks a flag, which takes no value; otherwise the next word is the
          // value and must not be read as a subcommand.
          if (option->get_type_size() != 0) ++i;
          break;
        }
      }
      continue;
    }
    const CLI::App* next = nullptr;
    // The empty filter makes CLI11 return every defined subcommand, not just those parsed.
    for (const CLI::App* sub : current->get_subcommands({})) {
      if (sub->check_name(word)) next = sub;
    }
    if (next == nullptr) {
      // A word after a command without subcommands is an ordinary argument, so it ends the walk
      // without counting as stray.
      if (stray->empty() && current->get_subcommands({}).size() != 0) *stray = word;
      break;
    }
    path.push_back(next);
    current = next;
  }
  return path;
}

std::string Names(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

// An empty result means the prefix is absent or nothing follows it; callers then fall through to a
// more general message.
std::string AfterPrefix(const std::string& text, const std::string& prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : "";
}

}  // namespace

std::string ParseFailureText(const CLI::App& app, const CLI::ParseError& error,
                             const std::vector<std::string>& args) {
  std::string stray;
  const std::vector<const CLI::App*> path = Named(app, args, &stray);
  std::string command;  // "trace show"
  for (const CLI::App* sub : path) command += (command.empty() ? "" : " ") + sub->get_name();
  const CLI::App& last = path.empty() ? app : *path.back();
  const std::string hint =
      " (see orvalis-cli " + (command.empty() ? "" : command + " ") + "--help)";
  const std::string in = command.empty() ? "" : command + ": ";
  const std::string text = error.what();

  // CLI11 also throws RequiredError for missing options, so the message has to be checked as well.
  const bool lacks_subcommand = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
                                text.find("subcommand") != std::string::npos;
  const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  // Tested first because a misspelt subcommand can surface as either error. For "trace shwo" the
  // text starts: trace: no subcommand "shwo".
  if (!stray.empty() && (lacks_subcommand || extras)) {
    return in + "no subcommand \"" + stray + "\"; the subcommands are " + Names(last) + hint;
  }
  if (lacks_subcommand) {
    return (command.empty() ? "a subcommand is needed: " : command + " needs a subcommand: ") +
           Names(last) + hint;
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // "Could not convert: --window = abc"
    const std::string conversion = AfterPrefix(text, "Could not convert: ");
    const size_t equals = conversion.find(" = ");
    if (equals != std::string::npos) {
      // The 3 skips " = ", so "--window = abc" splits into --window and abc.
      return in + conversion.substr(0, equals) + " takes a number, not \"" +
             conversion.substr(equals + 3) + "\"" + hint;
    }
  }
  if (extras) {
    std::string extra = AfterPrefix(text, "The following argument was not expected: ");
    if (extra.empty()) extra = AfterPrefix(text, "The following arguments were not expected: ");
    // Several extras stay one string, so the first one's leading dash decides the wording for all.
    if (extra.starts_with("-")) return in + "no option " + extra + hint;
    if (!extra.empty()) return in + "unexpected argument \"" + extra + "\"" + hint;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      text.find(" required ") != std::string::npos && text.ends_with(" missing")) {
    // "--direct: 1 required TEXT missing"
    return in + text.substr(0, text.find(':')) + " needs a value" + hint;
  }
  return in + text + hint;
}

}  // namespace orvalis::cli
