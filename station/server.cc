// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/server.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "station/line_buffer.h"
#include "station/tls.h"
#include "station/token.h"
#include "station/wire.h"

namespace orvalis::station {
namespace {

using Generic = asio::generic::stream_protocol;
using Local = asio::local::stream_protocol;
using Tcp = asio::ip::tcp;

// Looks the user up through the re-entrant call, which writes its strings into the local buffer;
// the name is copied into the result before that buffer goes. The call returns 0 with found left
// null when the uid has no entry, so both are checked. Without an entry, uid 1001 comes out as
// "uid 1001".
std::string UserName(uid_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string HostName() {
  std::array<char, 256> name{};
  // One byte less than the array is offered, so the zeroed last byte still ends the string when a
  // long name is cut without a terminator.
  if (gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
}

// A half-dead TCP peer (its host gone without a word) is noticed within
// seconds, so that its leases start to run out.
void KeepAlive(Tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  // On an idle connection the first probe goes after 5 s, then one every 2 s, and 3 unanswered
  // ones end it: about 5 + 3 * 2 = 11 s from the last traffic to a failed read.
  const int idle = 5, interval = 2, count = 3;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// A TCP socket under a TLS session, which reads no more than it is allowed:
// before a client's token, its handshake and token line together.
class MeteredSocket {
 public:
  using lowest_layer_type = Tcp::socket::lowest_layer_type;
  using executor_type = Tcp::socket::executor_type;
  // The largest size_t stands for no limit. It is compared against before counting down, and it
  // leaves the clamp in async_read_some without effect, since a buffer is smaller than that.
  static constexpr size_t kNoBound = std::numeric_limits<size_t>::max();

  explicit MeteredSocket(Tcp::socket socket)
      : socket_(std::move(socket)), executor_(socket_.get_executor()) {}
  executor_type get_executor() const { return executor_; }
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

  // From now on, at most bytes more are read (kNoBound: any); a read past
  // them fails with asio::error::message_size.
  void Allow(size_t bytes) { left_ = bytes; }
  bool spent() const { return left_ == 0; }

  // The TLS stream calls this for its raw bytes, so the budget counts encrypted traffic, handshake
  // included, and not the decrypted lines. With 100 bytes allowed and a 64-byte buffer, the first
  // read may take 64, the next is cut to 36, and the one after fails.
  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    // Using the first buffer alone is allowed: a read_some may return fewer bytes than were asked
    // for, and the caller then asks again.
    const asio::mutable_buffer room = *asio::buffer_sequence_begin(buffers);
    if (left_ == 0 && room.size() != 0) {
      // Posted, not called here: a handler must not run inside the function that starts its
      // operation, or the TLS stream's code would be re-entered.
      asio::post(executor_, [h = std::decay_t<Handler>(std::forward<Handler>(handler))]() mutable {
        h(asio::error_code(asio::error::message_size), size_t{0});
      });
      return;
    }
    socket_.async_read_some(asio::buffer(room, left_),
                            [this, h = std::decay_t<Handler>(std::forward<Handler>(handler))](
                                const asio::error_code& ec, size_t n) mutable {
                              // The unlimited value must stay exact, as counting it down would
                              // turn it into an ordinary, shrinking budget. The handler holds
                              // this, so the object must neither move nor die while a read is
                              // pending; the connection's self reference in its own handlers sees
                              // to that.
                              if (left_ != kNoBound) left_ -= n;
                              h(ec, n);
                            });
  }
  template <typename Buffers, typename Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    // Writes pass through uncounted: the budget bounds what a client can send, not what the
    // service answers.
    socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  // Must stay declared before executor_, which the constructor takes from this member after the
  // socket has been moved in.
  Tcp::socket socket_;
  executor_type executor_;
  size_t left_ = kNoBound;
};

using TlsStream = asio::ssl::stream<MeteredSocket>;

}  // namespace

// The server's state, split over two contexts, each run by one thread. The io context owns
// sockets, connections and accepting; the rack context makes the calls on the Station, so these
// run one at a time and a slow one does not hold up the sockets. Work crosses between them by
// asio::post with its data carried along, which is why there are no locks here.
struct Server::Impl {
  class Connection;

  Impl(Station& s, ServerOptions o, LogLine l)
      : station(s),
        options(std::move(o)),
        log(std::move(l)),
        unix_acceptor(io),
        accept_pause(io),
        tick(rack),
        host_name(HostName()) {
    // Zero means the protocol's default size, not that every message is refused.
    if (options.max_message == 0) options.max_message = kMaxMessageBytes;
  }

  void BindUnix();
  void BindTcp();
  void AcceptUnix();
  void AcceptTcp();
  // After a failed accept: again at once, or shortly when the process is
  // out of descriptors (the listener stays readable meanwhile).
  template <typename Again>
  void AcceptAgain(const asio::error_code& ec, Again again);
  // A client's connection made and started, unless there are too many.
  template <typename Made>
  void Admit(Made make, Peer peer);
  // Logs what the events say, on the rack thread that made them, so that
  // a stop that follows loses none.
  void Log(const Events& events);
  // Logs them, then hands them to io's thread.
  void Publish(Events events);
  void FanOut(const Events& events);
  void ScheduleTick();

  // A reference, not owned: the Station must outlive the server. After Run starts, it is used on
  // the rack thread alone.
  Station& station;
  ServerOptions options;
  LogLine log;
  // Declared before the rack's context: handlers left on the rack thread
  // hold connections whose sockets belong to io.
  asio::io_context io;
  asio::io_context rack;
  Local::acceptor unix_acceptor;
  std::optional<Tcp::acceptor> tcp_acceptor;
  std::optional<asio::ssl::context> tls;
  size_t pending = 0;               // TCP clients before their token (io's thread)
  asio::steady_timer accept_pause;  // out of descriptors: accepting waits a little
  asio::steady_timer tick;
  std::set<std::shared_ptr<Connection>> connections;  // io's thread only
  // Raised before each use, so the first client admitted gets 1 and numbers are not reused when
  // clients leave.
  uint64_t serial = 0;
  std::string host_name;
  // Identifies the socket file this server made, so that Run removes that file at its end and not
  // one that another service has since put at the same path.
  ino_t socket_inode = 0;
  // Set and read on io's thread alone, so it needs no lock. It keeps an accept handler that was
  // already queued from starting another accept.
  bool stopping = false;
};

// One client, from accept to close. The server's set and the self captured by each pending handler
// keep it alive, so a handler may run after Close and must check closed_ before acting. Its
// members belong to io's thread, save client_ and the few that are read on the rack thread and do
// not change there.
class Server::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // A client of the Unix socket.
  Connection(Impl& server, Generic::socket socket, Peer peer)
      : server_(server),
        plain_(std::move(socket)),
        peer_(std::move(peer)),
        needs_token_(false),
        token_timer_(server.io),
        token_lines_(kMaxTokenBytes),
        lines_(server.options.max_message) {}
  // A TCP client: TLS, then its token.
  Connection(Impl& server, Tcp::socket socket, Peer peer)
      : server_(server),
        peer_(std::move(peer)),
        needs_token_(true),
        token_timer_(server.io),
        token_lines_(kMaxTokenBytes),
        lines_(server.options.max_message) {
    tls_.emplace(MeteredSocket(std::move(socket)), *server.tls);
    tls_->next_layer().Allow(server.options.max_handshake_bytes);
    // Counted from the moment of construction, and taken off once by Admitted, whether the token
    // was accepted or the connection closed first.
    ++server_.pending;
  }

  void Start() {
    if (!tls_) {
      Read();
      return;
    }
    // The handshake and the token within the wait, from the connect.
    token_timer_.expires_after(server_.options.token_wait);
    // Cancelling cannot call back a handler that is already queued with success, so the state is
    // checked as well as the error. The answer differs by stage: before the handshake ends there
    // is no session to write a reply into, so the client is logged and closed.
    token_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || !self->needs_token_ || self->closed_) return;
      if (!self->handshaken_) {
        self->server_.log("refused a TCP client from " + self->peer_.address +
                          ": no TLS handshake within " + Seconds(self->server_.options.token_wait));
        self->Close();
        return;
      }
      self->Refuse("not authorized: no token came in time");
    });
    tls_->async_handshake(asio::ssl::stream_base::server,
                          [self = shared_from_this()](const asio::error_code& ec) {
                            if (self->closed_) return;
                            if (ec) {
                              self->server_.log("refused a TCP client from " + self->peer_.address +
                                                ": " + self->HandshakeFault(ec));
                              self->Close();
                              return;
                            }
                            self->handshaken_ = true;
                            self->Read();
                          });
  }

  // Queues one line and starts writing if nothing is under way. The limit counts the line being
  // written too: with max_queued 1000 and 900 bytes waiting, a line of 100 still goes in, while
  // one of 101 disconnects the client. This keeps a client that does not read from growing the
  // service's memory.
  void SendLine(const std::string& line) {
    if (closed_) return;
    if (queued_ + line.size() > server_.options.max_queued) {
      server_.log("a client (" + Who() + ") reads none of its answers: disconnected");
      Close();
      return;
    }
    queued_ += line.size();
    out_.push_back(line);
    Write();
  }
  void Send(const Json& message) { SendLine(Line(message)); }

  // Ends the connection at once, dropping answers still queued; use CloseAfterWrite to let them
  // out. Several paths can reach it for one client, so a second call does nothing.
  void Close() {
    if (closed_) return;
    closed_ = true;
    // Taken before the erase below, which may drop the last other reference while this method is
    // still running.
    const auto self = shared_from_this();
    asio::error_code ignored;
    OnStream([&](auto& stream) {
      stream.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
      stream.lowest_layer().close(ignored);
    });
    token_timer_.cancel();
    // Frees the client's place among the pending if it goes before its token was accepted;
    // otherwise the count was already lowered and this changes nothing.
    Admitted();
    server_.connections.erase(self);
    // After any call of this client still on the rack thread.
    asio::post(server_.rack, [&station = server_.station, client = client_] {
      // The rack's handlers run in order, so a request already posted has set entered and holder
      // by the time they are read here. The shared client is captured because the connection
      // itself may be gone by then.
      if (client->entered) station.Leave(client->holder, Now::Clock());
    });
  }

  bool watching() const { return watching_; }
  HolderId holder() const { return holder_; }

 private:
  std::string Who() const {
    return peer_.tcp ? peer_.address : peer_.user + " pid " + std::to_string(peer_.pid);
  }

  // Whole seconds are shown as such and anything else in milliseconds: 10000 gives "10 s", 1500
  // gives "1500 ms".
  static std::string Seconds(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  // Runs f on the connection's stream: the Unix socket, or the TLS session.
  template <typename F>
  void OnStream(F f) {
    if (tls_) {
      f(*tls_);
    } else {
      f(*plain_);
    }
  }

  // Past the stage before the token: no longer counted there, nor bounded.
  void Admitted() {
    // The flag makes the call repeatable: it comes once when the token is accepted and again on
    // Close, and a second decrement would corrupt the count for the other clients. Unix clients
    // were never counted.
    if (!tls_ || counted_out_) return;
    counted_out_ = true;
    --server_.pending;
    tls_->next_layer().Allow(MeteredSocket::kNoBound);
  }

  std::string HandshakeFault(const asio::error_code& ec) const {
    // Checked first, because a used-up budget also ends the handshake with an error, and the
    // general message below would hide the real cause.
    if (tls_->next_layer().spent()) {
      return "more than " + std::to_string(server_.options.max_handshake_bytes) +
             " bytes before its TLS handshake ended";
    }
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      return "it closed the connection during the TLS handshake";
    }
    return "its TLS handshake failed (" + ec.message() + ")";
  }

  void Read() {
    // At most one read is pending, since they all share buffer_. No read starts while closing
    // either, so a client being turned away cannot feed in more work.
    if (reading_ || closed_ || closing_) return;
    reading_ = true;
    // Before the token, no more than a token's line is read.
    const size_t room = needs_token_ ? kMaxTokenBytes + 1 : buffer_.size();
    auto done = [self = shared_from_this()](const asio::error_code& ec, size_t n) {
      self->reading_ = false;
      if (ec) {
        // Only before the token can the budget be spent, as Admitted lifts it; the log then names
        // the cause instead of a bare disconnect.
        if (self->needs_token_ && self->tls_ && self->tls_->next_layer().spent()) {
          self->server_.log("refused a TCP client from " + self->peer_.address + ": more than " +
                            std::to_string(self->server_.options.max_handshake_bytes) +
                            " bytes before its token");
        }
        self->Close();
        return;
      }
      const std::string_view bytes(self->buffer_.data(), n);
      if (self->needs_token_) {
        self->OnToken(bytes);
      } else {
        self->lines_.Add(bytes);
        self->Process();
      }
    };
    OnStream(
        [&](auto& stream) { stream.async_read_some(asio::buffer(buffer_.data(), room), done); });
  }

  // Gathers the token's line, which may arrive in several reads. An incomplete line asks for more,
  // within the same timer and byte budget; an overlong one gets the same answer as a wrong one.
  void OnToken(std::string_view bytes) {
    token_lines_.Add(bytes);
    const auto line = token_lines_.Next();
    if (token_lines_.overflowed()) {
      Refuse("not authorized: the token is missing or wrong");
      return;
    }
    if (!line) {
      Read();
      return;
    }
    if (!TokenMatches(server_.options.token, *line)) {
      Refuse("not authorized: the token is missing or wrong");
      return;
    }
    // Cleared before the timer is cancelled, so that a timeout already queued finds nothing to
    // refuse.
    needs_token_ = false;
    token_timer_.cancel();
    Admitted();
    // A client may send its first requests along with the token. The bytes read past the token's
    // line move to the request buffer here, or those requests would be lost.
    lines_.Add(token_lines_.TakePending());
    Process();
  }

  void Refuse(const std::string& why) {
    server_.log("refused a TCP client from " + peer_.address + ": " + why);
    // Stops the token timer from refusing a second time. It does not admit the client: closing_,
    // set below, makes Process return without handling any bytes that still arrive.
    needs_token_ = false;
    Send(ErrorReply(nullptr, error::kNotAuthorized, why));
    CloseAfterWrite();
  }

  // Handles buffered lines until one goes to the rack thread, then stops; the reply's handler
  // calls it again. So a client that sends several requests at once has them run one by one and
  // answered in order. Lines refused in parsing do not set busy_, and the loop goes on past them.
  void Process() {
    while (!busy_ && !closed_ && !closing_) {
      auto line = lines_.Next();
      if (!line) break;
      if (line->empty()) continue;
      Handle(*line);
    }
    if (closed_ || closing_) return;
    if (lines_.overflowed()) {
      server_.log("a client (" + Who() + ") sent a message over " +
                  std::to_string(server_.options.max_message) + " bytes: disconnected");
      Send(ErrorReply(nullptr, error::kTooLarge,
                      "message too large: at most " + std::to_string(server_.options.max_message) +
                          " bytes a line"));
      CloseAfterWrite();
      return;
    }
    // Nothing is read while a request is running, so a client that sends faster than it is served
    // waits in the system's socket buffers, not in this process.
    if (!busy_) Read();
  }

  // Takes one request through both threads: parsed here, dispatched on the rack thread, then
  // answered back on io's thread. busy_ spans the whole trip.
  void Handle(const std::string& line) {
    auto parsed = ParseRequest(line);
    if (auto* refusal = std::get_if<Json>(&parsed)) {
      Send(*refusal);
      // The count covers the whole connection and good requests do not reset it. With max_errors
      // 3, the third bad line still gets its refusal before the connection closes.
      if (++errors_ >= server_.options.max_errors) {
        server_.log("a client (" + Who() + ") sent " + std::to_string(errors_) +
                    " lines that are no requests: disconnected");
        CloseAfterWrite();
      }
      return;
    }
    busy_ = true;
    asio::post(
        server_.rack, [self = shared_from_this(), request = std::move(std::get<Request>(parsed))] {
          Impl& server = self->server_;
          Events events;
          Json fault;
          Json result = Dispatch(server.station, *self->client_, self->peer_, server.options.facts,
                                 request, Now::Clock(), &events, &fault);
          // Copied while on the rack thread, which alone may read client_; io's thread works from
          // this copy.
          const HolderId holder = self->client_->holder;
          server.Log(events);
          asio::post(server.io, [self, request, result = std::move(result),
                                 fault = std::move(fault), events = std::move(events), holder] {
            // Updated before FanOut below, so that a notice of a broken lease is matched against
            // the holder this request left behind.
            self->holder_ = holder;
            if (fault.is_null() && request.method == method::kWatch) {
              self->watching_ = result.value("watching", false);
            }
            // A notification gets no reply, not even for a fault, but its events still go out to
            // the others. For a request the reply is queued before the events, so a watching
            // client sees its answer ahead of the change it caused.
            if (!request.notification) {
              self->Send(fault.is_null()
                             ? ResultReply(request.id, result)
                             : Json{{"jsonrpc", "2.0"}, {"id", request.id}, {"error", fault}});
            }
            self->server_.FanOut(events);
            self->busy_ = false;
            self->Process();
          });
        });
  }

  void Write() {
    // One write at a time: overlapping async_write calls could mix the bytes of two lines. The
    // handler below starts the next.
    if (writing_ || out_.empty() || closed_) return;
    writing_ = true;
    auto done = [self = shared_from_this()](const asio::error_code& ec, size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      // The line stays in the deque until its write ends, because the write's buffer points into
      // it; adding lines at the back does not move it.
      self->queued_ -= self->out_.front().size();
      self->out_.pop_front();
      if (ec) {
        self->Close();
        return;
      }
      // The last answer is out, which is what CloseAfterWrite was waiting for.
      if (self->out_.empty() && self->closing_) {
        self->Close();
        return;
      }
      self->Write();
    };
    OnStream([&](auto& stream) { asio::async_write(stream, asio::buffer(out_.front()), done); });
  }

  void CloseAfterWrite() {
    closing_ = true;
    // With lines still queued, the end of the last write does the closing.
    if (!writing_ && out_.empty()) Close();
  }

  Impl& server_;
  // One of these two is set for the connection's whole life, by the constructor used; whether tls_
  // is set is the test for a TCP client throughout.
  std::optional<Generic::socket> plain_;
  std::optional<TlsStream> tls_;
  // Read on both threads without a lock, so it must not change after construction.
  Peer peer_;
  bool needs_token_;
  bool handshaken_ = false;
  bool counted_out_ = false;  // no longer among the server's pending
  asio::steady_timer token_timer_;
  LineBuffer token_lines_;
  LineBuffer lines_;
  std::array<char, 65536> buffer_{};
  bool reading_ = false;
  bool busy_ = false;  // a request of this client is on the rack thread
  bool closed_ = false;
  bool closing_ = false;  // closes once its last answer is written
  bool writing_ = false;
  bool watching_ = false;
  // Io's copy of the holder as of the last finished request; the rack thread's own is in client_.
  HolderId holder_ = kNoOne;
  std::deque<std::string> out_;
  size_t queued_ = 0;
  uint32_t errors_ = 0;
  // The rack thread's alone.
  std::shared_ptr<Client> client_ = std::make_shared<Client>();
};

void Server::Impl::BindUnix() {
  namespace fs = std::filesystem;
  const std::string& path = options.socket_path;
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      throw std::runtime_error("cannot make the socket's folder " + folder.string() + ": " +
                               ec.message());
    }
  }
  struct stat status {};
  // lstat does not follow a symbolic link, so a link at this path counts as something that is not
  // a socket and is left alone.
  if (lstat(path.c_str(), &status) == 0) {
    if (!S_ISSOCK(status.st_mode)) {
      throw std::runtime_error(path + " exists and is not a socket");
    }
    // A socket left by a service that ended is taken over; one that
    // answers is another service's.
    Local::socket probe(io);
    asio::error_code refused;
    probe.connect(Local::endpoint(path), refused);
    if (!refused) throw std::runtime_error("another service listens on " + path);
    (void)unlink(path.c_str());
  }
  // The socket is made with the mode it keeps: owner and group.
  const mode_t before = umask(0117);
  asio::error_code error;
  unix_acceptor.open(Local(), error);
  if (!error) unix_acceptor.bind(Local::endpoint(path), error);
  umask(before);
  if (!error) unix_acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + path + ": " + error.message());
  if (lstat(path.c_str(), &status) == 0) socket_inode = status.st_ino;
}

void Server::Impl::BindTcp() {
  if (!options.listen) return;
  const auto& where = *options.listen;
  Tcp::resolver resolver(io);
  asio::error_code error;
  const auto found = resolver.resolve(where.host, std::to_string(where.port),
                                      Tcp::resolver::numeric_service, error);
  if (error || found.empty()) {
    throw std::runtime_error("cannot resolve " + where.host + ": " + error.message());
  }
  if (options.tls_certificate.empty() || options.tls_key.empty()) {
    throw std::runtime_error("TCP only over TLS: give its certificate and key");
  }
  // Made before the port is opened, so a certificate or key that cannot be used fails the start
  // with nothing listening yet.
  tls.emplace(ServerTlsContext(options.tls_certificate, options.tls_key));
  // The one address given, never any other.
  const Tcp::endpoint endpoint = found.begin()->endpoint();
  tcp_acceptor.emplace(io);
  tcp_acceptor->open(endpoint.protocol(), error);
  // Lets a restarted service bind again while connections of the previous one linger in TIME_WAIT.
  if (!error) tcp_acceptor->set_option(Tcp::acceptor::reuse_address(true), error);
  if (!error) tcp_acceptor->bind(endpoint, error);
  if (!error) tcp_acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + where.Text() + ": " + error.message());
}

template <typename Made>
void Server::Impl::Admit(Made make, Peer peer) {
  // When full, make is not called, so the socket stays with the accept handler and closes as that
  // returns.
  if (connections.size() >= options.max_clients) {
    log("refused a client: " + std::to_string(options.max_clients) + " are connected");
    return;
  }
  peer.serial = ++serial;
  peer.host = host_name;
  auto connection = make(std::move(peer));
  // In the set before it starts, so that Close finds it there to erase.
  connections.insert(connection);
  connection->Start();
}

void Server::Impl::AcceptUnix() {
  unix_acceptor.async_accept([this](const asio::error_code& ec, Local::socket socket) {
    if (stopping) return;
    if (!ec) {
      Peer peer;
      ucred credentials{};
      socklen_t length = sizeof credentials;
      // The kernel supplies these credentials for the connected peer; the client does not state
      // them itself.
      if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        peer.user = UserName(credentials.uid);
        peer.pid = static_cast<uint32_t>(credentials.pid);
      } else {
        peer.user = "unknown";
      }
      // Told why before it goes (nothing of the protocol is secret).
      if (connections.size() >= options.max_clients) {
        asio::error_code ignored;
        // Non-blocking, so that telling a client why it is refused cannot hold up io's thread; if
        // the line does not go through, the client is simply let go.
        socket.non_blocking(true, ignored);
        const std::string line =
            Line(ErrorReply(nullptr, error::kInternalError, "the service has too many clients"));
        (void)socket.write_some(asio::buffer(line), ignored);
      }
      Admit(
          [this, &socket](Peer who) {
            return std::make_shared<Connection>(*this, Generic::socket(std::move(socket)),
                                                std::move(who));
          },
          std::move(peer));
    }
    AcceptAgain(ec, [this] { AcceptUnix(); });
  });
}

template <typename Again>
void Server::Impl::AcceptAgain(const asio::error_code& ec, Again again) {
  if (ec != asio::error::no_descriptors) {
    again();
    return;
  }
  log("cannot accept a client: " + ec.message());
  accept_pause.expires_after(std::chrono::milliseconds(100));
  accept_pause.async_wait([this, again](const asio::error_code& waited) {
    if (!waited && !stopping) again();
  });
}

void Server::Impl::AcceptTcp() {
  if (!tcp_acceptor) return;
  tcp_acceptor->async_accept([this](const asio::error_code& ec, Tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
      KeepAlive(socket);
      asio::error_code ignored;
      const auto remote = socket.remote_endpoint(ignored);
      Peer peer;
      peer.tcp = true;
      peer.address = remote.address().to_string(ignored);
      // A limit apart from max_clients, so that clients which have not shown a token cannot take
      // up every place.
      if (pending >= options.max_pending) {
        // Nothing is written in the clear on the TLS port: it is let go.
        log("refused a TCP client from " + peer.address + ": " +
            std::to_string(options.max_pending) + " others are in their TLS handshake or token");
      } else {
        Admit(
            [this, &socket](Peer who) {
              return std::make_shared<Connection>(*this, std::move(socket), std::move(who));
            },
            std::move(peer));
      }
    }
    AcceptAgain(ec, [this] { AcceptTcp(); });
  });
}

void Server::Impl::Log(const Events& events) {
  for (const Event& event : events) {
    if (!event.log.empty()) log(event.log);
  }
}

// For events that no request caused, such as those of a tick; a request's events travel with its
// reply in Handle instead.
void Server::Impl::Publish(Events events) {
  Log(events);
  if (!events.empty()) asio::post(io, [this, events = std::move(events)] { FanOut(events); });
}

void Server::Impl::FanOut(const Events& events) {
  for (const Event& event : events) {
    // Such an event was only for the log.
    if (event.change.is_null()) continue;
    const std::string changed = Line(Notification(notice::kChanged, event.change));
    std::string broken;
    // Clients without a lease carry kNoOne as their holder, so without this check an event that
    // broke no lease would match all of them.
    if (event.broken_for != kNoOne) broken = Line(Notification(notice::kLeaseBroken, event.change));
    // A copy: a client that fails a write leaves the set.
    const auto clients = connections;
    for (const auto& connection : clients) {
      if (connection->watching()) connection->SendLine(changed);
      // A holder that watches hears of the break among the changes.
      if (!broken.empty() && !connection->watching() && connection->holder() == event.broken_for) {
        connection->SendLine(broken);
      }
    }
  }
}

// The timer belongs to the rack context, so Station::Tick runs between requests and not beside
// them. It is set again only after the work is done, so a slow tick delays the next one instead of
// letting them pile up.
void Server::Impl::ScheduleTick() {
  tick.expires_after(options.tick);
  tick.async_wait([this](const asio::error_code& ec) {
    if (ec) return;
    Events events;
    station.Tick(Now::Clock(), &events);
    Publish(std::move(events));
    ScheduleTick();
  });
}

Server::Server(Station& station, ServerOptions options, LogLine log)
    : impl_(std::make_unique<Impl>(station, std::move(options), std::move(log))) {
  // Both listeners are opened here, so a bad path, address or certificate throws before Run. If
  // TCP fails, the socket file just made is removed, as neither Run nor a destructor would do so.
  impl_->BindUnix();
  try {
    impl_->BindTcp();
  } catch (...) {
    (void)unlink(impl_->options.socket_path.c_str());
    throw;
  }
}

Server::~Server() = default;

// The port actually bound, asked of the socket, which matters when the system picked it; 0 means
// there is no TCP listener.
uint16_t Server::tcp_port() const {
  if (!impl_->tcp_acceptor) return 0;
  asio::error_code ignored;
  return impl_->tcp_acceptor->local_endpoint(ignored).port();
}

// Runs io on the calling thread and the rack on one of its own, and returns after Stop.
void Server::Run() {
  Impl& s = *impl_;
  // Keeps the rack's run from returning whenever it has nothing queued.
  auto work = asio::make_work_guard(s.rack);
  std::thread rack_thread([&s] { s.rack.run(); });
  asio::post(s.rack, [&s] { s.ScheduleTick(); });
  s.AcceptUnix();
  s.AcceptTcp();
  s.io.run();
  // Stopped: no more clients; the rack thread ends its call in hand.
  asio::post(s.rack, [&s] { s.tick.cancel(); });
  work.reset();
  // A handler in hand finishes and no further one starts; after the join the Station is no longer
  // in use, and the caller may destroy it.
  s.rack.stop();
  rack_thread.join();
  struct stat status {};
  if (lstat(s.options.socket_path.c_str(), &status) == 0 && status.st_ino == s.socket_inode) {
    (void)unlink(s.options.socket_path.c_str());
  }
}

// May be called from any thread: it only posts, and the work is done on io's thread, which owns
// all it touches. Called before Run, it takes effect once io runs.
void Server::Stop() {
  Impl& s = *impl_;
  asio::post(s.io, [&s] {
    s.stopping = true;
    asio::error_code ignored;
    s.accept_pause.cancel();
    s.unix_acceptor.close(ignored);
    if (s.tcp_acceptor) s.tcp_acceptor->close(ignored);
    // Copied because each Close erases its connection from the set being walked.
    const auto clients = s.connections;
    for (const auto& connection : clients) connection->Close();
    // Last, since this is what lets Run go on to stop the rack thread.
    s.io.stop();
  });
}

}  // namespace orvalis::station
