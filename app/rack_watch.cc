// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "app/rack_watch.h"

#include <sarna.h>

#include <array>
#include <charconv>
#include <vector>

#include "paths/rack_file.h"

namespace orvalis {
namespace {

// The whole text must be one decimal number that fits: "12x", "-1", "" and "4294967296" are all
// refused. `value` may have been written even then ("12x" leaves 12), so callers use it only on
// true.
bool Number(std::string_view text, uint32_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A newline at the end adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in between are
// kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Without a further newline `end` is npos and the length is huge; substr cuts it at the end of
    // the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Gives "user@host program pid 412 (orphaned)", leaving out an empty program and a pid of 0. Run
// compares two of these texts to tell whether two holders are the same.
std::string HolderText(const SarnaHolder& holder) {
  if (holder.State == SARNA_HOLDER_UNKNOWN) return "unknown";
  std::string text = std::string(holder.User) + "@" + holder.Host;
  if (holder.Program[0] != '\0') text += std::string(" ") + holder.Program;
  if (holder.Pid != 0) text += " pid " + std::to_string(holder.Pid);
  if (holder.State == SARNA_HOLDER_ORPHANED) text += " (orphaned)";
  return text;
}

// "K1/2 crosspoint 3,4" gives "K1" with sub 2, row 3, column 4; "K1/2 bit 7" gives row 0, column
// 7. The first slash must come before the first space, so a name with a space in it is refused.
std::optional<std::pair<std::string, RelayKey>> ParseRelayText(std::string_view text) {
  const size_t slash = text.find('/');
  const size_t space = text.find(' ');
  if (slash == std::string_view::npos || space == std::string_view::npos || space < slash) {
    return std::nullopt;
  }
  uint32_t sub = 0;
  if (!Number(text.substr(slash + 1, space - slash - 1), &sub)) return std::nullopt;
  const std::string_view rest = text.substr(space + 1);
  constexpr std::string_view kCrosspoint = "crosspoint ";
  constexpr std::string_view kBit = "bit ";
  uint32_t row = 0;
  uint32_t column = 0;
  if (rest.substr(0, kCrosspoint.size()) == kCrosspoint) {
    const std::string_view place = rest.substr(kCrosspoint.size());
    const size_t comma = place.find(',');
    if (comma == std::string_view::npos || !Number(place.substr(0, comma), &row) ||
        !Number(place.substr(comma + 1), &column)) {
      return std::nullopt;
    }
  } else if (rest.substr(0, kBit.size()) == kBit) {
    if (!Number(rest.substr(kBit.size()), &column)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return std::pair{std::string(text.substr(0, slash)), RelayKey{sub, row, column}};
}

// Only the rack file is checked here, before a thread exists. The connection is made in Run, so a
// service that cannot be reached still gives a watch, and the failure arrives as a kNotReached
// event.
std::unique_ptr<RackWatch> RackWatch::Start(const std::string& rack_file, Report report,
                                            std::string* error) {
  try {
    if (paths::ReadRackFile(rack_file).station.service.empty()) {
      *error = rack_file + " names no station service";
      return nullptr;
    }
  } catch (const paths::RackFileError& e) {
    *error = e.what();
    return nullptr;
  }
  return std::unique_ptr<RackWatch>(new RackWatch(rack_file, std::move(report)));
}

// Run starts inside the initialiser list and uses the other members at once, so they must be
// declared ahead of `thread_`.
RackWatch::RackWatch(std::string rack_file, Report report)
    : rack_file_(std::move(rack_file)), report_(std::move(report)), thread_([this] { Run(); }) {}

// Only asks: Run may still be finishing a call or a report when this returns. The flag is set
// under the lock so that Pause cannot miss the wake between testing it and going to sleep.
void RackWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_wake_.notify_all();
}

// The join waits for the last report, so the watch must not be destroyed from inside its own
// report function, which runs on the thread being joined.
RackWatch::~RackWatch() {
  Stop();
  thread_.join();
}

bool RackWatch::Stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

// Returns at once when the stop was asked before the pause began.
void RackWatch::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  stop_wake_.wait_for(lock, pause, [this] { return stop_; });
}

void RackWatch::Run() {
  bool told = false;  // the failure to connect is told once
  bool lost = false;
  // Connected, not yet watching: the first wait asks the service for its
  // changes, and the holders are read after it, so that no change falls
  // between the two.
  bool fresh = false;
  const auto reached = [this] {
    RackEvent event;
    event.kind = RackEvent::Kind::kReached;
    event.holders = ReadHolders();
    report_(std::move(event));
  };
  // Each turn makes one attempt to open or one wait for a change, then looks at the stop flag
  // again.
  while (!Stopping()) {
    if (rack_ == nullptr) {
      std::array<char, 1024> text{};
      if (SARNA_Open(rack_file_.c_str(), SARNA_OPEN_READ_ONLY, &rack_, text.data(), text.size()) !=
          SARNA_OK) {
        // Null sends the next turn back to opening.
        rack_ = nullptr;
        if (!told) {
          report_({.kind = RackEvent::Kind::kNotReached, .line = text.data(), .holders = {}});
          told = true;
        }
        Pause(kRetryPause);
        continue;
      }
      fresh = true;
      continue;
    }
    SarnaChange change{};
    // The first wait has no time to spend, so the first holders are reported without delay; later
    // ones are short, so that a stop is noticed between them.
    const uint32_t code = SARNA_NextChange(rack_, fresh ? 0 : 200, &change);
    if (code == SARNA_NO_CHANGE) {
      // Watching now (a lost connection made again by the wait).
      if (fresh || lost) {
        fresh = lost = false;
        reached();
      }
      continue;
    }
    if (code != SARNA_OK) {
      // From here `lost` alone carries the duty to report kReached once a wait succeeds again.
      fresh = false;
      // Told once for each loss, however many retries fail. The handle is kept, not opened anew.
      if (!lost) {
        std::array<char, 1024> text{};
        SARNA_LastError(rack_, text.data(), text.size());
        report_({.kind = RackEvent::Kind::kLost, .line = text.data(), .holders = {}});
        lost = true;
      }
      // Asked again a little later: the next wait connects again.
      Pause(kRetryPause);
      continue;
    }
    // A change can be the first answer after connecting. kReached goes out ahead of it, so the
    // receiver has the full state before a single change.
    if (fresh || lost) {
      fresh = lost = false;
      reached();
    }
    std::string line =
        std::string(change.Change) + " " + change.Path + ": " + HolderText(change.Holder);
    const std::string by = HolderText(change.By);
    // The one who made the change is named only when known and different from the holder.
    if (change.By.User[0] != '\0' && by != HolderText(change.Holder)) line += ", by " + by;
    report_({.kind = RackEvent::Kind::kChanged, .line = line, .holders = ReadHolders()});
  }
  // On this thread, as every other call to the service.
  SARNA_Close(rack_);
  rack_ = nullptr;
  // The last event of a watch; it is delivered before the destructor's join returns.
  report_({.kind = RackEvent::Kind::kStopped, .line = {}, .holders = {}});
}

// Builds the whole table anew, by card name and then relay. It is empty when the count cannot be
// read and partial when a stop comes midway; a path that fails a query is left out.
CardHolders RackWatch::ReadHolders() {
  CardHolders holders;
  uint32_t count = 0;
  if (SARNA_PathCount(rack_, &count) != SARNA_OK) return holders;
  for (uint32_t i = 0; i < count && !Stopping(); ++i) {
    std::array<char, 4096> path{};
    SarnaHolder holder{};
    if (SARNA_PathAt(rack_, i, path.data(), path.size()) != SARNA_OK ||
        SARNA_PathHolder(rack_, i, &holder) != SARNA_OK) {
      continue;
    }
    const std::string text = path.data();
    // The ends of the path are what stands before the first arrow and after the last: "A->B->C"
    // asks for the path from "A" to "C".
    const size_t arrow = text.find("->");
    const size_t last = text.rfind("->");
    if (arrow == std::string::npos) continue;
    std::array<char, 4096> route{};
    std::array<char, 8192> relays{};
    if (SARNA_GetPath(rack_, text.substr(0, arrow).c_str(), text.substr(last + 2).c_str(),
                      route.data(), route.size(), relays.data(), relays.size()) != SARNA_OK) {
      continue;
    }
    for (const std::string& relay : Lines(relays.data())) {
      const auto parsed = ParseRelayText(relay);
      if (!parsed) continue;
      // A relay listed by two paths keeps the text of the later one.
      holders[parsed->first][parsed->second] = text + ", held by " + HolderText(holder);
    }
  }
  return holders;
}

}  // namespace orvalis
