// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// The station's TCP link is TLS (OpenSSL through Asio): the service shows
// its certificate, each client checks it against the CA it was told of (or
// the system's store) and against the host name or address it reached, and
// only then sends its token. TLS 1.2 at least, with the library's default
// ciphers; no renegotiation.
//
// Thread safety: the contexts are built on one thread, then used by many
// streams; the functions on one stream are that stream's thread's.
#ifndef STATION_TLS_H_
#define STATION_TLS_H_

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/ssl.hpp>
#include <string>

namespace orvalis::station {

// The service's context: the certificate (a PEM file, the chain after it)
// and its key. Throws std::runtime_error with what is wrong: a key file that
// others than its owner may read or write, a file that is not PEM, a key
// that is not the certificate's.
asio::ssl::context ServerTlsContext(const std::string& certificate_file,
                                    const std::string& key_file);

// What a certificate file says of its time (its first certificate): ""
// while it is good; "it expired on 2027-01-04" or "it is good only from
// ..." otherwise. For the service's log when it starts.
std::string CertificateTimeFault(const std::string& certificate_file);

// A client's context: the peer's certificate must chain to a certificate
// of ca_file (a CA's, or the service's own), or, for an empty ca_file, to
// the system's store. Throws std::runtime_error when ca_file cannot be
// read as PEM certificates.
asio::ssl::context ClientTlsContext(const std::string& ca_file);

// Asks the stream to check that the peer's certificate is made out to host
// (a host name, or an IPv4 or IPv6 address without brackets), and names the
// host to the peer (a host name only).
void ExpectPeer(SSL* ssl, const std::string& host);

// Why a client's handshake failed, in the words a user acts on: the
// certificate not trusted, not made out to host, out of date, or the
// handshake's own error. ca_file as given to ClientTlsContext.
std::string HandshakeFailure(SSL* ssl, const asio::error_code& error, const std::string& host,
                             const std::string& ca_file);

}  // namespace orvalis::station

#endif  // STATION_TLS_H_
