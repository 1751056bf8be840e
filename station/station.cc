// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/station.h"

#include <sarna.h>

#include <ctime>

#include "paths/terminal_text.h"
#include "station/claims.h"

namespace orvalis::station {
namespace {

using paths::Status;

std::string Word(Status status) { return std::string(paths::StatusWord(status)); }

// A refused request's details, as the rack library words them.
std::string Refusal(const std::string& a, const std::string& b, Status status) {
  // The form is "A to B: WORD", the same shape HeldBy starts its own error with. It is needed only
  // where the rack leaves no error text of its own, as in the adopting branch of Connect.
  return a + " to " + b + ": " + Word(status);
}

}  // namespace

// Formats in UTC, so the trailing Z holds whatever the machine's time zone. gmtime_r fills the
// local tm instead of a shared static one.
std::string TimeText(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // A four-digit year gives 20 characters and the terminating null, 21 bytes of the 32.
  char text[32];
  (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Station::Station(RackPort& rack, const paths::StationSettings& settings, Now now)
    : rack_(rack), settings_(settings), book_(std::chrono::milliseconds(settings.lease_ttl_ms)) {
  // The relays as the cards hold them now: every path found is no one's.
  Events ignored;
  // Runs in the body because it needs rack_, settings_ and book_ already built. The events go to a
  // local that is dropped, so paths closed before the start are entered in the book without being
  // announced as "found".
  Sync(now, &ignored);
}

// The ages of leases are measured on the steady clock here and in Leave, Seen and Tick, so setting
// the system's time neither expires nor prolongs one. The wall time is used for the times that
// clients are shown.
HolderId Station::Enter(const std::string& key, const Holder& who, bool keep, Now now) {
  return book_.Enter(key, who, keep, now.steady);
}

// Opens nothing: the holder's paths stay closed and leased until Tick finds the holder among the
// expired ones. Until then the same key can enter again.
void Station::Leave(HolderId holder, Now now) {
  book_.Leave(holder, now.steady);
  book_.Tidy();
}

void Station::Seen(HolderId holder, Now now) { book_.Seen(holder, now.steady); }

Json Station::HolderJson(HolderId holder) const {
  const Holder& who = book_.Who(holder);
  return {{"user", who.user},
          {"host", who.host},
          {"program", who.program},
          {"pid", who.pid},
          {"state", StateWord(book_.State(holder))}};
}

// Who took the path is read from the copy kept in the lease, while the state is asked of the book
// by holder id, since it changes after the taking. Events pass kNoOne as caller because they go to
// several watchers, so "own" is false in them; the kNoOne test keeps an unknown path from matching
// that caller.
Json Station::LeaseHolderJson(const Lease& lease, HolderId caller) const {
  Json holder = {{"user", lease.taker.user},
                 {"host", lease.taker.host},
                 {"program", lease.taker.program},
                 {"pid", lease.taker.pid},
                 {"state", StateWord(book_.State(lease.holder))},
                 {"own", lease.holder != kNoOne && lease.holder == caller},
                 {"since", TimeText(lease.taken)}};
  return holder;
}

Json Station::Change(std::string_view change, const std::string& route, const Json& holder,
                     const Json& by, Now now) const {
  return {{"change", change},
          {"path", route},
          {"holder", holder},
          {"by", by},
          {"time", TimeText(now.wall)}};
}

// Paths found closed carry kNoOne, so without that test a caller of kNoOne would own all of them.
bool Station::Mine(HolderId caller, const PathKey& path) const {
  const Lease* lease = book_.Find(path);
  return lease != nullptr && lease->holder != kNoOne && lease->holder == caller;
}

Json Station::Outcome(uint32_t code) const {
  Json result = {{"code", code}};
  if (code != SARNA_OK) result["error"] = rack_.LastError();
  return result;
}

// Builds the whole refusal, for example "A to B: held-by HOLDER (ROUTE, orphaned, since TIME)"
// followed by extra. The code is SARNA_REFUSED; a method that was only asked a question, such as
// CanConnect, overwrites it.
Json Station::HeldBy(HolderId caller, const std::string& what, const PathKey& taken,
                     const std::string& extra) const {
  const Lease* lease = book_.Find(taken);
  Json result = {{"code", SARNA_REFUSED}, {"status", Word(Status::kHeldBy)}};
  // With no lease there is no holder to name, so the result has only the code and the status.
  if (lease == nullptr) return result;
  std::string state;
  if (book_.State(lease->holder) == HolderState::kOrphaned) state = ", orphaned";
  result["holder"] = LeaseHolderJson(*lease, caller);
  result["held"] = lease->route;
  result["error"] = what + ": " + Word(Status::kHeldBy) + " " + HolderText(lease->taker) + " (" +
                    lease->route + state + ", since " + TimeText(lease->taken) + ")" + extra;
  return result;
}

// Works out the closed paths from the relays the rack reports and lets the book compare them with
// its leases. A lease whose path is no longer closed comes back in gone and is told as "lost"; a
// closed path without a lease comes back in found and is told as "found". A caller that has just
// opened or closed a path must therefore release or grant its lease before calling this, or its
// own move is announced as someone else's.
void Station::Sync(Now now, Events* events) {
  const auto analysis = paths::Analyze(rack_.topology(), rack_.Closed());
  const auto difference = book_.Reconcile(ClosedPaths(rack_.topology(), analysis), now.wall);
  const Json nobody = {{"user", "unknown"}};
  for (const auto& [path, lease] : difference.gone) {
    // Opened by no client: a unit that restarted, or another program.
    events->push_back(
        {.change = Change("lost", lease.route, LeaseHolderJson(lease, kNoOne), nobody, now),
         .broken_for = kNoOne,
         .log = "path " + lease.route + " of " + HolderText(lease.taker) +
                " is open: the rack read it back so"});
  }
  for (const PathKey& path : difference.found) {
    // Dereferenced unchecked: this relies on Reconcile having entered a lease for each path it
    // lists as found.
    const Lease& lease = *book_.Find(path);
    events->push_back(
        {.change = Change("found", lease.route, LeaseHolderJson(lease, kNoOne), nobody, now),
         .broken_for = kNoOne,
         .log = ""});
  }
  // Comes last because the events above still ask the book for the state of the holders.
  book_.Tidy();
}

Json Station::Channels() const {
  const auto& topology = rack_.topology();
  std::vector<size_t> order(topology.ChannelCount());
  // Inverts the ranking, so that position r holds the channel of rank r. With ranks 2, 0, 1 for
  // channels 0, 1, 2 the order becomes 1, 2, 0. The ranks must be distinct and below the channel
  // count: a repeated one would leave a slot at its initial 0 and list channel 0 there.
  for (size_t node = 0; node < topology.ChannelCount(); ++node) order[topology.Rank(node)] = node;
  Json channels = Json::array();
  for (size_t node : order) {
    const auto& c = topology.Channel(node);
    const auto& card = topology.layout().cards[c.card];
    channels.push_back({{"name", c.name},
                        {"unit", topology.layout().units[card.unit].name},
                        {"card", card.name},
                        {"sub", c.sub},
                        {"terminal", paths::TerminalText(c)},
                        {"source", c.source},
                        {"configuration", c.configuration}});
  }
  return {{"channels", channels}};
}

// Combines two answers: the rack says whether the relays allow the path, and ClaimOf says whether
// making it would need a path that is not the caller's. The second wins when both apply. Sync runs
// between them so that the claim is judged on the relays as the rack now reports them.
Json Station::CanConnect(HolderId caller, const std::string& a, const std::string& b, Now now,
                         Events* events) {
  Seen(caller, now);
  Status status = Status::kNoPath;
  const uint32_t code = rack_.CanConnect(a, b, &status);
  Sync(now, events);
  if (code != SARNA_OK) return Outcome(code);
  const Claim claim = ClaimOf(rack_.topology(), rack_.Closed(), a, b,
                              [&](const PathKey& path) { return Mine(caller, path); });
  if (claim.taken) {
    Json result = HeldBy(caller, a + " to " + b, *claim.taken, "");
    // The question was answered, so the code is OK although the status says held-by; Connect
    // returns the same refusal with SARNA_REFUSED.
    result["code"] = SARNA_OK;
    return result;
  }
  Json result = {{"code", SARNA_OK}, {"status", Word(status)}};
  // Why not, as the rack words it.
  if (status != Status::kAvailable) result["error"] = rack_.LastError();
  return result;
}

// Only a code other than SARNA_OK counts as a failure. A path that cannot be made still returns
// nullopt, with the reason left in *status, and the caller goes on to decide by the leases.
std::optional<Json> Station::CheckUnits(const std::string& a, const std::string& b, Status* status,
                                        Now now, Events* events) {
  const uint32_t code = rack_.CanConnect(a, b, status);
  Sync(now, events);
  if (code != SARNA_OK) return Outcome(code);
  return std::nullopt;
}

// There are three ways out once the units have been checked. A path that exists already and has no
// live holder is adopted without moving a relay; a claim on a path that is otherwise not the
// caller's is refused by HeldBy; with no such claim the rack makes the connection and the caller
// is granted the lease. The book has to be synced first, as CheckUnits does, or a stale lease
// could decide the case.
Json Station::Connect(HolderId caller, const std::string& a, const std::string& b, Now now,
                      Events* events) {
  Seen(caller, now);
  Status status = Status::kNoPath;
  if (auto failed = CheckUnits(a, b, &status, now, events)) return *failed;
  const Claim claim = ClaimOf(rack_.topology(), rack_.Closed(), a, b,
                              [&](const PathKey& path) { return Mine(caller, path); });
  if (claim.taken) {
    const Lease* lease = book_.Find(*claim.taken);
    // Not alive covers an orphaned holder as well as no holder at all.
    const bool nobodys = lease != nullptr && !book_.Alive(lease->holder);
    if (claim.status == Status::kExists && nobodys) {
      // No one's path, closed already: the caller takes it, as a connect of
      // its own closed path would be answered.
      const Json before = LeaseHolderJson(*lease, caller);
      // Copied, like the holder's JSON before it, because Grant rewrites the book's entry that the
      // lease pointer refers to.
      const std::string route = lease->route;
      book_.Grant(*claim.taken, caller, route, now.wall);
      events->push_back({.change = Change("adopted", route, HolderJson(caller), before, now),
                         .broken_for = kNoOne,
                         .log = ""});
      const std::string why = rack_.LastError();
      // Adopting succeeds, yet the answer is a refusal with the "exists" status. A client learns
      // of its new lease from a later Path or Show, or from the "adopted" event, not from this
      // code.
      return {{"code", SARNA_REFUSED},
              {"status", Word(Status::kExists)},
              {"error", why.empty() ? Refusal(a, b, Status::kExists) : why}};
    }
    return HeldBy(caller, a + " to " + b, *claim.taken, "");
  }
  const uint32_t code = rack_.Connect(a, b, &status);
  // Not plain Outcome: when the rack refuses because another client's scan is under way, the error
  // also names that scan's holder.
  Json result = ScanOutcome(code, caller);
  result["status"] = Word(status);
  if (code == SARNA_OK) {
    const PathKey key = KeyOf(a, b);
    // Granted before Sync, which would otherwise see a closed path without a lease and announce it
    // as found and belonging to no one. The route is left empty here and read back from the lease
    // after Sync.
    book_.Grant(key, caller, "", now.wall);
    Sync(now, events);
    const Lease* lease = book_.Find(key);
    std::string path;
    std::vector<std::string> relays;
    std::vector<std::string> channels;
    (void)rack_.LastPath(&path, &relays, &channels);
    // The lease may be gone again if Sync read the path back open; the route then comes from the
    // rack's last path.
    const std::string route = lease != nullptr ? lease->route : path;
    result["path"] = path;
    result["relays"] = relays;
    result["channels"] = channels;
    const Json holder = HolderJson(caller);
    events->push_back({.change = Change("connected", route, holder, holder, now),
                       .broken_for = kNoOne,
                       .log = ""});
  } else {
    // A connect that failed may still have moved relays, so the book is brought into line here
    // too.
    Sync(now, events);
  }
  return result;
}

// The one place where a single leased path is opened, for Disconnect, Clear and Tick. On success
// it releases the lease, reports the change under the given word and syncs; on failure the lease
// stays, unless Sync finds the path open after all. Callers must have checked the caller's right
// to open it, since nothing here does.
uint32_t Station::Open(const std::string& a, const std::string& b, std::string_view change,
                       HolderId by, Now now, Events* events) {
  const PathKey path = KeyOf(a, b);
  const Lease* lease = book_.Find(path);
  // A copy, because the event is built after Release has removed the lease.
  const Lease before = lease != nullptr ? *lease : Lease{};
  Status status = Status::kNoPath;
  const uint32_t code = rack_.Disconnect(a, b, &status);
  if (code == SARNA_OK) {
    // Released before the Sync below, which would otherwise report the same opening a second time,
    // as "lost".
    book_.Release(path);
    const Json by_json = by == kNoOne ? ServiceJson() : HolderJson(by);
    Event event{
        .change = Change(change, before.route, LeaseHolderJson(before, kNoOne), by_json, now),
        .broken_for = kNoOne,
        .log = ""};
    if (change == "broken") {
      // Set for a break alone, so that the holder who lost the path is told directly as well.
      event.broken_for = before.holder;
      event.log = HolderText(book_.Who(by)) + " broke the lease of " + HolderText(before.taker) +
                  " on " + before.route;
    } else if (change == "expired") {
      event.log =
          "the lease of " + HolderText(before.taker) + " on " + before.route + " ran out: opened";
    }
    events->push_back(std::move(event));
  }
  Sync(now, events);
  return code;
}

Json Station::Disconnect(HolderId caller, const std::string& a, const std::string& b, bool brk,
                         Now now, Events* events) {
  Seen(caller, now);
  Status status = Status::kNoPath;
  if (auto failed = CheckUnits(a, b, &status, now, events)) return *failed;
  const PathKey key = KeyOf(a, b);
  // Looked up after CheckUnits, whose Sync may drop or add leases; a pointer taken earlier could
  // be stale.
  const Lease* lease = book_.Find(key);
  std::string_view change = "disconnected";
  // Only another live holder's lease needs a break. The caller's own path, an orphaned one and an
  // unknown one go through as a plain "disconnected", whether or not brk is set.
  if (lease != nullptr && lease->holder != caller && book_.Alive(lease->holder)) {
    if (!brk) return HeldBy(caller, a + " to " + b, key, "");
    if (!settings_.allow_break) {
      return HeldBy(caller, a + " to " + b, key, "; the rack does not allow a lease to be broken");
    }
    change = "broken";
  }
  if (lease == nullptr) {
    // No closed path: the rack words the refusal.
    const uint32_t code = rack_.Disconnect(a, b, &status);
    Sync(now, events);
    Json result = Outcome(code);
    result["status"] = Word(status);
    return result;
  }
  // From here on the lease pointer must not be used, since Open can release the lease.
  const uint32_t code = Open(a, b, change, caller, now, events);
  Json result = ScanOutcome(code, caller);
  result["status"] = Word(code == SARNA_OK ? Status::kAvailable : status);
  if (code == SARNA_OK) {
    // The path as the disconnect opened it, from a.
    std::string path;
    std::vector<std::string> relays;
    std::vector<std::string> channels;
    (void)rack_.LastPath(&path, &relays, &channels);
    result["path"] = path;
    result["relays"] = relays;
    result["channels"] = channels;
  }
  return result;
}

// Works in two ways. If no other live holder has a path, the whole rack is cleared at once and the
// book follows what was read back; otherwise the caller's paths and those without a live holder
// are opened one by one, and the rest are counted in "left".
Json Station::Clear(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  Status status = Status::kNoPath;
  // No channel pair: the units checked, nothing planned.
  if (auto failed = CheckUnits("", "", &status, now, events)) return *failed;
  if (auto refusal = ScanInTheWay(caller)) return *refusal;
  // ScanInTheWay has already turned away anyone else, so a scan still under way here is the
  // caller's.
  if (scan_) {
    // The caller's own scan: clearing ends it, as on a rack opened directly.
    const uint32_t code = rack_.ScanEnd();
    ScanOver("cleared", caller, now, events);
    if (code != SARNA_OK) {
      Json result = Outcome(code);
      result["opened"] = Json::array();
      result["left"] = 0;
      return result;
    }
  }
  // The keys are collected first because opening a path removes its lease from the map being
  // walked.
  std::vector<PathKey> mine;
  size_t others = 0;
  for (const auto& [path, lease] : book_.leases()) {
    if (lease.holder == caller || !book_.Alive(lease.holder)) {
      mine.push_back(path);
    } else {
      ++others;
    }
  }
  Json opened = Json::array();
  if (others == 0) {
    const uint32_t code = rack_.DisconnectAll();
    // What the clearing opened was opened by the caller.
    const auto closed =
        ClosedPaths(rack_.topology(), paths::Analyze(rack_.topology(), rack_.Closed()));
    for (const PathKey& path : mine) {
      // DisconnectAll can fail partway. A path still closed keeps its lease and is left out of
      // "opened"; only paths read back open are released.
      if (closed.contains(path)) continue;
      const Lease lease = *book_.Find(path);
      book_.Release(path);
      opened.push_back(lease.route);
      events->push_back({.change = Change("disconnected", lease.route,
                                          LeaseHolderJson(lease, kNoOne), HolderJson(caller), now),
                         .broken_for = kNoOne,
                         .log = ""});
    }
    // Runs after the releases, so paths the caller cleared are told as "disconnected" and not as
    // "lost".
    Sync(now, events);
    Json result = Outcome(code);
    result["opened"] = opened;
    result["left"] = 0;
    return result;
  }
  for (const PathKey& path : mine) {
    const Lease* lease = book_.Find(path);
    // The Sync inside an earlier Open may have dropped this lease already, if its path was read
    // back open.
    if (lease == nullptr) continue;
    const std::string route = lease->route;
    // Stops at the first failure. With three paths to open and the second failing, "opened" lists
    // the first, the third is not tried, and "left" still counts only the other holders' paths.
    if (const uint32_t code = Open(path.first, path.second, "disconnected", caller, now, events);
        code != SARNA_OK) {
      Json result = Outcome(code);
      result["opened"] = opened;
      result["left"] = others;
      return result;
    }
    opened.push_back(route);
  }
  return {{"code", SARNA_OK}, {"opened", opened}, {"left", others}};
}

Json Station::Refresh(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  const uint32_t code = rack_.Refresh();
  // Done whatever the code, since the relays may have been read back differently even when the
  // refresh failed.
  Sync(now, events);
  return Outcome(code);
}

Json Station::Path(HolderId caller, const std::string& a, const std::string& b, Now now,
                   Events* events) {
  Seen(caller, now);
  std::string path;
  std::vector<std::string> relays;
  Status status = Status::kNoPath;
  std::vector<std::string> channels;
  const uint32_t code = rack_.GetPath(a, b, &path, &relays, &status, &channels);
  Sync(now, events);
  Json result = Outcome(code);
  if (code == SARNA_REFUSED) result["status"] = Word(status);
  if (code == SARNA_OK) {
    result["path"] = path;
    result["relays"] = relays;
    result["channels"] = channels;
    // A path can be closed without the caller holding it, so the holder is given for anyone's
    // lease, with "own" telling the caller which are its own.
    if (const Lease* lease = book_.Find(KeyOf(a, b))) {
      result["holder"] = LeaseHolderJson(*lease, caller);
    }
  }
  return result;
}

Json Station::Show(HolderId caller, Now now, Events* events) {
  Seen(caller, now);
  const std::vector<std::string> stray = rack_.Stray();
  // Read before the GetPath calls below, whose failures are ignored and should not take the place
  // of this reason.
  const std::string error = rack_.LastError();
  Sync(now, events);
  // Analyzed after Sync, so that the channels belong to the same closed paths as the leases listed
  // with them.
  const auto channels =
      ClosedChannels(rack_.topology(), paths::Analyze(rack_.topology(), rack_.Closed()));
  Json paths = Json::array();
  for (const auto& [key, lease] : book_.leases()) {
    std::string text;
    std::vector<std::string> relays;
    (void)rack_.GetPath(key.first, key.second, &text, &relays);
    const auto listed = channels.find(key);
    paths.push_back({{"path", lease.route},
                     {"from", key.first},
                     {"to", key.second},
                     {"channels", listed != channels.end() ? Json(listed->second) : Json::array()},
                     {"relays", relays},
                     {"holder", LeaseHolderJson(lease, caller)}});
  }
  Json result = {{"code", SARNA_OK}, {"paths", paths}, {"stray", stray}};
  // A unit that cannot be reached again leaves its relays out, as a direct
  // rack's lists do; the reason stays with the result.
  if (!error.empty()) result["error"] = error;
  return result;
}

// Ends a dead client's scan first, then tells a held-back step, then deals with expired holders.
// The order matters: expired paths are left alone while a scan is under way, so a scan ended here
// lets them be opened in this same call.
void Station::Tick(Now now, Events* events) {
  // Goes by the scan holder's silence, so a holder that keeps being seen can leave its scan
  // standing for as long as it likes.
  if (scan_ && book_.Silent(scan_->holder, now.steady)) {
    // Its holder went mid-scan: never left half-switched.
    const std::string who = HolderText(book_.Who(scan_->holder));
    const uint32_t code = rack_.ScanEnd();
    ScanOver("expired", kNoOne, now, events);
    events->push_back({.change = Json(),
                       .broken_for = kNoOne,
                       .log = "the scan of " + who + " ran out with its lease: stopped, " +
                              (code == SARNA_OK ? "its relays opened"
                                                : "opening its relays: " + rack_.LastError())});
  }
  HeldBackTold(now, events, false);
  for (HolderId holder : book_.Expired(now.steady)) {
    // Another's scan holds the rack: these paths are opened once it ends.
    if (scan_) continue;
    if (settings_.keep_orphans) {
      // No rack call is made: the relays stay as they are and only the ownership changes, after
      // which any client may open or adopt the path.
      book_.MarkOrphaned(holder);
      for (const PathKey& path : book_.PathsOf(holder)) {
        const Lease& lease = *book_.Find(path);
        events->push_back({.change = Change("orphaned", lease.route, LeaseHolderJson(lease, kNoOne),
                                            Json{{"user", "sarnad"}}, now),
                           .broken_for = kNoOne,
                           .log = "the lease of " + HolderText(lease.taker) + " on " + lease.route +
                                  " ran out: kept, orphaned"});
      }
      continue;
    }
    for (const PathKey& path : book_.PathsOf(holder)) {
      // kNoOne as the opener makes the event name the service itself. One failed path does not
      // stop the loop, and the holder's other paths are still tried.
      if (Open(path.first, path.second, "expired", kNoOne, now, events) != SARNA_OK) {
        // The path stays, shown orphaned: any client may open it.
        book_.MarkOrphaned(holder);
        // The change is left null because no path changed; the event carries only a line for the
        // log.
        events->push_back({.change = Json(),
                           .broken_for = kNoOne,
                           .log = "the lease of " + HolderText(book_.Who(holder)) + " ran out; " +
                                  "opening " + path.first + " to " + path.second +
                                  " failed: " + rack_.LastError()});
      }
    }
  }
  book_.Tidy();
}

}  // namespace orvalis::station
