/*
 * Evaluates a server's trust against the pinned certificates alone and turns the outcome into an
 * answer to the challenge. The completion handler runs before handleChallenge() returns.
 */
#include "kits/core/DZDCertificatePinner.h"

platform::Data DZDCertificatePinner::createCertificationWithData(const void* bytes,
                                                                 std::size_t length) {
  return platform::Data(bytes, length);
}

int DZDCertificatePinner::evaluateTrust(const platform::net::ServerTrust& trust,
                                        int* result) const {
  int outcome = kDZDTrustResultInvalid;
  // An empty list is refused without an evaluation, leaving the outcome invalid.
  if (!certificates_.empty() && trust.evaluateWithAnchors(certificates_)) {
    outcome = kDZDTrustResultUnspecified;
  }
  if (result) *result = outcome;
  // Zero is returned for a refused chain too, so callers must look at the result.
  return 0;
}

bool DZDCertificatePinner::handleChallenge(
    const platform::net::ServerTrust& trust,
    const std::function<void(platform::net::TrustDisposition)>& completionHandler) const {
  int result = kDZDTrustResultInvalid;
  bool accepted = evaluateTrust(trust, &result) == 0 &&
                  (result == kDZDTrustResultProceed || result == kDZDTrustResultUnspecified);
  completionHandler(accepted ? platform::net::TrustDisposition::UseCredential
                             : platform::net::TrustDisposition::CancelChallenge);
  return accepted;
}
