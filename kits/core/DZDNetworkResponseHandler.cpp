#include "kits/core/DZDNetworkResponseHandler.h"

#include <cstdlib>

namespace {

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
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> DZDNetworkResponseHandler::headerForResponse(Response response,
                                                                        const std::string& key) {
  if (!response) return std::nullopt;
  return response->valueForHTTPHeaderField(key);
}

double DZDNetworkResponseHandler::retryValueForResponse(Response response) {
  auto header = headerForResponse(response, "Retry-After");
  double value = header ? std::strtod(header->c_str(), nullptr) : -1;
  return value < 0 || !header ? 300 : value;
}

std::string DZDNetworkResponseHandler::requestIdForResponse(Response response) {
  return headerForResponse(response, "X-Request-Id").value_or("");
}

bool DZDNetworkResponseHandler::contentTypeForResponse(Response response,
                                                       const platform::net::URLRequest& request) {
  auto accept = request.valueForHTTPHeaderField("Accept");
  if (!accept) return true;
  auto contentType = headerForResponse(response, "Content-Type");
  if (!contentType) return false;
  std::string type = *contentType;
  std::optional<std::string> charset;
  if (std::size_t at = type.find("; charset="); at != std::string::npos) {
    charset = type.substr(at + 10);
    type.resize(at);
  }
  if (lower(type) != lower(*accept)) return false;
  auto acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
  if (!acceptCharset || !charset) return true;
  return lower(*charset) == lower(*acceptCharset);
}

platform::Error DZDNetworkResponseHandler::errorForCode(std::int64_t code,
                                                        platform::Value userInfo) {
  return platform::Error(kDZDNetworkErrorDomain, code, std::move(userInfo));
}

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
  handler(response ? typeOfStatus(status) : DZDNetworkResponseType::Failure, status);
}

platform::OptionalError DZDNetworkResponseHandler::errorForUpload(
    Response response, const platform::OptionalError& error) {
  const bool answered = response && response->statusCode() >= 200 && response->statusCode() < 300;
  if (answered && error && error->domain != kDZDNetworkErrorDomain) return std::nullopt;
  return error;
}

void DZDNetworkResponseHandler::handleCompletedResponse(
    Response response, const platform::net::URLRequest& originalRequest,
    const platform::OptionalError& error,
    const std::function<void(bool, platform::OptionalError)>& block) {
  if (error) return block(false, error);
  clientResponseType(response, [&](DZDNetworkResponseType type, int status) {
    switch (type) {
      case DZDNetworkResponseType::Success:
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
