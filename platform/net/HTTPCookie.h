#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace platform::net {

// Property keys of a cookie's properties map.
inline constexpr const char* kHTTPCookieName = "Name";
inline constexpr const char* kHTTPCookieValue = "Value";
inline constexpr const char* kHTTPCookieDomain = "Domain";
inline constexpr const char* kHTTPCookiePath = "Path";
inline constexpr const char* kHTTPCookieSecure = "Secure";
inline constexpr const char* kHTTPCookieExpires = "Expires";
inline constexpr const char* kHTTPCookieMaximumAge = "Max-Age";

// One HTTP cookie (a value). A cookie set without a "Domain" attribute keeps the request's host
// as its domain; one with the attribute keeps it with a leading ".".
struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  // Absent for a session cookie.
  std::optional<Date> expiresDate;
  // The attributes as they were given, under the keys above (dates as Date values).
  ValueMap properties;

  // The cookies of a response's "Set-Cookie" lines (one cookie per line) for the request URL.
  // Lines without a name, and cookies whose "Domain" the URL's host does not domain-match (a
  // server may not set cookies for another site), are left out. "Max-Age" counts from
  // Clock::current()'s now and wins over "Expires".
  static std::vector<HTTPCookie> cookiesWithSetCookieLines(const std::vector<std::string>& lines,
                                                           const URL& url);
  // The "Cookie" request field for these cookies ("a=1; b=2"); empty for none.
  static std::string requestHeaderValue(const std::vector<HTTPCookie>& cookies);
  // Whether the host (lower case) lies in the cookie domain: equal to it without its leading
  // dot, or below it. IP addresses only match themselves.
  static bool domainMatches(std::string_view host, std::string_view domain);

  friend bool operator==(const HTTPCookie&, const HTTPCookie&) = default;
};

}  // namespace platform::net
