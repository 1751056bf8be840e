// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// sarnad: the station service. One process per rack file: it opens the
// rack (the units' sessions, the cards, the path engine) and serves its
// operations to many programs at once, with leases (docs/station.md).
//
//   sarnad RACK [--socket PATH]
//          [--listen ADDRESS:PORT --token-file FILE --tls-cert CERT --tls-key KEY]
//
// The socket: --socket, else the rack's [station] service when it is a
// Unix socket, else $XDG_RUNTIME_DIR/orvalis/NAME.sock (NAME: the rack
// file's name without .toml). TCP is TLS alone, with the certificate and key
// given. Logs go to stderr, one line each.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "client/private_network.h"
#include "paths/rack_file.h"
#include "paths/service_address.h"
#include "rack/src/rack.h"
#include "station/sarna_rack_port.h"
#include "station/server.h"
#include "station/tls.h"
#include "station/token.h"

namespace {

using orvalis::paths::ServiceAddress;

constexpr int kExitFailed = 1;

std::mutex log_mutex;

void Log(const std::string& line) {
  const std::lock_guard hold(log_mutex);
  std::cerr << "sarnad: " << line << std::endl;
}

// The socket's path by the rules above, or "" with the reason.
std::string SocketPath(const std::string& given, const orvalis::paths::RackLayout& rack,
                       const std::string& rack_path, std::string* why) {
  if (!given.empty()) {
    if (given.size() > 107 || given.front() != '/') {
      *why = "--socket " + given + ": give an absolute path of at most 107 bytes";
      return "";
    }
    return given;
  }
  if (!rack.station.service.empty()) {
    std::string ignored;
    const auto service = orvalis::paths::ParseServiceAddress(rack.station.service, &ignored);
    if (service && service->kind == ServiceAddress::Kind::kUnix) return service->path;
  }
  const char* runtime =
      std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): one thread yet
  if (runtime == nullptr || runtime[0] != '/') {
    *why = "no socket: give --socket PATH (XDG_RUNTIME_DIR is not set)";
    return "";
  }
  return std::string(runtime) + "/orvalis/" + std::filesystem::path(rack_path).stem().string() +
         ".sock";
}

// A lab-only build reaches units beyond loopback only from a private
// network, as orvalis-cli does.
bool UnitsReachable(const orvalis::paths::RackLayout& rack) {
  for (const auto& unit : rack.units) {
    const bool loopback =
        unit.find == orvalis::paths::UnitEntry::Find::kAddress && unit.text.rfind("127.", 0) == 0;
    std::string why;
    if (loopback || orvalis::client::MayReachNetwork(&why)) continue;
    Log("refused to reach unit " + unit.name + ": " + why +
        "; run it in the lab: scripts/lab run -- sarnad ...");
    return false;
  }
  return true;
}

}  // namespace

static int Serve(int argc, char** argv) {
  CLI::App app("sarnad: the station service; one rack shared by many programs, with leases",
               "sarnad");
  std::string rack_path, socket, listen, token_file, tls_cert, tls_key;
  app.add_option("RACK", rack_path, "the rack file (TOML; docs/paths.md, docs/station.md)")
      ->required();
  app.add_option("--socket", socket, "the Unix socket to listen on (mode 0660)");
  app.add_option("--listen", listen,
                 "also listen on TCP at ADDRESS:PORT, this address alone, over TLS (needs "
                 "--token-file, --tls-cert and --tls-key)");
  app.add_option("--token-file", token_file,
                 "the file holding the TCP clients' token (mode 0600, 16 to 512 characters)");
  app.add_option("--tls-cert", tls_cert,
                 "the service's TLS certificate for TCP (PEM; the chain after it)");
  app.add_option("--tls-key", tls_key,
                 "the certificate's key (PEM without a passphrase, mode 0600)");
  app.footer(
      "The rack's [station] table holds its settings: service, exclusive, break, lease-ttl, "
      "orphans (docs/station.md).\n\nExamples:\n  sarnad /etc/orvalis/bench.toml --socket "
      "/run/orvalis/bench.sock\n  sarnad bench.toml --listen 10.77.0.1:7400 --token-file "
      "/etc/orvalis/bench.token --tls-cert /etc/orvalis/bench.crt --tls-key "
      "/etc/orvalis/bench.key");
  CLI11_PARSE(app, argc, argv);
  const bool tcp = !listen.empty();
  if (tcp != !token_file.empty() || tcp != !tls_cert.empty() || tcp != !tls_key.empty()) {
    Log("--listen, --token-file, --tls-cert and --tls-key go together: TCP is TLS alone, and a "
        "TCP client must give the token");
    return 2;
  }

  orvalis::paths::RackLayout layout;
  try {
    layout = orvalis::paths::ReadRackFile(rack_path);
  } catch (const orvalis::paths::RackFileError& e) {
    Log(e.what());
    return kExitFailed;
  }
  std::string why;
  orvalis::station::ServerOptions options;
  options.socket_path = SocketPath(socket, layout, rack_path, &why);
  if (options.socket_path.empty()) {
    Log(why);
    return 2;
  }
  if (!listen.empty()) {
    options.listen = orvalis::paths::ParseHostPort(listen, &why);
    if (!options.listen) {
      Log("--listen " + why);
      return 2;
    }
    const auto token = orvalis::station::ReadTokenFile(token_file, true, &why);
    if (!token) {
      Log(why);
      return kExitFailed;
    }
    options.token = *token;
    try {
      (void)orvalis::station::ServerTlsContext(tls_cert, tls_key);
    } catch (const std::exception& e) {
      Log(e.what());
      return kExitFailed;
    }
    if (const std::string fault = orvalis::station::CertificateTimeFault(tls_cert);
        !fault.empty()) {
      Log("the TLS certificate " + tls_cert + " will be refused by every client: " + fault);
    }
    options.tls_certificate = tls_cert;
    options.tls_key = tls_key;
  }
  if (!UnitsReachable(layout)) return kExitFailed;

  // The signals that stop the service are taken by one thread, before any
  // other starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  (void)pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  (void)signal(SIGPIPE, SIG_IGN);

  // The file is read once: the layout checked above is the one served.
  const orvalis::paths::StationSettings settings = layout.station;
  std::unique_ptr<orvalis::station::SarnaRackPort> port;
  try {
    port = std::make_unique<orvalis::station::SarnaRackPort>(std::move(layout), settings.exclusive);
  } catch (const sarna::Failure& failure) {
    Log("opening " + rack_path + ": " + failure.text);
    return kExitFailed;
  }
  orvalis::station::Station station(*port, settings, orvalis::station::Now::Clock());
  options.facts = {.rack = std::filesystem::path(rack_path).filename().string(),
                   .version = ORVALIS_VERSION};
  std::unique_ptr<orvalis::station::Server> server;
  try {
    server = std::make_unique<orvalis::station::Server>(station, options, Log);
  } catch (const std::exception& e) {
    Log(e.what());
    return kExitFailed;
  }
  std::string where = "unix:" + options.socket_path;
  if (options.listen) where += " and " + options.listen->Text() + " (TLS)";
  Log("serving " + rack_path + " on " + where + " (lease time " +
      std::to_string(settings.lease_ttl_ms) + " ms" +
      (settings.exclusive ? ", the units' device locks taken" : "") + ")");
  std::thread stopper([&] {
    int taken = 0;
    sigwait(&stop_signals, &taken);
    Log(std::string("stopping (signal ") + std::to_string(taken) +
        "); the relays stay as they are");
    server->Stop();
  });
  server->Run();
  // Run ends only through Stop, which the stopper thread called.
  stopper.join();
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Serve(argc, argv);
  } catch (const std::exception& e) {
    Log(e.what());
    return kExitFailed;
  }
}
