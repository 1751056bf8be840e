// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/trace.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/core/messages.h"
#include "lxi/protocol.h"

namespace tavren::trace {

// Turns calls, connects, disconnects and searches into one line of JSON each and hands that line
// to the installed callback. A call is recorded in two steps: BeginCall stores the request in a
// PendingCall, and EndCall decodes it beside the reply. The other records are built in one go.
// Every record starts in Opening and ends in Close, which adds status, message and duration and is
// the one place that runs the callback. Payloads are decoded by walking a format text letter by
// letter in step with the bytes.
std::atomic<bool> g_on{false};

namespace {

using Json = nlohmann::ordered_json;

// The installed callback; records are handed over one at a time under this
// lock, so a callback is never called on two threads at once.
std::mutex g_sink_mutex;
// Changed and read together under g_sink_mutex, so a callback is never run with another callback's
// context.
TavrenTraceCallback g_callback = nullptr;
void* g_context = nullptr;

// The texts of the card driver's codes, which units pass through as the
// status of a card call.
std::string_view DriverCodeText(uint32_t code) {
  // The message table is included twice, each time with a different macro producing entries and
  // the rest expanding to nothing: first the texts by number, then the codes by number. A macro
  // left non-empty in the wrong pass would put foreign entries in the array.
  struct Text {
    int number;
    std::string_view text;
  };
  struct Code {
    uint32_t code;
    int number;
  };
#define KORVA_ERROR(code, name, number)
#define KORVA_DRIVER_CODE(code, number)
#define KORVA_STATUS(value, number)
#define KORVA_NO_STATE_TEXT(text)
#define KORVA_TEXT(number, text) {number, text},
  static constexpr Text kTexts[] = {
#include "tables/korva_messages.def"
  };
#undef KORVA_TEXT
#define KORVA_TEXT(number, text)
#undef KORVA_DRIVER_CODE
#define KORVA_DRIVER_CODE(code, number) {code, number},
  static constexpr Code kCodes[] = {
#include "tables/korva_messages.def"
  };
#undef KORVA_ERROR
#undef KORVA_DRIVER_CODE
#undef KORVA_STATUS
#undef KORVA_NO_STATE_TEXT
#undef KORVA_TEXT
  // Two steps: code to number, then number to text. A code that is not listed, or whose number has
  // no text, ends in the empty text.
  for (const Code& c : kCodes) {
    if (c.code != code) continue;
    for (const Text& t : kTexts) {
      if (t.number == c.number) return t.text;
    }
  }
  return {};
}

// The library's own texts are tried first and the driver's second, so a code known to both shows
// the library's text. Success and unknown codes both give an empty message; the numeric status in
// the record tells them apart.
std::string Message(uint32_t status) {
  if (status == 0) return "";
  if (const int number = TextNumberForCode(status); number != 0) {
    return std::string(TextForNumber(number));
  }
  return std::string(DriverCodeText(status));
}

// UTC with microseconds: 2026-12-15T18:40:01.123456Z.
std::string WallTime(std::chrono::system_clock::time_point when) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  // Whole seconds go through the calendar and the remainder is printed with six digits: 1000042
  // microseconds give second 1 and ".000042Z".
  const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The buffer holds the longest text; a cut one would still be terminated.
  static_cast<void>(
      std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(us % 1000000)));
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  static_cast<void>(std::snprintf(text, sizeof text, "0x%X", value));
  return text;
}

// The fields every record opens with.
Json Opening(const Span& span, const char* op) {
  Json record;
  record["time"] = WallTime(span.wall);
  record["thread"] = static_cast<int64_t>(gettid());
  record["op"] = op;
  return record;
}

void PutPeer(Json& record, const Peer& peer) {
  record["sid"] = peer.sid;
  record["unit"] = peer.host.empty() ? "PXI" : peer.host;
  record["port"] = peer.port;
}

// The closing fields, then the record goes to the callback.
void Close(Json& record, const Span& span, uint32_t status) {
  record["status"] = status;
  record["message"] = Message(status);
  // Measured on the steady clock, so setting the system time during a call does not distort the
  // duration; the wall time serves only for the "time" field.
  record["us"] = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - span.start)
                     .count();
  // A unit's texts are whatever bytes its firmware holds: shown, not
  // refused.
  const std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The line is complete before the lock is taken, so only the hand-over is serialised. The
  // callback runs with the lock held and must not call Set, which takes the same lock. The text it
  // receives lives only until it returns.
  std::lock_guard lock(g_sink_mutex);
  if (g_callback != nullptr) g_callback(line.c_str(), g_context);
}

// Reads the payload's values in order, stopping at the first that is not
// all there.
class PayloadReader {
 public:
  PayloadReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Take(void* out, size_t n) {
    // position_ never exceeds size_, so this subtraction cannot wrap, whereas position_ + n could.
    // With 10 bytes, position 8 and n 4, 2 < 4 fails and the position stays put. A null out skips
    // the bytes.
    if (size_ - position_ < n) return false;
    if (out != nullptr) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return true;
  }
  const uint8_t* here() const { return data_ + position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

bool IsArrayLetter(char c) {
  return c == 'b' || c == 'c' || c == 'd' || c == 'f' || c == 'i' || c == 'u';
}

template <typename T>
bool Scalar(PayloadReader& reader, Json& values) {
  // Copied out with memcpy because a value may start at any offset in the payload, aligned or not.
  T v;
  if (!reader.Take(&v, sizeof v)) return false;
  values.push_back(v);
  return true;
}

// An array of count items of one letter; a text for 'c'.
bool Array(PayloadReader& reader, char item, Json& values) {
  uint32_t count = 0;
  if (!reader.Take(&count, sizeof count)) return false;
  if (item == 'c') {
    // The start must be noted before Take moves past the text. All count bytes are consumed, but
    // the text shown ends at the first zero byte: count 8 holding "AB" and zeros shows "AB", and
    // the next value starts 8 bytes on.
    const auto* text = reinterpret_cast<const char*>(reader.here());
    if (!reader.Take(nullptr, count)) return false;
    values.push_back(std::string(text, strnlen(text, count)));
    return true;
  }
  Json items = Json::array();
  // Items beyond kShownItems are still read, so that the reader stands at the next value
  // afterwards. An overlarge count ends the loop when the payload runs out, and the unfinished
  // array is then left out altogether.
  for (uint32_t i = 0; i < count; ++i) {
    Json one = Json::array();
    const bool ok = item == 'b'   ? Scalar<int8_t>(reader, one)
                    : item == 'd' ? Scalar<double>(reader, one)
                    : item == 'f' ? Scalar<float>(reader, one)
                    : item == 'i' ? Scalar<int32_t>(reader, one)
                                  : Scalar<uint32_t>(reader, one);
    if (!ok) return false;
    if (i < kShownItems) items.push_back(one[0]);
  }
  // A long array becomes an object with its full count and first items, so a shortened list cannot
  // be mistaken for a whole one.
  if (count > kShownItems) {
    values.push_back(Json{{"count", count}, {"first", std::move(items)}});
  } else {
    values.push_back(std::move(items));
  }
  return true;
}

Json ValuesJson(const uint8_t* payload, size_t size, const char* format, bool sending) {
  Json values = Json::array();
  PayloadReader reader(payload, size);
  // For "uacd" this reads 4 bytes, then a 4-byte count with its text, then 8 bytes. A null format
  // gives an empty list, and letters not handled here consume no bytes.
  for (const char* p = format; p != nullptr && *p != '\0'; ++p) {
    bool ok = true;
    switch (*p) {
      case 'u':
        ok = Scalar<uint32_t>(reader, values);
        break;
      case 'i':
        ok = Scalar<int32_t>(reader, values);
        break;
      case 'b':
        // A byte: signed as a reply gives it, unsigned as a request sends it.
        ok = sending ? Scalar<uint8_t>(reader, values) : Scalar<int8_t>(reader, values);
        break;
      case 'c': {
        char c = 0;
        ok = reader.Take(&c, 1);
        if (ok) values.push_back(std::string(1, c));
        break;
      }
      case 'f':
        ok = Scalar<float>(reader, values);
        break;
      case 'd':
        ok = Scalar<double>(reader, values);
        break;
      case 'R':
        // Takes nothing from the payload: a reply shows a fixed 0 in this place, a request shows
        // nothing.
        if (!sending) values.push_back(0);
        break;
      case 'a':
        // The letter after 'a' names the item type and is consumed with it; a format ending in 'a'
        // returns the values read so far.
        if (p[1] == '\0') return values;
        ++p;
        if (IsArrayLetter(*p)) ok = Array(reader, *p, values);
        break;
      default:
        break;
    }
    // Once a value is cut short the place of later ones is unknown, so decoding stops and keeps
    // what came before.
    if (!ok) break;
  }
  return values;
}

}  // namespace

void Set(TavrenTraceCallback callback, void* context) {
  // Close calls back under this same lock, so once Set returns the previous callback is neither
  // running nor called again.
  std::lock_guard lock(g_sink_mutex);
  g_callback = callback;
  g_context = context;
  // Relaxed is enough because the flag guards no data: Close tests the callback itself under the
  // lock.
  g_on.store(callback != nullptr, std::memory_order_relaxed);
}

std::string Values(const uint8_t* payload, size_t size, const char* format, bool sending) {
  return ValuesJson(payload, size, format, sending)
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* FunctionName(uint32_t function) {
  switch (function) {
// Each table entry becomes a case returning its name as text, so two entries with the same id
// would not compile. An unlisted function gives null.
#define KORVA_CARD_FUNCTION(name, id, send, receive, slot, kind) \
  case id:                                                       \
    return #name;
#include "lxi/card_functions.def"
#undef KORVA_CARD_FUNCTION
    case lxi::protocol::kServerVersionFunction:
      return "ServerVersion";
    case lxi::protocol::kServerInfoFunction:
      return "ServerInfo";
    case lxi::protocol::kCountCardTypeFunction:
      return "CountCardType";
    case lxi::protocol::kDeviceLockFunction:
      return "DeviceLock";
    case lxi::protocol::kDeviceUnlockFunction:
      return "DeviceUnlock";
    default:
      return nullptr;
  }
}

void BeginCall(PendingCall& call, uint32_t function, const char* format, const uint8_t* payload,
               size_t size) {
  call.pending = true;
  call.span = Span();
  call.function = function;
  call.format = format != nullptr ? format : "";
  // Copied, since the request is decoded only in EndCall, when the caller's buffer may hold
  // something else.
  call.payload.assign(payload, payload + size);
}

void EndCall(PendingCall& call, const Peer& peer, uint32_t status, const char* format,
             const uint8_t* payload, size_t size) {
  call.pending = false;
  Json record = Opening(call.span, "call");
  PutPeer(record, peer);
  record["function"] = Hex(call.function);
  const char* name = FunctionName(call.function);
  record["name"] = name != nullptr ? name : "";
  record["args"] = ValuesJson(call.payload.data(), call.payload.size(), call.format.c_str(), true);
  // A failed call has no "results" field at all, which differs from the empty list of a successful
  // call that returns nothing.
  if (status == 0) record["results"] = ValuesJson(payload, size, format, false);
  Close(record, call.span, status);
}

void Connect(const Span& span, const char* host, uint32_t port, uint32_t timeout_ms,
             const uint32_t* sid, uint32_t status) {
  Json record = Opening(span, "connect");
  // OpenSession stores a number through sid before it connects and releases that number if
  // connecting fails, so the value counts only with status 0.
  if (sid != nullptr && status == 0) record["sid"] = *sid;
  record["unit"] = host == nullptr || *host == '\0' ? "PXI" : host;
  record["port"] = port;
  record["timeout_ms"] = timeout_ms;
  Close(record, span, status);
}

void Disconnect(const Span& span, const Peer& peer, uint32_t status) {
  Json record = Opening(span, "disconnect");
  PutPeer(record, peer);
  Close(record, span, status);
}

void Search(const Span& span, const SearchFacts& facts, const uint32_t* found, uint32_t status) {
  // The count is read only after a successful search; otherwise the record says 0 units.
  const uint32_t units = status == 0 && found != nullptr ? *found : 0;
  Json record = Opening(span, "search");
  record["method"] = facts.method;
  // A null text or a negative number marks a fact that does not apply, and its field is left out.
  // Zero is a real value and is written.
  if (facts.host != nullptr) record["unit"] = facts.host;
  if (facts.range != nullptr) record["range"] = facts.range;
  if (facts.type != nullptr) record["type"] = facts.type;
  if (facts.domain != nullptr) record["domain"] = facts.domain;
  if (facts.port >= 0) record["port"] = facts.port;
  if (facts.window_ms >= 0) record["window_ms"] = facts.window_ms;
  if (facts.timeout_ms >= 0) record["timeout_ms"] = facts.timeout_ms;
  record["units"] = units;
  Close(record, span, status);
}

}  // namespace tavren::trace
