// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "sim/play/trace_replay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lxi/names.h"
#include "sim/play/trace_values.h"

namespace sim::play {
namespace {

using nlohmann::json;
namespace protocol = lxi::protocol;

// `send` is used to decode a request's arguments in TraceReplay::Answer, `receive` to encode the
// traced results while the trace is read.
struct Formats {
  uint32_t function;
  const char* send;
  const char* receive;
};

// Every function a unit knows, with the formats the client library sends
// and receives it with.
constexpr Formats kFormats[] = {
#define KORVA_CARD_FUNCTION(name, id, send, receive, slot, kind) {id, send, receive},
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
    {protocol::kServerVersionFunction, "", "u"},  {protocol::kServerInfoFunction, "u", "ac"},
    {protocol::kCountCardTypeFunction, "u", "u"}, {protocol::kDeviceLockFunction, "u", ""},
    {protocol::kDeviceUnlockFunction, "", ""},
};

// Null means a function outside the table. For those, arguments are neither kept nor compared, and
// a trace that holds results for one is refused.
const Formats* FormatsOf(uint32_t function) {
  for (const Formats& f : kFormats) {
    if (f.function == function) return &f;
  }
  return nullptr;
}

// The client library's codes, as a trace holds them.
enum ClientCode : uint32_t {
#define TAVREN_MESSAGE(code, name, public_name, number, text) k##name = (code),
#include "tables/tavren_messages.def"
#undef TAVREN_MESSAGE
};
// Outcome carries this run of codes over by subtraction, so its two ends must be equally far apart
// on both sides; a code added to only one table stops the build.
static_assert(kServerCardInUseByOther - kServerInvalidFunction ==
              protocol::kCardInUseByOther - protocol::kServerStatusBase);

// With these statuses the client sent no request. Reading::Call drops such calls, since a replay
// that kept them would wait for something that does not come.
bool NeverSent(uint32_t status) {
  return status == kInvalidSession || status == kNullSession || status == kNotSupportedLocally ||
         status == kNotConnected || status == kBadArgument;
}

// Statuses that mean the connection went away during the call. kReceiveFailed is not among them:
// Outcome plays it as silence on an open connection.
bool Loss(uint32_t status) {
  return status == kConnectionClosed || status == kConnectionLost || status == kSendFailed;
}

// What the unit did for a traced status.
void Outcome(uint32_t status, TracedCall& call) {
  call.action = CallScript::Action::kReply;
  if (status >= kServerInvalidFunction && status <= kServerCardInUseByOther) {
    // The distance from the first code of the run is kept: kServerInvalidFunction + 2 is answered
    // as kServerStatusBase + 2.
    call.status = protocol::kServerStatusBase + (status - kServerInvalidFunction);
  } else if (status == kServerWaitTimeout) {
    call.status = protocol::kWaitTimeout;
  } else if (status == kServerDeviceLocked) {
    call.status = protocol::kDeviceLocked;
  } else if (Loss(status)) {
    call.action = CallScript::Action::kClose;
  } else if (status == kReceiveFailed) {
    call.action = CallScript::Action::kSilent;
  } else if (status == kCorruptedData) {
    call.status = 0;  // and no results: the client finds them missing
  } else {
    // A traced success comes here too and leaves the status 0.
    call.status = status;  // a driver code, passed through
  }
}

// Only the digits turn upper case, as the prefix is plain text: 65546 becomes 0x1000A.
std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

// Values as the trace shows them, and as they are compared: one JSON text.
std::string Shown(const json& values) {
  // With error_handler_t::replace, bytes that are not UTF-8 become replacement characters where
  // dump would otherwise throw. Traced and received arguments both pass through here, so equal
  // values give equal text.
  return values.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Without a name the function's number stands in, as in "0x10031 [1,2]".
std::string Describe(const std::string& name, uint32_t function, const std::string& args) {
  std::string text = name.empty() ? Hex(function) : name;
  if (!args.empty()) {
    text += ' ';
    text += args;
  }
  return text;
}

// Builds a TracePlan from records given to Line in file order, then handed over once by Done. The
// order matters: a call joins the session its unit and sid have open at that point, and whether a
// loss counts depends on the call before it.
class Reading {
 public:
  explicit Reading(const std::string& file) { plan_.file = file; }

  void Line(const std::string& text, size_t line) {
    // Set before anything can fail, because Fail puts this number in its message.
    line_ = line;
    json record;
    try {
      record = json::parse(text);
    } catch (const json::exception&) {
      Fail("not a JSON record");
    }
    if (!record.is_object() || !record.contains("op") || !record["op"].is_string()) {
      Fail("not a trace record (a JSON object with an \"op\")");
    }
    // Records with an op not handled below are skipped without an error.
    const std::string op = record["op"].get<std::string>();
    if (op == "connect") {
      Connect(record);
    } else if (op == "disconnect") {
      if (Local(record)) return;
      // For a unit not seen before, Unit returns units.size(), a key no open session has, so
      // nothing is erased. Once a session is erased, a call with the same sid starts a new one.
      open_.erase({Unit(record, false), Number(record, "sid")});
    } else if (op == "call") {
      Call(record);
    } else if (op == "search") {
      Search(record);
    }
  }

  TracePlan Done() {
    for (TracedUnit& unit : plan_.units) {
      // Port 0 means that no connect or call named one, as for a unit known only from a direct
      // echo.
      if (unit.session_port == 0) unit.session_port = UnitConfig{}.session_port;
    }
    return std::move(plan_);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(plan_.file + ":" + std::to_string(line_) + ": " + what);
  }

  uint32_t Number(const json& record, const char* key) const {
    const auto it = record.find(key);
    // Negative and fractional values are refused as not unsigned, and the range is checked at 64
    // bits before narrowing: 4294967296 fails instead of turning into 0.
    if (it == record.end() || !it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFFFFFF) {
      Fail(std::string("\"") + key + "\" is not a number from 0 to 4294967295");
    }
    return it->get<uint32_t>();
  }

  std::string Text(const json& record, const char* key) const {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) Fail(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
  }

  // Records whose unit is "PXI" leave the plan unchanged: no unit is played for them.
  bool Local(const json& record) const { return Text(record, "unit") == "PXI"; }

  // The unit a record names, added when it is new (and `add`).
  size_t Unit(const json& record, bool add) {
    // Units are only appended while reading, so the indices returned here stay valid as keys of
    // open_ and lost_. ReadTrace reorders the units after Done, when those maps are no longer
    // used.
    const std::string address = Text(record, "unit");
    for (size_t i = 0; i < plan_.units.size(); ++i) {
      if (plan_.units[i].address == address) return i;
    }
    if (!add) return plan_.units.size();
    TracedUnit unit;
    unit.address = address;
    plan_.units.push_back(std::move(unit));
    return plan_.units.size() - 1;
  }

  void SessionPort(size_t unit, const json& record) {
    const uint32_t port = Number(record, "port");
    if (port == 0 || port > 0xFFFF) Fail("\"port\" is not a TCP port");
    // 0 means not known yet. The first port seen is kept, and every later connect or call of the
    // unit must agree with it.
    uint16_t& known = plan_.units[unit].session_port;
    if (known != 0 && known != port) {
      Fail("unit " + plan_.units[unit].address + " on session port " + std::to_string(port) +
           " and on " + std::to_string(known) + ": unitsim plays one session port per unit");
    }
    known = static_cast<uint16_t>(port);
  }

  size_t NewSession(size_t unit, uint32_t sid) {
    TracedSession session;
    session.sid = sid;
    plan_.units[unit].sessions.push_back(std::move(session));
    const size_t index = plan_.units[unit].sessions.size() - 1;
    // Replaces any earlier entry: a connect that reuses a sid without a disconnect in between
    // starts a fresh session, and later calls go there.
    open_[{unit, sid}] = index;
    lost_.erase({unit, index});
    return index;
  }

  void Connect(const json& record) {
    // A failed connect adds neither unit nor session.
    if (Local(record) || Number(record, "status") != 0) return;
    const size_t unit = Unit(record, true);
    SessionPort(unit, record);
    NewSession(unit, Number(record, "sid"));
  }

  void Search(const json& record) {
    const auto method = record.find("method");
    // Of the searches, only a direct echo that found a unit adds one; without a port in the record
    // the unit keeps its default echo port.
    if (method == record.end() || *method != "echo direct" || !record.contains("unit")) return;
    if (Number(record, "status") != 0 || Number(record, "units") == 0) return;
    const size_t unit = Unit(record, true);
    if (record.contains("port")) {
      const uint32_t port = Number(record, "port");
      if (port == 0 || port > 0xFFFF) Fail("\"port\" is not a TCP port");
      plan_.units[unit].echo_port = static_cast<uint16_t>(port);
    }
  }

  void Call(const json& record) {
    if (Local(record)) return;
    const size_t unit = Unit(record, true);
    SessionPort(unit, record);
    const uint32_t sid = Number(record, "sid");
    const auto open = open_.find({unit, sid});
    // A trace begun after its session connected: the session starts here.
    const size_t session = open != open_.end() ? open->second : NewSession(unit, sid);
    const uint32_t status = Number(record, "status");
    // Unit, port and session are already noted by now. A session left without calls this way is
    // not queued by TraceReplay's constructor.
    if (NeverSent(status)) return;
    // A loss after a loss on the same connection: the client sent nothing.
    if (Loss(status) && lost_.count({unit, session}) != 0) return;
    // A call that gets this far ends a run of losses, and only another loss sets the mark again.
    // Of loss, loss, success, loss, the plan keeps the first, third and fourth.
    lost_.erase({unit, session});
    if (Loss(status)) lost_.insert({unit, session});

    TracedCall call;
    call.line = line_;
    const std::string function = Text(record, "function");
    size_t used = 0;
    if (function.size() > 2 && function.compare(0, 2, "0x") == 0) {
      try {
        const unsigned long value = std::stoul(function.substr(2), &used, 16);
        // `used` counts the characters read after the prefix: "0x10031" gives 5, which is 7 - 2.
        // Left-over characters or a value above 32 bits set it to 0, the mark for failure tested
        // below.
        if (used != function.size() - 2 || value > 0xFFFFFFFF) used = 0;
        call.function = static_cast<uint32_t>(value);
      } catch (const std::exception&) {
        used = 0;
      }
    }
    if (used == 0) Fail("\"function\" is not a function number such as \"0x10031\"");
    call.name = record.contains("name") && record["name"].is_string()
                    ? record["name"].get<std::string>()
                    : std::string();
    const Formats* formats = FormatsOf(call.function);
    if (formats != nullptr) {
      // Arguments are kept only when Answer can decode the request to compare them. A record
      // without "args" counts as having an empty list.
      call.args = Shown(record.contains("args") ? record["args"] : json::array());
    }
    Outcome(status, call);
    // Tests the traced status as well as the reply: kCorruptedData is also answered with status 0,
    // but must go out without results.
    if (call.action == CallScript::Action::kReply && status == 0) {
      const json results = record.contains("results") ? record["results"] : json::array();
      if (formats == nullptr) {
        if (!results.empty()) {
          Fail("the results of " + Hex(call.function) +
               " cannot be replayed: a unit knows no such function");
        }
      } else {
        // Results are encoded now rather than at the call, so a value that does not fit its format
        // is reported with its line in the trace before any unit plays. The buffer starts at the
        // largest payload and is cut to what was written.
        std::vector<uint8_t> payload(protocol::kMaxPayload);
        wire::Writer out(payload);
        std::string why;
        if (!WriteResults(results, formats->receive, out, &why)) Fail(call.name + ": " + why);
        payload.resize(out.size());
        call.results = std::move(payload);
      }
    }
    // Numbers run from 1 across all units, and dropped calls have returned before this.
    // plan_.calls therefore ends as the number of calls that must come, which Whole compares with
    // answered_.
    call.index = ++plan_.calls;
    plan_.units[unit].sessions[session].calls.push_back(std::move(call));
  }

  TracePlan plan_;
  size_t line_ = 0;
  std::map<std::pair<size_t, uint32_t>, size_t> open_;  // (unit, sid) -> session
  std::set<std::pair<size_t, size_t>> lost_;  // (unit, session) whose last call was a loss
};

}  // namespace

TracePlan ReadTrace(const std::string& text, const std::string& file) {
  Reading reading(file);
  std::istringstream in(text);
  std::string line;
  // Blank lines are skipped but still counted, so the numbers in messages match the file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    reading.Line(line, number);
  }
  TracePlan plan = reading.Done();
  // Threads interleave a trace's units: they play in address order, dotted
  // addresses first, then names in the order the trace first gives them.
  const auto key = [](const TracedUnit& unit) {
    in_addr a{};
    const bool dotted = inet_pton(AF_INET, unit.address.c_str(), &a) == 1;
    return std::pair(!dotted, dotted ? ntohl(a.s_addr) : 0u);
  };
  std::stable_sort(plan.units.begin(), plan.units.end(),
                   [&](const TracedUnit& a, const TracedUnit& b) { return key(a) < key(b); });
  if (plan.units.empty()) {
    throw std::runtime_error(file + ": the trace holds no call, connect or direct echo of a unit");
  }
  return plan;
}

// Keeps the order of plan.units, since TraceReplay::Answer uses the unit's index to find its part
// of the plan.
HostConfig UnitsOfTrace(const TracePlan& plan) {
  HostConfig host;
  for (const TracedUnit& traced : plan.units) {
    UnitConfig unit;
    unit.address = traced.address;
    unit.session_port = traced.session_port;
    unit.echo_port = traced.echo_port;
    unit.info = "Replay of " + traced.address + " from " + plan.file;
    host.units.push_back(std::move(unit));
  }
  return host;
}

TraceReplay::TraceReplay(TracePlan plan, Say say) : plan_(std::move(plan)), say_(std::move(say)) {
  units_.resize(plan_.units.size());
  next_call_.resize(plan_.units.size());
  for (size_t u = 0; u < plan_.units.size(); ++u) {
    // Each session starts at its call 0. The position is kept apart from the connection, so it
    // outlasts a connection that closes in mid-session.
    next_call_[u].assign(plan_.units[u].sessions.size(), 0);
    for (size_t s = 0; s < plan_.units[u].sessions.size(); ++s) {
      // A session that made no call never shows on the wire.
      if (!plan_.units[u].sessions[s].calls.empty()) units_[u].waiting.push_back(s);
    }
  }
}

void TraceReplay::PlayedAt(std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  played_at_ = std::move(addresses);
}

std::string TraceReplay::Where(size_t unit, size_t session) const {
  const TracedUnit& traced = plan_.units[unit];
  std::string text = "unit " + traced.address + ":" + std::to_string(traced.session_port);
  // substr(5) drops "unit ", leaving "address:port", the form PlayedAt's texts must have for the
  // comparison to work. The place of play is shown only when it differs from the traced one.
  if (unit < played_at_.size() && played_at_[unit] != text.substr(5)) {
    text += " (played at " + played_at_[unit] + ")";
  }
  // SIZE_MAX as the session leaves this part out, for a connection that has no session.
  if (session < traced.sessions.size()) {
    text += ", session " + std::to_string(session + 1) + " of " +
            std::to_string(traced.sessions.size());
  }
  return text;
}

// Runs while Answer holds mutex_, and so does say_: a callback that called Whole or Summary would
// lock the same mutex again. Answer returns early once departed_ is set, so the message is given
// once and the first departure is the one Summary names.
CallScript::Outcome TraceReplay::Depart(const std::string& where, const std::string& expected,
                                        const std::string& came) {
  departed_ = true;
  departure_ = where;
  say_("unitsim replay: the program departs from the trace at " + where + ":\n" +
       "  the trace expected: " + expected + "\n" + "  came:               " + came + "\n" +
       "unitsim replay: from here on every call is answered with the status 0x01000008, which "
       "the client reports as 0x101C Server: Unknown error.");
  return {Action::kReply, kDepartedStatus};
}

// Finds the session the connection plays, compares the request with that session's next call, and
// answers as traced. Calls must match in order within a session, while different sessions may
// interleave in ways the trace did not.
CallScript::Outcome TraceReplay::Answer(size_t unit, ClientId connection, uint32_t function,
                                        std::span<const uint8_t> payload, wire::Writer& out) {
  std::lock_guard lock(mutex_);
  if (departed_ || unit >= units_.size()) return {Action::kReply, kDepartedStatus};
  const Formats* formats = FormatsOf(function);
  const std::string came_args =
      formats != nullptr ? Shown(RequestValues(payload, formats->send)) : std::string();
  const char* came_name = protocol::FunctionName(function);
  const std::string came = Describe(came_name != nullptr ? came_name : "", function, came_args);

  UnitState& state = units_[unit];
  auto taken = std::find_if(state.taken.begin(), state.taken.end(),
                            [&](const auto& t) { return t.first == connection; });
  if (taken == state.taken.end()) {
    if (state.waiting.empty()) {
      return Depart(Where(unit, SIZE_MAX) + ", a connection the trace does not have",
                    "no more sessions to this unit (the trace has " +
                        std::to_string(plan_.units[unit].sessions.size()) + ")",
                    came);
    }
    // A session is taken at a connection's first call, not when it connects. If A connects before
    // B but B calls first, B plays the first waiting session.
    state.taken.emplace_back(connection, state.waiting.front());
    state.waiting.erase(state.waiting.begin());
    // emplace_back may move the vector's elements, so the iterator found before it cannot be used
    // any more.
    taken = state.taken.end() - 1;
  }
  const size_t session = taken->second;
  const std::vector<TracedCall>& calls = plan_.units[unit].sessions[session].calls;
  // A reference, so the increment below moves the stored position.
  size_t& next = next_call_[unit][session];
  if (next >= calls.size()) {
    return Depart(Where(unit, session) + ", after its last call", "no more calls on this session",
                  came);
  }
  const TracedCall& call = calls[next];
  // For a function without formats both argument texts are empty, and the number alone decides.
  if (call.function != function || (formats != nullptr && call.args != came_args)) {
    return Depart("call " + std::to_string(call.index) + " of " + std::to_string(plan_.calls) +
                      " (" + plan_.file + " line " + std::to_string(call.line) + "), " +
                      Where(unit, session),
                  Describe(call.name, call.function, call.args), came);
  }
  ++next;
  // Counted before the action is looked at: a call that is played as silence or a closed
  // connection has come as traced too.
  ++answered_;
  if (call.action == Action::kClose) {
    // The program connects again for the rest of this session's calls.
    state.taken.erase(taken);
    // Put at the front, so the next new connection goes on with this session before any other
    // starts. If the third of five calls was the loss, that connection begins at the fourth; a
    // loss as the last call leaves nothing to wait for.
    if (next < calls.size()) state.waiting.insert(state.waiting.begin(), session);
  }
  // An error status goes out without results.
  if (call.action == Action::kReply && call.status == 0) {
    out.Bytes(call.results.data(), call.results.size());
  }
  return {call.action, call.status};
}

// A plan without calls, such as a trace holding only a direct echo, is whole from the start.
bool TraceReplay::Whole() const {
  std::lock_guard lock(mutex_);
  return !departed_ && answered_ == plan_.calls;
}

std::string TraceReplay::Summary() const {
  std::lock_guard lock(mutex_);
  std::string text = "unitsim replay: " + std::to_string(answered_) + " of " +
                     std::to_string(plan_.calls) + " calls came as traced";
  if (departed_) return text + "; the program departed at " + departure_;
  // The first traced call that has not come.
  const TracedCall* first = nullptr;
  // Within a session the indices rise, so its next call is its earliest missing one, and the
  // smallest of these is the first missing in the whole trace. With sessions waiting at calls 7
  // and 4, call 4 is named.
  for (size_t u = 0; u < plan_.units.size(); ++u) {
    for (size_t s = 0; s < plan_.units[u].sessions.size(); ++s) {
      const auto& calls = plan_.units[u].sessions[s].calls;
      const size_t next = next_call_[u][s];
      if (next < calls.size() && (first == nullptr || calls[next].index < first->index)) {
        first = &calls[next];
      }
    }
  }
  // Every session has reached its end, so the count alone is the summary.
  if (first == nullptr) return text;
  return text + "; still to come: call " + std::to_string(first->index) + " (" + plan_.file +
         " line " + std::to_string(first->line) + "), " +
         Describe(first->name, first->function, first->args);
}

}  // namespace sim::play
