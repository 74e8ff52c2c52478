/*
 * Declares the factory overloads that create errors in one fixed domain; callers choose the detail
 * carried by the argument types, and the result is returned by value.
 */
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

// Errors in the analytics error domain.
class ANLError {
 public:
  static constexpr const char* kDomain = "viz.analytics.error";
  // The userInfo key under which the failed path is stored.
  static constexpr const char* kFilePathKey = "NSFilePath";

  // Only static functions are offered, so no instance can be made.
  ANLError() = delete;
  static platform::Error errorWithCode(std::int64_t code);
  static platform::Error errorWithCode(std::int64_t code, const std::string& description);
  static platform::Error errorWithCode(std::int64_t code, const std::string& failedFilePath,
                                       const std::string& description);
  static platform::Error errorWithCode(std::int64_t code, const platform::Error& underlyingError,
                                       const std::string& description);
};
