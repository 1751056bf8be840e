// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/protocol.h"

#include <array>

#include "station/wire.h"

namespace orvalis::station {
namespace {

// Turns a client's line into a Request or a finished error reply, and runs a Request on the
// Station through a table of methods. ParseRequest checks the message's outer form; the parameters
// are checked by the readers below, which throw BadParams for Dispatch to turn into *fault.
// Dispatch answers hello and version itself and, for the rest, makes sure the connection has a
// holder before it calls the method. Client carries that holder from one request to the next.
// Results and faults come back bare, for ResultReply and ErrorReply to wrap.
constexpr size_t kMaxChannelName = 256;
constexpr size_t kMaxLeaseKey = 128;
constexpr size_t kMaxNameText = 63;

// A params error: thrown inside Dispatch, answered as -32602.
struct BadParams {
  std::string what;
};

// Serves state names as well as channel names. The limit counts bytes: 256 pass, 257 throw, and an
// empty string is accepted.
std::string Text(const Json& params, const char* key) {
  const auto at = params.find(key);
  if (at == params.end() || !at->is_string()) {
    throw BadParams{std::string(key) + " must be a string"};
  }
  const auto& text = at->get_ref<const std::string&>();
  if (text.size() > kMaxChannelName) {
    throw BadParams{std::string(key) + " is longer than " + std::to_string(kMaxChannelName)};
  }
  return text;
}

// Only a missing key takes the default; an explicit null is an error.
bool Flag(const Json& params, const char* key, bool otherwise) {
  const auto at = params.find(key);
  if (at == params.end()) return otherwise;
  if (!at->is_boolean()) throw BadParams{std::string(key) + " must be true or false"};
  return at->get<bool>();
}

// A scan's steps: [["DMM_HI", "DUT1"], ...].
std::vector<paths::ChannelPair> Pairs(const Json& params) {
  const auto at = params.find("pairs");
  if (at == params.end() || !at->is_array()) throw BadParams{"pairs must be a list of pairs"};
  if (at->size() > kMaxScanSteps) {
    throw BadParams{"pairs: at most " + std::to_string(kMaxScanSteps) + " steps"};
  }
  std::vector<paths::ChannelPair> pairs;
  pairs.reserve(at->size());
  for (const Json& pair : *at) {
    if (!pair.is_array() || pair.size() != 2) {
      throw BadParams{"each of pairs must be two channel names"};
    }
    // Gives the two elements names so that Text can check them and its error says which one was
    // wrong.
    const Json named = {{"channel", pair[0]}, {"other channel", pair[1]}};
    pairs.emplace_back(Text(named, "channel"), Text(named, "other channel"));
  }
  return pairs;
}

// A method's call on the station, for the client's holder.
struct Call {
  // Holds references into Dispatch's arguments, so a Call must not outlive the method it is passed
  // to.
  Station& station;
  HolderId who;
  const Json& params;
  Now now;
  Events* events;
};

struct Method {
  std::string_view name;
  // A plain function pointer: the lambdas capture nothing and get everything through Call. Null
  // marks a method that Dispatch answers before it looks in the table.
  Json (*run)(const Call&);
};

// Every method that concerns the rack, one line each (hello and version
// concern the connection and the service: Dispatch answers them itself).
constexpr std::array<Method, 20> kRackMethods = {{
    {method::kChannels, [](const Call& c) { return c.station.Channels(); }},
    {method::kCanConnect,
     [](const Call& c) {
       // Text throws before the station is reached, so a bad name never gets as far as the rack.
       return c.station.CanConnect(c.who, Text(c.params, "a"), Text(c.params, "b"), c.now,
                                   c.events);
     }},
    {method::kConnect,
     [](const Call& c) {
       return c.station.Connect(c.who, Text(c.params, "a"), Text(c.params, "b"), c.now, c.events);
     }},
    {method::kDisconnect,
     [](const Call& c) {
       return c.station.Disconnect(c.who, Text(c.params, "a"), Text(c.params, "b"),
                                   Flag(c.params, "break", false), c.now, c.events);
     }},
    {method::kPath,
     [](const Call& c) {
       return c.station.Path(c.who, Text(c.params, "a"), Text(c.params, "b"), c.now, c.events);
     }},
    {method::kClear, [](const Call& c) { return c.station.Clear(c.who, c.now, c.events); }},
    {method::kRefresh, [](const Call& c) { return c.station.Refresh(c.who, c.now, c.events); }},
    {method::kShow, [](const Call& c) { return c.station.Show(c.who, c.now, c.events); }},
    {method::kHeartbeat,
     [](const Call& c) {
       // Needs no station call of its own to renew the lease: Dispatch calls Seen before it runs
       // any method from this table.
       return Json{{"lease_ttl_ms", c.station.settings().lease_ttl_ms}};
     }},
    // The server turns the watch on or off for the connection.
    {method::kWatch,
     [](const Call& c) {
       return Json{{"watching", Flag(c.params, "on", true)}};
     }},
    {method::kStates, [](const Call& c) { return c.station.States(); }},
    {method::kApplyState,
     [](const Call& c) {
       return c.station.ApplyState(c.who, Text(c.params, "name"), c.now, c.events);
     }},
    {method::kCurrentState,
     [](const Call& c) { return c.station.CurrentState(c.who, c.now, c.events); }},
    {method::kScanBegin,
     [](const Call& c) { return c.station.ScanBegin(c.who, Pairs(c.params), c.now, c.events); }},
    {method::kScanNext, [](const Call& c) { return c.station.ScanNext(c.who, c.now, c.events); }},
    {method::kScanEnd, [](const Call& c) { return c.station.ScanEnd(c.who, c.now, c.events); }},
    {method::kWear, [](const Call& c) { return c.station.Wear(c.who, c.now, c.events); }},
    {method::kWarnings, [](const Call& c) { return c.station.Warnings(c.who, c.now); }},
    {method::kHello, nullptr},
    {method::kVersion, nullptr},
}};

const Method* FindMethod(std::string_view name) {
  for (const Method& m : kRackMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Hello and version have rows in the table so that they are listed here too.
Json MethodNames() {
  Json names = Json::array();
  for (const Method& m : kRackMethods) names.push_back(m.name);
  return names;
}

Json VersionResult(const ServiceFacts& facts) {
  return {{"protocol", kProtocolVersion},
          {"service", "sarnad"},
          {"version", facts.version},
          {"rack", facts.rack},
          {"methods", MethodNames()}};
}

// The lease key a hello names, or the connection's own.
std::string LeaseKeyOf(const Json& params, const std::string& connection_key) {
  const auto lease = params.find("lease");
  if (lease == params.end()) return connection_key;
  // Reading one byte past the limit lets a key of 129 characters be refused instead of being cut
  // to 128 and taken for another key.
  const std::string text = CleanText(*lease, kMaxLeaseKey + 1);
  // CleanText turns unprintable bytes into "?", so a difference from the original reveals them,
  // while a "?" the client typed still passes. The string test comes first because get would throw
  // on another type.
  if (!lease->is_string() || text.empty() || text.size() > kMaxLeaseKey ||
      text != lease->get<std::string>()) {
    throw BadParams{"lease must be printable ASCII, 1 to " + std::to_string(kMaxLeaseKey) +
                    " characters"};
  }
  // The prefix keeps a client from naming a key such as "connection:7" that belongs to a
  // connection without a lease.
  return "lease:" + text;
}

}  // namespace

std::variant<Request, Json> ParseRequest(std::string_view line) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded()) {
    return ErrorReply(nullptr, error::kParseError, "parse error: not JSON");
  }
  if (message.is_array()) {
    return ErrorReply(nullptr, error::kInvalidRequest,
                      "invalid request: batches are not supported; send one request a line");
  }
  if (!message.is_object()) return ErrorReply(nullptr, error::kInvalidRequest, "invalid request");
  Request request;
  const auto id = message.find("id");
  // An explicit null id is not a notification: it is a request answered with a null id.
  request.notification = id == message.end();
  if (!request.notification) {
    // Fractions such as 1.5 are refused. The id is checked before the other members so that their
    // errors can carry it.
    if (!id->is_null() && !id->is_string() && !id->is_number_integer()) {
      return ErrorReply(nullptr, error::kInvalidRequest,
                        "invalid request: the id must be a string or an integer");
    }
    request.id = *id;
  }
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return ErrorReply(request.id, error::kInvalidRequest,
                      "invalid request: jsonrpc must be \"2.0\"");
  }
  const auto name = message.find("method");
  if (name == message.end() || !name->is_string()) {
    return ErrorReply(request.id, error::kInvalidRequest, "invalid request: no method");
  }
  request.method = name->get<std::string>();
  // Without params the request keeps its default empty object, so methods can search it without a
  // null check.
  if (const auto params = message.find("params"); params != message.end()) {
    if (!params->is_object()) {
      return ErrorReply(request.id, error::kInvalidParams, "invalid params: give them by name");
    }
    request.params = std::move(*params);
  }
  return request;
}

Json ErrorReply(const Json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json ResultReply(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json Notification(std::string_view method, Json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// Compact output escapes line breaks inside strings, so the only raw "\n" is the one added at the
// end, which is what ends a message for the reader.
std::string Line(const Json& message) {
  // Texts from units and clients are kept as bytes; anything that is not
  // UTF-8 goes as U+FFFD.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string CleanText(const Json& value, size_t limit) {
  if (!value.is_string()) return "";
  std::string text;
  for (const char c : value.get_ref<const std::string&>()) {
    if (text.size() == limit) break;
    text += (c >= 0x20 && c <= 0x7e) ? c : '?';
  }
  return text;
}

// Over a Unix socket only the program is taken from the claim; user, host and pid come from the
// peer. A claim that is not an object counts as empty.
Holder HolderOf(const Peer& peer, const Json& claimed) {
  const Json none = Json::object();
  const Json& named = claimed.is_object() ? claimed : none;
  const auto field = [&](const char* key) {
    const auto at = named.find(key);
    return at == named.end() ? std::string() : CleanText(*at, kMaxNameText);
  };
  Holder holder;
  holder.program = field("program");
  if (peer.tcp) {
    // Over TCP every name is the client's word; its address is the
    // transport's.
    holder.user = field("user");
    if (holder.user.empty()) holder.user = "tcp";
    const std::string host = field("host");
    holder.host = host.empty() ? peer.address : host + " (" + peer.address + ")";
    const auto pid = named.find("pid");
    // A negative, fractional or too large pid, such as 4294967296, is ignored and leaves 0 instead
    // of failing the hello.
    if (pid != named.end() && pid->is_number_unsigned() && pid->get<uint64_t>() <= 0xFFFFFFFFU) {
      holder.pid = pid->get<uint32_t>();
    }
  } else {
    holder.user = peer.user;
    holder.host = peer.host;
    holder.pid = peer.pid;
  }
  return holder;
}

// On failure *fault is filled and the result is null, so the caller should look at *fault to tell
// the two outcomes apart.
Json Dispatch(Station& station, Client& client, const Peer& peer, const ServiceFacts& facts,
              const Request& request, Now now, Events* events, Json* fault) {
  // Keys are kept apart by user: lease "rig" from alice becomes "alice/lease:rig", and her
  // connection 7 without a lease "alice/connection:7". TCP clients share one space, so the same
  // lease key there means the same holder.
  const std::string user_space = peer.tcp ? "tcp" : peer.user;
  const std::string connection_key = "connection:" + std::to_string(peer.serial);
  // The connection speaks for the holder of this key from now on.
  const auto enter = [&](const std::string& key, const Holder& who, bool keep) {
    // Leaving the former holder first keeps a connection counted once, however often it says
    // hello.
    if (client.entered) station.Leave(client.holder, now);
    client.holder = station.Enter(user_space + "/" + key, who, keep, now);
    client.entered = true;
  };
  const std::string& m = request.method;
  const Json& p = request.params;
  try {
    // Answered before any holder is entered, so asking for the version neither creates a holder
    // nor counts as a message from one.
    if (m == method::kVersion) return VersionResult(facts);
    if (m == method::kHello) {
      const auto holder = p.find("holder");
      if (holder != p.end() && !holder->is_object()) throw BadParams{"holder must be an object"};
      // The arguments are evaluated before enter runs, so a bad lease or keep throws while the
      // connection still has its former holder.
      enter(LeaseKeyOf(p, connection_key), HolderOf(peer, holder == p.end() ? Json() : *holder),
            Flag(p, "keep", false));
      Json result = VersionResult(facts);
      const auto& settings = station.settings();
      result["holder"] = station.HolderJson(client.holder);
      result["lease_ttl_ms"] = settings.lease_ttl_ms;
      result["break"] = settings.allow_break;
      result["orphans"] = settings.keep_orphans ? "keep" : "open";
      result["exclusive"] = settings.exclusive;
      return result;
    }
    const Method* found = FindMethod(m);
    if (found == nullptr || found->run == nullptr) {
      *fault = {{"code", error::kMethodNotFound},
                {"message", "method not found: " + CleanText(m, 64)}};
      return nullptr;
    }
    // A client that skips hello gets a holder under its connection's own key, without keep. A
    // later hello moves the connection to another holder, and paths taken before stay with the
    // first.
    if (!client.entered) enter(connection_key, HolderOf(peer, Json()), false);
    // Comes before the method runs, so a request with bad parameters still counts as a sign of
    // life.
    station.Seen(client.holder, now);
    return found->run(
        Call{.station = station, .who = client.holder, .params = p, .now = now, .events = events});
  } catch (const BadParams& bad) {
    *fault = {{"code", error::kInvalidParams}, {"message", "invalid params: " + bad.what}};
    return nullptr;
  }
}

}  // namespace orvalis::station
