#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/InputStream.h"

namespace platform::net {

// An HTTP request: URL, method, header fields and at most one body source (bytes, a file or a
// stream provider).
class URLRequest {
 public:
  URLRequest() = default;
  explicit URLRequest(URL url) : url_(std::move(url)) {}
  // nullopt when the text is not a valid URL.
  static std::optional<URLRequest> fromString(std::string_view url);
  // A request for a web address taken from outside (a server reply): kURLErrorBadURL for text
  // that is not a URL, kURLErrorUnsupportedURL for any scheme but http and https.
  static Result<URLRequest> webRequestFromString(std::string_view url);

  const URL& url() const { return url_; }
  void setURL(URL url) { url_ = std::move(url); }
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

  const HTTPHeaders& allHTTPHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
    return headers_.value(name);
  }
  void setValue(std::optional<std::string> value, std::string_view field) {
    headers_.set(field, std::move(value));
  }
  void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

  // The body as bytes; setting it clears the other body sources.
  const std::optional<Data>& HTTPBody() const { return body_; }
  void setHTTPBody(std::optional<Data> body);
  // A body read from a file on disk while sending.
  const std::optional<std::string>& HTTPBodyFile() const { return bodyFile_; }
  void setHTTPBodyFile(std::optional<std::string> path);
  // A body read from streams; `length` sets Content-Length (else the body is sent chunked).
  const InputStreamProvider& HTTPBodyStream() const { return bodyStream_; }
  void setHTTPBodyStream(InputStreamProvider provider);
  bool hasBody() const { return body_ || bodyFile_ || bodyStream_; }
  // A new stream over whichever body source is set; null when there is none.
  std::unique_ptr<InputStream> makeBodyStream() const;

  // Seconds without progress before the request fails with a time-out; nullopt uses the
  // session's setting.
  std::optional<double> timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(std::optional<double> seconds) { timeout_ = seconds; }
  // Seconds the whole request may take from its start, however steadily bytes arrive, before it
  // fails with a time-out; nullopt uses the session's timeoutIntervalForResource.
  std::optional<double> timeoutIntervalForResource() const { return deadline_; }
  void setTimeoutIntervalForResource(std::optional<double> seconds) { deadline_ = seconds; }
  bool HTTPShouldHandleCookies() const { return handleCookies_; }
  void setHTTPShouldHandleCookies(bool handle) { handleCookies_ = handle; }

 private:
  URL url_;
  std::string method_ = "GET";
  HTTPHeaders headers_;
  std::optional<Data> body_;
  std::optional<std::string> bodyFile_;
  InputStreamProvider bodyStream_;
  std::optional<double> timeout_;
  std::optional<double> deadline_;
  bool handleCookies_ = true;
};

// The response to an HTTP request (or to a file URL, with status 200).
class HTTPURLResponse {
 public:
  HTTPURLResponse(URL url, int statusCode, HTTPHeaders headers)
      : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

  const URL& url() const { return url_; }
  int statusCode() const { return statusCode_; }
  const HTTPHeaders& allHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
    return headers_.value(name);
  }
  // Content-Length, or -1 when unknown.
  std::int64_t expectedContentLength() const;
  // The media type of Content-Type in lower case ("application/json"), nullopt when absent.
  std::optional<std::string> MIMEType() const;
  // The charset parameter of Content-Type, nullopt when absent.
  std::optional<std::string> textEncodingName() const;
  // From Content-Disposition's filename, else the URL's last path component.
  std::string suggestedFilename() const;

  // A short English phrase for a status code ("not found" for 404).
  static std::string localizedStringForStatusCode(int statusCode);

 private:
  URL url_;
  int statusCode_;
  HTTPHeaders headers_;
};

}  // namespace platform::net
