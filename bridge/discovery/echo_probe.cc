// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/echo_probe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "bridge/core/clock.h"
#include "bridge/core/messages.h"
#include "bridge/discovery/echo_reply.h"
#include "common/host_lookup.h"
#include "common/socket_platform.h"
#include "lxi/protocol.h"

namespace tavren {
namespace {

// The decoder's fields are the header's.
static_assert(static_cast<uint32_t>(EchoReplyField::kNone) == TAVREN_ECHO_FIELD_NONE);
static_assert(static_cast<uint32_t>(EchoReplyField::kHeader) == TAVREN_ECHO_FIELD_HEADER);
static_assert(static_cast<uint32_t>(EchoReplyField::kLength) == TAVREN_ECHO_FIELD_LENGTH);
static_assert(static_cast<uint32_t>(EchoReplyField::kNumbers) == TAVREN_ECHO_FIELD_NUMBERS);
static_assert(static_cast<uint32_t>(EchoReplyField::kIdentityLength) ==
              TAVREN_ECHO_FIELD_IDENTITY_LENGTH);

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) lxi_common::CloseSocket(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A connect that failed with an answer: refused, or an error that came back
// from the way there. A time-out is a connect nothing answered.
uint32_t ConnectOutcome(int error) {
  if (error == ECONNREFUSED) return TAVREN_PROBE_REFUSED;
  if (error == ETIMEDOUT) return TAVREN_PROBE_NO_CONNECTION;
  return TAVREN_PROBE_UNREACHABLE;
}

int PollTimeout(int64_t left_ms) {
  return static_cast<int>(std::clamp<int64_t>(left_ms, 0, INT_MAX));
}

}  // namespace

void JudgeProbeReply(std::span<const uint8_t> received, bool closed, EchoProbeResult* result) {
  result->Received = static_cast<uint32_t>(received.size());
  result->Closed = closed ? 1 : 0;
  if (received.empty()) {
    result->Outcome = TAVREN_PROBE_SILENT;
    return;
  }
  AvailableLXIEntry unit{};
  const EchoReplyResult decoded = DecodeEchoReply(received, &unit);
  switch (decoded.kind) {
    case EchoReplyKind::kGood:
      result->Outcome = TAVREN_PROBE_GOOD;
      result->Unit = unit;
      return;
    case EchoReplyKind::kStatus:
      result->Outcome = TAVREN_PROBE_STATUS;
      result->Status = decoded.status;
      return;
    case EchoReplyKind::kCorrupted:
      break;
  }
  const EchoReplyFault fault = FindEchoReplyFault(received);
  result->Outcome = TAVREN_PROBE_MALFORMED;
  result->Field = static_cast<uint32_t>(fault.field);
  result->Stated = fault.stated;
  result->Actual = fault.found;
}

uint32_t EchoProbe(const char* host, uint32_t port, uint32_t timeout_ms, EchoProbeResult* result) {
  if (host == nullptr || result == nullptr || port > 65535 || timeout_ms > kMaxProbeTimeoutMs) {
    return kBadArgument;
  }
  std::memset(result, 0, sizeof *result);
  const int64_t start = NowMs();
  const uint32_t timeout = timeout_ms == 0 ? kDefaultProbeTimeoutMs : timeout_ms;
  const int64_t deadline = start + timeout;
  const auto finish = [&](uint32_t outcome) {
    result->Outcome = outcome;
    result->ElapsedMs = static_cast<uint32_t>(NowMs() - start);
    return 0;
  };

  std::string address;
  in_addr target_address{};
  bool out_of_descriptors = false;
  if (!lxi_common::LookUpIpv4Within(host, timeout, &address, &out_of_descriptors) ||
      inet_pton(AF_INET, address.c_str(), &target_address) != 1) {
    // A look-up without a descriptor to work with says nothing of the name.
    return finish(out_of_descriptors ? TAVREN_PROBE_NO_SOCKET : TAVREN_PROBE_UNRESOLVED);
  }
  const Descriptor socket(lxi_common::OpenSocket(SOCK_STREAM, 0, /*non_blocking=*/true));
  if (socket.get() < 0) return finish(TAVREN_PROBE_NO_SOCKET);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port == 0 ? lxi::protocol::kEchoTcpPort : port));
  target.sin_addr = target_address;
  const int connect_result = lxi_common::ConnectTo(
      socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (connect_result != 0 && connect_result != EINPROGRESS) {
    return finish(ConnectOutcome(connect_result));
  }

  bool connected = connect_result == 0;
  bool closed = false;
  EchoReplyReader reader;
  uint8_t buffer[kEchoReplyCapacity + 1];
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    lxi_common::PollEntry entry =
        lxi_common::Watch(socket.get(), static_cast<short>(connected ? POLLIN : POLLOUT));
    const int ready = lxi_common::Poll(&entry, 1, PollTimeout(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (!connected) {
      if (const int error = lxi_common::PendingError(socket.get()); error != 0) {
        return finish(ConnectOutcome(error));
      }
      connected = true;
      continue;
    }
    const std::ptrdiff_t n = lxi_common::Receive(socket.get(), buffer, sizeof buffer, true);
    if (n < 0) {
      const int error = lxi_common::LastError();
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      closed = true;  // reset by the unit
      break;
    }
    if (reader.Take({buffer, static_cast<size_t>(n)}) != EchoReplyReader::Progress::kWaiting) {
      closed = n == 0;
      break;
    }
  }
  if (!connected) return finish(TAVREN_PROBE_NO_CONNECTION);
  JudgeProbeReply(reader.received(), closed, result);
  if (result->Outcome == TAVREN_PROBE_GOOD) {
    CopyText(address, result->Unit.IpAddress, sizeof result->Unit.IpAddress);
  }
  result->ElapsedMs = static_cast<uint32_t>(NowMs() - start);
  return 0;
}

}  // namespace tavren
