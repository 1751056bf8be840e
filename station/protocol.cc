// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/protocol.h"

#include <array>

#include "station/wire.h"

namespace orvalis::station {
namespace {

constexpr size_t kMaxChannelName = 256;
constexpr size_t kMaxLeaseKey = 128;
constexpr size_t kMaxNameText = 63;

constexpr std::array kMethods = {method::kHello,      method::kVersion, method::kChannels,
                                 method::kCanConnect, method::kConnect, method::kDisconnect,
                                 method::kClear,      method::kRefresh, method::kPath,
                                 method::kShow,       method::kWatch,   method::kHeartbeat};

// A params error: thrown inside Dispatch, answered as -32602.
struct BadParams {
  std::string what;
};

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

bool Flag(const Json& params, const char* key, bool otherwise) {
  const auto at = params.find(key);
  if (at == params.end()) return otherwise;
  if (!at->is_boolean()) throw BadParams{std::string(key) + " must be true or false"};
  return at->get<bool>();
}

}  // namespace

std::variant<Request, Json> ParseRequest(std::string_view line) {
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
  request.notification = id == message.end();
  if (!request.notification) {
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

Json Dispatch(Station& station, Client& client, const Peer& peer, const ServiceFacts& facts,
              const Request& request, Now now, Events* events, Json* fault) {
  const std::string user_space = peer.tcp ? "tcp" : peer.user;
  const std::string connection_key = "connection:" + std::to_string(peer.serial);
  const auto enter = [&](const std::string& key, const Holder& who, bool keep) {
    if (client.entered) station.Leave(client.holder, now);
    client.holder = station.Enter(user_space + "/" + key, who, keep, now);
    client.entered = true;
  };
  const std::string& m = request.method;
  try {
    if (m == method::kVersion) {
      Json methods = Json::array();
      for (const std::string_view name : kMethods) methods.push_back(name);
      return {{"protocol", kProtocolVersion},
              {"service", "sarnad"},
              {"version", facts.version},
              {"rack", facts.rack},
              {"methods", methods}};
    }
    if (m == method::kHello) {
      const Json& p = request.params;
      std::string key = connection_key;
      if (const auto lease = p.find("lease"); lease != p.end()) {
        const std::string text = CleanText(*lease, kMaxLeaseKey + 1);
        if (!lease->is_string() || text.empty() || text.size() > kMaxLeaseKey ||
            text != lease->get<std::string>()) {
          throw BadParams{"lease must be printable ASCII, 1 to " + std::to_string(kMaxLeaseKey) +
                          " characters"};
        }
        key = "lease:" + text;
      }
      const auto holder = p.find("holder");
      if (holder != p.end() && !holder->is_object()) throw BadParams{"holder must be an object"};
      enter(key, HolderOf(peer, holder == p.end() ? Json() : *holder), Flag(p, "keep", false));
      const auto& settings = station.settings();
      return {{"protocol", kProtocolVersion},
              {"service", "sarnad"},
              {"version", facts.version},
              {"rack", facts.rack},
              {"holder", station.HolderJson(client.holder)},
              {"lease_ttl_ms", settings.lease_ttl_ms},
              {"break", settings.allow_break},
              {"orphans", settings.keep_orphans ? "keep" : "open"},
              {"exclusive", settings.exclusive}};
    }
    if (!client.entered) enter(connection_key, HolderOf(peer, Json()), false);
    station.Seen(client.holder, now);
    const HolderId who = client.holder;
    const Json& p = request.params;
    if (m == method::kChannels) return station.Channels();
    if (m == method::kCanConnect) {
      return station.CanConnect(who, Text(p, "a"), Text(p, "b"), now, events);
    }
    if (m == method::kConnect) return station.Connect(who, Text(p, "a"), Text(p, "b"), now, events);
    if (m == method::kDisconnect) {
      return station.Disconnect(who, Text(p, "a"), Text(p, "b"), Flag(p, "break", false), now,
                                events);
    }
    if (m == method::kPath) return station.Path(who, Text(p, "a"), Text(p, "b"), now, events);
    if (m == method::kClear) return station.Clear(who, now, events);
    if (m == method::kRefresh) return station.Refresh(who, now, events);
    if (m == method::kShow) return station.Show(who, now, events);
    if (m == method::kHeartbeat) return {{"lease_ttl_ms", station.settings().lease_ttl_ms}};
    if (m == method::kWatch) return {{"watching", Flag(p, "on", true)}};
  } catch (const BadParams& bad) {
    *fault = {{"code", error::kInvalidParams}, {"message", "invalid params: " + bad.what}};
    return nullptr;
  }
  *fault = {{"code", error::kMethodNotFound}, {"message", "method not found: " + CleanText(m, 64)}};
  return nullptr;
}

}  // namespace orvalis::station
