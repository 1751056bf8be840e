// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Remote calls: encoding a request from a format text and its arguments,
// and checking and decoding the reply.
//
// Request: function number, payload length, arguments. Reply: status,
// payload length, results. All little-endian; a message is at most 1024
// bytes with its 8-byte header.
#ifndef TAVREN_CORE_MARSHAL_H_
#define TAVREN_CORE_MARSHAL_H_

#include <cstdarg>
#include <cstdint>

#include "bridge/core/bridge_state.h"
#include "bridge/core/buffered_socket.h"
#include "bridge/core/reply_framing.h"

namespace tavren {

// The arguments after a format take at most 51 four-byte slots (a double
// takes two); a format that asks for more is refused.
constexpr int kMaxArgumentSlots = 51;

// Slots a format takes from a Send or Recv argument list.
int SendSlots(const char* format);
int ReceiveSlots(const char* format);

// Appends the arguments to the message under construction. Returns 0, or
// kBadArgument when they would not fit or an array or text pointer is null
// (the message is then unusable).
uint32_t EncodeArguments(BufferedSocket& socket, const char* format, va_list args);

// Decodes the payload of the received message into the caller's places.
// Checks first that the payload holds everything the format asks for, so a
// short payload writes nothing and gives kCorruptedData.
uint32_t DecodeResults(BufferedSocket& socket, const char* format, va_list args);

// The code a reply status turns into.
uint32_t TranslateStatus(uint32_t status, ReplyTranslator translator);

// One request, and one reply, on a session whose lock the caller holds. Each
// sets the session's ErrorCode and returns it.
uint32_t SendOn(SessionRecord& session, uint32_t function, const char* format, va_list args)
    REQUIRES(session.lock);
uint32_t ReceiveOn(SessionRecord& session, ReplyTranslator translator, const char* format,
                   va_list args) REQUIRES(session.lock);

// TAVREN_Send and TAVREN_Recv on the session a handle names (SessionAtHandle),
// each under the session's lock.
uint32_t SendRequest(BridgeState& state, int32_t handle, uint32_t function, const char* format,
                     va_list args) REQUIRES_SHARED(state.gate);
uint32_t ReceiveReply(BridgeState& state, int32_t handle, ReplyTranslator translator,
                      const char* format, va_list args) REQUIRES_SHARED(state.gate);

}  // namespace tavren

#endif  // TAVREN_CORE_MARSHAL_H_
