#pragma once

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

}  // namespace platform::net
