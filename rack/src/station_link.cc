// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "rack/src/station_link.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <array>
#include <asio.hpp>
#include <thread>

#include "rack/src/rack.h"
#include "sarna.h"
#include "station/line_buffer.h"
#include "station/wire.h"
#if defined(ORVALIS_STATION_TLS)
#include "station/tls.h"
#endif

namespace sarna {
namespace {

using Generic = asio::generic::stream_protocol;
using Tcp = asio::ip::tcp;
using orvalis::paths::ServiceAddress;
namespace wire = orvalis::station;

// Given to the TCP connect and to the TLS handshake separately, so the two together can take about
// 10 s.
constexpr auto kConnectTime = std::chrono::seconds(5);
// How long Exchange waits for one answer before it gives up the whole connection.
constexpr auto kCallTime = std::chrono::seconds(60);
// Bounds the memory used by notices nobody reads. OnLine drops the oldest beyond it.
constexpr size_t kMaxNotices = 4096;

// One message per line: dump without indent writes no line breaks and escapes those inside
// strings, so the one added here ends the message. Bytes that aren't valid UTF-8, as a host or
// program name may hold, are replaced, where dump would otherwise throw.
std::string Line(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Waits on io, one handler at a time, until done or the deadline.
// The wire's work guard keeps run_one_until from ending early.
template <typename Done>
void RunUntil(asio::io_context& io, const Done& done) {
  // Fixed once, so that handlers which run without finishing the work don't extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + kConnectTime;
  while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
}

}  // namespace

// Empty text means that TCP addresses can be used; otherwise it is the reason they can't. Connect
// asks before it resolves the name.
std::string TcpUnreachable() {
#if defined(ORVALIS_STATION_TLS)
  return "";
#else
  return "this build reaches a station over TLS only where OpenSSL is available, and this "
         "Windows build has none: it sends no token in the clear. Run the program on a Linux "
         "host (docs/windows.md)";
#endif
}

// One connection: its socket (or TLS session), driven by a thread of its
// own, which hands each line it reads to the link.
struct StationLink::Wire {
  // Starts no thread yet. Until Start, Connect runs io on its own thread for the connect and the
  // handshake.
  Wire(StationLink& owner, uint64_t number)
      : link(owner), generation(number), lines(wire::kMaxMessageBytes) {}
  ~Wire() {
    asio::post(io, [this] {
      asio::error_code ignored;
      OnStream([&](auto& stream) { stream.lowest_layer().close(ignored); });
    });
    work.reset();
    io.stop();
    // The thread may be inside OnLine or OnLost, waiting for the link's mutex_. Whoever destroys a
    // wire must therefore not hold mutex_, and must not be the wire's own thread, or the join
    // never ends. A wire whose connect failed has no thread to join.
    if (thread.joinable()) thread.join();
  }

  // Runs f on the stream: the plain socket, or the TLS session over TCP.
  template <typename F>
  void OnStream(F f) {
#if defined(ORVALIS_STATION_TLS)
    if (tls) {
      f(*tls);
      return;
    }
#endif
    if (plain) f(*plain);
  }

  void Start() {
    // The first read is set up before the thread exists. From then on the stream, out and writing
    // are used on that thread alone, which is why they have no lock.
    Read();
    thread = std::thread([this] { io.run(); });
  }

  // Can be called from another thread: the line is moved into a handler that runs on the wire's
  // thread. It returns before anything is written, and a failed write shows up through OnLost.
  void Send(std::string line) {
    asio::post(io, [this, line = std::move(line)]() mutable {
      out.push_back(std::move(line));
      // One write at a time, as the bytes of two lines could mix otherwise. Lines that come
      // meanwhile wait in out.
      if (!writing) Write();
    });
  }

  // Reads, hands on the whole lines and sets up the next read from its own handler, so there is
  // one read at a time using buffer. A read can end in the middle of a line; lines keeps the part
  // until the rest comes. Returning without another Read ends the chain.
  void Read() {
    auto done = [this](const asio::error_code& ec, size_t n) {
      if (ec) {
        // A TLS session the service ends without its close_notify ends so.
        const bool closed = ec == asio::error::eof
#if defined(ORVALIS_STATION_TLS)
                            || ec == asio::ssl::error::stream_truncated
#endif
            ;
        link.OnLost(generation, closed ? "the service closed the connection" : ec.message());
        return;
      }
      lines.Add(std::string_view(buffer.data(), n));
      while (auto line = lines.Next()) link.OnLine(generation, *line);
      // Tested after the complete lines were handed on, so answers that came before the oversized
      // line still reach their callers.
      if (lines.overflowed()) {
        link.OnLost(generation, "the service sent a line over the message bound");
        return;
      }
      Read();
    };
    OnStream([&](auto& stream) { stream.async_read_some(asio::buffer(buffer), done); });
  }

  void Write() {
    writing = true;
    auto done = [this](const asio::error_code& ec, size_t) {
      // The line must stay in out until here, because the write uses its bytes in place. Adding to
      // the end of a deque doesn't move the elements it has.
      out.pop_front();
      writing = false;
      if (ec) {
        link.OnLost(generation, ec.message());
        return;
      }
      if (!out.empty()) Write();
    };
    OnStream([&](auto& stream) { asio::async_write(stream, asio::buffer(out.front()), done); });
  }

  StationLink& link;
  // The link's number for this connection. OnLine and OnLost ignore a wire whose number is no
  // longer the current one.
  uint64_t generation;
  // Declared before the sockets: members are destroyed in reverse order, and a socket must go
  // before the context it runs on.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Holds the Unix domain connection; a TCP one goes into tls.
  std::optional<Generic::socket> plain;
#if defined(ORVALIS_STATION_TLS)
  std::optional<asio::ssl::context> context;  // before the session it serves
  std::optional<asio::ssl::stream<Tcp::socket>> tls;
#endif
  std::thread thread;
  std::array<char, 65536> buffer{};
  wire::LineBuffer lines;
  std::deque<std::string> out;
  bool writing = false;
};

StationLink::StationLink(const ServiceAddress& address, std::string token, std::string tls_ca,
                         Json hello)
    : address_(address),
      token_(std::move(token)),
      tls_ca_(std::move(tls_ca)),
      hello_params_(std::move(hello)) {
  const lxi_common::MutexHold hold(call_mutex_);
  Connect();
}

// Taking call_mutex_ lets a call under way finish first. The wire is ended here, while the members
// its thread uses still exist.
StationLink::~StationLink() {
  const lxi_common::MutexHold hold(call_mutex_);
  wire_.reset();
}

// Always throws, so the code after a call of it can rely on the tested condition not having
// occurred.
void StationLink::Fail(const std::string& what) const {
  throw Failure{SARNA_SERVICE_FAILED, "station service " + address_.Text() + ": " + what};
}

// Makes a fresh connection: a new wire, the token over TCP, the hello, and the watch if one was
// wanted. The caller holds call_mutex_, so it uses Exchange and not Call, which would take that
// lock again. Unread notices and the count of ids carry over from the connection before.
void StationLink::Connect() {
  // Before mutex_ is taken, since ending the old wire joins its thread.
  wire_.reset();
  uint64_t generation = 0;
  {
    const lxi_common::MutexHold hold(mutex_);
    generation = ++generation_;
    replies_.clear();
    lost_ = false;
    lost_why_.clear();
  }
  auto wire = std::make_unique<Wire>(*this, generation);
  asio::error_code error;
  if (address_.kind == ServiceAddress::Kind::kUnix) {
#if defined(ASIO_HAS_LOCAL_SOCKETS)
    asio::local::stream_protocol::socket local(wire->io);
    local.connect(asio::local::stream_protocol::endpoint(address_.path), error);
    if (error) Fail("cannot connect: " + error.message() + " (is sarnad running?)");
    wire->plain.emplace(std::move(local));
#else
    Fail("this system has no Unix domain sockets: give a tcp: address");
#endif
  } else {
    if (const std::string why = TcpUnreachable(); !why.empty()) Fail(why);
    Tcp::resolver resolver(wire->io);
    const auto found = resolver.resolve(address_.host, std::to_string(address_.port),
                                        Tcp::resolver::numeric_service, error);
    if (error) Fail("cannot resolve " + address_.host + ": " + error.message());
    Tcp::socket tcp(wire->io);
    bool done = false;
    // Started as asynchronous work so that RunUntil can put a time limit on it; a plain connect
    // would wait as long as the system does.
    asio::async_connect(tcp, found, [&](const asio::error_code& ec, const Tcp::endpoint&) {
      error = ec;
      done = true;
    });
    RunUntil(wire->io, [&] { return done; });
    if (!done) Fail("cannot connect: no answer within 5 s");
    if (error) Fail("cannot connect: " + error.message() + " (is sarnad listening there?)");
    // Requests are short lines that wait for an answer, and the system might hold such small
    // packets back to join them. The result isn't tested, as the connection works without this.
    tcp.set_option(Tcp::no_delay(true), error);
#if defined(ORVALIS_STATION_TLS)
    // The service's certificate is checked before anything is sent: the
    // token goes only inside a session with the service named.
    try {
      wire->context.emplace(orvalis::station::ClientTlsContext(tls_ca_));
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    wire->tls.emplace(std::move(tcp), *wire->context);
    // The host is set before the handshake starts, because the handshake is where the certificate
    // is checked.
    orvalis::station::ExpectPeer(wire->tls->native_handle(), address_.host);
    bool shaken = false;
    wire->tls->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& ec) {
      error = ec;
      shaken = true;
    });
    RunUntil(wire->io, [&] { return shaken; });
    if (!shaken) Fail("no TLS handshake within 5 s: is it a station service that speaks TLS?");
    if (error) {
      Fail(orvalis::station::HandshakeFailure(wire->tls->native_handle(), error, address_.host,
                                              tls_ca_));
    }
#endif
    // A context left stopped makes run() return at once, and the wire's thread would end without
    // reading.
    wire->io.restart();
  }
  wire->Start();
  // Stored before the sends below, which go through wire_.
  wire_ = std::move(wire);
  // The token goes as a bare line ahead of the hello. A Unix domain connection sends none.
  if (address_.kind == ServiceAddress::Kind::kTcp) wire_->Send(token_ + "\n");
  hello_reply_ = Exchange(orvalis::station::method::kHello, hello_params_);
  const auto protocol = hello_reply_.find("protocol");
  if (protocol == hello_reply_.end() || *protocol != wire::kProtocolVersion) {
    Fail("it speaks protocol " + (protocol == hello_reply_.end() ? "?" : protocol->dump()) +
         ", this library " + std::to_string(wire::kProtocolVersion));
  }
  bool watch = false;
  {
    const lxi_common::MutexHold hold(mutex_);
    // Copied and the lock let go, as Exchange takes mutex_ itself. This lets a watch go on after a
    // reconnect without its caller asking again.
    watch = want_watch_;
  }
  if (watch) (void)Exchange(orvalis::station::method::kWatch, {{"on", true}});
}

// Runs on the wire's thread and sorts a message by its shape: with a method it is a notice, with a
// whole-number id an answer for Exchange. Parsing is told not to throw, so a line that isn't JSON
// is no object and is skipped.
void StationLink::OnLine(uint64_t generation, const std::string& line) {
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  const lxi_common::MutexHold hold(mutex_);
  if (generation != generation_) return;
  const auto id = message.find("id");
  if (message.contains("method")) {
    if (notices_.size() == kMaxNotices) {
      notices_.pop_front();
      overflowed_ = true;
    }
    notices_.push_back(std::move(message));
  } else if (id != message.end() && id->is_number_integer()) {
    const int64_t number = id->get<int64_t>();
    replies_[number] = std::move(message);
  } else if (message.contains("error")) {
    // Said before the service closes: a refused token, a message too long.
    lost_why_ = message["error"].value("message", "");
  }
  // Wakes all, since an Exchange and a NextNotification can be waiting on it at once for different
  // things.
  arrived_.SignalAll();
}

void StationLink::OnLost(uint64_t generation, const std::string& why) {
  const lxi_common::MutexHold hold(mutex_);
  if (generation != generation_) return;
  lost_ = true;
  // The first reason stays: what the service itself said before closing tells more than the
  // closing does.
  if (lost_why_.empty()) lost_why_ = why;
  arrived_.SignalAll();
}

// Sends one request and waits for the answer with its id. The caller holds call_mutex_; mutex_ is
// let go during the wait so that OnLine can store the answer. A lost connection, a timeout or an
// error in the answer throws a Failure.
Json StationLink::Exchange(std::string_view method, const Json& params) {
  int64_t id = 0;
  {
    const lxi_common::MutexHold hold(mutex_);
    id = ++next_id_;
  }
  wire_->Send(Line({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}));
  const auto deadline = std::chrono::steady_clock::now() + kCallTime;
  Json reply;
  std::string lost;
  {
    const lxi_common::MutexHold hold(mutex_);
    while (true) {
      // Looked for before lost_, so an answer that arrived just before the connection ended is
      // still used.
      if (const auto at = replies_.find(id); at != replies_.end()) {
        reply = std::move(at->second);
        replies_.erase(at);
        break;
      }
      if (lost_) {
        lost = lost_why_;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        lost = "no answer within " + std::to_string(kCallTime.count()) + " s";
        // Makes the next Call connect anew, rather than go on with a service that has stopped
        // answering.
        lost_ = true;
        break;
      }
      arrived_.WaitFor(mutex_, deadline - now);
    }
  }
  if (!lost.empty()) {
    // Outside the block above, because mutex_ must be free while the wire's thread is joined.
    wire_.reset();
    Fail("the connection was lost (" + lost + "); a call it carried was done whole or not at all");
  }
  if (const auto error = reply.find("error"); error != reply.end()) {
    // Protocol 1 only grows: a service older than this library lacks the
    // methods added since (named states, scans, wear came after the rest).
    if (error->is_object() && error->value("code", 0) == wire::error::kMethodNotFound) {
      Fail("it does not serve " + std::string(method) +
           " (a service older than this library: update sarnad)");
    }
    Fail("it refused the call " + std::string(method) + ": " +
         error->value("message", error->dump()));
  }
  // An answer without a result gives an empty object, in which the callers' lookups find their
  // defaults.
  return reply.value("result", Json::object());
}

Json StationLink::hello() {
  const lxi_common::MutexHold hold(call_mutex_);
  return hello_reply_;
}

Json StationLink::Call(std::string_view method, const Json& params) {
  const lxi_common::MutexHold hold(call_mutex_);
  bool lost = false;
  {
    const lxi_common::MutexHold state(mutex_);
    lost = lost_;
  }
  // A lost connection is made again here, on the next call. The call that met the loss is not
  // repeated: its caller gets the Failure.
  if (lost || !wire_) Connect();
  return Exchange(method, params);
}

std::optional<Json> StationLink::NextNotification(std::chrono::milliseconds wait) {
  bool ask = false;
  {
    const lxi_common::MutexHold hold(mutex_);
    // Asks on first use, and after a loss, when the service has to be told again on the new
    // connection.
    ask = !want_watch_ || lost_;
  }
  if (ask) {
    {
      const lxi_common::MutexHold hold(mutex_);
      // Set before the call, so that a reconnect made by this call or a later one turns the watch
      // on as well.
      want_watch_ = true;
    }
    (void)Call(orvalis::station::method::kWatch, {{"on", true}});
  }
  // Counted from after the watch is on, so a call that has to connect first can take longer than
  // wait. With a wait of 0 it returns what is queued or nothing.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const lxi_common::MutexHold hold(mutex_);
  // Notices that had arrived are handed out before a loss is reported.
  while (notices_.empty()) {
    if (lost_) {
      const std::string why = lost_why_;
      throw Failure{SARNA_SERVICE_FAILED, "station service " + address_.Text() +
                                              ": the connection was lost (" + why + ")"};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    arrived_.WaitFor(mutex_, deadline - now);
  }
  // Told once, ahead of what is left: of 4100 unread notices the first 4 are gone, so the caller
  // gets one overflow and then the other 4096.
  if (overflowed_) {
    overflowed_ = false;
    return Json{{"method", "overflow"}, {"params", Json::object()}};
  }
  Json notice = std::move(notices_.front());
  notices_.pop_front();
  return notice;
}

}  // namespace sarna
