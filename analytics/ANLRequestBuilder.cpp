/*
 * Encodes stored hits as form lines and wraps finished payloads in HTTP requests. parametersForHit
 * filters a hit's parameters, encodes them through encodeParameters and adds the pairs that depend
 * on time. The two request methods take a payload as already encoded, check the URL first and
 * build on the headers that baseRequest sets.
 */
#include "analytics/ANLRequestBuilder.h"

#include <cmath>

#include "analytics/ANLCompressionUtil.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLHitUtil.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLStringUtil.h"
#include "platform/foundation/Clock.h"

ANLRequestBuilder::ANLRequestBuilder() : userAgent_(ANLHitUtil::userAgentString()) {}

std::string ANLRequestBuilder::parametersForHit(const ANLStoredHit& hit) const {
  platform::ValueMap wire;
  for (const auto& [name, value] : hit.parameters)
    if (!name.empty() && name.front() == '&') wire.appendUnique(name, value);
  std::vector<std::string> pairs = encodeParameters(wire);

  const double since1970 = hit.timestamp.timeIntervalSince1970();
  // Fractions of a millisecond are cut off, not rounded: 1.2345 seconds becomes 1234.
  const auto hitTime = static_cast<std::int64_t>(std::trunc(since1970 * 1000.0));
  pairs.push_back(
      encodeParameter(kANLHitTime, ANLStringUtil::uintString(static_cast<std::uint64_t>(hitTime))));
  const std::int64_t queueTime =
      ANLHitUtil::millisecondsElapsedFrom(hit.timestamp, platform::Clock::current()->now());
  // A hit dated now or in the future gets no queue time. The check also keeps a negative number
  // from wrapping in the unsigned cast.
  if (queueTime > 0)
    pairs.push_back(encodeParameter(
        kANLQueueTime, ANLStringUtil::uintString(static_cast<std::uint64_t>(queueTime))));
  // encodeParameters skipped the cache buster so that it can be added here, as the last pair of
  // the line.
  if (const platform::Value* z = hit.parameters.find(kANLCacheBuster)) {
    const std::string* text = z->string();
    pairs.push_back(encodeParameter(kANLCacheBuster, text ? *text : z->description()));
  }

  std::string line;
  for (const auto& pair : pairs) {
    if (!line.empty()) line += '&';
    line += pair;
  }
  return line;
}

std::vector<std::string> ANLRequestBuilder::encodeParameters(
    const platform::ValueMap& parameters) const {
  std::vector<std::string> pairs;
  for (const auto& [name, value] : parameters) {
    if (name == kANLCacheBuster) continue;
    // Null and container values drop the whole pair, whereas an empty string still sends the bare
    // name.
    if (auto text = parameterValueToString(value)) pairs.push_back(encodeParameter(name, *text));
  }
  return pairs;
}

std::string ANLRequestBuilder::encodeParameter(const std::string& name, const std::string& value) {
  // Name and value are encoded separately, so an "=" or "&" inside a value cannot split the pair:
  // "&cd" with "a/b" gives "cd=a%2Fb".
  std::string encoded = ANLStringUtil::percentEncode(ANLStringUtil::stripLeadingAmpersand(name));
  if (value.empty()) return encoded;
  return encoded + "=" + ANLStringUtil::percentEncode(value);
}

std::optional<std::string> ANLRequestBuilder::parameterValueToString(const platform::Value& value) {
  if (const std::string* text = value.string()) return *text;
  if (value.isNumber()) return value.description();
  return std::nullopt;
}

platform::net::URLRequest ANLRequestBuilder::baseRequest() const {
  platform::net::URLRequest request;
  request.setValue(kContentType, "Content-Type");
  request.setValue(userAgent_, "User-Agent");
  request.setHTTPShouldHandleCookies(false);
  return request;
}

std::optional<platform::net::URLRequest> ANLRequestBuilder::requestGetUrl(
    const std::string& endpoint, const std::string& payload) const {
  ANLLogVerbose("building URLRequest for " + endpoint);
  // The payload is appended as it is; encoding it again would turn each "%" into "%25".
  auto url = platform::URL::fromString(endpoint + "?" + payload);
  if (!url) return std::nullopt;
  auto request = baseRequest();
  request.setHTTPMethod("GET");
  request.setURL(std::move(*url));
  return request;
}

std::optional<platform::net::URLRequest> ANLRequestBuilder::requestPostUrl(
    const std::string& endpoint, const std::string& payload, int compression) const {
  ANLLogVerbose("building URLRequest for " + endpoint);
  auto url = platform::URL::fromString(endpoint);
  if (!url) return std::nullopt;
  auto request = baseRequest();
  request.setHTTPMethod("POST");
  platform::Data body = platform::Data::fromString(payload);
  // An empty payload skips compression because gzip gives no result for empty input, which would
  // make the request fail. A compression value other than these two sends the body plain.
  if (!payload.empty() && (compression == kGzip || compression == kDeflate)) {
    auto compressed =
        compression == kGzip ? ANLCompressionUtil::gzip(body) : ANLCompressionUtil::deflate(body);
    if (!compressed) return std::nullopt;
    body = std::move(*compressed);
    request.setValue(compression == kGzip ? "gzip" : "deflate", "Content-Encoding");
  }
  // The length is that of the body after compression, and it is read before the body is moved into
  // the request.
  request.setValue(std::to_string(body.size()), "Content-Length");
  request.setHTTPBody(std::move(body));
  request.setURL(std::move(*url));
  return request;
}
