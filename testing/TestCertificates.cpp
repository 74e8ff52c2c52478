/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. makeIdentity()
 * does the work: it makes a key, fills in the certificate, adds the extensions and signs with the
 * issuer's key or, without one, its own. The constructor has to make the CA before the localhost
 * identity, because issue() parses the CA's stored PEM again on each call. Failed checks surface
 * as std::runtime_error.
 */
#include "testing/TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace zvtest {

namespace {

// Owning pointers with these deleters free the OpenSSL objects also when check() throws midway.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

std::string toPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string toPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

CertPtr certFromPEM(const std::string& pem) {
  // The BIO reads straight from `pem` without a copy. It is freed before the check, so a failed
  // parse leaves nothing behind.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  check(cert != nullptr, "certificate parse");
  return cert;
}

KeyPtr keyFromPEM(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  check(key != nullptr, "key parse");
  return key;
}

// The context lets OpenSSL work out values such as "hash", from the subject's public key, and
// "keyid", from the issuer's own key identifier; both must therefore be in place before the call.
// X509_add_ext stores a copy, hence the free after it.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

bool isIPAddress(const std::string& host) {
  // 16 bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Makes a certificate for `key` with the subject `commonName`, signed by issuer (self when null).
TestIdentity makeIdentity(const std::string& commonName, const std::vector<std::string>& hosts,
                          bool isCA, X509* issuerCert, EVP_PKEY* issuerKey) {
  KeyPtr key = newKey();
  CertPtr cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear (0xF3 becomes 0x73) the serial is a positive number that needs no extra
  // sign byte when encoded.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be set before it is
  // copied as the issuer name below.
  X509* signer = issuerCert ? issuerCert : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (isCA) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuerCert) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!hosts.empty()) {
    std::string san;
    for (const auto& host : hosts) {
      if (!san.empty()) san += ",";
      san += (isIPAddress(host) ? "IP:" : "DNS:") + host;
    }
    addExtension(cert.get(), signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, so success is a positive number.
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) > 0, "signing");
  return {toPEM(cert.get()), toPEM(key.get())};
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  static const TestCertificates instance;
  return instance;
}

TestCertificates::TestCertificates() {
  ca_ = makeIdentity("Zorvik Test CA", {}, true, nullptr, nullptr);
  localhost_ = issue({"localhost", "127.0.0.1"});
}

// The parsed CA objects are local to the call and only lent to makeIdentity(). An empty list gives
// the common name "unnamed" and no subjectAltName.
TestIdentity TestCertificates::issue(const std::vector<std::string>& hosts) const {
  CertPtr caCert = certFromPEM(ca_.certificatePEM);
  KeyPtr caKey = keyFromPEM(ca_.privateKeyPEM);
  return makeIdentity(hosts.empty() ? "unnamed" : hosts.front(), hosts, false, caCert.get(),
                      caKey.get());
}

TestIdentity TestCertificates::selfSigned(const std::vector<std::string>& hosts) {
  return makeIdentity(hosts.empty() ? "unnamed" : hosts.front(), hosts, false, nullptr, nullptr);
}

}  // namespace zvtest
