#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace platform::net {

// What a client learnt of a server during a TLS handshake, for a delegate that decides on trust
// itself (certificate pinning).
struct ServerTrust {
  std::string host;
  // DER certificates as the server sent them, leaf first.
  std::vector<Data> certificateChain;
  // The chain leads to a root the session trusts.
  bool chainTrusted = false;
  // The leaf certificate names the host.
  bool hostMatches = false;
  std::string failureReason;

  bool defaultEvaluationPassed() const { return chainTrusted && hostMatches; }
  // Whether the sent chain leads to one of the given root certificates (DER or PEM), trusting no
  // other root, and names the host.
  bool evaluateWithAnchors(const std::vector<Data>& anchors, std::string* failure = nullptr) const;
};

enum class TrustDisposition {
  PerformDefaultHandling,  // accept only what the session's own evaluation accepts
  UseCredential,           // accept this server
  CancelChallenge,         // refuse; the task fails with kURLErrorCancelled
};

// The trust decision of one transfer's connection, taken in the TLS library's verify step (on
// the network thread) once the leaf certificate is reached: the ServerTrust it saw goes to
// `evaluate`, whose answer accepts or refuses the server. Owned by the transfer, which must
// outlive the handshake.
class ServerTrustCheck {
 public:
  using Evaluate = std::function<TrustDisposition(const ServerTrust&)>;

  // Readies the check for a connection to `host` (as the URL gives it).
  void start(const std::string& host, Evaluate evaluate);
  // Makes every handshake on `sslContext` (the TLS library's SSL_CTX) consult this check.
  void installOn(void* sslContext);
  // `evaluate` refused a server of this transfer (it then fails as cancelled).
  bool refused() const { return refused_; }

 private:
  friend struct ServerTrustVerifier;
  std::string host_;
  Evaluate evaluate_;
  bool chainOK_ = true;
  bool decided_ = false;
  bool accepted_ = false;
  bool refused_ = false;
};

// Adds the PEM certificates in `pem` to the trusted roots of `sslContext` (an SSL_CTX).
void addTrustAnchorsPEM(void* sslContext, const std::string& pem);

}  // namespace platform::net
