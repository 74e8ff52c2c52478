/*
 * Turns a server's answer into a type, an error and a decision whether to retry. A status is first
 * mapped to a type, and the type then selects the error code, while the headers fill in the
 * error's details. Completed requests and uploads take separate paths: the first also checks the
 * content type and reports through a block, the second starts from the platform's upload verdict
 * and returns an outcome. There is no shared state, and a null response is accepted throughout.
 */
#include "kits/core/DZDNetworkResponseHandler.h"

#include <cctype>

namespace {

// Statuses outside the list and outside 500 to 599 are plain failures: 503 gives Retry, but 302 or
// 418 gives Failure. 304 counts as a success, and 408 is the one 4xx status classed as Retry,
// while 420 and 429 get their own rate-limit type.
DZDNetworkResponseType typeOfStatus(int status) {
  switch (status) {
    case 200:
    case 201:
    case 202:
    case 204:
    case 304:
      return DZDNetworkResponseType::Success;
    case 400:
    case 401:
    case 403:
    case 404:
    case 406:
    case 410:
    case 411:
    case 413:
    case 419:
    case 422:
    case 431:
      return DZDNetworkResponseType::ClientError;
    case 408:
      return DZDNetworkResponseType::Retry;
    case 420:
    case 429:
      return DZDNetworkResponseType::RateLimited;
    default:
      return status >= 500 && status <= 599 ? DZDNetworkResponseType::Retry
                                            : DZDNetworkResponseType::Failure;
  }
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips spaces and tabs at both ends: for " utf-8 " begin is 1 and the last kept index is 5, so 5
// characters remain. Blank text gives "" early, since npos is no valid start for substr.
std::string trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::optional<std::string> DZDNetworkResponseHandler::headerForResponse(Response response,
                                                                        const std::string& key) {
  // The null check here is what lets the other header helpers take a missing response.
  if (!response) return std::nullopt;
  return response->valueForHTTPHeaderField(key);
}

double DZDNetworkResponseHandler::retryValueForResponse(Response response) {
  return platform::net::retryDelay(headerForResponse(response, "Retry-After"));
}

std::string DZDNetworkResponseHandler::requestIdForResponse(Response response) {
  return headerForResponse(response, "X-Request-Id").value_or("");
}

// Tells whether the answer has the media type, and where both sides name one, the charset the
// request asked for. A request without "Accept" takes anything; with it, an answer lacking
// "Content-Type" fails. For an "Accept" of application/json and an "Accept-Charset" of utf-8, the
// answer application/json; charset="UTF-8" passes, as quotes and letter case are ignored.
bool DZDNetworkResponseHandler::contentTypeForResponse(Response response,
                                                       const platform::net::URLRequest& request) {
  auto accept = request.valueForHTTPHeaderField("Accept");
  if (!accept) return true;
  auto contentType = headerForResponse(response, "Content-Type");
  if (!contentType) return false;
  // A media type, then parameters after ";" (with optional whitespace around them).
  const std::string& text = *contentType;
  // Without a ";" find gives npos, and substr then takes the whole text.
  std::string type = trimmed(text.substr(0, text.find(';')));
  std::optional<std::string> charset;
  // Each round handles the text between one ";" and the next; the last parameter has no following
  // ";" and runs to the end.
  for (std::size_t at = text.find(';'); at != std::string::npos;) {
    const std::size_t next = text.find(';', at + 1);
    const std::string parameter =
        text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    const std::size_t equals = parameter.find('=');
    if (equals != std::string::npos && lower(trimmed(parameter.substr(0, equals))) == "charset") {
      std::string value = trimmed(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // A repeated charset parameter overwrites the earlier one, so the last counts.
      charset = value;
    }
    at = next;
  }
  if (lower(type) != lower(trimmed(*accept))) return false;
  auto acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
  // A charset missing on either side is no mismatch.
  if (!acceptCharset || !charset) return true;
  return lower(*charset) == lower(trimmed(*acceptCharset));
}

platform::Error DZDNetworkResponseHandler::errorForCode(std::int64_t code,
                                                        platform::Value userInfo) {
  return platform::Error(kDZDNetworkErrorDomain, code, std::move(userInfo));
}

// Builds the error from the type given, not from the status, so callers can impose a type that
// differs from what the status alone would give.
platform::OptionalError DZDNetworkResponseHandler::errorForResponse(Response response,
                                                                    DZDNetworkResponseType type,
                                                                    int status) {
  std::int64_t code;
  switch (type) {
    case DZDNetworkResponseType::Success:
      return std::nullopt;
    case DZDNetworkResponseType::Failure:
      code = kDZDNetworkErrorFailure;
      break;
    case DZDNetworkResponseType::ClientError:
      code = kDZDNetworkErrorClient;
      break;
    // Retry and RateLimited share the code -1; only "type" in the user info separates them, 3 for
    // a 503 and 4 for a 429.
    default:
      code = kDZDNetworkErrorRetry;
      break;
  }
  return errorForCode(
      code, platform::Value::map(
                {{"type", static_cast<int>(type)},
                 {"status_code", status},
                 {"request_id", requestIdForResponse(response)},
                 {"content_type", headerForResponse(response, "Content-Type").value_or("")}}));
}

void DZDNetworkResponseHandler::clientResponseType(
    Response response, const std::function<void(DZDNetworkResponseType, int)>& handler) {
  int status = response ? response->statusCode() : 0;
  // Without a response there is no status to classify, so the type is set to Failure directly.
  handler(response ? typeOfStatus(status) : DZDNetworkResponseType::Failure, status);
}

DZDNetworkResponseHandler::UploadOutcome DZDNetworkResponseHandler::outcomeForUpload(
    Response response, const platform::OptionalError& error) {
  using platform::net::UploadDecision;
  UploadOutcome outcome{platform::net::classifyUploadAnswer(response, error), std::nullopt};
  const int status = outcome.verdict.status;
  switch (outcome.verdict.decision) {
    case UploadDecision::Accept:
      break;
    case UploadDecision::SetAside:
      // The verdict outranks the status table here: the type is ClientError even for a status that
      // typeOfStatus would class otherwise.
      outcome.error = errorForResponse(response, DZDNetworkResponseType::ClientError, status);
      break;
    case UploadDecision::KeepForLater:
    case UploadDecision::Follow:
      // With no answer at all, the transport's own error says more than one built from empty
      // headers, so it is passed on unchanged.
      if (error && !response) {
        outcome.error = error;
      } else {
        // Kept for a later try whatever its type (a 304 or a 401 as much as a 503).
        auto type = response ? typeOfStatus(status) : DZDNetworkResponseType::Failure;
        // errorForResponse returns nothing for Success, and the next statement dereferences its
        // result. A 304 is therefore recast as Failure and ends as code -1 with type 1 and status
        // 304.
        if (type == DZDNetworkResponseType::Success) type = DZDNetworkResponseType::Failure;
        outcome.error =
            errorForCode(kDZDNetworkErrorRetry, errorForResponse(response, type, status)->userInfo);
      }
      break;
  }
  return outcome;
}

void DZDNetworkResponseHandler::handleCompletedResponse(
    Response response, const platform::net::URLRequest& originalRequest,
    const platform::OptionalError& error,
    const std::function<void(bool, platform::OptionalError)>& block) {
  // A transport error ends the request without a retry, even if a response came with it.
  if (error) return block(false, error);
  clientResponseType(response, [&](DZDNetworkResponseType type, int status) {
    switch (type) {
      case DZDNetworkResponseType::Success:
        // A good status with the wrong content type becomes code -4 and is not retried.
        if (contentTypeForResponse(response, originalRequest)) return block(false, std::nullopt);
        return block(false, errorForResponse(response, DZDNetworkResponseType::Failure, status));
      case DZDNetworkResponseType::Failure:
      case DZDNetworkResponseType::ClientError:
        return block(false, errorForResponse(response, type, status));
      case DZDNetworkResponseType::Retry:
      case DZDNetworkResponseType::RateLimited:
        return block(true, errorForResponse(response, type, status));
    }
  });
}
