// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The UDP echo responder.
#include "sim/unit/echo_responder.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lxi/protocol.h"
#include "sim/wire/wire.h"

namespace sim {

using asio::ip::udp;

// Answers UDP echo requests for all units of the process through one socket. The constructor binds
// it to the IPv4 wildcard address and indexes the units by address in host byte order; Receive
// then waits for readability and drains the socket through ReadOne, which picks the units that
// answer. No reply leaves by this socket: Unit::EchoBack connects over TCP to the port named in
// the request. The index is filled once and holds raw pointers, so the set of units must not
// change afterwards.
EchoResponder::EchoResponder(asio::io_context& io, uint16_t port,
                             std::vector<std::unique_ptr<Unit>>& units)
    : socket_(io), units_(units) {
  socket_.open(udp::v4());
  socket_.set_option(udp::socket::reuse_address(true));
  int on = 1;
  if (setsockopt(socket_.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    throw std::system_error(errno, std::generic_category(), "IP_PKTINFO");
  }
  try {
    socket_.bind(udp::endpoint(udp::v4(), port));
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot bind UDP port " + std::to_string(port));
  }
  // ReadOne calls recvmsg directly; on an empty blocking socket that call would stall the whole
  // loop.
  socket_.non_blocking(true);
  for (auto& unit : units_) by_address_[unit->address().to_uint()].push_back(unit.get());
}

void EchoResponder::Receive() {
  socket_.async_wait(udp::socket::wait_read, [this](asio::error_code ec) {
    if (ec) return;
    while (ReadOne()) {
    }
    Receive();
  });
}

bool EchoResponder::ReadOne() {
  uint8_t data[64];
  sockaddr_in from{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(socket_.native_handle(), &msg, 0);
  if (n < 0) return false;
  const std::optional<uint16_t> port =
      wire::EchoRequestPort(std::span<const uint8_t>(data, static_cast<size_t>(n)));
  // True keeps the drain going, so a datagram that is no echo request does not hide those queued
  // behind it.
  if (!port) return true;
  uint32_t destination = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // ipi_addr is the destination from the packet header, so a broadcast keeps its broadcast
      // address and misses the index.
      destination = ntohl(info.ipi_addr.s_addr);
    }
  }
  asio::ip::address_v4 sender(ntohl(from.sin_addr.s_addr));
  auto addressed = by_address_.find(destination);
  if (addressed != by_address_.end()) {
    for (Unit* unit : addressed->second) unit->EchoBack(sender, *port);
  } else {
    for (auto& unit : units_) unit->EchoBack(sender, *port);
  }
  return true;
}

}  // namespace sim
