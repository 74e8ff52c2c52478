#pragma once

#include <functional>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/net/ServerTrust.h"

// Results of a trust evaluation, as the platform numbers them.
enum DZDTrustResult : int {
  kDZDTrustResultInvalid = 0,
  kDZDTrustResultProceed = 1,
  kDZDTrustResultDeny = 3,
  kDZDTrustResultUnspecified = 4,
  kDZDTrustResultRecoverableTrustFailure = 5,
  kDZDTrustResultFatalTrustFailure = 6,
};

// Accepts a server only when its chain ends in one of the given root certificates (the system's
// own roots are not trusted) and its certificate names the host.
class DZDCertificatePinner {
 public:
  explicit DZDCertificatePinner(std::vector<platform::Data> certificates)
      : certificates_(std::move(certificates)) {}

  // A certificate object of DER bytes.
  static platform::Data createCertificationWithData(const void* bytes, std::size_t length);
  const std::vector<platform::Data>& certificates() const { return certificates_; }

  // 0 when the evaluation ran; `result` gets its outcome.
  int evaluateTrust(const platform::net::ServerTrust& trust, int* result) const;
  // Answers the challenge exactly once (use the credential, or cancel); true when accepted.
  bool handleChallenge(
      const platform::net::ServerTrust& trust,
      const std::function<void(platform::net::TrustDisposition)>& completionHandler) const;

 private:
  std::vector<platform::Data> certificates_;
};
