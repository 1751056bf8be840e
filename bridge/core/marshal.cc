// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/marshal.h"

#include <cstring>

#include "bridge/core/messages.h"
#include "bridge/core/sessions.h"
#include "bridge/core/trace.h"
#include "common/fair_locks.h"
#include "lxi/format.h"
#include "lxi/protocol.h"

namespace tavren {
namespace {

using lxi::format::Type;

// Reads or skips every result of a format. With store false nothing is
// written: the walk only checks that the payload holds what it asks for.
bool WalkResults(BufferedSocket& socket, const char* format, va_list args, bool store) {
  for (lxi::format::Reader reader(format); reader.Next();) {
    const lxi::format::Item item = reader.item();
    if (item.array) {
      if (item.type == Type::kUnknown) continue;
      const auto max = va_arg(args, uint32_t);
      void* out = va_arg(args, void*);
      if (item.type == Type::kChar) {
        socket.GetString(store ? static_cast<char*>(out) : nullptr, max);
      } else {
        socket.GetArray(store ? out : nullptr, max, lxi::format::WireSize(item.type));
      }
    } else {
      switch (item.type) {
        case Type::kUnsigned:
        case Type::kSigned: {
          auto* out = va_arg(args, uint32_t*);
          const uint32_t v = socket.GetU32();
          if (store && out != nullptr) *out = v;
          break;
        }
        case Type::kByte: {
          auto* out = va_arg(args, int32_t*);
          // The byte is signed on the wire: its sign extends into the int.
          const auto v = static_cast<int8_t>(socket.GetByte());
          if (store && out != nullptr) *out = v;  // NOLINT(bugprone-signed-char-misuse)
          break;
        }
        case Type::kChar: {
          auto* out = va_arg(args, char*);
          const auto v = static_cast<char>(socket.GetByte());
          if (store && out != nullptr) *out = v;
          break;
        }
        case Type::kFloat: {
          auto* out = va_arg(args, float*);
          const float v = socket.GetFloat();
          if (store && out != nullptr) *out = v;
          break;
        }
        case Type::kDouble: {
          auto* out = va_arg(args, double*);
          const double v = socket.GetDouble();
          if (store && out != nullptr) *out = v;
          break;
        }
        case Type::kZero: {
          auto* out = va_arg(args, int32_t*);
          if (store && out != nullptr) *out = 0;
          break;
        }
        case Type::kUnknown:
          break;
      }
    }
    if (socket.short_read()) return false;
  }
  return !socket.short_read();
}

// The argument slots one item takes: a double (and a float, widened to one)
// takes two when sent; an array its count and its pointer.
int ItemSlots(lxi::format::Item item, bool sending) {
  if (item.type == Type::kUnknown) return 0;
  if (item.array) return 2;
  switch (item.type) {
    case Type::kUnsigned:
    case Type::kSigned:
    case Type::kByte:
    case Type::kChar:
      return 1;
    case Type::kFloat:
    case Type::kDouble:
      return sending ? 2 : 1;
    case Type::kZero:
      return sending ? 0 : 1;
    case Type::kUnknown:
      break;
  }
  return 0;
}

int CountSlots(const char* format, bool sending) {
  int slots = 0;
  for (lxi::format::Reader reader(format); reader.Next();) {
    slots += ItemSlots(reader.item(), sending);
  }
  return slots;
}

}  // namespace

int SendSlots(const char* format) { return CountSlots(format, true); }
int ReceiveSlots(const char* format) { return CountSlots(format, false); }

uint32_t EncodeArguments(BufferedSocket& socket, const char* format, va_list args) {
  for (lxi::format::Reader reader(format); reader.Next();) {
    const lxi::format::Item item = reader.item();
    if (item.array) {
      if (item.type == Type::kUnknown) continue;
      const auto count = va_arg(args, uint32_t);
      const void* data = va_arg(args, const void*);
      if (item.type == Type::kChar) {
        if (data == nullptr) return kBadArgument;
        // A text longer than its longest length L goes as its first L
        // characters and a terminator.
        const uint32_t max = count == UINT32_MAX ? UINT32_MAX : count + 1;
        socket.PutString(static_cast<const char*>(data), max);
      } else {
        if (data == nullptr && count != 0) return kBadArgument;
        socket.PutArray(data, count, lxi::format::WireSize(item.type));
      }
    } else {
      switch (item.type) {
        case Type::kUnsigned:
        case Type::kSigned:
          socket.PutU32(static_cast<uint32_t>(va_arg(args, int)));
          break;
        case Type::kByte:
        case Type::kChar:
          socket.PutByte(static_cast<uint8_t>(va_arg(args, int)));
          break;
        case Type::kFloat: {
          const auto value = static_cast<float>(va_arg(args, double));
          uint32_t bits;
          std::memcpy(&bits, &value, sizeof bits);
          socket.PutU32(bits);
          break;
        }
        case Type::kDouble:
          socket.PutDouble(va_arg(args, double));
          break;
        case Type::kZero:  // a reply's letter: a request has nothing for it
        case Type::kUnknown:
          break;
      }
    }
    if (socket.overflowed()) return kBadArgument;
  }
  return socket.overflowed() ? uint32_t{kBadArgument} : 0u;
}

uint32_t DecodeResults(BufferedSocket& socket, const char* format, va_list args) {
  const uint32_t start = socket.read_position();
  va_list check;
  va_copy(check, args);
  const bool fits = WalkResults(socket, format, check, false);
  va_end(check);
  if (!fits) return kCorruptedData;
  socket.BeginRead(start);
  WalkResults(socket, format, args, true);
  return 0;
}

uint32_t TranslateStatus(uint32_t status, ReplyTranslator translator) {
  namespace wire = lxi::protocol;
  if (status >= wire::kServerStatusBase && status <= wire::kCardInUseByOther) {
    return kServerInvalidFunction + (status - wire::kServerStatusBase);
  }
  if (status == wire::kWaitTimeout) return kServerWaitTimeout;
  if (status == wire::kDeviceLocked) return kServerDeviceLocked;
  return translator != nullptr ? translator(status) : status;
}

namespace {

trace::Peer PeerOf(const SessionRecord& session) {
  return {session.sid, session.host, session.port};
}

// The code of a connection known to be gone, or 0.
uint32_t LossCode(MessageResult loss) {
  switch (loss) {
    case MessageResult::kClosed:
      return kConnectionClosed;
    case MessageResult::kLost:
      return kConnectionLost;
    default:
      return 0;
  }
}

// What a failed send says about the connection.
MessageResult SendFailure(const BufferedSocket& socket) {
  switch (ConnectionFailure(socket.last_send_error())) {
    case ReadOutcome::kClosed:
      return MessageResult::kClosed;
    case ReadOutcome::kLost:
      return MessageResult::kLost;
    default:
      return MessageResult::kFailed;
  }
}

// SendOn without its trace record.
uint32_t SendUntraced(SessionRecord& session, uint32_t function, const char* format, va_list args)
    REQUIRES(session.lock) {
  session.error_code = kSendFailed;
  BufferedSocket& socket = session.socket;
  socket.BeginMessage();
  if (SendSlots(format) > kMaxArgumentSlots) {
    session.error_code = kBadArgument;
    return session.error_code;
  }
  socket.PutU32(function);
  socket.PutU32(0);
  if (const uint32_t result = EncodeArguments(socket, format, args); result != 0) {
    socket.BeginMessage();
    session.error_code = result;
    return session.error_code;
  }
  socket.PatchU32(4, socket.write_length() - BufferedSocket::kHeaderSize);
  if (trace::On() && socket.buffer() != nullptr &&
      socket.write_length() >= BufferedSocket::kHeaderSize) {
    trace::BeginCall(session.trace, function, format, socket.buffer() + BufferedSocket::kHeaderSize,
                     socket.write_length() - BufferedSocket::kHeaderSize);
  }
  // Nothing goes on a stream that is out of step with the calls, and a
  // local session sends nothing: both drop the request. A connection known
  // to be gone says so.
  if (session.replies.broken() || !socket.connected()) {
    socket.BeginMessage();
    if (const uint32_t loss = LossCode(session.replies.loss()); loss != 0) {
      session.error_code = loss;
    } else if (session.remote && !socket.connected()) {
      session.error_code = kNotConnected;  // a reconnect that failed
    }
  } else if (socket.Send()) {
    session.error_code = 0;
  } else {
    // Part of the request may be on the wire: the unit would read the
    // next request from inside it.
    session.replies.MarkBroken(SendFailure(socket));
    if (const uint32_t loss = LossCode(session.replies.loss()); loss != 0) {
      session.error_code = loss;
    }
  }
  return session.error_code;
}

// ReceiveOn without its trace record.
uint32_t ReceiveUntraced(SessionRecord& session, ReplyTranslator translator, const char* format,
                         va_list args) REQUIRES(session.lock) {
  session.error_code = kReceiveFailed;
  BufferedSocket& socket = session.socket;
  if (session.remote && !socket.connected()) session.error_code = kNotConnected;
  if (socket.kind() != SocketKind::kStream || !socket.connected()) return session.error_code;
  switch (session.replies.Receive(socket)) {
    case MessageResult::kOk:
      break;
    case MessageResult::kFailed:
      return session.error_code;
    case MessageResult::kCorrupted:
      session.error_code = kCorruptedData;
      return session.error_code;
    case MessageResult::kClosed:
    case MessageResult::kLost:
      session.error_code = LossCode(session.replies.loss());
      return session.error_code;
  }

  socket.BeginRead();
  if (const uint32_t status = socket.GetU32(); status != 0) {
    session.error_code = TranslateStatus(status, translator);
    return session.error_code;
  }
  // The reply has been taken off the connection whole, so even a refused
  // format leaves the next reply in step.
  if (ReceiveSlots(format) > kMaxArgumentSlots) {
    session.error_code = kBadArgument;
    return session.error_code;
  }
  session.error_code = kCorruptedData;
  socket.BeginRead(BufferedSocket::kHeaderSize);
  if (DecodeResults(socket, format, args) != 0) return session.error_code;
  session.error_code = 0;
  return session.error_code;
}

}  // namespace

uint32_t SendOn(SessionRecord& session, uint32_t function, const char* format, va_list args) {
  session.trace.pending = false;
  const uint32_t result = SendUntraced(session, function, format, args);
  // A request that did not go out is traced at once, with its failure.
  if (result != 0 && session.trace.pending) {
    trace::EndCall(session.trace, PeerOf(session), result, nullptr, nullptr, 0);
  }
  return result;
}

uint32_t ReceiveOn(SessionRecord& session, ReplyTranslator translator, const char* format,
                   va_list args) {
  const uint32_t result = ReceiveUntraced(session, translator, format, args);
  if (session.trace.pending) {
    const uint32_t received = session.socket.received_length();
    const uint32_t payload =
        received > BufferedSocket::kHeaderSize ? received - BufferedSocket::kHeaderSize : 0;
    trace::EndCall(session.trace, PeerOf(session), result, format,
                   session.socket.buffer() + BufferedSocket::kHeaderSize, payload);
  }
  return result;
}

namespace {

// Runs io(session) on the session a handle names, under the session's lock.
// A handle that names no session, or a session that another thread closed
// meanwhile, gives kInvalidSession in LibraryError. io is a lambda declared
// REQUIRES(session.lock); it is called through operator() because clang maps
// the lambda's lock requirement onto its argument only in that form.
template <typename Io>
uint32_t OnHandle(BridgeState& state, int32_t handle, Io io) {
  state.library_error = kInvalidSession;
  SessionPtr keeper;
  SessionRecord* session = SessionAtHandle(state, handle, &keeper);
  if (session == nullptr) return state.library_error;
  SessionLockHold hold(session->lock);
  if (session->closed) return state.library_error;
  state.library_error = 0;
  // The exchange with the unit touches nothing but the session.
  const OutsideGate outside;
  return io.operator()(*session);
}

}  // namespace

uint32_t SendRequest(BridgeState& state, int32_t handle, uint32_t function, const char* format,
                     va_list args) {
  return OnHandle(state, handle, [&](SessionRecord& session) REQUIRES(session.lock) {
    return SendOn(session, function, format, args);
  });
}

uint32_t ReceiveReply(BridgeState& state, int32_t handle, ReplyTranslator translator,
                      const char* format, va_list args) {
  return OnHandle(state, handle, [&](SessionRecord& session) REQUIRES(session.lock) {
    return ReceiveOn(session, translator, format, args);
  });
}

}  // namespace tavren
