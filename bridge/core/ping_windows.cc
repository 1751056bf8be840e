// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The ping on Windows: the ICMP helper API (IcmpSendEcho), which needs no
// privilege and matches the reply to the request itself.
// winsock2.h must come before iphlpapi.h and icmpapi.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <memory>

#include "bridge/core/ping.h"

namespace tavren {
namespace {

constexpr UCHAR kTimeToLive = 250;

struct IcmpHandleCloser {
  void operator()(HANDLE handle) const { IcmpCloseHandle(handle); }
};

}  // namespace

bool Ping(const char* host, uint32_t timeout_ms) {
  in_addr target{};
  if (host == nullptr || inet_pton(AF_INET, host, &target) != 1) return false;
  const HANDLE opened = IcmpCreateFile();
  if (opened == INVALID_HANDLE_VALUE) return false;
  const std::unique_ptr<void, IcmpHandleCloser> icmp(opened);

  IP_OPTION_INFORMATION options{};
  options.Ttl = kTimeToLive;
  // Room for one reply and the ICMP error an answer may carry instead.
  constexpr DWORD kReplySize = sizeof(ICMP_ECHO_REPLY) + 8 + 64;
  alignas(ICMP_ECHO_REPLY) unsigned char replies[kReplySize];
  char payload[1] = {0};
  const DWORD count = IcmpSendEcho(opened, target.s_addr, payload, 0, &options, replies, kReplySize,
                                   timeout_ms == 0 ? 1 : timeout_ms);
  if (count == 0) return false;
  const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(replies);
  // Unreachable and time-exceeded answers come back as a reply with that
  // status; only an echo reply from the target itself counts.
  return reply->Status == IP_SUCCESS && reply->Address == target.s_addr;
}

}  // namespace tavren
