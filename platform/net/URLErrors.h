#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform::net {

// URL loading codes beyond those of platform/foundation/Error.h.
inline constexpr std::int64_t kURLErrorHTTPTooManyRedirects = -1007;
inline constexpr std::int64_t kURLErrorRedirectToNonExistentLocation = -1010;
inline constexpr std::int64_t kURLErrorDataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t kURLErrorRequestBodyStreamExhausted = -1021;
inline constexpr std::int64_t kURLErrorAppTransportSecurityRequiresSecureConnection = -1022;
inline constexpr std::int64_t kURLErrorServerCertificateHasUnknownRoot = -1203;
inline constexpr std::int64_t kURLErrorCannotOpenFile = -3001;

// User-info keys of URL errors.
inline constexpr const char* kURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
// The HTTP status of the response a URL error refers to (integer).
inline constexpr const char* kURLErrorHTTPStatusCodeKey = "HTTPResponseStatusCode";
// The body of that response (data), when there was one.
inline constexpr const char* kURLErrorHTTPResponseDataKey = "HTTPResponseData";

// An error of the URL domain with a description, the failing URL (under both keys) and, when
// given, the HTTP status and body.
Error makeURLError(std::int64_t code, const std::string& failingURL,
                   std::optional<std::string> description = std::nullopt,
                   std::optional<int> statusCode = std::nullopt,
                   const Data* responseData = nullptr);

// The URL error of a failed libcurl transfer: `curlCode` is its CURLcode and `curlText` its
// error buffer (the library's own sentence is used when that is empty). A server whose trust
// was refused reads as cancelled; a name or connect failure reads as offline when the link is
// down and `host` is not loopback.
Error urlErrorForCurl(int curlCode, const std::string& url, const std::string& host,
                      const char* curlText, bool trustRefused);

// The platform's sentence for a URL error code.
std::string URLErrorDescription(std::int64_t code);

}  // namespace platform::net
