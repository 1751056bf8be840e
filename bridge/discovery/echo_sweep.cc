// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/discovery/echo_sweep.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/core/clock.h"
#include "bridge/core/messages.h"
#include "bridge/discovery/echo_reply.h"
#include "common/fair_locks.h"
#include "common/socket_platform.h"

namespace tavren {
namespace {

// One address being asked: its connection, and the reply gathered so far.
struct Probe {
  int fd = -1;
  uint32_t address = 0;  // host byte order
  int64_t deadline = 0;
  bool connected = false;
  bool done = false;
  EchoReplyReader reader;
};

// Runs one sweep. Probes are started in address order and all share one
// time-out, so the oldest probe always has the nearest deadline.
class Sweeper {
 public:
  Sweeper(ItemList<AvailableLXIEntry>& found, SweepRange range, const SweepSettings& settings)
      : found_(found), range_(range), settings_(settings) {}

  // Why the last socket that could not be made was not (an errno value).
  int open_error() const { return open_error_; }

  // Returns false when no socket could be made while none of the sweep's
  // own was open: waiting would free none.
  bool Run() {
    const int64_t end = settings_.limit_ms == 0 ? INT64_MAX : NowMs() + settings_.limit_ms;
    uint64_t next = range_.first;
    for (;;) {
      const int64_t now = NowMs();
      while (next <= range_.last && probes_.size() < settings_.max_in_flight && now < end) {
        if (!Start(static_cast<uint32_t>(next), now)) {
          // Out of descriptors: wait for the probes in flight to free some.
          if (probes_.empty()) return false;
          break;
        }
        ++next;
      }
      if (probes_.empty() || now >= end) break;
      Wait(std::min(end, probes_.front()->deadline) - now);
      const int64_t after = NowMs();
      for (auto& probe : probes_) {
        if (!probe->done && probe->deadline <= after) Expire(*probe);
      }
      std::erase_if(probes_, [](const auto& probe) { return probe->done; });
    }
    // At the overall bound, each probe still open gives what it has.
    for (auto& probe : probes_) Expire(*probe);
    probes_.clear();
    return true;
  }

 private:
  // Starts the connection to one address. Returns false when no socket
  // could be made; an address refused or unreachable at once is done.
  bool Start(uint32_t address, int64_t now) {
    const int fd = lxi_common::OpenSocket(SOCK_STREAM, 0, /*non_blocking=*/true);
    if (fd < 0) {
      open_error_ = lxi_common::LastError();
      return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(settings_.port);
    target.sin_addr.s_addr = htonl(address);
    const int result =
        lxi_common::ConnectTo(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (result != 0 && result != EINPROGRESS) {
      lxi_common::CloseSocket(fd);
      return true;
    }
    auto probe = std::make_unique<Probe>();
    probe->fd = fd;
    probe->address = address;
    probe->deadline = now + settings_.timeout_ms;
    probe->connected = result == 0;
    probes_.push_back(std::move(probe));
    return true;
  }

  // Waits at most wait_ms for connects to finish and replies to arrive,
  // and takes what came.
  void Wait(int64_t wait_ms) {
    fds_.clear();
    for (const auto& probe : probes_) {
      fds_.push_back(
          lxi_common::Watch(probe->fd, static_cast<short>(probe->connected ? POLLIN : POLLOUT)));
    }
    const int timeout = static_cast<int>(std::clamp<int64_t>(wait_ms, 0, INT_MAX));
    if (lxi_common::Poll(fds_.data(), fds_.size(), timeout) <= 0) return;
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (fds_[i].revents != 0) Advance(*probes_[i]);
    }
  }

  void Advance(Probe& probe) {
    if (!probe.connected) {
      if (lxi_common::PendingError(probe.fd) != 0) {
        Drop(probe);
        return;
      }
      probe.connected = true;
    }
    switch (ReadOnce(probe)) {
      case EchoReplyReader::Progress::kWaiting:
        return;
      case EchoReplyReader::Progress::kWhole:
      case EchoReplyReader::Progress::kClosed:
        Finish(probe);
        return;
      case EchoReplyReader::Progress::kFailed:
        Drop(probe);
        return;
    }
  }

  // One non-blocking receive into the probe's reader.
  EchoReplyReader::Progress ReadOnce(Probe& probe) {
    ssize_t n;
    do {
      n = lxi_common::Receive(probe.fd, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK ? EchoReplyReader::Progress::kWaiting
                                                     : EchoReplyReader::Progress::kFailed;
    }
    return probe.reader.Take({buffer_, static_cast<size_t>(n)});
  }

  // At a deadline: one last look for bytes, then the judgement.
  void Expire(Probe& probe) {
    if (probe.connected && ReadOnce(probe) == EchoReplyReader::Progress::kFailed) {
      Drop(probe);
      return;
    }
    Finish(probe);
  }

  // Judges the gathered bytes; a good reply becomes the new head of the
  // unit list. The connection is closed either way.
  void Finish(Probe& probe) {
    auto entry = std::make_unique<AvailableLXIEntry>();
    std::memset(entry.get(), 0, sizeof(AvailableLXIEntry));
    if (DecodeEchoReply(probe.reader.received(), entry.get()).kind == EchoReplyKind::kGood) {
      in_addr address{};
      address.s_addr = htonl(probe.address);
      inet_ntop(AF_INET, &address, entry->IpAddress, sizeof entry->IpAddress);
      found_.Push(std::move(entry));
    }
    Drop(probe);
  }

  static void Drop(Probe& probe) {
    lxi_common::CloseSocket(probe.fd);
    probe.fd = -1;
    probe.done = true;
  }

  ItemList<AvailableLXIEntry>& found_;
  SweepRange range_;
  SweepSettings settings_;
  std::vector<std::unique_ptr<Probe>> probes_;
  std::vector<lxi_common::PollEntry> fds_;
  uint8_t buffer_[kEchoReplyCapacity + 1];
  int open_error_ = 0;
};

}  // namespace

std::optional<SweepRange> ParseSweepRange(std::string_view text) {
  const size_t slash = text.find('/');
  const std::string address_text(text.substr(0, slash));
  int prefix = 32;
  if (slash != std::string_view::npos) {
    const std::string_view prefix_text = text.substr(slash + 1);
    const char* begin = prefix_text.data();
    const char* end = begin + prefix_text.size();
    const auto [stop, error] = std::from_chars(begin, end, prefix);
    if (prefix_text.empty() || error != std::errc{} || stop != end ||
        (prefix_text.size() > 1 && prefix_text[0] == '0')) {
      return std::nullopt;
    }
  }
  in_addr address{};
  if (prefix < kMinSweepPrefix || prefix > 32 ||
      inet_pton(AF_INET, address_text.c_str(), &address) != 1) {
    return std::nullopt;
  }
  const uint32_t host_bits = prefix == 32 ? 0 : (uint32_t{1} << (32 - prefix)) - 1;
  const uint32_t network = ntohl(address.s_addr) & ~host_bits;
  SweepRange range{network, network | host_bits};
  if (prefix <= 30) {
    ++range.first;
    --range.last;
  }
  return range;
}

uint32_t DefaultSweepInFlight(uint64_t open_files) {
  if (open_files <= kSweepSpareDescriptors) return 1;
  return static_cast<uint32_t>(
      std::min<uint64_t>(open_files - kSweepSpareDescriptors, kDefaultSweepInFlight));
}

std::optional<SweepSettings> ResolveSweepSettings(uint32_t port, uint32_t timeout_ms,
                                                  uint32_t limit_ms, uint32_t max_in_flight) {
  if (port > 65535 || timeout_ms > kMaxSweepTimeoutMs || max_in_flight > kMaxSweepInFlight) {
    return std::nullopt;
  }
  SweepSettings settings;
  if (port != 0) settings.port = static_cast<uint16_t>(port);
  if (timeout_ms != 0) settings.timeout_ms = timeout_ms;
  settings.limit_ms = limit_ms;
  if (max_in_flight != 0) {
    settings.max_in_flight = max_in_flight;
  } else {
    settings.max_in_flight = DefaultSweepInFlight(lxi_common::OpenSocketLimit());
  }
  return settings;
}

uint32_t EchoSweep(BridgeState& state, const char* range, uint32_t port, uint32_t timeout_ms,
                   uint32_t limit_ms, uint32_t max_in_flight, uint32_t* count) {
  state.library_error = kBadArgument;
  if (range == nullptr || count == nullptr) return state.library_error;
  const std::optional<SweepRange> addresses = ParseSweepRange(range);
  const std::optional<SweepSettings> settings =
      ResolveSweepSettings(port, timeout_ms, limit_ms, max_in_flight);
  if (!addresses || !settings) return state.library_error;

  // One search at a time; the units are gathered aside and listed at the
  // end, so the table lock is never held across the sweep.
  const OutsideGate outside;
  MutexHold search(state.search);
  {
    MutexHold table(state.table);
    state.units.Clear();
  }
  ItemList<AvailableLXIEntry> found;
  Sweeper sweeper(found, *addresses, *settings);
  // As after a failed broadcast, the list holds nothing half-gathered.
  if (!sweeper.Run()) {
    state.library_error =
        lxi_common::OutOfDescriptors(sweeper.open_error()) ? kOutOfDescriptors : kEchoDirectSocket;
    return state.library_error;
  }
  MutexHold table(state.table);
  state.units = std::move(found);
  *count = static_cast<uint32_t>(state.units.Count());
  state.library_error = 0;
  return state.library_error;
}

}  // namespace tavren
