/*
 * Builds and sends the tracking reports. The log methods check the URL, pass it to
 * sendRequestInternal and, except for the invalidation, write a test-mode message.
 * sendRequestInternal adds the device's state, lets getRequestURL put everything into the query,
 * and starts a task on a shared session whose outcome is ignored. Post data turns the request from
 * GET into POST.
 */
#include <mutex>

#include "ads/core/util/VVAdAnalogInfo.h"
#include "ads/core/util/VVAdDictionary.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionTask.h"

namespace {

constexpr double kPingTimeout = 60.0;

// Nobody reads a ping's reply: at most the limits' replies.pingReplyBytes of one is kept.
std::shared_ptr<platform::net::URLSession> pingSession() {
  // Created on first use and never deleted, so pings can still use it while static objects are
  // being destroyed at exit. The reply limit is read again on each call.
  static auto* session = new platform::net::LimitedURLSession(
      platform::net::URLSessionConfiguration::defaultSessionConfiguration(), nullptr,
      platform::DispatchQueue::main());
  return session->sessionFor(platform::Limits::current().replies.pingReplyBytes);
}

// A bare "+" in a form body is commonly read as a blank, so "1+2" is written as "1%2B2". Other
// characters are copied as they are.
std::string replacePlus(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '+') {
      escaped += "%2B";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::optional<platform::URL> VVAdUtility::getRequestURL(const platform::URL& url,
                                                        const platform::Value& extraData) {
  const auto* map = extraData.asMap();
  // With nothing to add, the URL goes back unchanged, without a trailing "?".
  if (!map || map->empty()) return url;
  std::string query;
  for (const auto& [key, value] : *map) {
    // Numbers are written as their text; values of other kinds leave their key out.
    if (!value.isString() && !value.isNumber()) continue;
    // Only the value is escaped here; one that cannot be escaped leaves its key with an empty
    // value.
    auto escaped = urlEncode(value.description()).value_or("");
    query += (query.empty() ? "" : "&") + key + "=" + escaped;
  }
  const std::string& text = url.absoluteString();
  // An existing query is extended: "/p?x=1" with a = "b c" becomes "/p?x=1&a=b%20c", while "/p"
  // becomes "/p?a=b%20c".
  return platform::URL::fromString(text + (text.find('?') == std::string::npos ? "?" : "&") +
                                   query);
}

void VVAdUtility::sendRequestInternal(const std::optional<platform::URL>& url,
                                      const platform::Value& extraData) {
  sendRequestInternal(url, extraData, VVAdPostData{});
}

void VVAdUtility::sendRequestInternal(const std::optional<platform::URL>& url,
                                      const platform::Value& extraData,
                                      const VVAdPostData& postData) {
  if (!url) return;
  // Extra data that is not a map, such as the null value some callers pass, becomes an empty map
  // so that "analog" can still be set. The work is done on a copy, and a caller's own "analog"
  // entry is replaced.
  platform::Value extra = extraData.isMap() ? extraData : platform::Value::map({});
  if (auto analog = VVAdAnalogInfo::getInfo()) extra.set("analog", *analog);
  auto target = getRequestURL(*url, extra);
  if (!target) return;
  // Only http and https are sent; any other scheme is dropped here.
  auto request = platform::net::URLRequest::webRequestFromString(target->absoluteString());
  if (!request.ok()) return;
  request->setTimeoutInterval(kPingTimeout);
  if (!postData.empty()) {
    std::string body;
    for (const auto& [key, value] : postData.entries) {
      std::string text;
      // An entry holds either ready text or a producer. The producer runs here, during the call
      // and on the caller's thread, and only once the request is known to be valid. A missing
      // producer or result gives an empty value, but the key is still sent.
      if (const auto* producer = std::get_if<VVAdPostData::Snapshot>(&value)) {
        text = *producer ? (*producer)().value_or("") : "";
      } else {
        text = std::get<std::string>(value);
      }
      // Entries "a" = "1+2" and "b" = "x" give the body "a=1%2B2&b=x".
      body += (body.empty() ? "" : "&") + key + "=" + replacePlus(text);
    }
    request->setHTTPMethod("POST");
    request->setValue("application/xml; charset=utf-8", "Content-Type");
    request->setHTTPBody(platform::Data::fromString(body));
  }
  // The reply, its status and any error are ignored; no retry.
  pingSession()
      ->dataTaskWithRequest(*request, [](std::optional<platform::Data>,
                                         std::shared_ptr<const platform::net::HTTPURLResponse>,
                                         platform::OptionalError) {})
      ->resume();
}

void VVAdUtility::logImpression(const std::optional<platform::URL>& url,
                                const platform::Value& extraData, const VVAdPostData& postData) {
  // sendRequestInternal makes the same check, but without this one the message would claim an
  // impression for a missing URL.
  if (!url) return;
  sendRequestInternal(url, extraData, postData);
  displayDebugMessage("Impression is logged");
}

void VVAdUtility::logImpression(const std::optional<platform::URL>& url,
                                const platform::Value& extraData) {
  logImpression(url, extraData, VVAdPostData{});
}

void VVAdUtility::logNativeImpression(const std::optional<platform::URL>& url) {
  // The null extra data still results in a query, as the device's state is added on the way.
  logImpression(url, platform::Value());
}

void VVAdUtility::logClick(const std::optional<platform::URL>& url,
                           const platform::Value& extraData) {
  if (!url) return;
  sendRequestInternal(url, extraData);
  displayDebugMessage("Click is logged");
}

void VVAdUtility::logNativeClick(const std::optional<platform::URL>& url,
                                 const platform::Value& extraData) {
  if (!url) return;
  // The given URL is only a carrier and is not requested itself; the report goes to the address
  // inside its query. If any step of the extraction fails, nothing is sent and no message appears.
  auto arguments = parseQueryString(url);
  if (!arguments) return;
  const auto* encoded = (*arguments)["native_click_report_url"].string();
  if (!encoded) return;
  // parseQueryString has already removed one layer of escaping and this removes the second:
  // "%253A" became "%3A" there and becomes ":" here.
  auto decoded = platform::PercentEncoding::decode(*encoded);
  if (!decoded) return;
  if (auto report = platform::URL::fromString(*decoded)) logClick(report, extraData);
}

void VVAdUtility::logUsed(const std::optional<platform::URL>& url,
                          const platform::Value& extraData) {
  if (!url) return;
  // The message below follows the handover and says nothing about whether the server answered.
  sendRequestInternal(url, extraData);
  displayDebugMessage("Ad used is logged");
}

void VVAdUtility::logVideoPlay(const std::optional<platform::URL>& url,
                               const platform::Value& extraData) {
  if (!url) return;
  sendRequestInternal(url, extraData);
  displayDebugMessage("Video play is logged");
}

void VVAdUtility::logVideoSkip(const std::optional<platform::URL>& url,
                               const platform::Value& extraData) {
  if (!url) return;
  sendRequestInternal(url, extraData);
  displayDebugMessage("Video skip is logged");
}

void VVAdUtility::logInvalidation(const std::optional<platform::URL>& url) {
  if (!url) return;
  // Sent without caller data, and the only report that leaves no message in test mode.
  sendRequestInternal(url, platform::Value());
}
