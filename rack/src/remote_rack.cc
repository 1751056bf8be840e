// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/remote_rack.h"

#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "rack/src/messages.h"
#include "rack/src/rack.h"
#include "station/wire.h"

namespace sarna {
namespace {

namespace method = orvalis::station::method;
using orvalis::paths::Status;

std::string Env(const char* name) {
  // getenv gives null for a name that isn't set, and a std::string can't be built from null. An
  // unset variable and one set to nothing therefore look the same to the callers, which test for
  // empty.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read, never set here
  return value == nullptr ? "" : value;
}

std::string UserName() {
#ifdef _WIN32
  const std::string user = Env("USERNAME");
  return user.empty() ? "user" : user;
#else
  std::array<char, 4096> buffer{};
  // The strings of entry lie inside buffer, so pw_name has to be copied into the returned string
  // before this function ends.
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 also when the user has no entry, and then leaves found null, so both are
  // tested. A process running under a bare number, as in some containers, is named "uid 1000"
  // below.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(geteuid());
#endif
}

std::string HostName() {
#ifdef _WIN32
  const std::string host = Env("COMPUTERNAME");
  return host.empty() ? "localhost" : host;
#else
  std::array<char, 256> name{};
  // One byte less than the array is offered. gethostname need not end a name it cuts short, and
  // the zero left in the last place ends it then.
  if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
#endif
}

uint32_t ProcessId() {
#ifdef _WIN32
  return static_cast<uint32_t>(_getpid());
#else
  return static_cast<uint32_t>(getpid());
#endif
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program's name: its file's, or for a script run by an interpreter
// (python3 test_socket.py), the script's.
std::string ProgramName() {
  // The kernel gives the arguments here separated by zero bytes. Where there is no /proc the
  // stream fails to open, the loop reads nothing and the name falls back to "program".
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (args.empty()) return "program";
  std::string program = BaseName(args[0]);
  // Matched as a prefix for python, so that python3 and python3.12 count too; perl and ruby must
  // match whole.
  if (program.rfind("python", 0) == 0 || program == "perl" || program == "ruby") {
    for (size_t i = 1; i < args.size(); ++i) {
      // The first argument that is no option is taken as the script: "python3 -u tools/scan.py"
      // gives "scan.py".
      if (!args[i].empty() && args[i][0] != '-') return BaseName(args[i]);
      // After -c or -m there is no script file to name, and what follows is code or a module, so
      // the interpreter's own name is returned.
      if (args[i] == "-c" || args[i] == "-m") break;
    }
  }
  return program;
}

// Chooses the key under which the service holds this rack's paths. A key given in the environment
// wins over both other kinds. With keep, programs of one terminal session arrive at the same key;
// otherwise four random words of eight hex digits each follow "rack:", 37 characters in all.
std::string LeaseKey(bool keep) {
  if (std::string given = Env("SARNA_LEASE"); !given.empty()) return given;
#ifndef _WIN32
  if (keep) return "session:" + std::to_string(getsid(0));
#else
  if (keep) return "session:" + Env("SESSIONNAME");
#endif
  std::random_device random;
  std::string key = "rack:";
  for (int i = 0; i < 4; ++i) {
    // Eight hex digits and the ending zero.
    char part[9];
    (void)std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    key += part;
  }
  return key;
}

// Built once, in the constructor. The link keeps the result and sends it again on every reconnect,
// so the lease key stays the same for the life of the rack, even a random one.
Json Hello(bool keep) {
  return {{"holder",
           {{"user", UserName()},
            {"host", HostName()},
            {"program", ProgramName()},
            {"pid", ProcessId()}}},
          {"lease", LeaseKey(keep)},
          {"keep", keep}};
}

// Turns the word of an answer back into its Status by trying each value's word in turn. A word
// that matches none gives nullopt, which Ask reports as a failure of the service rather than
// guessing a status.
std::optional<Status> StatusOf(const std::string& word) {
  for (uint32_t s = 0; s < orvalis::paths::kStatusCount; ++s) {
    if (orvalis::paths::StatusWord(static_cast<Status>(s)) == word) return static_cast<Status>(s);
  }
  return std::nullopt;
}

// Reads a UTC time such as "2026-03-05T10:20:30Z" into seconds since 1970. Text that lacks any of
// the six numbers, the empty text of an absent field among it, gives 0.
int64_t Seconds(const std::string& text) {
  std::tm utc{};
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6) {
    return 0;
  }
  // std::tm counts years from 1900 and months from 0: 2026 becomes 126 and March becomes 2.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
#ifdef _WIN32
  // These two take the fields as UTC. mktime would read them as local time and shift the result by
  // the zone.
  return static_cast<int64_t>(_mkgmtime(&utc));
#else
  return static_cast<int64_t>(timegm(&utc));
#endif
}

// The channels of a path as the service's answers give it, as text: the
// names joined by "->" (a channel's name holds no '>').
std::vector<std::string> ChannelsOf(const std::string& route) {
  std::vector<std::string> channels;
  size_t start = 0;
  // An empty route gives an empty list, not a list of one empty name.
  while (!route.empty()) {
    const size_t at = route.find("->", start);
    // For "A1->B2" the first turn finds the arrow at 2, takes "A1" and goes on from 4. The second
    // finds none; the length then comes out far larger than the text, and substr stops at its end,
    // giving "B2".
    channels.push_back(route.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  return channels;
}

// Gives "" for a key that is absent or holds no text. Finding in a Json that is no object ends at
// end(), so an entry of the wrong kind also gives "" and doesn't throw.
std::string TextOf(const Json& object, const char* key) {
  const auto at = object.find(key);
  return at != object.end() && at->is_string() ? at->get<std::string>() : "";
}

// A list of texts from an answer; what is no text is left out.
std::vector<std::string> TextsOf(const Json& object, const char* key) {
  std::vector<std::string> texts;
  const auto at = object.find(key);
  if (at == object.end() || !at->is_array()) return texts;
  for (const Json& text : *at) {
    if (text.is_string()) texts.push_back(text.get<std::string>());
  }
  return texts;
}

// A negative number, a fraction or a missing key counts as 0, so a caller can't tell these from a
// true 0. Wear looks up card_ops itself for that reason.
uint64_t CountOf(const Json& object, const char* key) {
  const auto at = object.find(key);
  return at != object.end() && at->is_number_unsigned() ? at->get<uint64_t>() : 0;
}

}  // namespace

SarnaHolder HolderFromJson(const Json& holder) {
  SarnaHolder h{};
  // value() further down throws on a Json that is no object. A missing holder arrives here as null
  // and gives a holder of zeros and empty texts.
  if (!holder.is_object()) return h;
  CopyText(TextOf(holder, "user"), h.User, sizeof h.User);
  CopyText(TextOf(holder, "host"), h.Host, sizeof h.Host);
  CopyText(TextOf(holder, "program"), h.Program, sizeof h.Program);
  h.Pid = holder.value("pid", 0U);
  const std::string state = TextOf(holder, "state");
  // A state word not listed here, or none, becomes SARNA_HOLDER_UNKNOWN.
  h.State = state == "kept"       ? SARNA_HOLDER_KEPT
            : state == "orphaned" ? SARNA_HOLDER_ORPHANED
            : state == "live"     ? SARNA_HOLDER_LIVE
                                  : SARNA_HOLDER_UNKNOWN;
  h.Since = Seconds(TextOf(holder, "since"));
  h.Own = holder.value("own", false) ? 1 : 0;
  return h;
}

// The link connects in the initializer list, so a service that can't be reached throws before any
// member of the rack is used. The channel table is read once here and not again, which lets
// Channels() return it without the lock.
RemoteRack::RemoteRack(const RemoteOptions& options)
    : link_(options.address, options.token, options.tls_ca, Hello(options.keep)),
      read_only_(options.read_only) {
  const Json table = link_.Call(method::kChannels);
  for (const Json& c : table.value("channels", Json::array())) {
    SarnaChannel channel{};
    CopyText(TextOf(c, "name"), channel.Name, sizeof channel.Name);
    CopyText(TextOf(c, "unit"), channel.Unit, sizeof channel.Unit);
    CopyText(TextOf(c, "card"), channel.Card, sizeof channel.Card);
    channel.Sub = c.value("sub", 0U);
    CopyText(TextOf(c, "terminal"), channel.Terminal, sizeof channel.Terminal);
    channel.Source = c.value("source", false) ? 1 : 0;
    channel.Configuration = c.value("configuration", false) ? 1 : 0;
    channels_.push_back(channel);
  }
}

// The way to the service for nearly every method. It leaves the service's code as the return value
// and the error text and holder in last_error_ and last_holder_, and turns a Failure thrown by the
// link into its code and text. The caller holds mutex_. On a Failure neither result nor status is
// written.
uint32_t RemoteRack::Ask(std::string_view method, const Json& params, Json* result,
                         Status* status) {
  // Cleared before the call, so that LastError and LastHolder speak of the latest request and not
  // of an older refusal.
  last_error_.clear();
  last_holder_.reset();
  try {
    *result = link_.Call(method, params);
  } catch (const Failure& failure) {
    last_error_ = failure.text;
    return failure.code;
  }
  last_error_ = TextOf(*result, "error");
  // A caller that passes no status has the word ignored, and then no holder is kept either.
  if (const auto word = result->find("status"); word != result->end() && status != nullptr) {
    const auto known = word->is_string() ? StatusOf(word->get<std::string>()) : std::nullopt;
    if (!known) {
      // The status is left unwritten here, because no value of Status stands for an unknown word.
      last_error_ = "station service " + link_.where() + ": it answered the status " +
                    word->dump() + ", which this library does not know";
      return SARNA_SERVICE_FAILED;
    }
    *status = *known;
    // Both parts are kept together: who holds the path, and the text of the path that is held.
    if (*known == Status::kHeldBy) {
      last_holder_.emplace(HolderFromJson(result->value("holder", Json())),
                           TextOf(*result, "held"));
    }
  }
  // An answer that carries no code counts as a failure, not as success.
  return result->value("code", static_cast<uint32_t>(SARNA_SERVICE_FAILED));
}

uint32_t RemoteRack::CanConnect(const std::string& a, const std::string& b, Status* status) {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  return Ask(method::kCanConnect, {{"a", a}, {"b", b}}, &result, status);
}

uint32_t RemoteRack::Connect(const std::string& a, const std::string& b, Status* status) {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  // A read-only rack asks whether the connection could be made, which changes nothing at the
  // service. The caller thus learns of an unknown channel or a refusal first, and gets
  // SARNA_READ_ONLY only for a connection that would have been allowed.
  if (read_only_) {
    // As a rack opened for reading answers: the rules first.
    const uint32_t code = Ask(method::kCanConnect, {{"a", a}, {"b", b}}, &result, status);
    if (code != SARNA_OK) return code;
    if (*status != Status::kAvailable) {
      // Text from the service is kept if there is some; otherwise one is made from the two names
      // and the status word.
      if (last_error_.empty()) {
        last_error_ = a + " to " + b + ": " + std::string(orvalis::paths::StatusWord(*status));
      }
      return SARNA_REFUSED;
    }
    last_error_ = "the rack was opened for reading only";
    return SARNA_READ_ONLY;
  }
  return Move(method::kConnect, {{"a", a}, {"b", b}}, status);
}

uint32_t RemoteRack::Move(std::string_view method, const Json& params, Status* status) {
  Json result;
  // Dropped before asking, so that after a failed move LastPath has no entry rather than the path
  // of an earlier one.
  last_path_.reset();
  const uint32_t code = Ask(method, params, &result, status);
  if (code != SARNA_OK) return code;
  MovedPath moved{
      .text = TextOf(result, "path"), .relays = TextsOf(result, "relays"), .channels = {}};
  // A service before channel lists gives the path's text alone.
  moved.channels =
      result.contains("channels") ? TextsOf(result, "channels") : ChannelsOf(moved.text);
  last_path_ = std::move(moved);
  return code;
}

// The caller must hold mutex_, since last_error_ is written. No request is sent.
uint32_t RemoteRack::ReadOnly() {
  last_error_ = "the rack was opened for reading only";
  return SARNA_READ_ONLY;
}

uint32_t RemoteRack::LastPath(std::string* path, std::vector<std::string>* relays,
                              std::vector<std::string>* channels) {
  const lxi_common::MutexHold hold(mutex_);
  // An answer that named no path is treated like no move at all.
  if (!last_path_ || last_path_->text.empty()) return SARNA_NO_SUCH_ENTRY;
  *path = last_path_->text;
  *relays = last_path_->relays;
  *channels = last_path_->channels;
  return SARNA_OK;
}

uint32_t RemoteRack::Disconnect(const std::string& a, const std::string& b, bool brk,
                                Status* status) {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  // Looks the path up instead of opening it, so a refusal for a path that isn't there comes back
  // with its status. An existing path gives SARNA_READ_ONLY.
  if (read_only_) {
    // Held apart from the caller's status, because the service's word for a found path is not what
    // a disconnect answers. It starts as kNoPath for a refusal that carries no status.
    Status ignored = Status::kNoPath;
    const uint32_t code = Ask(method::kPath, {{"a", a}, {"b", b}}, &result, &ignored);
    if (code == SARNA_REFUSED) {
      *status = ignored;
      return code;
    }
    if (code != SARNA_OK) return code;
    *status = Status::kAvailable;
    last_error_ = "the rack was opened for reading only";
    return SARNA_READ_ONLY;
  }
  return Move(method::kDisconnect, {{"a", a}, {"b", b}, {"break", brk}}, status);
}

uint32_t RemoteRack::DisconnectAll() {
  const lxi_common::MutexHold hold(mutex_);
  if (read_only_) {
    last_error_ = "the rack was opened for reading only";
    return SARNA_READ_ONLY;
  }
  Json result;
  const uint32_t code = Ask(method::kClear, Json::object(), &result, nullptr);
  // A clear ends this client's scan, as on a rack opened directly.
  if (code == SARNA_OK) scanning_ = false;
  return code;
}

// Sends the request and hands back its code. The lists kept by Show are not read again here; Paths
// and Stray do that when called with again.
uint32_t RemoteRack::Refresh() {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  return Ask(method::kRefresh, Json::object(), &result, nullptr);
}

uint32_t RemoteRack::GetPath(const std::string& a, const std::string& b, std::string* path,
                             std::vector<std::string>* relays, Status* status) {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  Status answer = Status::kNoPath;
  const uint32_t code = Ask(method::kPath, {{"a", a}, {"b", b}}, &result, &answer);
  // A path that was found is reported as kExists whatever word the answer held. Any other code
  // passes on the service's status, or kNoPath if it gave none.
  if (status != nullptr) *status = code == SARNA_OK ? Status::kExists : answer;
  // path and relays keep what they held when the call fails.
  if (code != SARNA_OK) return code;
  *path = TextOf(result, "path");
  relays->clear();
  for (const Json& relay : result.value("relays", Json::array())) {
    if (relay.is_string()) relays->push_back(relay.get<std::string>());
  }
  return SARNA_OK;
}

// Fills the lists that Paths, Stray, PathChannels and PathHolder read. The caller holds mutex_.
void RemoteRack::Show() {
  Json result;
  // Set before the request, so a failed read counts as shown too: the lists are then empty until a
  // call with again. The reason for the failure is in last_error_.
  shown_ = true;
  paths_.clear();
  holders_.clear();
  stray_.clear();
  const uint32_t code = Ask(method::kShow, Json::object(), &result, nullptr);
  if (code != SARNA_OK) return;
  for (const Json& path : result.value("paths", Json::array())) {
    paths_.push_back(TextOf(path, "path"));
    // Added together with the path, once per turn, so that one index serves both lists:
    // holders_[2] holds paths_[2]. A path without a holder gets the zeroed one.
    holders_.push_back(HolderFromJson(path.value("holder", Json())));
  }
  for (const Json& relay : result.value("stray", Json::array())) {
    if (relay.is_string()) stray_.push_back(relay.get<std::string>());
  }
}

// The index is into the list last read by Show. Using the kept list keeps an index taken from
// Paths(false) pointing at the same path.
uint32_t RemoteRack::PathChannels(size_t path, std::vector<std::string>* channels) {
  const lxi_common::MutexHold hold(mutex_);
  if (!shown_) Show();
  if (path >= paths_.size()) return SARNA_NO_SUCH_ENTRY;
  *channels = ChannelsOf(paths_[path]);
  return SARNA_OK;
}

std::vector<std::string> RemoteRack::Paths(bool again) {
  const lxi_common::MutexHold hold(mutex_);
  // The list is read on first use and then served from memory. With again set it is replaced, and
  // indexes taken from the old list no longer apply.
  if (again || !shown_) Show();
  return paths_;
}

std::vector<std::string> RemoteRack::Stray(bool again) {
  const lxi_common::MutexHold hold(mutex_);
  if (again || !shown_) Show();
  return stray_;
}

std::string RemoteRack::LastError() {
  const lxi_common::MutexHold hold(mutex_);
  return last_error_;
}

// Takes the same index as PathChannels; a call of Paths(true) or Stray(true) in between may change
// what it points at.
uint32_t RemoteRack::PathHolder(uint32_t index, SarnaHolder* holder) {
  const lxi_common::MutexHold hold(mutex_);
  if (!shown_) Show();
  if (index >= holders_.size()) return SARNA_NO_SUCH_ENTRY;
  *holder = holders_[index];
  return SARNA_OK;
}

// Answers from the last request made through Ask. A later request, even a successful one, clears
// the holder, so it has to be read right after the refusal.
uint32_t RemoteRack::LastHolder(SarnaHolder* holder, std::string* path) {
  const lxi_common::MutexHold hold(mutex_);
  if (!last_holder_) return SARNA_NO_SUCH_ENTRY;
  *holder = last_holder_->first;
  *path = last_holder_->second;
  return SARNA_OK;
}

// Waits without mutex_, so that other threads can go on using the rack meanwhile; the link does
// its own locking. The lock is taken just to store the text of a failure.
uint32_t RemoteRack::NextChange(uint32_t timeout_ms, SarnaChange* change) {
  std::optional<Json> notice;
  try {
    notice = link_.NextNotification(std::chrono::milliseconds(timeout_ms));
  } catch (const Failure& failure) {
    const lxi_common::MutexHold hold(mutex_);
    last_error_ = failure.text;
    return failure.code;
  }
  // The time ran out. change is left as it was.
  if (!notice) return SARNA_NO_CHANGE;
  *change = SarnaChange{};
  const std::string kind = TextOf(*notice, "method");
  const Json params = notice->value("params", Json::object());
  // Some notices were dropped by the link because they were not read in time. There is no path or
  // holder to tell, so the remaining fields stay zero.
  if (kind == "overflow") {
    CopyText("overflow", change->Change, sizeof change->Change);
    return SARNA_OK;
  }
  // A break told to its holder comes as one more change.
  CopyText(kind == orvalis::station::notice::kLeaseBroken ? "broken" : TextOf(params, "change"),
           change->Change, sizeof change->Change);
  // The changes of whole configurations say what in the path's place: the
  // state's name, a scan's steps, why it ended.
  const std::string word = change->Change;
  std::string path = TextOf(params, "path");
  if (word == "state") path = TextOf(params, "state");
  // A scan has no single path: one of 12 steps is told as "12 steps".
  if (word == "scan") path = std::to_string(params.value("steps", 0U)) + " steps";
  if (word == "scan-ended") path = TextOf(params, "why");
  CopyText(path, change->Path, sizeof change->Path);
  change->Holder = HolderFromJson(params.value("holder", Json()));
  change->By = HolderFromJson(params.value("by", Json()));
  change->Time = Seconds(TextOf(params, "time"));
  return SARNA_OK;
}

RemoteRack::~RemoteRack() {
  // Another thread's call through Ask is waited for. The link itself closes afterwards, when the
  // members are destroyed.
  const lxi_common::MutexHold hold(mutex_);
  if (!scanning_) return;
  // Call throws a Failure when the service is gone, and an exception leaving a destructor would
  // end the program.
  try {
    (void)link_.Call(method::kScanEnd);
  } catch (...) {
    // The service stops the scan once this client's lease runs out.
  }
}

// Returns a reference into the rack. It stays valid because states_, once set, is never replaced
// while the rack lives.
const std::vector<orvalis::paths::StatePlan>& RemoteRack::States() {
  const lxi_common::MutexHold hold(mutex_);
  // A service without named states gives an empty list, which is kept like any other and not asked
  // for again.
  if (states_) return *states_;
  std::vector<orvalis::paths::StatePlan> states;
  Json result;
  if (Ask(method::kStates, Json::object(), &result, nullptr) != SARNA_OK) {
    // Asked again on the next call.
    static const std::vector<orvalis::paths::StatePlan> kNone;
    return kNone;
  }
  for (const Json& state : result.value("states", Json::array())) {
    orvalis::paths::StatePlan plan;
    plan.name = TextOf(state, "name");
    for (const Json& pair : state.value("pairs", Json::array())) {
      // An entry that isn't two texts is left out, while the rest of its state is kept.
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        plan.pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    states.push_back(std::move(plan));
  }
  states_ = std::move(states);
  return *states_;
}

uint32_t RemoteRack::ApplyState(const std::string& name, Status* status) {
  const lxi_common::MutexHold hold(mutex_);
  // A state is no single path, so the path of an earlier move must not be offered by LastPath
  // after it.
  last_path_.reset();
  if (read_only_) return ReadOnly();
  Json result;
  return Ask(method::kApplyState, {{"name", name}}, &result, status);
}

uint32_t RemoteRack::CurrentState(std::string* name) {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  const uint32_t code = Ask(method::kCurrentState, Json::object(), &result, nullptr);
  // Written on success alone; the name is empty if the answer has none.
  if (code == SARNA_OK) *name = TextOf(result, "state");
  return code;
}

uint32_t RemoteRack::ScanBegin(const std::vector<orvalis::paths::ChannelPair>& pairs,
                               uint32_t dwell_us, Status* status) {
  const lxi_common::MutexHold hold(mutex_);
  if (read_only_) return ReadOnly();
  // Checked here before the list is built and sent. Exactly kMaxScanSteps pairs still pass.
  if (pairs.size() > orvalis::station::kMaxScanSteps) {
    last_error_ = "a scan through a station service visits at most " +
                  std::to_string(orvalis::station::kMaxScanSteps) + " steps";
    return SARNA_BAD_ARGUMENT;
  }
  Json list = Json::array();
  // list is an array, so the two names are added as one array of two, as in
  // [["A1","B1"],["A1","B2"]]. On an object the same braces would add a key and its value.
  for (const auto& [a, b] : pairs) list.push_back({a, b});
  Json result;
  const uint32_t code = Ask(method::kScanBegin, {{"pairs", list}}, &result, status);
  // A refusal leaves a scan of this client's under way as it was.
  if (code == SARNA_OK) {
    scanning_ = true;
    // Kept on this side and not sent, since ScanNext does the waiting.
    dwell_us_ = dwell_us;
    scan_steps_ = pairs.size();
    scan_visited_ = 0;
  }
  return code;
}

// Moves the scan on by one step and then waits the dwell, so it returns when the step's time has
// passed. The counts set by ScanBegin tell a finished scan from one the service has dropped, as
// both answer SARNA_NO_SUCH_ENTRY.
uint32_t RemoteRack::ScanNext(uint32_t* step) {
  uint32_t dwell_us = 0;
  {
    const lxi_common::MutexHold hold(mutex_);
    Json result;
    const uint32_t code = Ask(method::kScanNext, Json::object(), &result, nullptr);
    if (code != SARNA_OK) {
      // Over: past its last step, or stopped; the service opened its relays.
      const bool cut_short =
          code == SARNA_NO_SUCH_ENTRY && scanning_ && scan_visited_ < scan_steps_;
      scanning_ = false;
      if (cut_short) {
        // The service has no scan of this client's before its last step: it
        // stopped it (this client was gone for the lease time, or the
        // service started again). Not a scan done.
        last_error_ = "station service " + link_.where() + ": the scan was stopped at step " +
                      std::to_string(scan_visited_) + " of " + std::to_string(scan_steps_) +
                      " (this client was away from the service for its lease time, or the "
                      "service started again); its relays were opened";
        return SARNA_SERVICE_FAILED;
      }
      return code;
    }
    *step = result.value("step", 0U);
    // Steps count from 0, so being in step 0 makes one visited. The number is widened before the
    // addition.
    scan_visited_ = size_t{*step} + 1;
    // Copied while the lock is held, because it is read again after the lock is gone.
    dwell_us = dwell_us_;
  }
  // The dwell holds no lock, as a rack opened directly waits it.
  if (dwell_us != 0) std::this_thread::sleep_for(std::chrono::microseconds(dwell_us));
  return SARNA_OK;
}

uint32_t RemoteRack::ScanEnd() {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  const uint32_t code = Ask(method::kScanEnd, Json::object(), &result, nullptr);
  // Cleared whatever the answer, so the destructor doesn't ask a second time.
  scanning_ = false;
  return code;
}

uint32_t RemoteRack::Wear(std::vector<CardWear>* cards, std::vector<RelayWear>* relays) {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  const uint32_t code = Ask(method::kWear, Json::object(), &result, nullptr);
  // The caller's lists are emptied after this test, so a failed call leaves them as they were.
  if (code != SARNA_OK) return code;
  cards->clear();
  relays->clear();
  for (const Json& card : result.value("cards", Json::array())) {
    if (!card.is_object()) continue;
    // A missing count stays nullopt, apart from a card that reports 0. counted and life make no
    // such difference and read 0 for both.
    const auto ops = card.find("card_ops");
    cards->push_back({.card = TextOf(card, "card"),
                      .key = TextOf(card, "id"),
                      .counted = CountOf(card, "counted"),
                      .card_ops = ops != card.end() && ops->is_number_unsigned()
                                      ? std::optional<uint32_t>(ops->get<uint32_t>())
                                      : std::nullopt,
                      .life = CountOf(card, "life")});
  }
  for (const Json& relay : result.value("relays", Json::array())) {
    if (!relay.is_object()) continue;
    relays->push_back({.card = TextOf(relay, "card"),
                       .relay = TextOf(relay, "relay"),
                       .channels = TextOf(relay, "channels"),
                       .count = CountOf(relay, "count"),
                       .life = CountOf(relay, "life")});
  }
  return SARNA_OK;
}

std::vector<std::string> RemoteRack::Warnings() {
  const lxi_common::MutexHold hold(mutex_);
  Json result;
  // A failure gives the same empty list as having no warnings; LastError holds the text of the
  // failure.
  if (Ask(method::kWarnings, Json::object(), &result, nullptr) != SARNA_OK) return {};
  return TextsOf(result, "warnings");
}

}  // namespace sarna
