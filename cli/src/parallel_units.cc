// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "cli/src/parallel_units.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

#include "app/unit_search.h"
#include "app/visible_text.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace orvalis::cli {
namespace {

using Json = nlohmann::json;

// A null pointer means that failures go to stderr. Each thread has its own pointer, so a worker's
// failures land in the outcome of the unit it is running without any lock. The list is not owned;
// CollectErrors sets and restores the pointer.
thread_local std::vector<UnitError>* collected_errors = nullptr;

// Failures quote units' texts: they reach the terminal escaped.
void WriteError(const std::string& text) {
  (void)std::fprintf(stderr, "orvalis-cli: %s\n", VisibleText(text).c_str());
}

// One unit's work, its exceptions turned into its failure.
void RunOne(const UnitWork& work, const std::string& unit, UnitOutcome& outcome) {
  // Set before the work starts, so that a unit whose work throws at once still has a name in the
  // output. The work may replace it with ADDRESS:PORT.
  outcome.name = unit;
  // Declared outside the try block so that it is still alive in the handler, where ReportError
  // must reach this unit's list and not stderr.
  CollectErrors collect(&outcome.errors);
  try {
    work(unit, outcome);
  } catch (const std::exception& e) {
    ReportError(std::string("stopped by a fault of orvalis-cli: ") + e.what());
    outcome.status = 1;
  }
}

// The units the workers take in turn, and which of their outcomes are
// ready for the printer, which reads them in order.
class UnitQueue {
 public:
  explicit UnitQueue(size_t units) : ready_(units, false) {}

  // The next unit nobody took yet, if any.
  std::optional<size_t> Take() EXCLUDES(mutex_) {
    const lxi_common::MutexHold hold(mutex_);
    if (next_ == ready_.size()) return std::nullopt;
    return next_++;
  }
  void MarkReady(size_t unit) EXCLUDES(mutex_) {
    {
      const lxi_common::MutexHold hold(mutex_);
      ready_[unit] = true;
    }
    // Signalled after the lock is released, so that the woken thread does not run straight into a
    // mutex still held here.
    finished_.SignalAll();
  }
  void WaitUntilReady(size_t unit) EXCLUDES(mutex_) {
    const lxi_common::MutexHold hold(mutex_);
    while (!ready_[unit]) finished_.Wait(mutex_);
  }

 private:
  lxi_common::Mutex mutex_;
  lxi_common::CondVar finished_;
  size_t next_ GUARDED_BY(mutex_) = 0;
  // std::vector<bool> packs its elements into shared words, so two workers marking neighbouring
  // units would collide without the mutex.
  std::vector<bool> ready_ GUARDED_BY(mutex_);
};

}  // namespace

void ReportError(std::string text, std::optional<uint32_t> code) {
  if (collected_errors != nullptr) {
    collected_errors->push_back({std::move(text), code});
    return;
  }
  WriteError(text);
}

CollectErrors::CollectErrors(std::vector<UnitError>* into) : previous_(collected_errors) {
  collected_errors = into;
}

// Putting back the previous list, not null, lets collectors nest: when an inner one ends, failures
// go to the outer one again.
CollectErrors::~CollectErrors() { collected_errors = previous_; }

void RunUnits(const std::vector<std::string>& units, size_t jobs, const UnitWork& work,
              const UnitDone& done) {
  // Full size from the start, so that no element moves while workers write to theirs.
  std::vector<UnitOutcome> outcomes(units.size());
  // With 8 jobs and 3 units this gives 3 threads, and with 0 jobs it gives 1. Without units it is
  // 0, and the loop below does nothing.
  const size_t threads = std::min(std::max<size_t>(jobs, 1), units.size());
  if (threads <= 1) {
    for (size_t i = 0; i < units.size(); ++i) {
      RunOne(work, units[i], outcomes[i]);
      done(i, outcomes[i]);
    }
    return;
  }

  UnitQueue queue(units.size());
  auto worker = [&] {
    while (const std::optional<size_t> i = queue.Take()) {
      // Outcome i belongs to this worker alone until it is marked ready.
      RunOne(work, units[*i], outcomes[*i]);
      queue.MarkReady(*i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);

  for (size_t i = 0; i < units.size(); ++i) {
    queue.WaitUntilReady(i);
    done(i, outcomes[i]);
  }
  for (std::thread& thread : pool) thread.join();
}

void PrintJson(const Json& document) {
  std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void UnitsPrinter::Add(const UnitOutcome& outcome) {
  ++count_;
  if (outcome.status != 0) {
    status_ = std::max(status_, outcome.status);
    failed_.push_back(outcome.name);
  }
  if (!several_) {
    for (const UnitError& error : outcome.errors) {
      WriteError(error.text);
    }
    if (outcome.status != 0) return;
    if (json_) {
      Json document = outcome.document;
      // Indexing a null document turns it into an object, so a command that filled in no fields
      // still prints its name.
      document["command"] = command_;
      PrintJson(document);
    } else {
      std::cout << outcome.text << std::flush;
    }
    return;
  }
  if (json_) {
    // A failed unit's document may be half filled, so it is replaced by an empty object before the
    // errors go in.
    Json result = outcome.status == 0 ? outcome.document : Json::object();
    result["unit"] = outcome.name;
    result["ok"] = outcome.status == 0;
    if (outcome.status != 0) {
      Json errors = Json::array();
      for (const UnitError& error : outcome.errors) {
        errors.push_back(
            {{"message", error.text}, {"code", error.code ? Json(*error.code) : Json(nullptr)}});
      }
      result["errors"] = errors;
    }
    results_.push_back(std::move(result));
    return;
  }
  std::cout << (count_ > 1 ? "\n" : "") << "== " << outcome.name << '\n';
  if (outcome.status == 0) std::cout << outcome.text;
  for (const UnitError& error : outcome.errors) {
    std::cout << "Error: " << VisibleText(error.text) << '\n';
  }
  std::cout << std::flush;
}

int UnitsPrinter::Finish() {
  if (several_ && !json_ && count_ == 0) std::cout << kNoUnits << '\n';
  if (several_ && json_) PrintJson({{"command", command_}, {"results", results_}});
  if (several_ && !failed_.empty()) {
    std::string names;
    for (const std::string& name : failed_) names += (names.empty() ? "" : ", ") + name;
    WriteError(command_ + " failed on " + std::to_string(failed_.size()) + " of " +
               std::to_string(count_) + " units: " + names);
  }
  // Usage faults are caught before any unit runs; a unit's run fails or not.
  return several_ && status_ != 0 ? 1 : status_;
}

}  // namespace orvalis::cli
