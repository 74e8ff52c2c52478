#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/net/UploadAnswer.h"

inline constexpr const char* kDZDNetworkErrorDomain = "DZDNetworkError";

// Codes of kDZDNetworkErrorDomain.
enum DZDNetworkErrorCode : std::int64_t {
  kDZDNetworkErrorRetry = -1,
  kDZDNetworkErrorNoTask = -3,
  kDZDNetworkErrorFailure = -4,
  kDZDNetworkErrorClient = -5,
  kDZDNetworkErrorRetryLimit = -6,
};

// How the kits class a server's answer.
enum class DZDNetworkResponseType {
  Success = 0,
  Failure = 1,
  ClientError = 2,
  Retry = 3,
  RateLimited = 4,
};

// Classifies answers into success, failure or retry and builds the errors the kits report.
// Response errors carry "type", "status_code", "request_id" and "content_type" in their user info.
class DZDNetworkResponseHandler {
 public:
  using Response = const platform::net::HTTPURLResponse*;

  // The header's value; none without a response.
  static std::optional<std::string> headerForResponse(Response response, const std::string& key);
  // "Retry-After" in seconds (delta-seconds or an HTTP date, from 1 s to an hour); 300 when
  // absent or not understood.
  static double retryValueForResponse(Response response);
  // "X-Request-Id" or "".
  static std::string requestIdForResponse(Response response);
  static bool contentTypeForResponse(Response response, const platform::net::URLRequest& request);
  static platform::Error errorForCode(std::int64_t code, platform::Value userInfo);
  // None for a success.
  static platform::OptionalError errorForResponse(Response response, DZDNetworkResponseType type,
                                                  int status);
  // Calls the handler with the type and status (0 without a response).
  static void clientResponseType(Response response,
                                 const std::function<void(DZDNetworkResponseType, int)>& handler);
  // What an upload's answer means (platform::net::classifyUploadAnswer, waits from 300 s) and the
  // error it ends with: none when accepted, -5 when the service refuses the upload for good, -1
  // (with the answer's type and status) when it is kept for a later try.
  struct UploadOutcome {
    platform::net::UploadVerdict verdict;
    platform::OptionalError error;
  };
  static UploadOutcome outcomeForUpload(Response response, const platform::OptionalError& error);
  // Calls the block once with whether to retry and the error (none on success).
  static void handleCompletedResponse(
      Response response, const platform::net::URLRequest& originalRequest,
      const platform::OptionalError& error,
      const std::function<void(bool retry, platform::OptionalError)>& block);
};
