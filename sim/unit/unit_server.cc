#define ASIO_STANDALONE
#include "sim/unit/unit_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "lxi/protocol.h"
#include "sim/unit/dispatch.h"
#include "sim/unit/event_loops.h"
#include "sim/wire/wire.h"

namespace sim {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kServerVersion = lxi::protocol::kServerVersionFunction;
constexpr uint32_t kServerInfo = lxi::protocol::kServerInfoFunction;
constexpr uint32_t kCardTypeCount = lxi::protocol::kCountCardTypeFunction;
constexpr uint32_t kDeviceLock = lxi::protocol::kDeviceLockFunction;
constexpr uint32_t kDeviceUnlock = lxi::protocol::kDeviceUnlockFunction;

class Session;

// One simulated unit: its cards, its listeners, its live connections and
// its device lock. The listeners live on the first loop; the connections,
// the lock and its waiters are shared by all loops under mutex_.
class Unit {
 public:
  Unit(Loops& loops, UnitConfig config)
      : loops_(loops),
        io_(loops.first()),
        config_(std::move(config)),
        cards_(config_.cards),
        address_(asio::ip::make_address_v4(config_.address)),
        sessions_acceptor_(io_),
        echo_acceptor_(io_),
        http_acceptor_(io_) {}

  void Bind();
  void Accept();
  // Only once no loop runs any more.
  void CloseAll();

  const UnitConfig& config() const { return config_; }
  CardModel& cards() { return cards_; }
  asio::ip::address_v4 address() const { return address_; }
  const UnitEndpoints& endpoints() const { return endpoints_; }
  asio::io_context& io() { return io_; }

  // The device lock: held by at most one connection.
  enum class LockResult { kTaken, kBusy, kWaiting };
  // Takes the lock for the session, or (when it may wait) queues it; a
  // queued session hears LockGranted on its own loop, or gives up with
  // StopWaiting.
  LockResult TakeLock(const std::shared_ptr<Session>& session, bool may_wait);
  // True when the session was still waiting (it has now stopped); false
  // when the lock has already been passed to it.
  bool StopWaiting(Session* session);
  bool LockedByOther(const Session* session) const {
    const Session* holder = holder_.load(std::memory_order_acquire);
    return holder != nullptr && holder != session;
  }
  uint32_t Unlock(Session* session);
  void Forget(Session* session, ClientId client);
  size_t OpenSessions() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

  // Answers an echo request heard from `to`: connects back to it from the
  // unit's own address and sends the echo reply.
  void EchoBack(const asio::ip::address_v4& to, uint16_t port);

 private:
  void AcceptSession();
  template <typename Handler>
  void AcceptOn(tcp::acceptor& acceptor, Handler handler);
  void ServeEcho(tcp::socket socket);
  void ServeHttp(tcp::socket socket);
  Bytes EchoBytes() const;
  // Under mutex_: releases the lock and picks the longest-waiting session
  // that still waits as its next holder.
  std::shared_ptr<Session> PassLock();
  static void Grant(std::shared_ptr<Session> session);

  Loops& loops_;
  asio::io_context& io_;
  UnitConfig config_;
  CardModel cards_;
  asio::ip::address_v4 address_;
  tcp::acceptor sessions_acceptor_, echo_acceptor_, http_acceptor_;
  UnitEndpoints endpoints_;

  std::mutex mutex_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;  // guarded by mutex_
  ClientId next_client_ = 1;                                       // guarded by mutex_
  std::atomic<const Session*> holder_{nullptr};                    // written under mutex_
  std::deque<std::weak_ptr<Session>> waiters_;                     // guarded by mutex_
};

// One client connection on the session port: reads requests, answers each,
// and plays the unit's reply faults. Everything but waiting_for_lock_ runs
// on the connection's own loop.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Unit& unit, tcp::socket socket, ClientId client)
      : unit_(unit),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        lock_timer_(socket_.get_executor()),
        client_(client),
        plays_reply_faults_(PlaysReplyFaults(unit.config().faults)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }
  void Start() { NextFrame(); }
  void Close();
  void LockGranted() {
    lock_timer_.cancel();
    Reply(0, {});
  }

 private:
  friend class Unit;

  static bool PlaysReplyFaults(const Faults& f) {
    return f.reply_delay_ms != 0 || f.split_at != 0 || f.glue != Faults::Glue::kNone ||
           f.length != Faults::Length::kRight || f.close_instead_of_reply;
  }

  void NextFrame();
  void ReadMore();
  void Handle(uint32_t id, std::span<const uint8_t> payload);
  uint32_t DeviceService(uint32_t id, std::span<const uint8_t> payload, wire::Writer& out,
                         bool* deferred);
  void Lock(uint32_t wait_ms);
  void Reply(uint32_t status, std::span<const uint8_t> payload);
  void SendNow(uint32_t status, std::span<const uint8_t> payload);
  void Send(std::shared_ptr<Bytes> bytes, uint32_t delay_ms, size_t split, uint32_t pause_ms);
  void Write(std::shared_ptr<Bytes> bytes, size_t from, size_t to, std::function<void()> then);
  void Finished();

  Unit& unit_;
  tcp::socket socket_;
  asio::steady_timer timer_, lock_timer_;
  ClientId client_;
  bool plays_reply_faults_;
  std::array<uint8_t, wire::kMaxMessage> in_{};
  // The reply being written; a card call writes its results straight
  // after the header.
  std::array<uint8_t, wire::kMaxMessage> out_{};
  size_t have_ = 0;   // bytes in in_
  size_t frame_ = 0;  // bytes of the request being answered
  uint32_t requests_ = 0;
  Bytes held_;                     // a reply held back to glue to the next one
  bool waiting_for_lock_ = false;  // guarded by the unit's mutex
  bool closed_ = false;
};

// --- Session ---

void Session::NextFrame() {
  if (closed_) return;
  if (have_ >= wire::kHeaderSize) {
    uint32_t length = wire::LoadU32(&in_[4]);
    if (length > wire::kMaxPayload) {
      // The request cannot be framed: answer once and drop the connection.
      auto bytes = std::make_shared<Bytes>(wire::Message(wire::kCorruptedRpc, {}));
      auto self = shared_from_this();
      asio::async_write(socket_, asio::buffer(*bytes),
                        [self, bytes](asio::error_code, size_t) { self->Close(); });
      return;
    }
    if (have_ >= wire::kHeaderSize + length) {
      frame_ = wire::kHeaderSize + length;
      Handle(wire::LoadU32(&in_[0]), std::span(&in_[wire::kHeaderSize], length));
      return;
    }
  }
  ReadMore();
}

void Session::ReadMore() {
  socket_.async_read_some(asio::buffer(in_.data() + have_, in_.size() - have_),
                          [self = shared_from_this()](asio::error_code ec, size_t n) {
                            if (ec) return self->Close();
                            self->have_ += n;
                            self->NextFrame();
                          });
}

void Session::Handle(uint32_t id, std::span<const uint8_t> payload) {
  ++requests_;
  wire::Writer out(std::span<uint8_t>(out_).subspan(wire::kHeaderSize));
  uint32_t status;
  if (const CardCall* call = FindCardCall(id)) {
    status = unit_.LockedByOther(this) ? wire::kDeviceLocked
                                       : RunCardCall(*call, unit_.cards(), client_, payload, out);
  } else {
    bool deferred = false;
    status = DeviceService(id, payload, out, &deferred);
    if (deferred) return;
  }
  Reply(status, status == 0 ? std::span<const uint8_t>(&out_[wire::kHeaderSize], out.size())
                            : std::span<const uint8_t>());
}

uint32_t Session::DeviceService(uint32_t id, std::span<const uint8_t> payload, wire::Writer& out,
                                bool* deferred) {
  // Each service with its request format.
  struct Service {
    uint32_t id;
    const char* send;
  };
  static constexpr Service kServices[] = {{kServerVersion, ""},
                                          {kServerInfo, "u"},
                                          {kCardTypeCount, "u"},
                                          {kDeviceLock, "u"},
                                          {kDeviceUnlock, ""}};
  const Service* service = nullptr;
  for (const Service& s : kServices) {
    if (s.id == id) service = &s;
  }
  if (service == nullptr) return wire::kInvalidFunction;
  if (!wire::MatchesFormat(service->send, payload)) return wire::kCorruptedRpc;
  uint32_t argument = payload.size() >= 4 ? wire::LoadU32(payload.data()) : 0;
  switch (id) {
    case kServerVersion:
      out.U32(unit_.config().server_version);
      return 0;
    case kServerInfo:
      out.Text(unit_.config().info, std::min<uint32_t>(argument, out.room() - 4));
      return 0;
    case kCardTypeCount: {
      uint32_t count = unit_.cards().CountCardsOfType(argument);
      out.U32(count);
      return count == 0 ? wire::kNoSuchCardType : 0;
    }
    case kDeviceLock:
      *deferred = true;
      Lock(argument);
      return 0;
    default:
      return unit_.Unlock(this);
  }
}

void Session::Lock(uint32_t wait_ms) {
  switch (unit_.TakeLock(shared_from_this(), wait_ms != 0)) {
    case Unit::LockResult::kTaken:
      return Reply(0, {});
    case Unit::LockResult::kBusy:
      return Reply(wire::kWaitTimeout, {});
    case Unit::LockResult::kWaiting:
      break;
  }
  // LockGranted is posted to this loop, so it cannot run before the timer
  // is set; it cancels the timer.
  lock_timer_.expires_after(milliseconds(wait_ms));
  lock_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (ec || !self->unit_.StopWaiting(self.get())) return;
    self->Reply(wire::kWaitTimeout, {});
  });
}

void Session::Reply(uint32_t status, std::span<const uint8_t> payload) {
  if (closed_) return;
  const Faults& f = unit_.config().faults;
  if (!plays_reply_faults_ || requests_ <= f.clean_requests) return SendNow(status, payload);
  auto bytes = std::make_shared<Bytes>(wire::Message(status, payload));
  if (f.close_instead_of_reply) return Close();
  if (f.length == Faults::Length::kOversized) {
    wire::StoreU32(&(*bytes)[4], static_cast<uint32_t>(payload.size() + 4));
  } else if (f.length == Faults::Length::kShort) {
    bytes->insert(bytes->end(), 4, 0);
  }
  if (f.glue == Faults::Glue::kDuplicate) {
    bytes->insert(bytes->end(), bytes->begin(), bytes->end());
  } else if (f.glue == Faults::Glue::kWithNext) {
    if (held_.empty()) {
      held_ = std::move(*bytes);
      return Finished();
    }
    bytes->insert(bytes->begin(), held_.begin(), held_.end());
    held_.clear();
  }
  Send(bytes, f.reply_delay_ms, f.split_at, f.split_pause_ms);
}

// A plain reply from out_: written at once when the socket takes it (it
// nearly always does), so the next request is read without another trip
// through the loop.
void Session::SendNow(uint32_t status, std::span<const uint8_t> payload) {
  uint8_t* results = &out_[wire::kHeaderSize];
  if (!payload.empty() && payload.data() != results) {
    std::memmove(results, payload.data(), payload.size());
  }
  wire::StoreU32(&out_[0], status);
  wire::StoreU32(&out_[4], static_cast<uint32_t>(payload.size()));
  const size_t size = wire::kHeaderSize + payload.size();
  asio::error_code ec;
  size_t sent = socket_.send(asio::buffer(out_.data(), size), 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    sent = 0;
  } else if (ec) {
    return Close();
  }
  if (sent == size) return Finished();
  asio::async_write(socket_, asio::buffer(out_.data() + sent, size - sent),
                    [self = shared_from_this()](asio::error_code error, size_t) {
                      if (error) return self->Close();
                      self->Finished();
                    });
}

void Session::Send(std::shared_ptr<Bytes> bytes, uint32_t delay_ms, size_t split,
                   uint32_t pause_ms) {
  auto self = shared_from_this();
  if (delay_ms != 0) {
    timer_.expires_after(milliseconds(delay_ms));
    timer_.async_wait([self, bytes, split, pause_ms](asio::error_code ec) {
      if (!ec) self->Send(bytes, 0, split, pause_ms);
    });
    return;
  }
  if (split == 0 || split >= bytes->size()) {
    return Write(bytes, 0, bytes->size(), [self] { self->Finished(); });
  }
  Write(bytes, 0, split, [self, bytes, split, pause_ms] {
    self->timer_.expires_after(milliseconds(pause_ms));
    self->timer_.async_wait([self, bytes, split](asio::error_code ec) {
      if (!ec) self->Write(bytes, split, bytes->size(), [self] { self->Finished(); });
    });
  });
}

void Session::Write(std::shared_ptr<Bytes> bytes, size_t from, size_t to,
                    std::function<void()> then) {
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(bytes->data() + from, to - from),
                    [self, bytes, then = std::move(then)](asio::error_code ec, size_t) {
                      if (ec) return self->Close();
                      then();
                    });
}

void Session::Finished() {
  std::memmove(in_.data(), in_.data() + frame_, have_ - frame_);
  have_ -= frame_;
  frame_ = 0;
  NextFrame();
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  lock_timer_.cancel();
  CloseQuietly(socket_);
  unit_.Forget(this, client_);
}

// --- Unit ---

void Unit::Bind() {
  Listen(sessions_acceptor_, tcp::endpoint(address_, config_.session_port));
  Listen(echo_acceptor_, tcp::endpoint(address_, config_.echo_port));
  try {
    Listen(http_acceptor_, tcp::endpoint(address_, config_.http_port));
  } catch (const std::system_error&) {
    Listen(http_acceptor_, tcp::endpoint(address_, config_.http_fallback_port));
  }
  endpoints_ = {config_.address, sessions_acceptor_.local_endpoint().port(),
                echo_acceptor_.local_endpoint().port(), http_acceptor_.local_endpoint().port()};
}

template <typename Handler>
void Unit::AcceptOn(tcp::acceptor& acceptor, Handler handler) {
  acceptor.async_accept([this, &acceptor, handler](asio::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) handler(std::move(socket));
    AcceptOn(acceptor, handler);
  });
}

// Accepts each connection onto the next loop, where it then runs.
void Unit::AcceptSession() {
  sessions_acceptor_.async_accept(loops_.Next(), [this](asio::error_code ec, tcp::socket socket) {
    if (!sessions_acceptor_.is_open()) return;
    if (!ec) {
      asio::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Replies are written straight from the handler that made them.
      socket.non_blocking(true, ignored);
      std::shared_ptr<Session> session;
      {
        std::lock_guard lock(mutex_);
        session = std::make_shared<Session>(*this, std::move(socket), next_client_++);
        sessions_.emplace(session.get(), session);
      }
      asio::post(session->executor(), [session] { session->Start(); });
    }
    AcceptSession();
  });
}

void Unit::Accept() {
  AcceptSession();
  AcceptOn(echo_acceptor_, [this](tcp::socket socket) { ServeEcho(std::move(socket)); });
  AcceptOn(http_acceptor_, [this](tcp::socket socket) { ServeHttp(std::move(socket)); });
}

void Unit::CloseAll() {
  asio::error_code ignored;
  sessions_acceptor_.close(ignored);
  echo_acceptor_.close(ignored);
  http_acceptor_.close(ignored);
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(mutex_);
    for (auto& [raw, session] : sessions_) {
      if (auto live = session.lock()) sessions.push_back(std::move(live));
    }
  }
  for (auto& session : sessions) session->Close();
}

Unit::LockResult Unit::TakeLock(const std::shared_ptr<Session>& session, bool may_wait) {
  std::lock_guard lock(mutex_);
  const Session* holder = holder_.load(std::memory_order_relaxed);
  if (holder == nullptr || holder == session.get()) {
    holder_.store(session.get(), std::memory_order_release);
    return LockResult::kTaken;
  }
  if (!may_wait) return LockResult::kBusy;
  session->waiting_for_lock_ = true;
  waiters_.push_back(session);
  return LockResult::kWaiting;
}

bool Unit::StopWaiting(Session* session) {
  std::lock_guard lock(mutex_);
  if (!session->waiting_for_lock_) return false;
  session->waiting_for_lock_ = false;
  return true;
}

std::shared_ptr<Session> Unit::PassLock() {
  holder_.store(nullptr, std::memory_order_release);
  while (!waiters_.empty()) {
    std::shared_ptr<Session> next = waiters_.front().lock();
    waiters_.pop_front();
    if (next && next->waiting_for_lock_) {
      next->waiting_for_lock_ = false;
      holder_.store(next.get(), std::memory_order_release);
      return next;
    }
  }
  return nullptr;
}

void Unit::Grant(std::shared_ptr<Session> session) {
  if (session == nullptr) return;
  asio::any_io_executor executor = session->executor();
  asio::post(executor, [session = std::move(session)] { session->LockGranted(); });
}

uint32_t Unit::Unlock(Session* session) {
  std::shared_ptr<Session> next;
  {
    std::lock_guard lock(mutex_);
    const Session* holder = holder_.load(std::memory_order_relaxed);
    if (holder == nullptr) return 0;
    if (holder != session) return wire::kDeviceLocked;
    next = PassLock();
  }
  Grant(std::move(next));
  return 0;
}

void Unit::Forget(Session* session, ClientId client) {
  // The cards go before the lock, so its next holder finds them free.
  cards_.ReleaseClient(client);
  std::shared_ptr<Session> next;
  {
    std::lock_guard lock(mutex_);
    session->waiting_for_lock_ = false;
    if (holder_.load(std::memory_order_relaxed) == session) next = PassLock();
    sessions_.erase(session);
  }
  Grant(std::move(next));
}

Bytes Unit::EchoBytes() const {
  const auto& n = config_.echo_numbers;
  Bytes bytes =
      wire::EchoReply(0, {n[0], n[1], n[2], endpoints().session_port}, config_.IdentityText());
  if (config_.faults.echo == Faults::Echo::kMalformed) {
    wire::StoreU32(&bytes[4], wire::LoadU32(&bytes[4]) + 9);
  }
  return bytes;
}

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
  if (!ec) socket.set_option(tcp::socket::reuse_address(true), ec);
  // From the unit's own address, so the client sees which unit answered.
  if (!ec) socket.bind(tcp::endpoint(address_, 0), ec);
  if (ec) return;
  socket.async_connect(tcp::endpoint(to, port), [delivery](asio::error_code error) {
    if (!error) delivery->Deliver();
  });
}

// One HTTP exchange: reads the request head, answers with the unit's page.
void Unit::ServeHttp(tcp::socket socket) {
  struct Exchange {
    explicit Exchange(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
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
  asio::async_read_until(
      exchange->socket, exchange->request, "\r\n\r\n", [exchange](asio::error_code ec, size_t) {
        if (ec) return CloseQuietly(exchange->socket);
        asio::async_write(exchange->socket, asio::buffer(exchange->response),
                          [exchange](asio::error_code, size_t) { CloseQuietly(exchange->socket); });
      });
}

// The echo responder: one UDP socket for all units of the process. A
// request sent to one unit's address is answered by that unit; a broadcast
// (or any other destination) by every unit.
class EchoResponder {
 public:
  EchoResponder(asio::io_context& io, uint16_t port, std::vector<std::unique_ptr<Unit>>& units)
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
    socket_.non_blocking(true);
    for (auto& unit : units_) by_address_[unit->address().to_uint()].push_back(unit.get());
  }

  uint16_t port() const { return socket_.local_endpoint().port(); }
  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  void Receive() {
    socket_.async_wait(udp::socket::wait_read, [this](asio::error_code ec) {
      if (ec) return;
      while (ReadOne()) {
      }
      Receive();
    });
  }

 private:
  // Takes one datagram; false when none is waiting.
  bool ReadOne() {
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
    if (!port) return true;
    uint32_t destination = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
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

  udp::socket socket_;
  std::vector<std::unique_ptr<Unit>>& units_;
  std::map<uint32_t, std::vector<Unit*>> by_address_;
};

}  // namespace

// The loops come first so that they outlive the units: a handler still
// queued on a stopped loop may hold a connection until the loop goes.
struct UnitHost::Impl {
  Loops loops{std::max(1u, std::thread::hardware_concurrency())};
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<UnitEndpoints> endpoints;
  std::unique_ptr<EchoResponder> responder;
  std::mutex mutex;
  std::condition_variable closed_changed;
  bool stopped = false;  // guarded by mutex
  bool closed = false;   // guarded by mutex
};

UnitHost::UnitHost(HostConfig config) : impl_(std::make_unique<Impl>()) {
  for (UnitConfig& unit : config.units) {
    impl_->units.push_back(std::make_unique<Unit>(impl_->loops, std::move(unit)));
    impl_->units.back()->Bind();
    impl_->endpoints.push_back(impl_->units.back()->endpoints());
  }
  if (config.udp_port != 0) {
    impl_->responder =
        std::make_unique<EchoResponder>(impl_->loops.first(), config.udp_port, impl_->units);
    impl_->responder->Receive();
  }
  for (auto& unit : impl_->units) unit->Accept();
}

UnitHost::~UnitHost() { Stop(); }

const std::vector<UnitEndpoints>& UnitHost::endpoints() const { return impl_->endpoints; }

uint16_t UnitHost::udp_port() const {
  return impl_->responder ? impl_->responder->port() : uint16_t{0};
}

CardModel& UnitHost::cards(size_t unit) { return impl_->units.at(unit)->cards(); }

size_t UnitHost::OpenSessions(size_t unit) { return impl_->units.at(unit)->OpenSessions(); }

void UnitHost::Run() {
  Start();
  std::unique_lock lock(impl_->mutex);
  impl_->closed_changed.wait(lock, [this] { return impl_->closed; });
}

void UnitHost::Start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped || impl_->loops.started()) return;
  impl_->loops.Start();
}

void UnitHost::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->loops.StopAndJoin();
  // No loop runs now, so this thread may close everything.
  if (impl_->responder) impl_->responder->Close();
  for (auto& unit : impl_->units) unit->CloseAll();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
  }
  impl_->closed_changed.notify_all();
}

}  // namespace sim
