#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// User-info keys and domains the platform defines.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// URL loading error codes, as the platform numbers them.
enum URLErrorCode : std::int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorBadServerResponse = -1011,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorCannotDecodeContentData = -1016,
  kURLErrorFileDoesNotExist = -1100,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
  kURLErrorCannotCreateFile = -3000,
  kURLErrorCannotWriteToFile = -3003,
};

// An error value: domain, code and user info (the platform's error object).
struct Error {
  std::string domain;
  std::int64_t code = 0;
  Value userInfo;

  Error() = default;
  Error(std::string domain, std::int64_t code, Value userInfo = {})
      : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}
  // An error whose user info carries only a localized description.
  static Error withDescription(std::string domain, std::int64_t code, std::string description);

  // The description from the user info, else the platform's generic sentence.
  std::string localizedDescription() const;
  std::optional<std::string> localizedFailureReason() const;
  // One line for logs: domain, code and description.
  std::string toString() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// Completion blocks take an optional error; nullopt is success.
using OptionalError = std::optional<Error>;

}  // namespace platform
