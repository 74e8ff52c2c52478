#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/MultipartFormData.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

class OAuthCredential;

// Turns a method, a URL and parameters into a request. Parameters of GET, HEAD and DELETE go
// into the query string; others into a form-encoded body ("a=1&b=x%20y"). Map parameters are
// written in key order; nested maps and lists use "key[sub]" and "key[]" names.
// Header fields set here go with every later request made by the serializer. Thread-safe.
class HTTPRequestSerializer {
 public:
  static std::shared_ptr<HTTPRequestSerializer> serializer();
  virtual ~HTTPRequestSerializer() = default;

  void setValue(std::optional<std::string> value, std::string_view field);
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  HTTPHeaders HTTPRequestHeaders() const;
  // "Authorization: Bearer <access token>" from now on.
  void setAuthorizationHeaderFieldWithCredential(const OAuthCredential& credential);
  void clearAuthorizationHeader() { setValue(std::nullopt, "Authorization"); }

  std::optional<double> timeoutInterval() const;
  void setTimeoutInterval(std::optional<double> seconds);

  // Fails with kURLErrorBadURL for text that is not a URL.
  Result<URLRequest> requestWithMethod(const std::string& method, const std::string& URLString,
                                       const Value& parameters) const;
  // A multipart/form-data request: the fields as parts, then what `body` appends; the body is
  // streamed. Errors from `body` (a missing file) fail the whole request.
  Result<URLRequest> multipartFormRequestWithMethod(
      const std::string& method, const std::string& URLString, const Value& parameters,
      const std::function<OptionalError(MultipartFormData&)>& body) const;

  // "a=1&b%5B%5D=2": the query text for parameters.
  static std::string queryString(const Value& parameters);

 protected:
  HTTPRequestSerializer() = default;
  // Writes parameters into the request of a method that carries a body.
  virtual OptionalError encodeBody(URLRequest& request, const Value& parameters) const;

 private:
  // Guards the headers and the time-out.
  mutable std::mutex mutex_;
  HTTPHeaders headers_;
  std::optional<double> timeout_;
};

// The same, with request bodies as JSON ("application/json").
class JSONRequestSerializer : public HTTPRequestSerializer {
 public:
  static std::shared_ptr<JSONRequestSerializer> serializer();

 protected:
  JSONRequestSerializer() = default;
  OptionalError encodeBody(URLRequest& request, const Value& parameters) const override;
};

}  // namespace platform::net
