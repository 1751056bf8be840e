// Copyright 2026 The Orvalis developers
// SPDX-License-Identifier: MIT

// Certificates for the tests of the station's TLS link, made when a test
// runs (OpenSSL; P-256 keys): a CA of the test's own, certificates it
// issues for the names and addresses a test asks for, each written as PEM
// files with the modes the service asks of them.
#ifndef STATION_TESTS_TEST_CERTIFICATES_H_
#define STATION_TESTS_TEST_CERTIFICATES_H_

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvalis::station::tls_test {

// A certificate and its key, as PEM files.
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

class TestCa {
 public:
  // A self-signed CA named name.
  explicit TestCa(const std::string& name) : key_(EVP_EC_gen("P-256"), &EVP_PKEY_free) {
    certificate_.reset(Make(name, "", key_.get(), nullptr, nullptr, 0, 3650));
  }

  // The CA's certificate, written to path.
  std::string WriteCertificate(const std::string& path) const {
    Write(path, Pem(certificate_.get()), false);
    return path;
  }

  // A certificate of this CA for names ("DNS:localhost,IP:127.0.0.1"),
  // good from `from` days to `to` days from now, and its key: folder/NAME.crt
  // and folder/NAME.key (mode 0600).
  CertificateFiles Issue(const std::string& folder, const std::string& name,
                         const std::string& names, long from = -1, long to = 365) const {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"),
                                                                  &EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> made(
        Make(name, names, key.get(), certificate_.get(), key_.get(), from, to), &X509_free);
    CertificateFiles files{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    Write(files.certificate, Pem(made.get()), false);
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    Write(files.key, Text(out.get()), true);
    return files;
  }

 private:
  static std::string Text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
  }
  static std::string Pem(X509* certificate) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    return Text(out.get());
  }
  static void Write(const std::string& path, const std::string& text, bool owner_only) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    namespace fs = std::filesystem;
    fs::permissions(path, owner_only ? fs::perms::owner_read | fs::perms::owner_write
                                     : fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  }
  static void Extend(X509* made, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, made, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) throw std::runtime_error("test certificate: " + value);
    X509_add_ext(made, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Self-signed when issuer is null.
  X509* Make(const std::string& name, const std::string& names, EVP_PKEY* key, X509* issuer,
             EVP_PKEY* issuer_key, long from, long to) const {
    X509* made = X509_new();
    X509_set_version(made, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(made), from * 86400);
    X509_gmtime_adj(X509_getm_notAfter(made), to * 86400);
    X509_set_pubkey(made, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(made), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(made, X509_get_subject_name(issuer != nullptr ? issuer : made));
    X509* signer = issuer != nullptr ? issuer : made;
    Extend(made, signer, NID_basic_constraints,
           issuer != nullptr ? "CA:FALSE" : "critical,CA:TRUE");
    if (!names.empty()) Extend(made, signer, NID_subject_alt_name, names);
    X509_sign(made, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return made;
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::unique_ptr<X509, decltype(&X509_free)> certificate_{nullptr, &X509_free};
  mutable long serial_ = 0;
};

}  // namespace orvalis::station::tls_test

#endif  // STATION_TESTS_TEST_CERTIFICATES_H_
