/*
 * Turns libcurl results into errors of the URL domain. urlErrorForCurl() has the result mapped to
 * a URL code, lets makeURLError() build the error with its description and failing URL, and then
 * adds libcurl's own text as the failure reason. makeURLError() also serves callers that already
 * have a URL code.
 */
#include "platform/net/URLErrors.h"

#include <curl/curl.h>

#include "platform/net/NetworkLinkMonitor.h"

namespace platform::net {

namespace {

std::int64_t urlErrorCode(CURLcode code, const std::string& host, bool trustRefused) {
  // Asks for the link status only when the host is not loopback, and at the time the error is
  // made, not when the transfer failed. With the link down, CURLE_COULDNT_CONNECT becomes
  // kURLErrorNotConnectedToInternet for a remote host but stays kURLErrorCannotConnectToHost for a
  // loopback one.
  auto offlineOr = [&](std::int64_t other) {
    bool loopback = NetworkLinkMonitor::isLoopbackHost(host);
    return !loopback && NetworkLinkMonitor::current()->linkStatus() == NetworkStatus::NotReachable
               ? kURLErrorNotConnectedToInternet
               : other;
  };
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return kURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return offlineOr(kURLErrorCannotFindHost);
    case CURLE_COULDNT_CONNECT:
      return offlineOr(kURLErrorCannotConnectToHost);
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    // A refused trust can end the handshake with this code or with CURLE_SSL_CONNECT_ERROR, so
    // both look at trustRefused. The other TLS codes below ignore it.
    case CURLE_PEER_FAILED_VERIFICATION:
      return trustRefused ? kURLErrorCancelled : kURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
      return trustRefused ? kURLErrorCancelled : kURLErrorSecureConnectionFailed;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
      return kURLErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    // The transfer ended with fewer bytes than announced, which counts as a connection lost
    // midway.
    case CURLE_PARTIAL_FILE:
      return kURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return kURLErrorBadServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return kURLErrorCannotDecodeContentData;
    case CURLE_TOO_MANY_REDIRECTS:
      return kURLErrorHTTPTooManyRedirects;
    // libcurl returns this when a write callback takes fewer bytes than it was given, so a
    // callback that stops a transfer that way is also reported as a file that can't be written.
    case CURLE_WRITE_ERROR:
      return kURLErrorCannotWriteToFile;
    case CURLE_READ_ERROR:
    // libcurl gives this code when a read callback answers CURL_READFUNC_ABORT, but also when a
    // progress callback stops the transfer; both read as a body failure here.
    case CURLE_ABORTED_BY_CALLBACK:
      return kURLErrorRequestBodyStreamExhausted;
    // CURLE_OK has no case either, so call this only for transfers that failed.
    default:
      return kURLErrorUnknown;
  }
}

}  // namespace

Error urlErrorForCurl(int curlCode, const std::string& url, const std::string& host,
                      const char* curlText, bool trustRefused) {
  auto code = static_cast<CURLcode>(curlCode);
  Error error = makeURLError(urlErrorCode(code, host, trustRefused), url);
  // A null buffer is treated like an empty one. The text goes under the failure reason, so the
  // description keeps the sentence that belongs to the URL code.
  std::string detail = curlText && curlText[0] ? curlText : curl_easy_strerror(code);
  error.userInfo.set(kLocalizedFailureReasonErrorKey, detail);
  return error;
}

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
    // Codes without a case end here; kURLErrorCannotOpenFile (-3001), for one, gets this general
    // sentence.
    default:
      return "An unknown error occurred.";
  }
}

Error makeURLError(std::int64_t code, const std::string& failingURL,
                   std::optional<std::string> description, std::optional<int> statusCode,
                   const Data* responseData) {
  Value info;
  // Only a missing description is replaced by the code's sentence; an empty string that was passed
  // in is kept.
  info.set(kLocalizedDescriptionKey, description ? *description : URLErrorDescription(code));
  info.set(kURLErrorFailingURLStringErrorKey, failingURL);
  info.set(kURLErrorFailingURLErrorKey, failingURL);
  if (statusCode) info.set(kURLErrorHTTPStatusCodeKey, *statusCode);
  // A null or empty body leaves the key out, so a reader must expect it to be absent even when the
  // status is there.
  if (responseData && !responseData->empty()) info.set(kURLErrorHTTPResponseDataKey, *responseData);
  return Error(kURLErrorDomain, code, std::move(info));
}

}  // namespace platform::net
