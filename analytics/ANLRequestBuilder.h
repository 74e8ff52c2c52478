#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analytics/ANLDataStore.h"
#include "platform/net/URLRequest.h"

// Turns stored hits into what the collection endpoint receives: one form-encoded line per hit
// ("name=value" pairs joined by "&"; only wire parameters, then "ht", "qt" and "z"), and the GET
// or POST request that carries a payload of such lines.
class ANLRequestBuilder {
 public:
  // Body compression of POST requests.
  enum Compression : int { kNone = 0, kDeflate = 1, kGzip = 2 };
  static constexpr const char* kContentType = "application/x-www-form-urlencoded; charset=UTF-8";

  ANLRequestBuilder();

  const std::string& userAgent() const { return userAgent_; }
  void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }

  // The hit's line.
  std::string parametersForHit(const ANLStoredHit& hit) const;
  // One encoded pair per parameter with a string or number value; "&z" is left out.
  std::vector<std::string> encodeParameters(const platform::ValueMap& parameters) const;
  // "name=value" (name without its "&"), or the bare name for an empty value.
  static std::string encodeParameter(const std::string& name, const std::string& value);
  // Strings as they are, numbers as decimal text; nullopt for anything else.
  static std::optional<std::string> parameterValueToString(const platform::Value& value);

  platform::net::URLRequest baseRequest() const;
  // "<endpoint>?<payload>"; nullopt when that is not a URL.
  std::optional<platform::net::URLRequest> requestGetUrl(const std::string& endpoint,
                                                         const std::string& payload) const;
  // The payload as the body, compressed as asked (an empty payload is sent as it is). nullopt
  // when the endpoint is not a URL or the compression failed: a request is never sent with a
  // body that does not match its Content-Encoding.
  std::optional<platform::net::URLRequest> requestPostUrl(const std::string& endpoint,
                                                          const std::string& payload,
                                                          int compression) const;

 private:
  std::string userAgent_;
};
