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

#include <algorithm>
#include <memory>

#include "bridge/core/ping.h"

namespace tavren {
namespace {

constexpr UCHAR kTimeToLive = 250;

struct IcmpHandleCloser {
  void operator()(HANDLE handle) const { IcmpCloseHandle(handle); }
};

}  // namespace

PingResult Ping(const char* host, uint32_t timeout_ms) {
  in_addr target{};
  if (host == nullptr || inet_pton(AF_INET, host, &target) != 1) return PingResult::kUnanswered;
  const HANDLE opened = IcmpCreateFile();
  if (opened == INVALID_HANDLE_VALUE) return PingResult::kUnanswered;
  const std::unique_ptr<void, IcmpHandleCloser> icmp(opened);

  IP_OPTION_INFORMATION options{};
  options.Ttl = kTimeToLive;
  // Room for one reply and the ICMP error an answer may carry instead.
  constexpr DWORD kReplySize = sizeof(ICMP_ECHO_REPLY) + 8 + 64;
  alignas(ICMP_ECHO_REPLY) unsigned char replies[kReplySize];
  char payload[1] = {0};
  // IcmpSendEcho waits for its own request's reply: each request waits
  // until the next is due, the last until the time-out.
  const uint64_t start = GetTickCount64();
  const uint64_t spacing =
      std::clamp<uint64_t>(timeout_ms / kPingRequests, 1, static_cast<uint64_t>(kMaxPingSpacingMs));
  for (int request = 0; request < kPingRequests; ++request) {
    const uint64_t now = GetTickCount64();
    const uint64_t deadline = start + timeout_ms;
    if (request > 0 && now >= deadline) break;
    const uint64_t until = request + 1 < kPingRequests
                               ? std::min(deadline, start + (request + 1) * spacing)
                               : deadline;
    const DWORD wait = static_cast<DWORD>(std::max<uint64_t>(1, until > now ? until - now : 0));
    const DWORD count =
        IcmpSendEcho(opened, target.s_addr, payload, 0, &options, replies, kReplySize, wait);
    if (count == 0) {
      if (GetLastError() == IP_REQ_TIMED_OUT) continue;
      return PingResult::kUnanswered;
    }
    const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(replies);
    // Unreachable and time-exceeded answers come back as a reply with that
    // status; only an echo reply from the target itself counts.
    if (reply->Status == IP_REQ_TIMED_OUT) continue;
    return reply->Status == IP_SUCCESS && reply->Address == target.s_addr ? PingResult::kAnswered
                                                                          : PingResult::kUnanswered;
  }
  return PingResult::kUnanswered;
}

}  // namespace tavren
