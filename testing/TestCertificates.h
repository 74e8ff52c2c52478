#pragma once

#include <string>
#include <vector>

namespace zvtest {

// A certificate with its private key, both PEM.
struct TestIdentity {
  std::string certificatePEM;
  std::string privateKeyPEM;
};

// Throw-away certificates for TLS tests, made with OpenSSL at run time (EC P-256 keys, valid from
// a day ago for a year). Nothing is read from or written to disk.
class TestCertificates {
 public:
  // The process-wide set, made on first use: a CA and a server identity it issued for "localhost"
  // and 127.0.0.1. Thread-safe.
  static const TestCertificates& shared();

  // A fresh CA (usually use shared()).
  TestCertificates();

  // The CA certificate a client must trust to accept identities this set issues.
  const std::string& caCertificatePEM() const { return ca_.certificatePEM; }
  // The identity for "localhost" and 127.0.0.1.
  const TestIdentity& localhostIdentity() const { return localhost_; }

  // Issues an identity for the given DNS names and IP addresses (subjectAltName entries; the first
  // entry also becomes the common name). Use it for a certificate of the wrong host.
  TestIdentity issue(const std::vector<std::string>& hosts) const;
  // A self-signed identity no CA vouches for.
  static TestIdentity selfSigned(const std::vector<std::string>& hosts);

 private:
  TestIdentity ca_;
  TestIdentity localhost_;
};

}  // namespace zvtest
