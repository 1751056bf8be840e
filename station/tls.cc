// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

#include "station/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace orvalis::station {
namespace {

using asio::ssl::context;

// The first reason OpenSSL gave (which the error carries), the queue
// emptied of the rest.
std::string Reason(const asio::error_code& error) {
  // The error holds its code by value, so its message outlives the queue. Entries left behind
  // could be taken for the failure of a later OpenSSL call on this thread.
  ERR_clear_error();
  return error.message();
}

// Sets only the floor, so a newer version is still agreed on when both ends have it. The server
// and client contexts both pass through here, which keeps the two in step.
void AtLeastTls12(context& ctx) {
  if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1) {
    throw std::runtime_error("TLS: cannot ask for TLS 1.2 at least");
  }
}

// A date as "2027-01-04" (UTC).
std::string Day(const ASN1_TIME* time) {
  tm parts{};
  // A date that cannot be read still gives a usable sentence.
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "?";
  std::array<char, 16> text{};
  // strftime returns the length without the closing zero byte: 10 characters for a date like
  // 2027-01-04, which fits in the 16.
  return std::string(text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%d", &parts));
}

}  // namespace

// The key file's mode is checked before anything is loaded, then the certificate is loaded before
// the key, because the key is compared with the certificate already in the context. Each failure
// throws with the file's name in it.
context ServerTlsContext(const std::string& certificate_file, const std::string& key_file) {
  struct stat status {};
  // stat follows symbolic links, so the mode judged is that of the file the key is really read
  // from.
  if (stat(key_file.c_str(), &status) != 0) {
    throw std::runtime_error("TLS key " + key_file + ": " + std::generic_category().message(errno));
  }
  // Any bit for group or others refuses the file: 0640 leaves 040 under the mask and fails, while
  // 0600 and 0400 leave 0.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw std::runtime_error("TLS key " + key_file +
                             ": others than its owner may read or write it (chmod 600 " + key_file +
                             ")");
  }
  context ctx(context::tls_server);
  AtLeastTls12(ctx);
  // Compression stays off because the length of compressed data can reveal what was encrypted.
  ctx.set_options(context::default_workarounds | context::no_compression);
  // A client may not start the handshake over once the session stands.
  SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION);
  // A key with a passphrase would have OpenSSL ask for it on the terminal.
  ctx.set_password_callback([](std::size_t, context::password_purpose) { return std::string(); });
  asio::error_code error;
  ctx.use_certificate_chain_file(certificate_file, error);
  if (error) {
    throw std::runtime_error("TLS certificate " + certificate_file + ": cannot be read as PEM (" +
                             Reason(error) + ")");
  }
  ctx.use_private_key_file(key_file, context::pem, error);
  // OpenSSL reports a key that does not fit the loaded certificate from this same call. It is told
  // apart so that the user hears of a mixed-up pair and not of an unreadable file.
  if (error &&
      ERR_GET_REASON(static_cast<unsigned long>(error.value())) == X509_R_KEY_VALUES_MISMATCH) {
    ERR_clear_error();
    throw std::runtime_error("TLS key " + key_file + " is not the key of the certificate " +
                             certificate_file);
  }
  if (error) {
    throw std::runtime_error("TLS key " + key_file + ": cannot be read as a PEM key without a " +
                             "passphrase (" + Reason(error) + ")");
  }
  // Checks the pair the context ended up with, whatever the loading calls reported.
  if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("TLS key " + key_file + " is not the key of the certificate " +
                             certificate_file);
  }
  return ctx;
}

// An empty answer also covers a file that cannot be opened or parsed: that is no fault of time,
// and ServerTlsContext throws for it.
std::string CertificateTimeFault(const std::string& certificate_file) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(certificate_file.c_str(), "r"),
                                                     &BIO_free);
  if (!in) return "";
  // Reads the first certificate only, so the dates of the chain after it are not looked at.
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
  ERR_clear_error();
  if (!certificate) return "";
  // The comparison is negative for a past time, positive for a future one and 0 on an error, so a
  // date OpenSSL cannot read is reported by neither test.
  if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0) {
    return "it expired on " + Day(X509_get0_notAfter(certificate.get()));
  }
  if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) > 0) {
    return "it is good only from " + Day(X509_get0_notBefore(certificate.get()));
  }
  return "";
}

context ClientTlsContext(const std::string& ca_file) {
  context ctx(context::tls_client);
  AtLeastTls12(ctx);
  ctx.set_options(context::default_workarounds | context::no_compression);
  SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION);
  // Without this a client would accept any certificate. It covers the chain only; the name is
  // checked through ExpectPeer on each stream.
  ctx.set_verify_mode(asio::ssl::verify_peer);
  asio::error_code error;
  // This branch returns before the partial-chain flag is set, so with the system's store a chain
  // has to reach a root.
  if (ca_file.empty()) {
    ctx.set_default_verify_paths(error);
    if (error) throw std::runtime_error("the system's CA store: " + Reason(error));
    return ctx;
  }
  struct stat status {};
  // Asked first so that a missing file is reported with the system's own reason and not as bad
  // PEM.
  if (stat(ca_file.c_str(), &status) != 0) {
    throw std::runtime_error("tls-ca " + ca_file + ": " + std::generic_category().message(errno));
  }
  ctx.load_verify_file(ca_file, error);
  if (error) {
    throw std::runtime_error("tls-ca " + ca_file + ": cannot be read as PEM certificates (" +
                             Reason(error) + ")");
  }
  // The file may hold the service's own certificate rather than its CA's:
  // a certificate found there is trusted as it stands.
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  return ctx;
}

// Has to run before the handshake, which is when the name is checked. It sets the stream's own
// parameters, so streams of one context can expect different hosts.
void ExpectPeer(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must stand for a whole label: "*.lab" can match, "bench*.lab" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  asio::error_code not_address;
  (void)asio::ip::make_address(host, not_address);
  if (!not_address) {
    (void)X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    (void)X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    (void)SSL_set_tlsext_host_name(ssl, host.c_str());
  }
}

std::string HandshakeFailure(SSL* ssl, const asio::error_code& error, const std::string& host,
                             const std::string& ca_file) {
  // The verify result outlives the failed handshake and says more than the error does. It is also
  // X509_V_OK when no certificate was ever checked, so that case speaks of the handshake and not
  // of trust.
  const long result = SSL_get_verify_result(ssl);
  const std::string reason = X509_verify_cert_error_string(result);
  ERR_clear_error();
  switch (result) {
    case X509_V_OK:
      return "the TLS handshake failed (" + error.message() +
             "): is it a station service with a certificate (sarnad --tls-cert)?";
    // One code for each branch of ExpectPeer, a name or an address.
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "its certificate is not made out to " + host +
             ": reach it by a name or address its certificate holds (openssl x509 -noout -ext "
             "subjectAltName -in CERT lists them), or give the service a certificate for " +
             host + " (docs/station.md)";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "its certificate is out of date (" + reason +
             "): give the service a new one (docs/station.md)";
    default:
      break;
  }
  // What remains is a matter of trust, and the advice depends on whether a CA file was set, so
  // ca_file must be the one the context was built with.
  if (ca_file.empty()) {
    return "its certificate is not trusted (" + reason +
           "): name the service's certificate, or the CA that signed it, in the rack's "
           "[station] table (tls-ca = \"FILE\") or in SARNA_TLS_CA";
  }
  return "its certificate is not trusted by " + ca_file + " (" + reason +
         "): tls-ca must name the service's own certificate or the CA that signed it";
}

}  // namespace orvalis::station
