/*
 * Builds the native ad errors in one domain, each with its own code and a readable description.
 */
#include "platform/mediation/MPNativeAdConstants.h"

namespace platform {

// An empty reason falls back to a general text, so the error has a description even when the
// caller has none.
Error MPNativeAdNSErrorForInvalidAdServerResponse(const std::string& reason) {
  return Error::withDescription(kMPNativeAdErrorDomain, MPNativeAdErrorInvalidServerResponse,
                                reason.empty() ? "Invalid ad server response" : reason);
}

Error MPNativeAdNSErrorForImageDownloadFailure() {
  return Error::withDescription(kMPNativeAdErrorDomain, MPNativeAdErrorImageDownloadFailed,
                                "Failed to download images");
}

Error MPNativeAdNSErrorForNoInventory() {
  return Error::withDescription(kMPNativeAdErrorDomain, MPNativeAdErrorNoInventory, "No inventory");
}

}  // namespace platform
