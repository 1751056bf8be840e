/* Copyright 2026 The Orvalis developers
   SPDX-License-Identifier: MIT */

// What a client and a unit must agree on, byte for byte: message framing,
// the unit's reply statuses, the device-service function ids and the echo
// exchange. The card functions themselves are the table in
// card_functions.def beside this header.
//
// Both the client libraries and the unit simulator include this header; it
// depends on nothing but the standard library.
#ifndef LXI_PROTOCOL_H_
#define LXI_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

namespace lxi::protocol {

// A message is a header of two little-endian 32-bit words (the function id
// of a request or the status of a reply, then the payload length) and the
// payload. No message, header included, is longer than kMaxMessage.
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxMessage = 1024;
inline constexpr size_t kMaxPayload = kMaxMessage - kHeaderSize;

// Reply statuses a unit gives from its own block; 0 is success. Statuses
// below kServerStatusBase come from the card and pass through unchanged.
inline constexpr uint32_t kServerStatusBase = 0x01000000;
inline constexpr uint32_t kInvalidFunction = kServerStatusBase + 0x00;
inline constexpr uint32_t kCorruptedRpc = kServerStatusBase + 0x01;
inline constexpr uint32_t kAccessDenied = kServerStatusBase + 0x05;
inline constexpr uint32_t kDataTooLong = kServerStatusBase + 0x09;
inline constexpr uint32_t kNoSuchCardType = kServerStatusBase + 0x0A;
inline constexpr uint32_t kCardInUseByOther = kServerStatusBase + 0x0C;
inline constexpr uint32_t kWaitTimeout = kServerStatusBase + 0x0D;
inline constexpr uint32_t kDeviceLocked = kServerStatusBase + 0x0E;

// Function ids of the device services: calls about the unit as a whole.
inline constexpr uint32_t kServerVersionFunction = 0xF0000;
inline constexpr uint32_t kServerInfoFunction = 0xF0002;
inline constexpr uint32_t kCountCardTypeFunction = 0xF0003;
inline constexpr uint32_t kDeviceLockFunction = 0xF0004;
inline constexpr uint32_t kDeviceUnlockFunction = 0xF0005;

// The echo request: one UDP datagram to this port holding exactly one
// little-endian 32-bit word, the TCP port (1 to 65535) on which the sender
// listens. Each unit that hears it connects to that port from its own
// address and sends one echo reply.
inline constexpr uint16_t kEchoUdpPort = 9999;
// The TCP port a client names in its echo request unless told another: it
// listens there for the replies. It has the UDP port's number by custom
// only; either may change alone.
inline constexpr uint16_t kEchoReplyTcpPort = 9999;
// The units' TCP echo port: a client that connects there gets one echo
// reply (the direct echo, the sweep).
inline constexpr uint16_t kEchoTcpPort = 9901;
inline constexpr size_t kEchoRequestSize = 4;

}  // namespace lxi::protocol

#endif  // LXI_PROTOCOL_H_
