/*
 * Builds platform::Error values that all share one domain. The two richer overloads start from the
 * code-and-description one, then add an entry to userInfo, so a failed path or an underlying error
 * comes on top of what that overload stored.
 */
#include "analytics/ANLError.h"

platform::Error ANLError::errorWithCode(std::int64_t code) {
  return platform::Error(kDomain, code);
}

platform::Error ANLError::errorWithCode(std::int64_t code, const std::string& description) {
  return platform::Error::withDescription(kDomain, code, description);
}

platform::Error ANLError::errorWithCode(std::int64_t code, const std::string& failedFilePath,
                                        const std::string& description) {
  platform::Error error = errorWithCode(code, description);
  error.userInfo.set(kFilePathKey, failedFilePath);
  return error;
}

platform::Error ANLError::errorWithCode(std::int64_t code, const platform::Error& underlyingError,
                                        const std::string& description) {
  platform::Error error = errorWithCode(code, description);
  // The underlying error is stored as a nested map of its three parts, not as an Error object;
  // code that reads this key must expect that shape.
  platform::Value underlying;
  underlying.set("domain", underlyingError.domain);
  underlying.set("code", underlyingError.code);
  underlying.set("userInfo", underlyingError.userInfo);
  error.userInfo.set(platform::kUnderlyingErrorKey, underlying);
  return error;
}
