// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// BufferedSocket: an IPv4 socket with its fixed 1024-byte message buffer and
// the bounds-checked primitives that encode requests into it and decode
// replies out of it (the byte order itself is in coding.h).
//
// The buffer is allocated once, when the socket is created, and reused for
// every message. Every primitive is bounds-checked: an encoder that would
// pass the capacity writes nothing and marks the message as overflowed; a
// decoder that would read past the received bytes returns zero and marks the
// message as short. Callers check those marks once per message.
//
// Not thread-safe: the owner (a session, a discovery call) serialises use.
#ifndef TAVREN_CORE_BUFFERED_SOCKET_H_
#define TAVREN_CORE_BUFFERED_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

#include "lxi/protocol.h"

struct in_addr;

namespace tavren {

// Resolves a host text to one IPv4 address with the ordinary look-up; a
// dotted address is itself and needs no look-up. False when it does not
// resolve; then, where given, `*out_of_descriptors` says whether the look-up
// failed for want of a descriptor in this process.
bool ResolveIpv4(const char* host, in_addr* address, bool* out_of_descriptors = nullptr);
bool ResolveIpv4(const char* host, std::string* dotted, bool* out_of_descriptors = nullptr);

enum class SocketKind : uint8_t { kStream = 0, kDatagram = 1 };

// How a ReadSome ended. kClosed: the peer closed or reset the connection;
// kLost: the connection died without a word from the peer (keep-alive
// probes unanswered, no route any more).
enum class ReadOutcome { kData, kTimedOut, kClosed, kLost, kError };

// What a failed read or send says about the connection, from its errno.
ReadOutcome ConnectionFailure(int error);

class BufferedSocket {
 public:
  static constexpr uint32_t kCapacity = lxi::protocol::kMaxMessage;
  static constexpr uint32_t kHeaderSize = lxi::protocol::kHeaderSize;
  static constexpr int kDefaultBacklog = 100;

  // An object holding no socket (every count 0, every flag false).
  BufferedSocket() = default;
  // Opens an IPv4 socket of the given kind; open() tells whether it worked.
  explicit BufferedSocket(SocketKind kind);
  ~BufferedSocket();
  BufferedSocket(const BufferedSocket&) = delete;
  BufferedSocket& operator=(const BufferedSocket&) = delete;

  // Shuts down and closes a connected or listening socket. Returns false and
  // does nothing otherwise (a datagram socket is closed only by destruction).
  bool Close();

  // Stream operations; each returns false unless the kind is kStream.
  //
  // Connect resolves host (a dotted address resolves to itself) and makes
  // connection attempts, each on a fresh socket and each bounded by the time
  // left, until one succeeds or timeout_ms has passed since the first. At
  // least one attempt is made. Refused attempts are spaced by a short pause.
  bool Connect(const char* host, uint32_t port, uint32_t timeout_ms);
  bool Bind(uint32_t port);
  // Binds and listens; the backlog is how many connections the kernel keeps
  // waiting for Accept.
  bool Listen(uint32_t port, int backlog = kDefaultBacklog);
  // A newly accepted connection, or nullptr when none is pending or it
  // cannot be taken (open_error() then says why).
  std::unique_ptr<BufferedSocket> Accept();
  // Sends the encoded message whole; the write length is 0 afterwards. On
  // failure last_send_error() is its errno.
  bool Send();
  int last_send_error() const { return last_send_error_; }
  // One receive call of at most the capacity into the start of the buffer.
  bool Receive();
  // Waits up to wait_ms (-1: without limit) for bytes on the connection,
  // then takes what has arrived, at most max, into the caller's area.
  // Framing those bytes into messages is the caller's work.
  ReadOutcome ReadSome(uint8_t* into, uint32_t max, int64_t wait_ms, uint32_t* count);
  // One blocking read bounded by the socket's own receive time-out (none
  // when it is 0): one system call where ReadSome makes two, for a read
  // that may wait the whole time-out. A time-out, a signal or a socket set
  // non-blocking all give kTimedOut; the caller waits what is left of its
  // time with ReadSome.
  ReadOutcome ReadWithinTimeout(uint8_t* into, uint32_t max, uint32_t* count);
  // Whether the connection still stands, asked of the kernel without
  // waiting and without traffic: kClosed once the peer has closed or reset
  // it, kLost once it died without a word (keep-alive probes unanswered),
  // kError when the socket is not a connected stream, else kData (bytes
  // waiting or not).
  ReadOutcome Hangup() const;
  // Writes the peer's dotted address into a 20-byte buffer when connected.
  void PeerAddress(char* text) const;

  // Sends the encoded message in one datagram to 255.255.255.255:port.
  bool Broadcast(uint16_t port);

  // Socket options; each returns false unless the socket is open.
  bool SetReceiveTimeout(uint32_t ms);
  bool GetReceiveTimeout(uint32_t* ms) const;
  // The receive time-out last set, in ms; 0 means no limit.
  uint32_t receive_timeout_ms() const { return receive_timeout_ms_; }
  bool EnableBroadcast();
  bool SetNonBlocking();
  // TCP keep-alive on a connection: after idle_s seconds without traffic,
  // count probes interval_s apart; unanswered, the connection is dropped and
  // the next read or send fails at once.
  bool EnableKeepAlive(int idle_s, int interval_s, int count);

  // Encoding primitives, appending at write_length().
  void BeginMessage();
  void PutU32(uint32_t value);
  void PutDouble(double value);
  void PutByte(uint8_t value);
  void PutArray(const void* items, uint32_t count, uint32_t item_size);
  // Writes n = min(length of text + 1, max) as the count, then the first
  // n - 1 characters of text and a terminator.
  void PutString(const char* text, uint32_t max);
  void PatchU32(uint32_t offset, uint32_t value);
  bool overflowed() const { return overflowed_; }

  // Decoding primitives, reading at read_position() within received_length().
  void BeginRead(uint32_t position = 0);
  uint32_t GetU32();
  float GetFloat();
  double GetDouble();
  uint8_t GetByte();
  // Reads a count n, then copies min(n, max_count) items. Returns the number
  // copied; the position moves past all n (which must all be received).
  uint32_t GetArray(void* items, uint32_t max_count, uint32_t item_size);
  // Reads a count n, then copies min(n, max) bytes as a text; the position
  // moves past all n. The caller's text is always terminated within max
  // (nothing is written when max is 0).
  void GetString(char* text, uint32_t max);
  bool short_read() const { return short_read_; }

  bool open() const { return open_; }
  // Why the last socket this object tried to make or accept could not be
  // had, as an errno value (lxi_common::OutOfDescriptors tells a process out of
  // them); 0 when it was.
  int open_error() const { return open_error_; }
  bool connected() const { return connected_; }
  bool listening() const { return listening_; }
  SocketKind kind() const { return kind_; }
  int fd() const { return fd_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t write_length() const { return write_length_; }
  uint32_t read_position() const { return read_position_; }
  uint32_t received_length() const { return received_length_; }
  const uint8_t* buffer() const { return buffer_.get(); }

  // Places bytes in the buffer as if received; for decoders under test.
  void LoadReceived(const void* bytes, uint32_t length);

 private:
  static constexpr uint32_t kMaxPayload = kCapacity - kHeaderSize;

  bool OpenFreshStream();
  void CloseDescriptor();
  bool Room(uint64_t bytes);
  bool Available(uint64_t bytes);

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t read_position_ = 0;
  uint32_t write_length_ = 0;
  uint32_t capacity_ = 0;
  bool connected_ = false;
  bool open_ = false;
  int fd_ = -1;
  bool listening_ = false;
  uint32_t received_length_ = 0;
  SocketKind kind_ = SocketKind::kStream;

  uint32_t receive_timeout_ms_ = 0;  // 0: wait without limit
  int last_send_error_ = 0;
  int open_error_ = 0;
  bool overflowed_ = false;
  bool short_read_ = false;
};

}  // namespace tavren

#endif  // TAVREN_CORE_BUFFERED_SOCKET_H_
