/*
 * Builds errors and their texts, taking the description from the user info when there is one.
 */
#include "platform/foundation/Error.h"

namespace platform {

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
  Value info;
  info.set(kLocalizedDescriptionKey, std::move(description));
  return Error(std::move(domain), code, std::move(info));
}

std::string Error::localizedDescription() const {
  if (auto* s = userInfo[kLocalizedDescriptionKey].string()) return *s;
  // Used when string() yields null for the description key. Domain NSURLErrorDomain with code
  // -1001 ends in "(NSURLErrorDomain error -1001.)".
  return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) +
         ".)";
}

std::optional<std::string> Error::localizedFailureReason() const {
  if (auto* s = userInfo[kLocalizedFailureReasonErrorKey].string()) return *s;
  return std::nullopt;
}

std::string Error::toString() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
         localizedDescription() + "\"";
}

}  // namespace platform
