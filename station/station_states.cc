// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The station's whole configurations: named states, scans and the relays'
// wear, under the lease rules (station.h).

#include <sarna.h>

#include <algorithm>

#include "station/claims.h"
#include "station/station.h"
#include "station/wire.h"

namespace orvalis::station {
namespace {

using paths::Status;

std::string Word(Status status) { return std::string(paths::StatusWord(status)); }

// Integer division, so a rate that does not divide 1000 rounds down: 3 notices a second would give
// 333 ms.
constexpr auto kStepInterval = std::chrono::milliseconds(1000 / notice::kStepNoticesPerSecond);

}  // namespace

// Stands in the "by" field of a scan's end when no client caused it (ScanOver with kNoOne), so
// that readers of the event find the usual holder fields there.
Json Station::ServiceJson() {
  return {{"user", "sarnad"}, {"host", ""}, {"program", "sarnad"}, {"pid", 0}};
}

// Brings the book in line with the relays after the rack has moved some: leases whose path is no
// longer closed are released, and closed paths without a lease go to the caller. A path that
// already has a lease keeps it, holder and time included, even if the caller's operation asked for
// that path too. The result lists both kinds for MovesTold; the scan functions drop it, since a
// scan tells its own events.
Station::Taken Station::TakeMoves(HolderId caller, Now now) {
  const auto closed =
      ClosedPaths(rack_.topology(), paths::Analyze(rack_.topology(), rack_.Closed()));
  Taken taken;
  // The keys are gathered first and released after the loop, since releasing changes the very
  // leases the loop walks through.
  std::vector<PathKey> gone;
  for (const auto& [key, lease] : book_.leases()) {
    if (closed.contains(key)) continue;
    taken.opened.push_back(lease);
    gone.push_back(key);
  }
  for (const PathKey& key : gone) book_.Release(key);
  for (const auto& [key, route] : closed) {
    if (book_.Find(key) != nullptr) continue;
    book_.Grant(key, caller, route, now.wall);
    taken.closed.push_back(route);
  }
  return taken;
}

// Tells one event for each path, the opened ones before the closed ones. An opened path names its
// former holder beside the caller who moved it, as the two can differ; a closed path's holder is
// the caller itself.
void Station::MovesTold(const Taken& taken, HolderId caller, Now now, Events* events) const {
  const Json by = HolderJson(caller);
  for (const Lease& lease : taken.opened) {
    events->push_back(
        {.change = Change("disconnected", lease.route, LeaseHolderJson(lease, kNoOne), by, now),
         .broken_for = kNoOne,
         .log = ""});
  }
  for (const std::string& route : taken.closed) {
    events->push_back(
        {.change = Change("connected", route, by, by, now), .broken_for = kNoOne, .log = ""});
  }
}

// Needs a scan under way. The step is the count of steps reached, so a scan begun but not yet
// advanced reads "at step 0 of 5".
std::string Station::ScanBusyText() const {
  return std::string(sarna::kScanUnderWayText) + " (the scan of " +
         HolderText(book_.Who(scan_->holder)) + ", at step " + std::to_string(scan_->visited) +
         " of " + std::to_string(scan_->pairs.size()) + ")";
}

// Empty when no scan is under way or when it is the caller's own; a caller's own scan is left to
// the rack to judge. Otherwise the result is a whole answer, code included, which callers return
// as it stands.
std::optional<Json> Station::ScanInTheWay(HolderId caller) const {
  if (!scan_ || scan_->holder == caller) return std::nullopt;
  return Json{{"code", SARNA_SCAN_UNDER_WAY},
              {"error", ScanBusyText()},
              {"holder", HolderJson(scan_->holder)}};
}

// Adds the scan's holder to the rack's answer where another client's scan is the cause. If the
// station knows of no such scan, the rack's code is answered plainly.
Json Station::ScanOutcome(uint32_t code, HolderId caller) const {
  if (code == SARNA_SCAN_UNDER_WAY) {
    if (auto busy = ScanInTheWay(caller)) return *busy;
  }
  return Outcome(code);
}

// Limits step events to one per kStepInterval, keeping the latest one held back. With an interval
// of 250 ms and steps at 0, 100, 200 and 260 ms, the first is told, the second is replaced by the
// third, and the fourth is told with "skipped" 2. Needs a scan under way.
void Station::StepTold(Json change, Now now, Events* events) {
  ScanUnderWay& scan = *scan_;
  if (scan.told_any && now.steady - scan.told < kStepInterval) {
    ++scan.untold;
    scan.held_back = std::move(change);
    return;
  }
  change["skipped"] = scan.untold;
  events->push_back({.change = std::move(change), .broken_for = kNoOne, .log = ""});
  scan.told = now.steady;
  scan.told_any = true;
  scan.untold = 0;
  scan.held_back.reset();
}

// Tells the step StepTold kept back, once the interval has passed, or at once with now_or_never. A
// step is held back only together with a raised untold count, so untold is at least 1 here and the
// subtraction below cannot wrap: two steps held back give "skipped" 1, the other being told now.
void Station::HeldBackTold(Now now, Events* events, bool now_or_never) {
  if (!scan_ || !scan_->held_back) return;
  ScanUnderWay& scan = *scan_;
  if (!now_or_never && now.steady - scan.told < kStepInterval) return;
  Json change = std::move(*scan.held_back);
  // The steps between the one told last and this one.
  change["skipped"] = scan.untold - 1;
  events->push_back({.change = std::move(change), .broken_for = kNoOne, .log = ""});
  scan.told = now.steady;
  scan.untold = 0;
  scan.held_back.reset();
}

// Closes the station's side of a scan that the rack has already ended. The held-back step goes out
// first, so that listeners see the last step before "scan-ended". The holder and the counts are
// read before scan_ is reset, and the leases are settled before Sync compares book and rack. Does
// nothing without a scan.
void Station::ScanOver(std::string_view why, HolderId by, Now now, Events* events) {
  if (!scan_) return;
  HeldBackTold(now, events, true);
  const HolderId holder = scan_->holder;
  // The last step's path, opened with the scan's relays, is no longer
  // its holder's.
  (void)TakeMoves(holder, now);
  Json change = Change("scan-ended", "", HolderJson(holder),
                       by == kNoOne ? ServiceJson() : HolderJson(by), now);
  change["step"] = scan_->visited;
  change["steps"] = scan_->pairs.size();
  change["why"] = why;
  events->push_back({.change = std::move(change), .broken_for = kNoOne, .log = ""});
  // From here on the holder is kept in the book by its leases or connection alone.
  book_.SetBusy(holder, false);
  scan_.reset();
  Sync(now, events);
}

Json Station::States() const {
  Json states = Json::array();
  for (const paths::StatePlan& state : rack_.States()) {
    Json pairs = Json::array();
    for (const auto& [a, b] : state.pairs) pairs.push_back({a, b});
    states.push_back({{"name", state.name}, {"pairs", pairs}});
  }
  return {{"code", SARNA_OK}, {"states", states}};
}

// Finds a path of another living client that the state would disturb, with the reason. A path that
// would be opened is returned at once; one whose relays all stay closed is only remembered, and
// returned if no path would be opened. Paths without a lease, the caller's own, and those of
// holders no longer alive do not stand in the way.
std::optional<std::pair<PathKey, std::string>> Station::StateInTheWay(
    HolderId caller, const paths::StatePlan& state) {
  const auto& topology = rack_.topology();
  const auto analysis = paths::Analyze(topology, rack_.Closed());
  std::optional<std::pair<PathKey, std::string>> taken;
  for (const paths::ClosedPath& path : analysis.paths) {
    const PathKey key = KeyOf(topology.Channel(path.from).name, topology.Channel(path.to).name);
    const Lease* lease = book_.Find(key);
    if (lease == nullptr || lease->holder == caller || !book_.Alive(lease->holder)) continue;
    const auto relays = PathRelays(topology, path);
    // One relay missing from the state is enough to open the path: a path over a crosspoint and a
    // multiplexer bit is not kept by a state that has the crosspoint alone.
    const bool kept = std::all_of(relays.begin(), relays.end(), [&](const paths::RelayId& r) {
      return state.relays.contains(r);
    });
    if (!kept) return std::pair{key, std::string("applying the state would open it")};
    if (!taken) taken.emplace(key, "applying the state would take it over");
  }
  return taken;
}

// Refuses before anything moves if a unit fails its check, another client scans, or a living
// client's path is in the way. After the rack's answer, the moves are booked and told whatever the
// code, because a state that failed halfway may still have moved relays.
Json Station::ApplyState(HolderId caller, const std::string& name, Now now, Events* events) {
  Seen(caller, now);
  Status status = Status::kNoPath;
  if (auto failed = CheckUnits("", "", &status, now, events)) return *failed;
  const auto& states = rack_.States();
  const auto state = std::find_if(states.begin(), states.end(),
                                  [&](const paths::StatePlan& plan) { return plan.name == name; });
  // A name the file lacks is refused by the rack, in its words.
  if (state != states.end()) {
    if (auto busy = ScanInTheWay(caller)) return *busy;
    if (const auto in_the_way = StateInTheWay(caller, *state)) {
      return HeldBy(caller, "state " + name, in_the_way->first, ": " + in_the_way->second);
    }
  }
  const uint32_t code = rack_.ApplyState(name, &status);
  Json result = Outcome(code);
  result["status"] = Word(status);
  const Taken taken = TakeMoves(caller, now);
  MovesTold(taken, caller, now, events);
  if (code == SARNA_OK) {
    // The state's paths that were closed already, no live client's, are
    // the caller's now.
    std::vector<PathKey> adopted;
    // TakeMoves leaves existing leases alone, so these still carry their old holder. They are
    // listed first and granted afterwards, to keep the loop clear of changes to the book.
    for (const auto& [key, lease] : book_.leases()) {
      if (lease.holder != caller && !book_.Alive(lease.holder)) adopted.push_back(key);
    }
    for (const PathKey& key : adopted) {
      // A copy, since the grant replaces the lease while the event still has to name its former
      // holder.
      const Lease before = *book_.Find(key);
      book_.Grant(key, caller, before.route, now.wall);
      events->push_back({.change = Change("adopted", before.route, HolderJson(caller),
                                          LeaseHolderJson(before, kNoOne), now),
                         .broken_for = kNoOne,
                         .log = ""});
    }
    Json change = Change("state", "", HolderJson(caller), HolderJson(caller), now);
    change["state"] = name;
    events->push_back({.change = std::move(change), .broken_for = kNoOne, .log = ""});
  }
  Sync(now, events);
  Json opened = Json::array();
  for (const Lease& lease : taken.opened) opened.push_back(lease.route);
  result["state"] = name;
  result["opened"] = opened;
  result["closed"] = taken.closed;
  return result;
}

// Names the state the relays are in, null if they match none, and its holder if one client holds
// every closed path. Sync runs before the leases are read, so that they match the relays.
Json Station::CurrentState(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  std::string name;
  const uint32_t code = rack_.CurrentState(&name);
  Sync(now, events);
  Json result = Outcome(code);
  if (code != SARNA_OK) return result;
  result["state"] = name.empty() ? Json() : Json(name);
  result["holder"] = Json();
  if (name.empty() || book_.leases().empty()) return result;
  // The relays are exactly the state's: every closed path is one of its.
  // Its holder is the one client that holds them all, since the first.
  const Lease* first = nullptr;
  // Two different holders leave "holder" null. Otherwise the earliest lease is shown: of leases
  // taken at 10:05 and 10:02, the one of 10:02.
  for (const auto& [key, lease] : book_.leases()) {
    if (first != nullptr && lease.holder != first->holder) return result;
    if (first == nullptr || lease.taken < first->taken) first = &lease;
  }
  // Paths that no one holds count as one holder in the loop above, but are still answered with
  // null.
  if (first != nullptr && first->holder != kNoOne) {
    result["holder"] = LeaseHolderJson(*first, caller);
  }
  return result;
}

Json Station::ScanBegin(HolderId caller, const std::vector<paths::ChannelPair>& pairs, Now now,
                        Events* events) {
  Seen(caller, now);
  if (auto busy = ScanInTheWay(caller)) return *busy;
  if (pairs.size() > kMaxScanSteps) {
    return {{"code", SARNA_BAD_ARGUMENT},
            {"error", "a scan through a station service visits at most " +
                          std::to_string(kMaxScanSteps) + " steps"}};
  }
  Status status = Status::kNoPath;
  if (auto failed = CheckUnits("", "", &status, now, events)) return *failed;
  const uint32_t code = rack_.ScanBegin(pairs, &status);
  if (code == SARNA_REFUSED) {
    // The step refused: "held-by" where another client's path is in its way.
    const auto closed = rack_.Closed();
    // The rack answers with a code and a status but not the step, so the plan is made again here
    // to find it. The index is checked against the pairs before use.
    const auto plan = paths::PlanScan(rack_.topology(), closed, pairs);
    if (plan.status != Status::kAvailable && plan.refused < pairs.size()) {
      const auto& [a, b] = pairs[plan.refused];
      const Claim claim = ClaimOf(rack_.topology(), closed, a, b,
                                  [&](const PathKey& path) { return Mine(caller, path); });
      if (claim.taken) {
        // Steps are counted from 1 in the text: index 0 is "step 1".
        return HeldBy(caller, "step " + std::to_string(plan.refused + 1) + ", " + a + " to " + b,
                      *claim.taken, "");
      }
    }
  }
  Json result = ScanOutcome(code, caller);
  result["status"] = Word(status);
  if (code != SARNA_OK) return result;
  scan_ = ScanUnderWay{.holder = caller,
                       .pairs = pairs,
                       .visited = 0,
                       .told = {},
                       .told_any = false,
                       .untold = 0,
                       .held_back = std::nullopt};
  // A scan that has not reached its first step holds no path; being busy is what keeps its holder
  // in the book until ScanOver.
  book_.SetBusy(caller, true);
  result["steps"] = pairs.size();
  Json change = Change("scan", "", HolderJson(caller), HolderJson(caller), now);
  change["steps"] = pairs.size();
  events->push_back({.change = std::move(change), .broken_for = kNoOne, .log = ""});
  return result;
}

// Moves the scan on by one step. Any code but SARNA_OK ends the scan, and running past the last
// step is the ordinary end, told as "done" while the caller receives SARNA_NO_SUCH_ENTRY.
Json Station::ScanNext(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  if (!scan_ || scan_->holder != caller) {
    // As a rack opened directly answers; another client's scan is its own.
    return {{"code", SARNA_NO_SUCH_ENTRY},
            {"error", scan_ ? "no scan of this client is under way on this rack" +
                                  std::string(" (the scan under way is ") +
                                  HolderText(book_.Who(scan_->holder)) + "'s)"
                            : std::string("no scan is under way on this rack")}};
  }
  uint32_t step = 0;
  const uint32_t code = rack_.ScanNext(&step);
  if (code != SARNA_OK) {
    // Over: past its last step, or stopped by a failure; its relays open.
    Json result = Outcome(code);
    ScanOver(code == SARNA_NO_SUCH_ENTRY ? "done" : "failed", caller, now, events);
    return result;
  }
  (void)TakeMoves(caller, now);
  // The rack counts steps from 0, the events and visited from 1: step 0 of a scan is told as step
  // 1, yet answered to the caller as 0.
  scan_->visited = step + 1;
  const auto& [a, b] = scan_->pairs.at(step);
  std::string path;
  std::vector<std::string> relays;
  std::vector<std::string> channels;
  (void)rack_.GetPath(a, b, &path, &relays, nullptr, &channels);
  Json change = Change("step", path, HolderJson(caller), HolderJson(caller), now);
  change["step"] = step + 1;
  change["steps"] = scan_->pairs.size();
  StepTold(std::move(change), now, events);
  Sync(now, events);
  return {{"code", SARNA_OK},
          {"step", step},
          {"path", path},
          {"relays", relays},
          {"channels", channels}};
}

Json Station::ScanEnd(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  // None of the caller's under way: nothing to stop, as on a rack opened
  // directly.
  if (!scan_ || scan_->holder != caller) return {{"code", SARNA_OK}};
  const uint32_t code = rack_.ScanEnd();
  Json result = Outcome(code);
  // Runs whatever the rack answered, so that the scan no longer blocks other clients; the rack's
  // code still reaches the caller.
  ScanOver("stopped", caller, now, events);
  return result;
}

Json Station::Wear(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  std::vector<sarna::CardWear> cards;
  std::vector<sarna::RelayWear> relays;
  const uint32_t code = rack_.Wear(&cards, &relays);
  Sync(now, events);
  Json result = Outcome(code);
  if (code != SARNA_OK) return result;
  Json card_list = Json::array();
  for (const sarna::CardWear& card : cards) {
    card_list.push_back({{"card", card.card},
                         {"id", card.key},
                         {"counted", card.counted},
                         {"card_ops", card.card_ops ? Json(*card.card_ops) : Json()},
                         {"life", card.life}});
  }
  Json relay_list = Json::array();
  for (const sarna::RelayWear& relay : relays) {
    relay_list.push_back({{"card", relay.card},
                          {"relay", relay.relay},
                          {"channels", relay.channels},
                          {"count", relay.count},
                          {"life", relay.life}});
  }
  result["cards"] = card_list;
  result["relays"] = relay_list;
  return result;
}

// Counts as a sign of life from the caller, like the other requests, but does not sync the book
// and so has no events to tell.
Json Station::Warnings(HolderId caller, Now now) {
  Seen(caller, now);
  return {{"code", SARNA_OK}, {"warnings", rack_.Warnings()}};
}

}  // namespace orvalis::station
