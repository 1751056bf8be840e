// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "bridge/core/buffered_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bridge/core/clock.h"
#include "bridge/core/coding.h"
#include "common/broadcast_addresses.h"
#include "common/socket_platform.h"

namespace tavren {
namespace {

// Pause between connection attempts that the peer refused, so that a unit
// whose server is not up yet is not hammered.
constexpr int64_t kRefusedRetryPauseMs = 50;

int OpenDescriptor(SocketKind kind) {
  return lxi_common::OpenSocket(kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM);
}

}  // namespace

bool ResolveIpv4(const char* host, in_addr* address, bool* out_of_descriptors) {
  if (out_of_descriptors != nullptr) *out_of_descriptors = false;
  if (host == nullptr || !lxi_common::StartSockets()) return false;
  if (inet_pton(AF_INET, host, address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host, nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    if (out_of_descriptors != nullptr) {
      *out_of_descriptors = result != 0 && lxi_common::LookUpOutOfDescriptors(result);
    }
    return false;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool ResolveIpv4(const char* host, std::string* dotted, bool* out_of_descriptors) {
  in_addr address{};
  char text[INET_ADDRSTRLEN];
  if (!ResolveIpv4(host, &address, out_of_descriptors) ||
      inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
    return false;
  }
  *dotted = text;
  return true;
}

// Sorts an errno value by what it says of the connection: the peer ended it (kClosed), the path or
// host stopped answering (kLost), or neither can be concluded (kError). ReadSome,
// ReadWithinTimeout and Hangup share this mapping so that they report the same failure alike.
ReadOutcome ConnectionFailure(int error) {
  switch (error) {
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return ReadOutcome::kClosed;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return ReadOutcome::kLost;
    default:
      return ReadOutcome::kError;
  }
}

namespace {

// Waits for fd to become ready for the given events; -1 waits without limit.
// Returns poll's revents, 0 on time-out, -1 on error.
int WaitFor(int fd, short events, int64_t timeout_ms) {
  lxi_common::PollEntry p = lxi_common::Watch(fd, events);
  const int64_t start = NowMs();
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const int64_t left = std::max<int64_t>(0, timeout_ms - (NowMs() - start));
      wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    const int r = lxi_common::Poll(&p, 1, wait);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

BufferedSocket::BufferedSocket(SocketKind kind) : kind_(kind) {
  fd_ = OpenDescriptor(kind);
  open_ = fd_ >= 0;
  open_error_ = open_ ? 0 : lxi_common::LastError();
  if (open_) {
    buffer_ = std::make_unique<uint8_t[]>(kCapacity);
    capacity_ = kCapacity;
  }
}

BufferedSocket::~BufferedSocket() {
  if (fd_ >= 0 && kind_ == SocketKind::kStream && (connected_ || listening_)) {
    lxi_common::ShutdownBoth(fd_);
  }
  CloseDescriptor();
}

void BufferedSocket::CloseDescriptor() {
  if (fd_ >= 0) lxi_common::CloseSocket(fd_);
  fd_ = -1;
}

bool BufferedSocket::Close() {
  if (!open_ || fd_ < 0 || !(connected_ || listening_)) return false;
  lxi_common::ShutdownBoth(fd_);
  CloseDescriptor();
  connected_ = false;
  listening_ = false;
  return true;
}

bool BufferedSocket::OpenFreshStream() {
  CloseDescriptor();
  fd_ = OpenDescriptor(SocketKind::kStream);
  open_error_ = fd_ < 0 ? lxi_common::LastError() : 0;
  if (fd_ < 0) return false;
  if (receive_timeout_ms_ != 0) SetReceiveTimeout(receive_timeout_ms_);
  return true;
}

bool BufferedSocket::Connect(const char* host, uint32_t port, uint32_t timeout_ms) {
  if (kind_ != SocketKind::kStream || !open_ || connected_) return false;
  in_addr address{};
  if (port > 0xFFFF || !ResolveIpv4(host, &address)) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = address;

  const int64_t start = NowMs();
  const auto time_left = [&] { return static_cast<int64_t>(timeout_ms) - (NowMs() - start); };
  bool first = true;
  do {
    // Some stacks refuse a second connect on a socket whose first attempt
    // failed, so every attempt after the first starts from a fresh socket,
    // as does the first after a Close.
    if ((!first || fd_ < 0) && !OpenFreshStream()) return false;
    first = false;
    if (!lxi_common::SetNonBlocking(fd_, true)) return false;

    int error = lxi_common::ConnectTo(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (error == EINPROGRESS || error == EINTR) {
      const int ready = WaitFor(fd_, POLLOUT, std::max<int64_t>(0, time_left()));
      error = ready > 0 ? lxi_common::PendingError(fd_) : ETIMEDOUT;
    }
    if (error == 0) {
      lxi_common::SetNonBlocking(fd_, false);
      lxi_common::SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
      connected_ = true;
      return true;
    }
    if (error == ECONNREFUSED && time_left() > 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min(kRefusedRetryPauseMs, time_left())));
    }
  } while (time_left() > 0);
  return false;
}

bool BufferedSocket::Bind(uint32_t port) {
  if (kind_ != SocketKind::kStream || fd_ < 0 || port > 0xFFFF) return false;
  // Connections accepted and closed by an earlier listener on this port may
  // linger in TIME_WAIT; they must not keep the next listener from binding.
  lxi_common::SetOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool BufferedSocket::Listen(uint32_t port, int backlog) {
  if (kind_ != SocketKind::kStream) return false;
  // Listen runs only after a successful Bind. The stored result is what Accept, Close and the
  // destructor go by.
  listening_ = Bind(port) && listen(fd_, backlog) == 0;
  return listening_;
}

std::unique_ptr<BufferedSocket> BufferedSocket::Accept() {
  if (kind_ != SocketKind::kStream || !open_ || !listening_) return nullptr;
  const int accepted = lxi_common::AcceptConnection(fd_);
  open_error_ = accepted < 0 ? lxi_common::LastError() : 0;
  if (accepted < 0) return nullptr;
  auto socket = std::make_unique<BufferedSocket>();
  socket->fd_ = accepted;
  socket->open_ = true;
  socket->connected_ = true;
  socket->capacity_ = capacity_;
  socket->buffer_ = std::make_unique<uint8_t[]>(kCapacity);
  return socket;
}

bool BufferedSocket::Send() {
  if (kind_ != SocketKind::kStream || !connected_) return false;
  const uint32_t length = write_length_;
  write_length_ = 0;
  uint32_t sent = 0;
  while (sent < length) {
    const ssize_t n = lxi_common::Send(fd_, buffer_.get() + sent, length - sent);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_send_error_ = errno;
      return false;
    }
    sent += static_cast<uint32_t>(n);
  }
  return true;
}

bool BufferedSocket::Receive() {
  if (kind_ != SocketKind::kStream || !connected_) return false;
  read_position_ = 0;
  short_read_ = false;
  ssize_t n;
  do {
    n = lxi_common::Receive(fd_, buffer_.get(), capacity_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  received_length_ = static_cast<uint32_t>(n);
  return true;
}

ReadOutcome BufferedSocket::ReadSome(uint8_t* into, uint32_t max, int64_t wait_ms,
                                     uint32_t* count) {
  *count = 0;
  if (kind_ != SocketKind::kStream || !connected_) return ReadOutcome::kError;
  const int64_t start = NowMs();
  for (;;) {
    const int64_t left = wait_ms < 0 ? -1 : std::max<int64_t>(0, wait_ms - (NowMs() - start));
    const int ready = WaitFor(fd_, POLLIN, left);
    if (ready == 0) return ReadOutcome::kTimedOut;
    if (ready < 0) return ReadOutcome::kError;
    const ssize_t n = lxi_common::Receive(fd_, into, max, /*dont_wait=*/true);
    if (n > 0) {
      *count = static_cast<uint32_t>(n);
      return ReadOutcome::kData;
    }
    if (n == 0) return ReadOutcome::kClosed;
    // Readiness without bytes (a signal, a spurious wake-up): wait again
    // for what is left of the time.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return ConnectionFailure(errno);
  }
}

ReadOutcome BufferedSocket::ReadWithinTimeout(uint8_t* into, uint32_t max, uint32_t* count) {
  *count = 0;
  if (kind_ != SocketKind::kStream || !connected_) return ReadOutcome::kError;
  const ssize_t n = lxi_common::Receive(fd_, into, max);
  if (n > 0) {
    *count = static_cast<uint32_t>(n);
    return ReadOutcome::kData;
  }
  if (n == 0) return ReadOutcome::kClosed;
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::kTimedOut;
  return ConnectionFailure(errno);
}

ReadOutcome BufferedSocket::Hangup() const {
  if (kind_ != SocketKind::kStream || !connected_) return ReadOutcome::kError;
#ifdef POLLRDHUP
  constexpr short kPeerClosed = POLLRDHUP;  // the peer's FIN, even behind unread bytes
#else
  constexpr short kPeerClosed = POLLIN;  // Winsock reports a closed peer as POLLHUP
#endif
  const int events = WaitFor(fd_, kPeerClosed, 0);
  if (events < 0) return ReadOutcome::kError;
  if ((events & POLLERR) != 0) {
    const ReadOutcome failure = ConnectionFailure(lxi_common::PendingError(fd_));
    return failure == ReadOutcome::kError ? ReadOutcome::kLost : failure;
  }
  if ((events & POLLHUP) != 0 || (kPeerClosed != POLLIN && (events & kPeerClosed) != 0)) {
    return ReadOutcome::kClosed;
  }
  return ReadOutcome::kData;
}

// The caller's buffer must hold at least 20 bytes. It is left untouched when the socket is not
// connected, and becomes an empty string when the address cannot be obtained.
void BufferedSocket::PeerAddress(char* text) const {
  if (!connected_ || text == nullptr) return;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      inet_ntop(AF_INET, &peer.sin_addr, text, 20) == nullptr) {
    text[0] = '\0';
  }
}

bool BufferedSocket::Broadcast(uint16_t port) {
  if (kind_ == SocketKind::kStream || fd_ < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  const uint32_t length = write_length_;
  write_length_ = 0;
  // Sent when it left by at least one of the addresses.
  bool sent = false;
  for (const uint32_t address : lxi_common::BroadcastAddresses()) {
    target.sin_addr.s_addr = htonl(address);
    sent |= lxi_common::SendTo(fd_, buffer_.get(), length,
                               reinterpret_cast<const sockaddr*>(&target), sizeof target) >= 0;
  }
  return sent;
}

bool BufferedSocket::SetReceiveTimeout(uint32_t ms) {
  if (!open_ || fd_ < 0) return false;
  if (!lxi_common::SetReceiveTimeoutMs(fd_, ms)) return false;
  receive_timeout_ms_ = ms;
  return true;
}

bool BufferedSocket::GetReceiveTimeout(uint32_t* ms) const {
  if (!open_ || fd_ < 0 || ms == nullptr) return false;
  if (!lxi_common::IsSocket(fd_)) return false;
  // The kernel keeps the time-out in scheduler ticks; report the value set.
  *ms = receive_timeout_ms_;
  return true;
}

bool BufferedSocket::EnableBroadcast() {
  if (!open_ || fd_ < 0) return false;
  return lxi_common::SetOption(fd_, SOL_SOCKET, SO_BROADCAST, 1);
}

bool BufferedSocket::EnableKeepAlive(int idle_s, int interval_s, int count) {
  if (kind_ != SocketKind::kStream || !connected_) return false;
  return lxi_common::SetKeepAlive(fd_, idle_s, interval_s, count);
}

bool BufferedSocket::SetNonBlocking() {
  if (!open_ || fd_ < 0) return false;
  return lxi_common::SetNonBlocking(fd_, true);
}

// --- Encoding -------------------------------------------------------------

void BufferedSocket::BeginMessage() {
  write_length_ = 0;
  overflowed_ = false;
}

// Overflow is sticky: with 6 bytes left, PutDouble fails and a PutU32 after it is dropped too,
// although 4 bytes would fit. Otherwise the message would have a hole and later fields would be
// read in the wrong place. The 64-bit sum keeps large sizes from wrapping.
bool BufferedSocket::Room(uint64_t bytes) {
  if (!open_ || overflowed_) return false;
  if (write_length_ + bytes > capacity_) {
    overflowed_ = true;
    return false;
  }
  return true;
}

void BufferedSocket::PutU32(uint32_t value) {
  if (!Room(4)) return;
  EncodeFixed32(buffer_.get() + write_length_, value);
  write_length_ += 4;
}

void BufferedSocket::PutDouble(double value) {
  if (!Room(8)) return;
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  // The low half goes first: 1.0, whose bits are 0x3FF0000000000000, is written as the words 0 and
  // 0x3FF00000.
  EncodeFixed32(buffer_.get() + write_length_, static_cast<uint32_t>(bits));
  EncodeFixed32(buffer_.get() + write_length_ + 4, static_cast<uint32_t>(bits >> 32));
  write_length_ += 8;
}

void BufferedSocket::PutByte(uint8_t value) {
  if (!Room(1)) return;
  buffer_[write_length_++] = value;
}

void BufferedSocket::PutArray(const void* items, uint32_t count, uint32_t item_size) {
  const uint64_t bytes = static_cast<uint64_t>(count) * item_size;
  // Count and items are checked together, so a count is never written without its items: three
  // 4-byte items need 16 bytes.
  if (!Room(4 + bytes)) return;
  PutU32(count);
  if (bytes != 0) std::memcpy(buffer_.get() + write_length_, items, bytes);
  write_length_ += static_cast<uint32_t>(bytes);
}

// Writes a length that includes the terminator, then the text. The limit max includes it too:
// "abc" with a max of 3 goes out as length 3, then "ab" and a zero byte. A null text becomes
// length 1 and one zero byte, while a max of 0 writes a length of 0 and no bytes.
void BufferedSocket::PutString(const char* text, uint32_t max) {
  if (max == 0) {
    if (Room(4)) PutU32(0);
    return;
  }
  const size_t length = text == nullptr ? 0 : strnlen(text, max - 1);
  const uint64_t n = length + 1;
  if (!Room(4 + n)) return;
  PutU32(static_cast<uint32_t>(n));
  if (length != 0) std::memcpy(buffer_.get() + write_length_, text, length);
  buffer_[write_length_ + length] = 0;
  write_length_ += static_cast<uint32_t>(n);
}

// Overwrites a word in place without moving the write position, which lets a caller fill in a
// value known only after later fields are written.
void BufferedSocket::PatchU32(uint32_t offset, uint32_t value) {
  if (open_ && offset + 4 <= capacity_) EncodeFixed32(buffer_.get() + offset, value);
}

// --- Decoding -------------------------------------------------------------

void BufferedSocket::BeginRead(uint32_t position) {
  read_position_ = position;
  short_read_ = false;
}

// The counterpart of Room for reading: after one field runs past the received bytes, later reads
// fail too and yield zeros, until BeginRead or Receive clears the mark.
bool BufferedSocket::Available(uint64_t bytes) {
  if (!open_ || short_read_) return false;
  if (read_position_ + bytes > received_length_) {
    short_read_ = true;
    return false;
  }
  return true;
}

uint32_t BufferedSocket::GetU32() {
  if (!Available(4)) return 0;
  const uint32_t v = DecodeFixed32(buffer_.get() + read_position_);
  read_position_ += 4;
  return v;
}

float BufferedSocket::GetFloat() {
  const uint32_t bits = GetU32();
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

double BufferedSocket::GetDouble() {
  if (!Available(8)) return 0;
  const uint64_t bits = DecodeFixed32(buffer_.get() + read_position_) |
                        static_cast<uint64_t>(DecodeFixed32(buffer_.get() + read_position_ + 4))
                            << 32;
  read_position_ += 8;
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

uint8_t BufferedSocket::GetByte() {
  if (!Available(1)) return 0;
  return buffer_[read_position_++];
}

// Returns the number of items that fit the caller's array. With 5 items of 4 bytes on the wire and
// a max_count of 3, it needs 20 bytes, copies 12, moves on by 20 and returns 3. A null items skips
// the copy only.
uint32_t BufferedSocket::GetArray(void* items, uint32_t max_count, uint32_t item_size) {
  const uint32_t count = GetU32();
  if (short_read_) return 0;
  // The whole array must be in the payload, even the items not copied, so
  // that the position lands on the field after it.
  const uint64_t whole = static_cast<uint64_t>(count) * item_size;
  if (!Available(whole)) return 0;
  const uint32_t m = std::min(count, max_count);
  const uint64_t bytes = static_cast<uint64_t>(m) * item_size;
  if (bytes != 0 && items != nullptr) std::memcpy(items, buffer_.get() + read_position_, bytes);
  read_position_ += static_cast<uint32_t>(whole);
  return m;
}

void BufferedSocket::GetString(char* text, uint32_t max) {
  const uint32_t count = GetU32();
  if (short_read_) return;
  // As with arrays, the position moves past the whole text on the wire.
  if (!Available(count)) return;
  if (text != nullptr && max != 0) {
    // For "hello" sent with length 6 and a max of 4, the first 4 bytes hold no terminator, so the
    // length is 4, then cut to 3, and the caller gets "hel". A length of 0 gives an empty string.
    const uint32_t m = std::min(count, max);
    const uint8_t* source = buffer_.get() + read_position_;
    const void* end = std::memchr(source, 0, m);
    // Copy up to the text's terminator, and keep one byte for a terminator
    // when the text filled the caller's buffer.
    size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - source) : m;
    length = std::min<size_t>(length, max - 1);
    std::memcpy(text, source, length);
    text[length] = '\0';
  }
  read_position_ += count;
}

void BufferedSocket::LoadReceived(const void* bytes, uint32_t length) {
  if (!open_) return;
  // Input beyond the buffer's capacity is dropped, and decoding past the cut then counts as a
  // short read.
  received_length_ = std::min(length, capacity_);
  std::memcpy(buffer_.get(), bytes, received_length_);
  BeginRead();
}

}  // namespace tavren
