// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "bridge/core/clock.h"
#include "common/socket_platform.h"

namespace tavren {
namespace {

// Sends one ICMP echo request to an IPv4 address and waits for the matching reply until a
// deadline. Ping parses the address, opens a socket, builds the eight-byte request and then loops
// over incoming messages, skipping those that don't answer this request. Whether the socket is raw
// decides how a message is parsed and matched. The sequence counter is the only state shared
// between calls, and it is atomic.
constexpr int kTimeToLive = 250;

// Owns the socket so that each return from Ping closes it. A negative descriptor is accepted and
// left alone, and copying is disabled because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Adds big-endian 16-bit words, folds the carries back in and inverts the result. The checksum
// field must still be zero here: words 0x0800, 0x0000, 0x1234 and 0x0001 add up to 0x1A35, giving
// 0xE5CA.
uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  }
  // A last odd byte counts as the high half of a word padded with zero.
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A block of kPingRequests sequence numbers, one for each request of a
// check.
uint16_t NextSequences() {
  static std::atomic<uint16_t> sequence{0};
  return sequence.fetch_add(kPingRequests, std::memory_order_relaxed);
}

void PutSequence(uint8_t* request, uint16_t sequence) {
  request[2] = 0;
  request[3] = 0;
  request[6] = static_cast<uint8_t>(sequence >> 8);
  request[7] = static_cast<uint8_t>(sequence);
  const uint16_t sum = Checksum(request, 8);
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);
}

}  // namespace

PingResult Ping(const char* host, uint32_t timeout_ms) {
  in_addr target{};
  if (host == nullptr || inet_pton(AF_INET, host, &target) != 1) return PingResult::kUnanswered;

  // A datagram ICMP socket needs no privilege where the system's ping group
  // range allows it; the kernel then sets the identifier and delivers only
  // replies to this socket. A raw socket sees every ICMP message instead.
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  const int datagram_error = fd < 0 ? errno : 0;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  Descriptor socket_fd(fd);
  if (fd < 0) {
    // The datagram socket's own error tells: the raw one may be refused
    // for want of privilege before any descriptor is asked for.
    if (lxi_common::OutOfDescriptors(datagram_error) || lxi_common::OutOfDescriptors(errno)) {
      return PingResult::kNoSocket;
    }
    // A process the system lets open neither (not privileged, outside the
    // ping group range) cannot ask; but a loopback address is this machine,
    // whose kernel answers every echo to 127.0.0.0/8 itself.
    return (ntohl(target.s_addr) >> 24) == 127 ? PingResult::kAnswered : PingResult::kUnanswered;
  }
  const int ttl = kTimeToLive;
  const int tos = 0;
  setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);

  const uint16_t identifier =
      static_cast<uint16_t>(getpid() ^ reinterpret_cast<uintptr_t>(&target));
  const uint16_t first_sequence = NextSequences();
  uint8_t request[8] = {ICMP_ECHO, 0, 0, 0};
  request[4] = static_cast<uint8_t>(identifier >> 8);
  request[5] = static_cast<uint8_t>(identifier);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = target;

  const int64_t start = NowMs();
  const int64_t deadline = start + timeout_ms;
  const int64_t spacing = std::clamp<int64_t>(timeout_ms / kPingRequests, 1, kMaxPingSpacingMs);
  int sent = 0;
  for (;;) {
    const int64_t now = NowMs();
    if (sent < kPingRequests && now >= start + sent * spacing && (sent == 0 || now < deadline)) {
      PutSequence(request, static_cast<uint16_t>(first_sequence + sent));
      if (sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        // A request that cannot be sent at all gives the answer at once;
        // one that fails later leaves the earlier ones to be answered.
        if (sent == 0) return PingResult::kUnanswered;
        sent = kPingRequests;
      } else {
        ++sent;
      }
      continue;
    }
    const int64_t left = deadline - now;
    if (left < 0) return PingResult::kUnanswered;
    const int64_t next_request = start + sent * spacing;
    const bool last_wait = sent >= kPingRequests || next_request >= deadline;
    const int64_t wait = last_wait ? left : std::min(left, next_request - now);
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return PingResult::kUnanswered;
    if (ready == 0) {
      if (last_wait) return PingResult::kUnanswered;
      continue;  // time for the next request
    }

    uint8_t reply[512];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      // An ICMP error for the request (unreachable, for example) surfaces
      // as a receive error on a datagram socket.
      if (errno == EINTR || errno == EAGAIN) continue;
      return PingResult::kUnanswered;
    }
    if (from.sin_addr.s_addr != target.s_addr) continue;
    const uint8_t* icmp = reply;
    size_t length = static_cast<size_t>(n);
    if (raw) {
      if (length < sizeof(ip)) continue;
      const size_t header = static_cast<size_t>(reply[0] & 0x0F) * 4;
      if (length < header) continue;
      icmp += header;
      length -= header;
    }
    if (length < 8) continue;
    if (icmp[0] == ICMP_DEST_UNREACH || icmp[0] == ICMP_TIME_EXCEEDED) {
      return PingResult::kUnanswered;
    }
    if (icmp[0] != ICMP_ECHOREPLY) continue;  // our own request, seen on loopback
    const uint16_t reply_sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    const uint16_t reply_identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    // Any of this check's requests; the block may wrap around 65535.
    if (static_cast<uint16_t>(reply_sequence - first_sequence) >= sent) continue;
    if (raw && reply_identifier != identifier) continue;
    return PingResult::kAnswered;
  }
}

}  // namespace tavren
