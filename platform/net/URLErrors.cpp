#include "platform/net/URLErrors.h"

namespace platform::net {

std::string URLErrorDescription(std::int64_t code) {
  switch (code) {
    case kURLErrorCancelled:
      return "cancelled";
    case kURLErrorBadURL:
      return "unsupported URL";
    case kURLErrorTimedOut:
      return "The request timed out.";
    case kURLErrorUnsupportedURL:
      return "unsupported URL";
    case kURLErrorCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost:
      return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case kURLErrorRedirectToNonExistentLocation:
      return "The requested URL was not found on this server.";
    case kURLErrorBadServerResponse:
      return "The server returned a bad response.";
    case kURLErrorCannotDecodeContentData:
      return "The server's reply could not be decoded.";
    case kURLErrorDataLengthExceedsMaximum:
      return "The reply exceeds the maximum allowed length.";
    case kURLErrorRequestBodyStreamExhausted:
      return "The request body could not be read.";
    case kURLErrorAppTransportSecurityRequiresSecureConnection:
      return "The resource could not be loaded because a secure connection is required.";
    case kURLErrorFileDoesNotExist:
      return "The requested URL was not found on this server.";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kURLErrorServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case kURLErrorServerCertificateHasUnknownRoot:
      return "The certificate for this server was signed by an unknown certifying authority.";
    case kURLErrorCannotCreateFile:
      return "The file could not be created.";
    case kURLErrorCannotWriteToFile:
      return "The file could not be written.";
    default:
      return "An unknown error occurred.";
  }
}

Error makeURLError(std::int64_t code, const std::string& failingURL,
                   std::optional<std::string> description, std::optional<int> statusCode,
                   const Data* responseData) {
  Value info;
  info.set(kLocalizedDescriptionKey, description ? *description : URLErrorDescription(code));
  info.set(kURLErrorFailingURLStringErrorKey, failingURL);
  info.set(kURLErrorFailingURLErrorKey, failingURL);
  if (statusCode) info.set(kURLErrorHTTPStatusCodeKey, *statusCode);
  if (responseData && !responseData->empty()) info.set(kURLErrorHTTPResponseDataKey, *responseData);
  return Error(kURLErrorDomain, code, std::move(info));
}

}  // namespace platform::net
