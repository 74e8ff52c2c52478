#include "platform/net/ServerTrust.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::net {

namespace {

X509* parseCertificate(const Data& bytes) {
  const unsigned char* p = bytes.bytes();
  if (X509* der = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) return der;
  BIO* bio = BIO_new_mem_buf(bytes.bytes(), static_cast<int>(bytes.size()));
  X509* pem = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return pem;
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool ServerTrust::evaluateWithAnchors(const std::vector<Data>& anchors,
                                      std::string* failure) const {
  auto fail = [&](const std::string& why) {
    if (failure) *failure = why;
    return false;
  };
  if (certificateChain.empty()) return fail("no certificate");
  if (anchors.empty()) return fail("no anchor");
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  for (const auto& anchor : anchors) {
    X509* cert = parseCertificate(anchor);
    if (!cert) return fail("unreadable anchor");
    X509_STORE_add_cert(store.get(), cert);
    X509_free(cert);
  }
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
  std::unique_ptr<X509, decltype(&X509_free)> leaf(parseCertificate(certificateChain[0]),
                                                   X509_free);
  if (!leaf) return fail("unreadable certificate");
  for (size_t i = 1; i < certificateChain.size(); ++i)
    if (X509* c = parseCertificate(certificateChain[i])) sk_X509_push(untrusted.get(), c);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get());
  if (X509_verify_cert(ctx.get()) != 1)
    return fail(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
  int matched = isIPAddress(host)
                    ? X509_check_ip_asc(leaf.get(), host.c_str(), 0)
                    : X509_check_host(leaf.get(), host.c_str(), host.size(), 0, nullptr);
  if (matched != 1) return fail("the certificate does not name " + host);
  return true;
}

}  // namespace platform::net
