/*
 * Turns Set-Cookie lines into cookies for the URL that answered, and joins cookies into the text
 * of a request header. Each line is parsed on its own against the lowercased host, so a rejected
 * line is skipped and the others still count. A cookie starts with the host and the request's
 * folder as its scope, which valid attributes then replace. The same domain rule is public, for
 * callers that match hosts themselves. The functions share no state.
 */
#include "platform/net/HTTPCookie.h"

#include <curl/curl.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

namespace platform::net {
namespace {

bool isIPAddress(std::string_view host) {
  // A host name holds no colon, so one marks an IPv6 address.
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The folder of the request path, as a cookie's default path.
std::string defaultPath(const URL& url) {
  std::string path = url.components().path();
  if (path.empty() || path[0] != '/') return "/";
  std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a" and "/a/" gives "/a", while "/a" gives "/".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<HTTPCookie> parseLine(std::string_view line, const URL& url,
                                    const std::string& host) {
  std::size_t semicolon = line.find(';');
  std::string_view pair = line.substr(0, semicolon);
  // Only the first "=" splits the pair, so a value may itself contain "=".
  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  HTTPCookie cookie;
  cookie.name = std::string(trimmedWhitespace(pair.substr(0, equals)));
  cookie.value = std::string(trimmedWhitespace(pair.substr(equals + 1)));
  if (cookie.name.empty()) return std::nullopt;
  cookie.domain = host;
  cookie.path = defaultPath(url);
  std::optional<Date> expires, maxAgeExpiry;
  // Each round cuts the line after the last semicolon; an attribute that is repeated overwrites
  // the earlier one.
  while (semicolon != std::string_view::npos) {
    line = line.substr(semicolon + 1);
    semicolon = line.find(';');
    std::string_view attribute = line.substr(0, semicolon);
    std::size_t eq = attribute.find('=');
    std::string key = asciiLowercase(trimmedWhitespace(attribute.substr(0, eq)));
    std::string value = eq == std::string_view::npos
                            ? ""
                            : std::string(trimmedWhitespace(attribute.substr(eq + 1)));
    if (key == "domain" && !value.empty()) {
      std::string domain = asciiLowercase(value);
      if (!HTTPCookie::domainMatches(host, domain)) return std::nullopt;
      // The leading dot tells a cookie given a Domain from one that keeps the bare host set above.
      cookie.domain = domain[0] == '.' ? domain : "." + domain;
      cookie.properties.set(kHTTPCookieDomain, value);
    } else if (key == "path" && !value.empty() && value[0] == '/') {
      cookie.path = value;
      cookie.properties.set(kHTTPCookiePath, value);
    } else if (key == "secure") {
      cookie.secure = true;
      cookie.properties.set(kHTTPCookieSecure, true);
    } else if (key == "expires") {
      time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) {
        expires = Date::fromUnix(static_cast<double>(when));
        cookie.properties.set(kHTTPCookieExpires, *expires);
      }
    } else if (key == "max-age") {
      char* end = nullptr;
      long long seconds = std::strtoll(value.c_str(), &end, 10);
      // The number must fill the whole value: "60s" is ignored, and an empty value needs its own
      // test because it also ends at the terminator.
      if (!value.empty() && end && *end == '\0') {
        maxAgeExpiry = Clock::current()->now().addingTimeInterval(static_cast<double>(seconds));
        cookie.properties.set(kHTTPCookieMaximumAge, value);
      }
    }
  }
  // Max-Age wins over Expires whichever came first in the line.
  cookie.expiresDate = maxAgeExpiry ? maxAgeExpiry : expires;
  cookie.properties.set(kHTTPCookieName, cookie.name);
  cookie.properties.set(kHTTPCookieValue, cookie.value);
  return cookie;
}

}  // namespace

bool HTTPCookie::domainMatches(std::string_view host, std::string_view domain) {
  if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
  if (domain.empty() || host.empty()) return false;
  if (equalsIgnoringASCIICase(host, domain)) return true;
  // An address matches only in full. The length test also keeps the subtractions below from
  // wrapping.
  if (isIPAddress(host) || host.size() <= domain.size()) return false;
  std::string_view tail = host.substr(host.size() - domain.size());
  return host[host.size() - domain.size() - 1] == '.' && equalsIgnoringASCIICase(tail, domain);
}

std::vector<HTTPCookie> HTTPCookie::cookiesWithSetCookieLines(const std::vector<std::string>& lines,
                                                              const URL& url) {
  std::vector<HTTPCookie> cookies;
  std::string host = asciiLowercase(url.host().value_or(""));
  if (host.empty()) return cookies;
  for (const std::string& line : lines)
    if (auto cookie = parseLine(line, url, host)) cookies.push_back(std::move(*cookie));
  return cookies;
}

// Writes the cookies in the order given, without checking domain, path or expiry; the caller
// selects them.
std::string HTTPCookie::requestHeaderValue(const std::vector<HTTPCookie>& cookies) {
  std::string text;
  for (const HTTPCookie& cookie : cookies) {
    if (!text.empty()) text += "; ";
    text += cookie.name + "=" + cookie.value;
  }
  return text;
}

}  // namespace platform::net
