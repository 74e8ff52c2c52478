/*
 * Decides during the OpenSSL handshake whether a TLS server is accepted. installOn() ties a
 * ServerTrustCheck to an SSL_CTX, and start() sets the host and evaluator. The verify callback
 * notes failures along the chain and asks the evaluator once, at the leaf. The evaluator gets the
 * chain and host results with the certificates sent, and can judge those again through
 * evaluateWithAnchors().
 */
#include "platform/net/ServerTrust.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::net {

namespace {

// Tries DER first, then PEM from the start of the bytes, since d2i_X509 works on its own pointer.
// Answers null when neither reads; otherwise the caller owns the certificate and must free it.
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

// The index is allocated once per process; installOn() and onVerify() must use the same one to
// find the check.
int sslExDataIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

struct ServerTrustVerifier {
  // What the handshake showed of the server, for the check's host.
  static ServerTrust trustSeen(const ServerTrustCheck& check, int preverified, SSL* ssl,
                               X509_STORE_CTX* ctx) {
    ServerTrust trust;
    trust.host = check.host_;
    // inet_pton and the certificate checks take IPv6 addresses without brackets: "[::1]" becomes
    // "::1".
    if (trust.host.size() >= 2 && trust.host.front() == '[')
      trust.host = trust.host.substr(1, trust.host.size() - 2);
    // preverified speaks only for the current step, so failures noted higher in the chain come in
    // through chainOK_.
    trust.chainTrusted = check.chainOK_ && preverified;
    if (!trust.chainTrusted)
      trust.failureReason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509* leaf = X509_STORE_CTX_get_current_cert(ctx);
    // Compared with 1 because the OpenSSL checks answer 0 for no match and negative values for
    // errors.
    trust.hostMatches =
        leaf && (isIPAddress(trust.host) ? X509_check_ip_asc(leaf, trust.host.c_str(), 0)
                                         : X509_check_host(leaf, trust.host.c_str(),
                                                           trust.host.size(), 0, nullptr)) == 1;
    if (!trust.hostMatches && trust.failureReason.empty())
      trust.failureReason = "the certificate does not name " + trust.host;
    if (STACK_OF(X509)* sent = ssl ? SSL_get_peer_cert_chain(ssl) : nullptr) {
      for (int i = 0; i < sk_X509_num(sent); ++i) {
        // Given a null pointer, i2d_X509 allocates the buffer, which OPENSSL_free must release. A
        // certificate that cannot be encoded is left out.
        unsigned char* der = nullptr;
        int len = i2d_X509(sk_X509_value(sent, i), &der);
        if (len > 0) trust.certificateChain.emplace_back(der, static_cast<size_t>(len));
        OPENSSL_free(der);
      }
    }
    return trust;
  }

  static int onVerify(int preverified, X509_STORE_CTX* ctx) {
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSL_CTX* sslctx = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
    auto* check =
        sslctx ? static_cast<ServerTrustCheck*>(SSL_CTX_get_ex_data(sslctx, sslExDataIndex()))
               : nullptr;
    if (!check) return preverified;
    if (X509_STORE_CTX_get_error_depth(ctx) != 0) {
      // An untrusted root, for example, is noted here; the leaf may still arrive with preverified
      // 1, and chainOK_ keeps the chain from counting as trusted.
      if (!preverified) check->chainOK_ = false;
      return 1;  // decide once the leaf is reached
    }
    // OpenSSL can call back more than once at depth 0; later calls reuse the first decision.
    if (!check->decided_) {
      ServerTrust trust = trustSeen(*check, preverified, ssl, ctx);
      TrustDisposition disposition =
          check->evaluate_ ? check->evaluate_(trust) : TrustDisposition::PerformDefaultHandling;
      switch (disposition) {
        case TrustDisposition::UseCredential:
          check->accepted_ = true;
          break;
        case TrustDisposition::CancelChallenge:
          check->accepted_ = false;
          check->refused_ = true;
          break;
        case TrustDisposition::PerformDefaultHandling:
          check->accepted_ = trust.defaultEvaluationPassed();
          break;
      }
      check->decided_ = true;
    }
    if (check->accepted_) {
      // Clears errors passed over on the way, so the handshake's verify result agrees with the
      // acceptance.
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      return 1;
    }
    // With preverified set, OpenSSL has no failure of its own at this step, so the refusal
    // supplies a code.
    if (preverified) X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
};

void ServerTrustCheck::start(const std::string& host, Evaluate evaluate) {
  host_ = host;
  evaluate_ = std::move(evaluate);
  // Without this reset the next handshake would reuse the verdict reached for the previous host.
  decided_ = false;
  chainOK_ = true;
}

void ServerTrustCheck::installOn(void* sslContext) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  // Stores a bare pointer: the check must stay at this address for as long as the context runs
  // handshakes.
  SSL_CTX_set_ex_data(ctx, sslExDataIndex(), this);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &ServerTrustVerifier::onVerify);
}

void addTrustAnchorsPEM(void* sslContext, const std::string& pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The store takes its own reference, so each certificate is freed here. Reading ends at the
  // first failure, which includes the end of the text.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
}

bool ServerTrust::evaluateWithAnchors(const std::vector<Data>& anchors,
                                      std::string* failure) const {
  auto fail = [&](const std::string& why) {
    if (failure) *failure = why;
    return false;
  };
  if (certificateChain.empty()) return fail("no certificate");
  if (anchors.empty()) return fail("no anchor");
  // Starts empty, so only the given anchors count and the system's roots play no part.
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  for (const auto& anchor : anchors) {
    X509* cert = parseCertificate(anchor);
    if (!cert) return fail("unreadable anchor");
    X509_STORE_add_cert(store.get(), cert);
    X509_free(cert);
  }
  // The verification context borrows the store, leaf and stack without owning them. It is declared
  // after them so that it is destroyed first.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
  std::unique_ptr<X509, decltype(&X509_free)> leaf(parseCertificate(certificateChain[0]),
                                                   X509_free);
  if (!leaf) return fail("unreadable certificate");
  // Element 0 is the leaf; the rest only help to build a path. An unreadable one is skipped, and
  // verification fails if the path needed it.
  for (size_t i = 1; i < certificateChain.size(); ++i)
    if (X509* c = parseCertificate(certificateChain[i])) sk_X509_push(untrusted.get(), c);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get());
  if (X509_verify_cert(ctx.get()) != 1)
    return fail(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
  // No host was given to the verification context, so X509_verify_cert has not compared names.
  int matched = isIPAddress(host)
                    ? X509_check_ip_asc(leaf.get(), host.c_str(), 0)
                    : X509_check_host(leaf.get(), host.c_str(), host.size(), 0, nullptr);
  if (matched != 1) return fail("the certificate does not name " + host);
  return true;
}

}  // namespace platform::net
