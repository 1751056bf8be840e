// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The unit's small web page, one HTTP/1.0 exchange per connection.
#include <chrono>
#include <string>

#include "sim/unit/unit.h"

namespace sim {

using asio::ip::tcp;

// One HTTP exchange: reads the request head, answers with the unit's page.
// A client that sends no whole head within the unit's idle time is cut off.
void Unit::ServeHttp(tcp::socket socket) {
  struct Exchange {
    explicit Exchange(tcp::socket s) : socket(std::move(s)), idle(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer idle;
    asio::streambuf request{8192};
    std::string response;
  };
  const Identity& id = config_.identity;
  std::string body = "<!DOCTYPE html>\n<html><head><title>" + id.hostname +
                     "</title></head><body>\n<h1>" + id.model + " " + id.serial + "</h1>\n<p>" +
                     id.description + "</p>\n<p>Host name " + id.hostname + ", address " +
                     config_.address + ", session port " +
                     std::to_string(endpoints().session_port) + "</p>\n</body></html>\n";
  auto exchange = std::make_shared<Exchange>(std::move(socket));
  exchange->response =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (config_.idle_timeout_ms != 0) {
    exchange->idle.expires_after(std::chrono::milliseconds(config_.idle_timeout_ms));
    exchange->idle.async_wait([exchange](asio::error_code ec) {
      if (!ec) CloseQuietly(exchange->socket);
    });
  }
  asio::async_read_until(
      exchange->socket, exchange->request, "\r\n\r\n", [exchange](asio::error_code ec, size_t) {
        exchange->idle.cancel();
        if (ec) return CloseQuietly(exchange->socket);
        asio::async_write(exchange->socket, asio::buffer(exchange->response),
                          [exchange](asio::error_code, size_t) { CloseQuietly(exchange->socket); });
      });
}

}  // namespace sim
