#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPCookieStorage.h"

namespace platform::net {
class URLSessionTask;
}

// An in-memory cookie jar for a fetcher or a fetcher service, apart from any other. Cookies are
// kept in the order stored (a replaced cookie moves to the end); a cookie replaces the one with
// the same name, domain and path; expired cookies are dropped. Thread-safe.
class TBXSessionCookieStorage : public platform::net::HTTPCookieStorage {
 public:
  using Cookie = platform::net::HTTPCookie;
  using Policy = platform::net::HTTPCookieAcceptPolicy;

  std::vector<Cookie> cookies() const;
  void setCookie(const Cookie& cookie);
  void setCookies(const std::vector<Cookie>& cookies);
  // Policy Never stores nothing; OnlyFromMainDocumentDomain stores only when the URL's host ends
  // with the main document's host.
  void setCookies(const std::vector<Cookie>& cookies, const platform::URL& url,
                  const std::optional<platform::URL>& mainDocumentURL) override;
  void deleteCookie(const Cookie& cookie);
  void removeAllCookies();

  // The cookies whose domain, path and secure flag fit the URL, in stored order; nullopt when
  // none does.
  std::optional<std::vector<Cookie>> cookiesForURL(const platform::URL& url) override;

  // The task's current request URL stands for the URL, with no main document.
  void storeCookies(const std::vector<Cookie>& cookies, const platform::net::URLSessionTask& task);
  // Calls the handler at once, on the calling thread.
  void getCookiesForTask(const platform::net::URLSessionTask& task,
                         const std::function<void(std::optional<std::vector<Cookie>>)>& handler);

  Policy cookieAcceptPolicy() const;
  void setCookieAcceptPolicy(Policy policy);

  // A cookie without expiry never expires.
  static bool hasCookieExpired(const Cookie& cookie);

 private:
  // Called with the lock held.
  void internalSetCookie(const Cookie& cookie);
  std::vector<Cookie>::iterator cookieMatchingCookie(const Cookie& cookie);
  void removeExpiredCookies();

  // Guards the cookies and the policy.
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  Policy policy_ = Policy::Always;
};
