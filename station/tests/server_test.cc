// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The service's I/O on real sockets, over a rack in memory: many clients
// at once, the holder named across connections, the watch, and the faults
// that must stay the faulty client's: garbage, half messages, a message of
// 100 MB, a client that vanishes mid-call, a TCP client without the token;
// on the TLS port, plain text, a handshake that stalls or never ends, a
// client that does not trust the service, and many of them at once.

#include "station/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sarna.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "station/tests/memory_rack.h"
#include "station/tests/test_certificates.h"
#include "station/tls.h"
#include "station/wire.h"

namespace orvalis::station {
namespace {

using std::chrono::milliseconds;

// Runs a real Server on its own thread and talks to it from the test's thread through blocking
// sockets, one JSON message per line. The fixture builds rack, station and server in that order,
// and each of its tests opens as many peers as it needs on the Unix socket or the loopback TCP
// port. Most tests pair a misbehaving peer with a well-behaved one, so that a fault shows both in
// what its sender gets and in whether the other is still answered. The server's log lines are
// gathered under a mutex, because they are written on one thread and searched on the other. The
// last test needs no running server: it checks certificates, keys and options that must be refused
// at construction.
constexpr const char* kRack = kMemoryRackFile;
// 32 characters long; the tests cut it at 16 and 31 to make near misses, so a change of length has
// to be carried over to them.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A client of the bare protocol: a socket, lines out, lines in.
class Peer {
 public:
  explicit Peer(const std::string& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is never written, so the path stays terminated; a
    // path too long for sun_path would be cut short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // A failed connect is only remembered here, since a constructor cannot use gtest's ASSERT
    // macros; tests ask connected() where it matters.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  explicit Peer(uint16_t tcp_port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcp_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return connected_; }
  // May be called more than once: each handle is reset after its release, so the destructor does
  // nothing after an explicit Close. The session goes before the socket it uses, and no TLS
  // shutdown message is sent, so the service just sees the connection end.
  void Close() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    ssl_ = nullptr;
    context_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Makes the connection a TLS session whose peer's certificate chains to
  // ca_file and is made out to 127.0.0.1; false when the handshake fails.
  bool StartTls(const std::string& ca_file) {
    context_ = SSL_CTX_new(TLS_client_method());
    // An OpenSSL client does not insist on a valid certificate by default. Without this the
    // handshake with a service of an unknown CA would succeed.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr) != 1) return false;
    ssl_ = SSL_new(context_);
    // Chaining to the CA is not enough: the certificate must also carry this address, which the
    // fixture puts in it as IP:127.0.0.1.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    SSL_set_fd(ssl_, fd_);
    // SSL_connect blocks, so a service that stays silent would hang the test; after five seconds
    // without data the read fails and so does the handshake. The limit stays on the socket for
    // later reads.
    const timeval wait{.tv_sec = 5, .tv_usec = 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const bool made = SSL_connect(ssl_) == 1;
    // OpenSSL keeps its errors in a queue per thread; what a failed handshake leaves there could
    // be taken for the error of a later call.
    ERR_clear_error();
    return made;
  }
  // Sends bytes; false once the service has closed.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // ended. Empty input sends nothing and returns true.
    while (sent < bytes.size()) {
      // On the plain socket, MSG_NOSIGNAL makes writing to a closed connection return an error;
      // otherwise SIGPIPE would end the whole test program.
      const ssize_t n =
          ssl_ != nullptr
              ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
              : send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The next line within the wait; nullopt at the wait's end or the
  // connection's.
  std::optional<std::string> Line(milliseconds wait = milliseconds(5000)) {
    // Fixed once, so that a service sending a few bytes at a time cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      // Buffered text is looked at before the clock and the socket. If one read brings "a\nb\n",
      // this call returns "a" and the next returns "b" without reading again.
      if (const size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than one millisecond left counts as the end. An
      // unfinished line stays in pending_ for a later call.
      if (left.count() <= 0) return std::nullopt;
      if (!Readable(left)) return std::nullopt;
      char buffer[65536];
      const ssize_t n = Receive(buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Whether the service closed the connection (within the wait).
  bool Closed(milliseconds wait = milliseconds(5000)) {
    // Whatever still arrives is read and thrown away, so a test that wants the last answer must
    // take it with Message() first.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 50 ms so that the deadline is looked at again; the call can overrun it
      // by about one slice.
      if (Readable(milliseconds(50))) {
        char buffer[65536];
        const ssize_t n = Receive(buffer, sizeof buffer);
        if (n <= 0) return true;
      }
    }
    return false;
  }
  Json Message(milliseconds wait = milliseconds(5000)) {
    const auto line = Line(wait);
    // No line gives a null value; a line that is not JSON gives a discarded value, because the
    // last argument turns off the parser's exceptions.
    return line ? Json::parse(*line, nullptr, false) : Json();
  }
  // A call and its answer (notifications before it are kept aside).
  Json Call(const std::string& method, Json params = Json::object()) {
    // Counted per peer from 1, which is enough to match answers, as each peer has its own
    // connection.
    const int id = ++id_;
    if (!Send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
              "\n")) {
      return Json();
    }
    while (true) {
      // Each message gets a fresh five seconds, so a call that meets many notifications can last
      // longer than that in all.
      Json message = Message();
      if (message.is_null() || message.is_discarded()) return Json();
      if (message.contains("id") && message["id"] == id) return message;
      // A change pushed before the answer ends up here, and Message() does not look here: a test
      // that expects it there would wait in vain.
      notices.push_back(std::move(message));
    }
  }
  // An answer with a protocol error has no "result" and gives null. A connect the rack refuses is
  // still a result, with its own code, status and error text.
  Json Result(const std::string& method, Json params = Json::object()) {
    return Call(method, std::move(params)).value("result", Json());
  }
  std::vector<Json> notices;

 private:
  bool Readable(milliseconds wait) {
    // Bytes already decrypted wait inside the SSL object, where poll cannot see them; without this
    // check they could lie there until more came over the network.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    // A hang-up or socket error also counts as readable, which is how Closed() gets to the read
    // that reports the end.
    return poll(&ready, 1, static_cast<int>(wait.count())) > 0;
  }
  ssize_t Receive(char* buffer, size_t size) {
    if (ssl_ == nullptr) return recv(fd_, buffer, size, 0);
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    ERR_clear_error();
    return n;
  }

  SSL_CTX* context_ = nullptr;
  // Null on a plain connection; Send, Readable and Receive choose between TLS and the bare socket
  // by it.
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  // Bytes received after the last line handed out, perhaps several lines or part of one.
  std::string pending_;
  int id_ = 0;
};

// Members are destroyed in reverse order, so the server goes before the station it refers to, and
// the station before the rack.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char dir[] = "/tmp/station_server_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    socket_ = folder_ + "/run/bench.sock";
    ca_file_ = ca_.WriteCertificate(folder_ + "/ca.crt");
    const auto served = ca_.Issue(folder_, "bench", "DNS:localhost,IP:127.0.0.1");
    paths::StationSettings settings;
    // Short, so that a test can wait for a lease to run out: with the 50 ms tick below, a vanished
    // client's path should open after roughly 350 ms.
    settings.lease_ttl_ms = 300;
    rack_.move_time = milliseconds(0);
    station_ = std::make_unique<Station>(rack_, settings, Now::Clock());
    ServerOptions options;
    options.socket_path = socket_;
    // Port 0 lets the system pick a free one, so runs side by side do not collide; tests ask
    // tcp_port() for the result.
    options.listen = paths::ServiceAddress{
        .kind = paths::ServiceAddress::Kind::kTcp, .path = "", .host = "127.0.0.1", .port = 0};
    options.token = kToken;
    options.tls_certificate = served.certificate;
    options.tls_key = served.key;
    options.facts = {.rack = "bench.toml", .version = "1.0.0"};
    // Bounds the TLS handshake as well as the token; a silent TCP client is dropped after this
    // time.
    options.token_wait = milliseconds(300);
    options.max_pending = 4;
    options.tick = milliseconds(50);
    options.max_errors = 8;
    options.max_queued = 64 << 10;
    Serve(options);
  }
  // The server is stopped first, so that its socket, certificate and key are not removed while it
  // runs.
  void TearDown() override {
    StopServing();
    std::filesystem::remove_all(folder_);
  }
  void Serve(const ServerOptions& options) {
    options_ = options;
    // The tests connect right after Serve() without waiting, so the sockets must be listening when
    // this constructor returns. The lambda runs on the server's thread, hence the lock.
    server_ = std::make_unique<Server>(*station_, options, [this](const std::string& line) {
      const std::lock_guard hold(log_mutex_);
      log_ += line + "\n";
    });
    thread_ = std::thread([this] { server_->Run(); });
  }
  // Stop makes Run return, join waits for it, and only then may the server be destroyed; another
  // order would free it under its own thread. Harmless when nothing is being served, as after a
  // failed SetUp. Station and log are kept for the next Serve.
  void StopServing() {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }
  // Returns a copy made under the lock, as the server's thread may append at any moment.
  std::string Log() {
    const std::lock_guard hold(log_mutex_);
    return log_;
  }

  // A TLS client of the service that has given its token.
  std::unique_ptr<Peer> TlsClient() {
    auto peer = std::make_unique<Peer>(server_->tcp_port());
    // A correct token gets no answer of its own, so a client returned here is known to be accepted
    // only once its first call is answered.
    if (!peer->connected() || !peer->StartTls(ca_file_) ||
        !peer->Send(std::string(kToken) + "\n")) {
      return nullptr;
    }
    return peer;
  }

  tls_test::TestCa ca_{"station test CA"};
  std::string ca_file_;
  // Kept so that a test can serve again with one option changed.
  ServerOptions options_;
  MemoryRack rack_{kRack};
  std::unique_ptr<Station> station_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::string folder_, socket_;
  std::mutex log_mutex_;
  std::string log_;
};

TEST_F(ServerTest, TheSocketIsTheOwnersAndItsGroups) {
  struct stat status {};
  ASSERT_EQ(lstat(socket_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // The mask leaves the permission bits and drops the file type: read and write for owner and
  // group, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0660U);
  // A second service on the same socket is refused; the first goes on.
  MemoryRack other(kRack);
  Station station(other, {}, Now::Clock());
  ServerOptions options;
  options.socket_path = socket_;
  try {
    Server second(station, options, [](const std::string&) {});
    ADD_FAILURE() << "a second service took the socket";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "another service listens on " + socket_);
  }
  Peer peer(socket_);
  EXPECT_EQ(peer.Result("version")["protocol"], kProtocolVersion);
}

TEST_F(ServerTest, HelloNamesTheHolderFromThePeersCredentials) {
  Peer peer(socket_);
  ASSERT_TRUE(peer.connected());
  const Json hello = peer.Result(
      "hello",
      {{"holder", {{"user", "mallory"}, {"program", "socket_a"}, {"pid", 1}}}, {"lease", "a1"}});
  EXPECT_EQ(hello["protocol"], kProtocolVersion);
  EXPECT_EQ(hello["rack"], "bench.toml");
  EXPECT_EQ(hello["lease_ttl_ms"], 300);
  EXPECT_EQ(hello["holder"]["program"], "socket_a");
  // The user and process are the socket's, whatever the client says.
  EXPECT_NE(hello["holder"]["user"], "mallory");
  // The client lives in the test's own process, so the credentials must name this pid and not the
  // 1 it claimed.
  EXPECT_EQ(hello["holder"]["pid"], getpid());
  const Json version = peer.Result("version");
  EXPECT_EQ(version["service"], "sarnad");
  // The quotes are part of the search, so a longer method name that contains this one does not
  // match.
  EXPECT_NE(version["methods"].dump().find("\"can_connect\""), std::string::npos);
}

TEST_F(ServerTest, TwoClientsAHeldPathAndTheWatch) {
  Peer a(socket_), b(socket_), watcher(socket_);
  a.Result("hello", {{"holder", {{"program", "socket_a"}}}});
  b.Result("hello", {{"holder", {{"program", "socket_b"}}}});
  // The watch must be running before the connect below, or the change would not be pushed to it.
  EXPECT_EQ(watcher.Result("watch")["watching"], true);
  const Json made = a.Result("connect", {{"a", "DMM_HI"}, {"b", "SCOPE"}});
  ASSERT_EQ(made["code"], SARNA_OK) << made.dump();
  // This pair shares neither end with the held path, yet the routes clash on the way. The same
  // call succeeds at the end, once that path has expired.
  const Json refused = b.Result("connect", {{"a", "GEN"}, {"b", "PROBE"}});
  EXPECT_EQ(refused["code"], SARNA_REFUSED);
  EXPECT_EQ(refused["status"], "held-by");
  EXPECT_EQ(refused["holder"]["program"], "socket_a");
  EXPECT_EQ(refused["held"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
  // Pushed, not asked for.
  const Json change = watcher.Message();
  EXPECT_EQ(change["method"], notice::kChanged);
  EXPECT_EQ(change["params"]["change"], "connected");
  EXPECT_EQ(change["params"]["path"], "DMM_HI->BUS_A->MUX_COM->SCOPE");
  EXPECT_EQ(change["params"]["holder"]["program"], "socket_a");
  EXPECT_FALSE(change.contains("id"));
  // Its holder gone, the path is opened within the lease time and a tick.
  a.Close();
  // Closing a connection does not open its path at once: the change is reported as "expired", when
  // the lease runs out. Two seconds leave room for a slow machine.
  const Json expired = watcher.Message(milliseconds(2000));
  EXPECT_EQ(expired["params"]["change"], "expired") << expired.dump();
  EXPECT_EQ(b.Result("connect", {{"a", "GEN"}, {"b", "PROBE"}})["code"], SARNA_OK);
}

TEST_F(ServerTest, GarbageAndHalfMessagesAreTheSendersAlone) {
  Peer good(socket_), bad(socket_), half(socket_);
  ASSERT_EQ(good.Result("connect", {{"a", "DMM_HI"}, {"b", "DUT1"}})["code"], SARNA_OK);
  // The newline ends a message, so the truncated object in the second case is a whole line that
  // fails to parse, not one still awaited.
  const struct {
    std::string line;
    int code;
  } cases[] = {
      {"this is not json", error::kParseError},
      {"{\"jsonrpc\": \"2.0\", \"id\": 1", error::kParseError},
      {"[{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"show\"}]", error::kInvalidRequest},
      {"{\"jsonrpc\": \"1.0\", \"id\": 2, \"method\": \"show\"}", error::kInvalidRequest},
      {"{\"jsonrpc\": \"2.0\", \"id\": 3, \"method\": \"fly\"}", error::kMethodNotFound},
      {"{\"jsonrpc\": \"2.0\", \"id\": 4, \"method\": \"connect\", \"params\": {\"a\": 1}}",
       error::kInvalidParams},
      {"{\"jsonrpc\": \"2.0\", \"id\": 5, \"method\": \"connect\", \"params\": [1, 2]}",
       error::kInvalidParams},
      {std::string("\x01\xff\xfe{}", 5), error::kParseError},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bad.Send(c.line + "\n"));
    const Json reply = bad.Message();
    EXPECT_EQ(reply["error"]["code"], c.code) << c.line << " -> " << reply.dump();
  }
  // A message never ended, then the client gone.
  ASSERT_TRUE(
      half.Send("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"connect\", \"params\": {\"a\""));
  half.Close();
  // Just the first client's path: the half-sent connect changed nothing.
  EXPECT_EQ(good.Result("show")["paths"].size(), 1U);
  EXPECT_EQ(good.Result("connect", {{"a", "GEN"}, {"b", "DUT2"}})["code"], SARNA_OK);
  // Too many errors in a row: the service hangs up.
  for (int i = 0; i < 8; ++i) bad.Send("garbage\n");
  // Reads past the error answers still queued until the end of the connection.
  EXPECT_TRUE(bad.Closed());
  EXPECT_NE(Log().find("lines that are no requests: disconnected"), std::string::npos) << Log();
  // DMM_HI to DUT1 and GEN to DUT2, both held by the good client throughout.
  EXPECT_EQ(good.Result("show")["paths"].size(), 2U);
}

TEST_F(ServerTest, AHundredMegabyteMessageIsRefusedAndTheOthersGoOn) {
  Peer good(socket_), flood(socket_);
  // One MiB without a newline, as large as the longest message allowed, so the second chunk
  // already takes the unfinished message over the bound.
  const std::string chunk(1 << 20, 'x');
  size_t sent = 0;
  while (sent < (size_t{100} << 20) && flood.Send(chunk)) sent += chunk.size();
  // The service stopped reading long before 100 MB.
  EXPECT_LT(sent, size_t{100} << 20);
  const Json reply = flood.Message();
  // The answer may be missing: when a socket is closed with input unread, the reset can discard
  // what was sent just before. If it does arrive, it has to be the right error.
  if (!reply.is_null()) {
    EXPECT_EQ(reply["error"]["code"], error::kTooLarge) << reply.dump();
  }
  EXPECT_TRUE(flood.Closed());
  EXPECT_EQ(good.Result("connect", {{"a", "DMM_HI"}, {"b", "SCOPE"}})["code"], SARNA_OK);
  EXPECT_NE(Log().find("sent a message over 1048576 bytes: disconnected"), std::string::npos)
      << Log();
}

TEST_F(ServerTest, AClientThatVanishesMidCallHasItsCallDoneAndItsLeaseRunOut) {
  Peer watcher(socket_), other(socket_);
  watcher.Result("watch");
  {
    Peer gone(socket_);
    gone.Result("hello", {{"holder", {{"program", "gone"}}}});
    // Makes the connect take about 300 ms, so that the peer, closed after the 50 ms sleep, is gone
    // while the call is still running.
    rack_.move_time = milliseconds(300);
    // Only sent, not called: Call would wait for the answer and the client could not vanish during
    // the move.
    ASSERT_TRUE(gone.Send(Json{{"jsonrpc", "2.0"},
                               {"id", 9},
                               {"method", "connect"},
                               {"params", {{"a", "DMM_HI"}, {"b", "SCOPE"}}}}
                              .dump() +
                          "\n"));
    std::this_thread::sleep_for(milliseconds(50));
  }  // closed while its connect runs
  // Meanwhile the others are read and answered.
  EXPECT_EQ(other.Result("version")["protocol"], kProtocolVersion);
  const Json made = watcher.Message();
  EXPECT_EQ(made["params"]["change"], "connected") << made.dump();
  EXPECT_EQ(made["params"]["holder"]["program"], "gone");
  // Nobody renews the lease of the vanished client, so the path it made is opened again.
  const Json expired = watcher.Message(milliseconds(2000));
  EXPECT_EQ(expired["params"]["change"], "expired") << expired.dump();
  rack_.move_time = milliseconds(0);
  EXPECT_TRUE(other.Result("show")["paths"].empty());
}

TEST_F(ServerTest, TcpClientsMustGiveTheTokenFirst) {
  const uint16_t port = server_->tcp_port();
  ASSERT_NE(port, 0);
  Peer good(socket_);
  // The near misses differ from the token in one place each: the last of 32 characters, one too
  // many, or only the first 16. The flood never ends its line, and "nothing" relies on the 300 ms
  // wait.
  const struct {
    const char* name;
    std::string first;
  } refusals[] = {
      {"a request", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "show"}}.dump() + "\n"},
      {"a wrong token", std::string(kToken, 31) + "X\n"},
      {"a longer token", std::string(kToken) + "0\n"},
      {"a token's beginning", std::string(kToken, 16) + "\n"},
      {"a flood", std::string(4096, 'a')},
      {"nothing", ""},
  };
  for (const auto& r : refusals) {
    Peer tcp(port);
    ASSERT_TRUE(tcp.connected()) << r.name;
    // The handshake has to succeed every time, so that what is refused is the token and the error
    // comes back over TLS.
    ASSERT_TRUE(tcp.StartTls(ca_file_)) << r.name;
    if (!r.first.empty()) tcp.Send(r.first);
    const Json reply = tcp.Message();
    EXPECT_EQ(reply["error"]["code"], error::kNotAuthorized) << r.name << ": " << reply.dump();
    EXPECT_TRUE(tcp.Closed()) << r.name;
    EXPECT_EQ(good.Result("version")["protocol"], kProtocolVersion) << r.name;
  }
  // The token is never in the log.
  EXPECT_EQ(Log().find(std::string(kToken, 16)), std::string::npos) << Log();
  EXPECT_NE(Log().find("refused a TCP client from 127.0.0.1"), std::string::npos) << Log();

  Peer tcp(port);
  ASSERT_TRUE(tcp.StartTls(ca_file_));
  ASSERT_TRUE(tcp.Send(std::string(kToken) + "\n"));
  const Json hello = tcp.Result("hello", {{"holder", {{"user", "carol"}, {"host", "bench2"}}}});
  // Over TCP there are no socket credentials, so the user is the one the client names; the service
  // adds the address it sees to the host.
  EXPECT_EQ(hello["holder"]["user"], "carol");
  EXPECT_EQ(hello["holder"]["host"], "bench2 (127.0.0.1)");
  EXPECT_EQ(tcp.Result("connect", {{"a", "GEN"}, {"b", "DUT1"}})["code"], SARNA_OK);
  const Json refused = good.Result("connect", {{"a", "GEN"}, {"b", "DUT1"}});
  // rfind at position 0 yields 0 only if the text starts with this, so the rest of the message is
  // left open.
  EXPECT_EQ(
      refused["error"].get<std::string>().rfind("GEN to DUT1: held-by carol@bench2 (127.0.0.1)", 0),
      0U)
      << refused.dump();
}

TEST_F(ServerTest, AClientThatReadsNothingIsLetGo) {
  Peer deaf(socket_), busy(socket_);
  // It asks for every change and reads none: the socket's buffers fill,
  // then the service's queue (64 KiB here).
  ASSERT_EQ(deaf.Send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "watch"}}.dump() + "\n"),
            true);
  // Each turn pushes two changes to the client that does not read. The turns only bound the test;
  // it normally stops when the log line appears, however large the system's socket buffers are.
  for (int i = 0; i < 20000 && Log().find("reads none of its answers") == std::string::npos; ++i) {
    // The busy client must be answered all along: a full queue belongs to the one that does not
    // read.
    ASSERT_EQ(busy.Result("connect", {{"a", "DMM_HI"}, {"b", "DUT1"}})["code"], SARNA_OK);
    ASSERT_EQ(busy.Result("disconnect", {{"a", "DMM_HI"}, {"b", "DUT1"}})["code"], SARNA_OK);
  }
  EXPECT_NE(Log().find("reads none of its answers: disconnected"), std::string::npos);
}

// A TLS record that opens a ClientHello of `length` bytes, and no more.
std::string ClientHelloHead(uint32_t length) {
  // A list and not a literal, since a literal would be cut at its first zero byte. The pair 0x40,
  // 0x00 is the record's length, 0x4000 or 16384 bytes.
  std::string head = {0x16, 0x03, 0x01, 0x40, 0x00, 0x01};
  // Three bytes, highest first: a length of 0x8000 becomes 00 80 00.
  head += static_cast<char>((length >> 16) & 0xff);
  head += static_cast<char>((length >> 8) & 0xff);
  head += static_cast<char>(length & 0xff);
  // The type and length written above take four of the record's 16384 bytes, so the zeros fill up
  // the rest.
  return head + std::string(0x4000 - 4, '\0');
}

TEST_F(ServerTest, WhatIsNoTlsHandshakeIsTheSendersAloneOnTheTlsPort) {
  const uint16_t port = server_->tcp_port();
  Peer unix_client(socket_);
  const auto served = TlsClient();
  ASSERT_NE(served, nullptr);
  ASSERT_EQ(served->Result("connect", {{"a", "GEN"}, {"b", "DUT1"}})["code"], SARNA_OK);
  tls_test::TestCa stranger("another CA");
  const std::string stranger_ca = stranger.WriteCertificate(folder_ + "/stranger.crt");
  // A ClientHello that goes on past the bound: more records of it.
  std::string flood = ClientHelloHead(0x01f000);
  // Seven records of 16389 bytes make 114723, over the bound of 65536. The announced length of
  // 0x01f000, or 126976, is more than they carry, so the hello stays unfinished.
  for (int i = 0; i < 6; ++i)
    flood += std::string{0x16, 0x03, 0x01, 0x40, 0x00} + std::string(0x4000, '\0');
  const struct {
    const char* name;
    std::string bytes;   // sent in the clear
    bool tls;            // a handshake tried, with a CA that is not the service's
    const char* logged;  // what the service says of it
  } cases[] = {
      {"the token in the clear", std::string(kToken) + "\n", false, "its TLS handshake failed ("},
      {"a request in the clear",
       Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "show"}}.dump() + "\n", false,
       "its TLS handshake failed ("},
      {"nothing at all", "", false, "no TLS handshake within 300 ms"},
      {"half a ClientHello", ClientHelloHead(0x8000), false, "no TLS handshake within 300 ms"},
      {"a ClientHello over the bound", flood, false,
       "more than 65536 bytes before its TLS handshake ended"},
      {"a client that does not trust the service", "", true, "its TLS handshake failed ("},
  };
  for (const auto& c : cases) {
    // Each case searches only what was logged after this point; several expect the same words and
    // would otherwise match an earlier case.
    const size_t logged_before = Log().size();
    Peer tcp(port);
    ASSERT_TRUE(tcp.connected()) << c.name;
    if (c.tls) {
      // Here the client breaks off, as the certificate does not chain to the CA it was given; the
      // service sees its handshake fail.
      EXPECT_FALSE(tcp.StartTls(stranger_ca)) << c.name;
    } else if (!c.bytes.empty()) {
      tcp.Send(c.bytes);
    }
    EXPECT_TRUE(tcp.Closed(milliseconds(3000))) << c.name;
    // Nothing of the protocol came back in the clear.
    EXPECT_EQ(tcp.Line(milliseconds(10)), std::nullopt) << c.name;
    // The others went on meanwhile.
    EXPECT_EQ(unix_client.Result("version")["protocol"], kProtocolVersion) << c.name;
    // The path made before the loop is still in place, so the session and its lease have outlived
    // each refusal.
    EXPECT_EQ(served->Result("path", {{"a", "GEN"}, {"b", "DUT1"}})["code"], SARNA_OK) << c.name;
    const std::string log = Log().substr(logged_before);
    EXPECT_NE(log.find(std::string("refused a TCP client from 127.0.0.1: ") + c.logged),
              std::string::npos)
        << c.name << ": " << log;
  }
  EXPECT_EQ(Log().find(std::string(kToken, 16)), std::string::npos) << Log();
}

TEST_F(ServerTest, ClientsStuckBeforeTheirTokenAreBoundedInNumber) {
  // Served again with a longer wait, so that the fifth comes while the
  // four are still waited for, however slow the machine.
  ServerOptions options = options_;
  options.token_wait = milliseconds(3000);
  // The old server must be gone first: it holds the socket path, and assigning to a std::thread
  // that is still joinable ends the program.
  StopServing();
  Serve(options);
  // Asked after the restart, because port 0 may have brought a different port.
  const uint16_t port = server_->tcp_port();
  Peer unix_client(socket_);
  const auto served = TlsClient();
  ASSERT_NE(served, nullptr);
  // The answer proves that this client is past its token. Were it still pending, it would take one
  // of the four places and the count below would be off.
  ASSERT_EQ(served->Result("version")["protocol"], kProtocolVersion);
  // Four that never finish (max_pending), then a fifth, let go at once.
  std::vector<std::unique_ptr<Peer>> stuck;
  // They connect and send nothing, not even the start of a handshake.
  for (int i = 0; i < 4; ++i) stuck.push_back(std::make_unique<Peer>(port));
  Peer fifth(port);
  // At once, not at the wait's end.
  EXPECT_TRUE(fifth.Closed(milliseconds(1500)));
  EXPECT_NE(Log().find("4 others are in their TLS handshake or token"), std::string::npos) << Log();
  // Those already in, on either socket, go on.
  EXPECT_EQ(unix_client.Result("version")["protocol"], kProtocolVersion);
  EXPECT_EQ(served->Result("version")["protocol"], kProtocolVersion);
  // Their time out, a new client is served.
  for (auto& peer : stuck) EXPECT_TRUE(peer->Closed(milliseconds(6000)));
  // The places of the four are free again, so this one gets through handshake and token.
  const auto later = TlsClient();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->Result("version")["protocol"], kProtocolVersion);
}

TEST(ServerTls, TheCertificateAndKeyAreCheckedBeforeAnythingIsServed) {
  char dir[] = "/tmp/station_tls_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  tls_test::TestCa ca("station test CA");
  const auto good = ca.Issue(folder, "good", "IP:127.0.0.1");
  // From the same CA and for the same address, so only the key tells the two apart.
  const auto other = ca.Issue(folder, "other", "IP:127.0.0.1");
  const std::string shown = folder + "/shown.key";
  // A copy, so that loosening its permissions leaves the good key usable for the other cases.
  std::filesystem::copy_file(good.key, shown);
  std::filesystem::permissions(shown, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  const std::string text = folder + "/text.crt";
  // The temporary stream is closed at the end of the statement, so the text is on disk before it
  // is read.
  std::ofstream(text) << "not a certificate\n";
  const struct {
    std::string certificate, key, says;
  } cases[] = {
      {good.certificate, shown, "others than its owner may read or write it (chmod 600 " + shown},
      {good.certificate, other.key, "is not the key of the certificate " + good.certificate},
      {text, good.key, "TLS certificate " + text + ": cannot be read as PEM"},
      {good.certificate, folder + "/none.key", "TLS key " + folder + "/none.key: No such file"},
  };
  for (const auto& c : cases) {
    try {
      (void)ServerTlsContext(c.certificate, c.key);
      ADD_FAILURE() << c.says << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The counterpart of the refusals: the same certificate with its own, private key is accepted.
  EXPECT_NO_THROW((void)ServerTlsContext(good.certificate, good.key));
  // A TCP service without them is refused.
  MemoryRack rack(kRack);
  Station station(rack, {}, Now::Clock());
  ServerOptions options;
  options.socket_path = folder + "/bench.sock";
  options.listen = paths::ServiceAddress{
      .kind = paths::ServiceAddress::Kind::kTcp, .path = "", .host = "127.0.0.1", .port = 0};
  // Address and token are given, so only the missing certificate and key can be the reason for the
  // refusal.
  options.token = kToken;
  try {
    Server server(station, options, [](const std::string&) {});
    ADD_FAILURE() << "TCP served without TLS";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "TCP only over TLS: give its certificate and key");
  }
  // The time of a certificate, as the service's log says it.
  EXPECT_EQ(CertificateTimeFault(good.certificate), "");
  // The two numbers put the whole validity in the past. The message is compared up to the first
  // digits of the year, since the date depends on the day of the run.
  const auto old = ca.Issue(folder, "old", "IP:127.0.0.1", -30, -1);
  EXPECT_EQ(CertificateTimeFault(old.certificate).rfind("it expired on 20", 0), 0U);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvalis::station
