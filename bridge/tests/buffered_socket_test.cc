// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The socket layer: exact bytes of every primitive, bounds, and the stream
// operations on loopback.
#include "bridge/core/buffered_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "bridge/core/clock.h"
#include "bridge/core/reply_framing.h"
#include "bridge/tests/scripted_peer.h"
#include "lab/run_in_private_network.h"

namespace tavren::testing {

using lxi_lab::kNoPrivateNetwork;
using lxi_lab::RunInPrivateNetwork;
namespace {

// Copies only the bytes encoded so far, from the start of the buffer up to the write length, so a
// test compares one whole message and leftovers of an earlier, longer one stay out of sight.
Bytes Written(const BufferedSocket& socket) {
  return Bytes(socket.buffer(), socket.buffer() + socket.write_length());
}

TEST(BufferedSocketTest, PrimitivesWriteLittleEndian) {
  BufferedSocket socket(SocketKind::kStream);
  ASSERT_TRUE(socket.open());
  EXPECT_EQ(socket.capacity(), 1024u);
  socket.BeginMessage();
  socket.PutU32(7);
  socket.PutByte(1);
  socket.PutDouble(0.5);
  // 4 + 1 + 8 bytes: the double follows the single byte directly, with no alignment padding
  // between them.
  EXPECT_EQ(socket.write_length(), 13u);
  // 0.5 is 0x3FE0000000000000 as an IEEE double, so in little-endian order its six zero bytes come
  // first and E0 3F last.
  EXPECT_EQ(Written(socket), (Bytes{7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
}

TEST(BufferedSocketTest, PutStringAndArray) {
  BufferedSocket socket(SocketKind::kStream);
  socket.BeginMessage();
  socket.PutString("hello", 100);
  // The length word counts the terminator as well: five letters and the zero byte make 6.
  EXPECT_EQ(Written(socket), Concat({Le32(6), Bytes{'h', 'e', 'l', 'l', 'o', 0}}));

  // A text of max characters or more goes as its first max - 1 characters
  // and a terminator.
  socket.BeginMessage();
  socket.PutString("abcdef", 4);
  EXPECT_EQ(Written(socket), Concat({Le32(4), Bytes{'a', 'b', 'c', 0}}));

  const uint32_t items[] = {1, 2};
  socket.BeginMessage();
  // The arguments are an item count and an item size in bytes. The wire carries the count, 2 here,
  // and not the 8 bytes the items take.
  socket.PutArray(items, 2, 4);
  EXPECT_EQ(Written(socket), Concat({Le32(2), Le32(1), Le32(2)}));
}

TEST(BufferedSocketTest, EncodingStopsAtCapacity) {
  BufferedSocket socket(SocketKind::kStream);
  socket.BeginMessage();
  // 256 words of 4 bytes fill the 1024-byte buffer exactly. Reaching the capacity is no overflow;
  // the first byte that does not fit sets the flag and leaves the length as it was.
  for (int i = 0; i < 256; ++i) socket.PutU32(static_cast<uint32_t>(i));
  EXPECT_FALSE(socket.overflowed());
  EXPECT_EQ(socket.write_length(), 1024u);
  socket.PutByte(1);
  EXPECT_TRUE(socket.overflowed());
  EXPECT_EQ(socket.write_length(), 1024u);

  const std::vector<uint8_t> big(2000, 1);
  socket.BeginMessage();
  // Count and items would need 4 + 2000 bytes. The array is refused as a whole: even its count,
  // which would have fitted, is not left in the message, so the length stays 0.
  socket.PutArray(big.data(), static_cast<uint32_t>(big.size()), 1);
  EXPECT_TRUE(socket.overflowed());
  EXPECT_EQ(socket.write_length(), 0u);
}

TEST(BufferedSocketTest, GetArrayCopiesAtMostMaxAndMovesPastTheWholeArray) {
  BufferedSocket socket(SocketKind::kStream);
  const Bytes wire = Concat({Le32(4), Le32(10), Le32(11), Le32(12), Le32(13), Le32(99)});
  socket.LoadReceived(wire.data(), static_cast<uint32_t>(wire.size()));
  uint32_t items[4] = {0, 0, 0, 77};
  // The result is the number of items copied, 3, and not the 4 the wire announces.
  EXPECT_EQ(socket.GetArray(items, 3, 4), 3u);
  EXPECT_EQ(items[2], 12u);
  EXPECT_EQ(items[3], 77u);  // nothing past the capacity
  // The position covers the count and all four items, 4 + 4 * 4 = 20. Stopping after the three
  // copied items would give 16, and the next read would return 13 instead of 99.
  EXPECT_EQ(socket.read_position(), 20u);
  EXPECT_EQ(socket.GetU32(), 99u);  // the field after the array
  EXPECT_FALSE(socket.short_read());

  // A count whose items run past the received bytes copies nothing.
  const Bytes overlong = Concat({Le32(6), Le32(10), Le32(11), Le32(12)});
  // Six items need 24 bytes and only 12 follow the count. The two items asked for are there, but
  // the check is on the whole array, so nothing is copied.
  socket.LoadReceived(overlong.data(), static_cast<uint32_t>(overlong.size()));
  items[0] = 5;
  EXPECT_EQ(socket.GetArray(items, 2, 4), 0u);
  EXPECT_TRUE(socket.short_read());
  EXPECT_EQ(items[0], 5u);
}

TEST(BufferedSocketTest, GetStringMovesPastTheWholeText) {
  BufferedSocket socket(SocketKind::kStream);
  const Bytes wire = Concat({Le32(6), Bytes{'h', 'e', 'l', 'l', 'o', 0}, Le32(7)});
  socket.LoadReceived(wire.data(), static_cast<uint32_t>(wire.size()));
  char text[3];
  // Room for three characters takes "he" and a terminator, while the read position still moves 4 +
  // 6 bytes, on to the word 7.
  socket.GetString(text, sizeof text);
  EXPECT_STREQ(text, "he");
  EXPECT_EQ(socket.GetU32(), 7u);
  EXPECT_FALSE(socket.short_read());
}

TEST(BufferedSocketTest, DecodingNeverReadsPastReceivedBytes) {
  BufferedSocket socket(SocketKind::kStream);
  const Bytes wire = Concat({Le32(100), Bytes{'a', 'b'}});
  socket.LoadReceived(wire.data(), static_cast<uint32_t>(wire.size()));
  char text[200];
  std::memset(text, 'x', sizeof text);
  // The length claims 100 bytes and two have come. The destination could hold all 100, so the
  // received length is the limit that applies, and the destination is left untouched, without even
  // a terminator.
  socket.GetString(text, sizeof text);
  EXPECT_TRUE(socket.short_read());
  EXPECT_EQ(text[0], 'x');

  // Goes back to the first received byte without loading anything new. A double needs 8 bytes, so
  // the read gives 0.0.
  socket.BeginRead();
  EXPECT_EQ(socket.GetDouble(), 0.0);  // 6 bytes only
  EXPECT_TRUE(socket.short_read());
}

TEST(BufferedSocketTest, GetStringTerminatesWithinCapacity) {
  struct Case {
    Bytes wire;
    uint32_t max;
    const char* expected;
  };
  const Case cases[] = {
      {Concat({Le32(4), Bytes{'a', 'b', 'c', 0}}), 10, "abc"},
      {Concat({Le32(4), Bytes{'a', 'b', 'c', 0}}), 4, "abc"},
      {Concat({Le32(4), Bytes{'a', 'b', 'c', 0}}), 2, "a"},
      {Concat({Le32(3), Bytes{'a', 'b', 'c'}}), 10, "abc"},  // no terminator on the wire
      {Concat({Le32(0)}), 10, ""},
  };
  for (const Case& c : cases) {
    BufferedSocket socket(SocketKind::kStream);
    socket.LoadReceived(c.wire.data(), static_cast<uint32_t>(c.wire.size()));
    char text[16];
    // The filler keeps zero bytes already in the array from standing in for a terminator that
    // GetString did not write.
    std::memset(text, 'x', sizeof text);
    socket.GetString(text, c.max);
    EXPECT_STREQ(text, c.expected);
    // Cutting a text to the caller's room is not a short read; the flag concerns missing wire
    // bytes only.
    EXPECT_FALSE(socket.short_read());
  }
}

TEST(BufferedSocketTest, OperationsOfTheWrongKindFail) {
  BufferedSocket datagram(SocketKind::kDatagram);
  ASSERT_TRUE(datagram.open());
  EXPECT_FALSE(datagram.Close());  // only destruction closes a datagram socket
  EXPECT_TRUE(datagram.open());
  EXPECT_FALSE(datagram.Listen(0));
  EXPECT_FALSE(datagram.Connect("127.0.0.1", 1, 0));

  BufferedSocket stream(SocketKind::kStream);
  stream.BeginMessage();
  stream.PutU32(1);
  EXPECT_FALSE(stream.Broadcast(9999));
  EXPECT_FALSE(stream.Send());  // not connected: nothing sent, nothing dropped
  // The 4 encoded bytes outlast both the refused broadcast and the failed send. A successful send
  // empties the buffer instead.
  EXPECT_EQ(stream.write_length(), 4u);
  EXPECT_FALSE(stream.Receive());
  EXPECT_EQ(stream.Accept(), nullptr);
}

TEST(BufferedSocketTest, EmptySocketHoldsNothing) {
  // Without a socket kind there is neither a descriptor nor a buffer: writes are dropped and reads
  // give 0.
  BufferedSocket empty;
  EXPECT_FALSE(empty.open());
  EXPECT_EQ(empty.capacity(), 0u);
  empty.PutU32(1);
  EXPECT_EQ(empty.write_length(), 0u);
  EXPECT_EQ(empty.GetU32(), 0u);
  EXPECT_FALSE(empty.SetReceiveTimeout(10));
}

TEST(BufferedSocketTest, ConnectSendReceiveAndPeerAddress) {
  ScriptedPeer peer({Step{{Reply(0, Le32(42))}}});
  BufferedSocket socket(SocketKind::kStream);
  ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port(), 1000));
  EXPECT_TRUE(socket.connected());
  char address[20];
  socket.PeerAddress(address);
  EXPECT_STREQ(address, "127.0.0.1");

  socket.BeginMessage();
  socket.PutU32(0x10000);
  socket.PutU32(0);
  EXPECT_TRUE(socket.Send());
  EXPECT_EQ(socket.write_length(), 0u);
  ReplyStream replies;
  ASSERT_EQ(replies.Receive(socket), MessageResult::kOk);
  // 8 bytes of reply header and the 4-byte value. Reading therefore starts at offset 8.
  EXPECT_EQ(socket.received_length(), 12u);
  socket.BeginRead(8);
  EXPECT_EQ(socket.GetU32(), 42u);
  EXPECT_EQ(peer.requests().at(0), Concat({Le32(0x10000), Le32(0)}));
  EXPECT_TRUE(socket.Close());
  EXPECT_FALSE(socket.connected());
  EXPECT_FALSE(socket.Close());
}

// Name look-ups run in a namespace of their own, so that none leaves the
// machine.
TEST(BufferedSocketTest, ConnectByHostName) {
  // The body reports through its return value: 0 when every check held, 1 to 4 for the check that
  // failed. The .invalid domain is reserved, so that name has no address.
  const int result = RunInPrivateNetwork(std::nullopt, [] {
    ScriptedPeer peer({});
    BufferedSocket socket(SocketKind::kStream);
    if (!socket.Connect("localhost", peer.port(), 1000)) return 1;
    BufferedSocket unknown(SocketKind::kStream);
    if (unknown.Connect("no-such-host.invalid", peer.port(), 0)) return 2;
    std::string dotted;
    if (!ResolveIpv4("localhost", &dotted) || dotted != "127.0.0.1") return 3;
    return ResolveIpv4("no-such-host.invalid", &dotted) ? 4 : 0;
  });
  if (result == kNoPrivateNetwork) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(result, 0);
}

// A port on loopback where nothing listens: connects are refused at once.
uint16_t ClosedPort() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one. The
  // socket never listens, and closing it frees the port for a later bind.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(BufferedSocketTest, RefusedConnectRetriesUntilTheTimeout) {
  const uint16_t port = ClosedPort();
  BufferedSocket once(SocketKind::kStream);
  int64_t start = NowMs();
  // A time-out of 0 means no retries, and loopback refuses immediately, so the call returns well
  // within 100 ms.
  EXPECT_FALSE(once.Connect("127.0.0.1", port, 0));  // exactly one attempt
  EXPECT_LT(NowMs() - start, 100);

  BufferedSocket retrying(SocketKind::kStream);
  start = NowMs();
  EXPECT_FALSE(retrying.Connect("127.0.0.1", port, 300));
  EXPECT_GE(NowMs() - start, 300);
  EXPECT_TRUE(retrying.open());  // a fresh socket, still ours
}

// The first attempts are refused, as the server starts about 150 ms later; the 2000 ms allowance
// leaves time for a retry to reach it.
TEST(BufferedSocketTest, ConnectSucceedsOnceTheServerComesUp) {
  const uint16_t port = ClosedPort();
  std::thread late([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 1);
    // The port must stay open long enough for a retry to arrive. No accept is needed: the kernel
    // completes the handshake for a connection waiting in the backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(fd);
  });
  BufferedSocket socket(SocketKind::kStream);
  EXPECT_TRUE(socket.Connect("127.0.0.1", port, 2000));
  // A std::thread destroyed while still joinable terminates the program.
  late.join();
}

TEST(BufferedSocketTest, ListenAcceptAndTimeoutOption) {
  BufferedSocket listener(SocketKind::kStream);
  ASSERT_TRUE(listener.Listen(0));
  // Without this, the Accept below would block, since no client exists yet.
  ASSERT_TRUE(listener.SetNonBlocking());
  EXPECT_EQ(listener.Accept(), nullptr);  // nothing pending

  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  BufferedSocket client(SocketKind::kStream);
  ASSERT_TRUE(client.Connect("127.0.0.1", ntohs(address.sin_port), 1000));
  std::unique_ptr<BufferedSocket> accepted;
  // A non-blocking Accept may run before the connection is queued, so it is polled, for about 500
  // ms at most.
  for (int i = 0; i < 100 && accepted == nullptr; ++i) {
    accepted = listener.Accept();
    if (accepted == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->connected());
  EXPECT_EQ(accepted->capacity(), 1024u);

  ASSERT_TRUE(client.SetReceiveTimeout(150));
  uint32_t ms = 0;
  ASSERT_TRUE(client.GetReceiveTimeout(&ms));
  EXPECT_EQ(ms, 150u);
  // Starts at 1 so that the check for 0 shows the call itself wrote the count on a time-out.
  uint32_t count = 1;
  uint8_t byte = 0;
  EXPECT_EQ(client.ReadSome(&byte, 1, ms, &count), ReadOutcome::kTimedOut);  // nothing comes
  EXPECT_EQ(count, 0u);

  // The one-call read is bounded by the socket's own time-out, takes what
  // has come, and tells a closed peer apart from a quiet one.
  const auto start = std::chrono::steady_clock::now();
  count = 1;
  EXPECT_EQ(client.ReadWithinTimeout(&byte, 1, &count), ReadOutcome::kTimedOut);
  EXPECT_EQ(count, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  const uint8_t sent[2] = {7, 9};
  ASSERT_EQ(send(accepted->fd(), sent, sizeof sent, 0), 2);
  uint8_t got[4] = {};
  // Two of the four bytes asked for are enough: the call returns with what is there rather than
  // waiting for a full buffer.
  EXPECT_EQ(client.ReadWithinTimeout(got, sizeof got, &count), ReadOutcome::kData);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(got[1], 9);
  accepted.reset();  // the peer closes
  EXPECT_EQ(client.ReadWithinTimeout(got, sizeof got, &count), ReadOutcome::kClosed);
}

}  // namespace
}  // namespace tavren::testing
