#pragma once

#include <optional>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPCookie.h"

namespace platform::net {

// The platform's cookie accept policies.
enum class HTTPCookieAcceptPolicy : std::uint32_t {
  Always = 0,
  Never = 1,
  OnlyFromMainDocumentDomain = 2,
};

// A cookie jar a session can be given (URLSessionConfiguration::HTTPCookieStorage): the session
// asks it for the cookies of each request and hands it the cookies of each response. Called
// from the session's network thread; implementations guard their state.
class HTTPCookieStorage {
 public:
  virtual ~HTTPCookieStorage() = default;
  // The cookies to send to the URL; nullopt when none matches.
  virtual std::optional<std::vector<HTTPCookie>> cookiesForURL(const URL& url) = 0;
  // Stores cookies a response to the URL set, by the storage's policy.
  virtual void setCookies(const std::vector<HTTPCookie>& cookies, const URL& url,
                          const std::optional<URL>& mainDocumentURL) = 0;
};

}  // namespace platform::net
