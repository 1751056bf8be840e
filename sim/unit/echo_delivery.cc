// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The unit's echo replies: on its TCP echo port, and as the connection it
// makes back to a client whose UDP echo request it heard.
#include <chrono>

#include "sim/unit/unit.h"
#include "sim/wire/wire.h"

namespace sim {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;

// An echo reply on its way over one connection, late when the unit says so.
class EchoDelivery : public std::enable_shared_from_this<EchoDelivery> {
 public:
  EchoDelivery(asio::io_context& io, tcp::socket socket, Bytes bytes, uint32_t delay_ms)
      : socket_(std::move(socket)), timer_(io), bytes_(std::move(bytes)), delay_ms_(delay_ms) {}

  static std::shared_ptr<EchoDelivery> Make(Unit& unit, tcp::socket socket, Bytes bytes) {
    const Faults& f = unit.config().faults;
    uint32_t delay = f.echo == Faults::Echo::kLate ? f.echo_delay_ms : 0;
    return std::make_shared<EchoDelivery>(unit.io(), std::move(socket), std::move(bytes), delay);
  }

  tcp::socket& socket() { return socket_; }

  void Deliver() {
    auto self = shared_from_this();
    timer_.expires_after(milliseconds(delay_ms_));
    timer_.async_wait([self](asio::error_code ec) {
      if (ec) return;
      asio::async_write(self->socket_, asio::buffer(self->bytes_),
                        [self](asio::error_code, size_t) { CloseQuietly(self->socket_); });
    });
  }

 private:
  tcp::socket socket_;
  asio::steady_timer timer_;
  Bytes bytes_;
  uint32_t delay_ms_;
};

}  // namespace

Bytes Unit::EchoBytes() const {
  const auto& n = config_.echo_numbers;
  Bytes bytes =
      wire::EchoReply(0, {n[0], n[1], n[2], endpoints().session_port}, config_.IdentityText());
  if (config_.faults.echo == Faults::Echo::kMalformed) {
    wire::StoreU32(&bytes[4], wire::LoadU32(&bytes[4]) + 9);
  }
  return bytes;
}

void Unit::ServeEcho(tcp::socket socket) {
  if (config_.faults.echo == Faults::Echo::kSilent) return CloseQuietly(socket);
  EchoDelivery::Make(*this, std::move(socket), EchoBytes())->Deliver();
}

void Unit::EchoBack(const asio::ip::address_v4& to, uint16_t port) {
  if (config_.faults.echo == Faults::Echo::kSilent) return;
  auto delivery = EchoDelivery::Make(*this, tcp::socket(io_), EchoBytes());
  asio::error_code ec;
  tcp::socket& socket = delivery->socket();
  socket.open(tcp::v4(), ec);
  if (ec) return backoff_.EchoFailed(to, ec);
  backoff_.EchoSucceeded();
  socket.set_option(tcp::socket::reuse_address(true), ec);
  // From the unit's own address, so the client sees which unit answered.
  if (!ec) socket.bind(tcp::endpoint(address_, 0), ec);
  if (ec) return;
  socket.async_connect(tcp::endpoint(to, port), [delivery](asio::error_code error) {
    if (!error) delivery->Deliver();
  });
}

}  // namespace sim
