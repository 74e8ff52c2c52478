/*
 * Keeps cookies in a vector under one mutex and picks those that fit a URL. The URL and task
 * variants end in the plain setCookies() and in cookiesForURL(), and storing goes through
 * internalSetCookie(), which checks the policy, replaces the namesake and drops what has expired.
 * The mutex is not recursive, so the private helpers expect it to be held and must not call the
 * public methods that take it.
 */
#include "toolbox/fetcher/TBXSessionCookieStorage.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLSessionTask.h"
#include "toolbox/fetcher/TBXLocalHosts.h"

using Cookie = TBXSessionCookieStorage::Cookie;
using Policy = TBXSessionCookieStorage::Policy;

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool sameSlot(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

std::vector<Cookie> TBXSessionCookieStorage::cookies() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

void TBXSessionCookieStorage::setCookie(const Cookie& cookie) {
  std::lock_guard lock(mutex_);
  internalSetCookie(cookie);
}

// One lock covers the whole batch, so a reader on another thread sees it entirely or not at all.
void TBXSessionCookieStorage::setCookies(const std::vector<Cookie>& cookies) {
  std::lock_guard lock(mutex_);
  removeExpiredCookies();
  for (const Cookie& cookie : cookies) internalSetCookie(cookie);
}

void TBXSessionCookieStorage::setCookies(const std::vector<Cookie>& cookies,
                                         const platform::URL& url,
                                         const std::optional<platform::URL>& mainDocumentURL) {
  // The policy is read through its own locking accessor and the lock is taken again in
  // setCookies() below; holding it across both would deadlock.
  Policy policy = cookieAcceptPolicy();
  if (policy == Policy::Never) return;
  if (policy == Policy::OnlyFromMainDocumentDomain) {
    // With no main document, or one without a host, this policy drops the whole batch.
    std::optional<std::string> mainHost = mainDocumentURL ? mainDocumentURL->host() : std::nullopt;
    if (!mainHost || !endsWith(url.host().value_or(""), *mainHost)) return;
  }
  setCookies(cookies);
}

void TBXSessionCookieStorage::deleteCookie(const Cookie& cookie) {
  std::lock_guard lock(mutex_);
  if (auto found = cookieMatchingCookie(cookie); found != cookies_.end()) cookies_.erase(found);
}

void TBXSessionCookieStorage::removeAllCookies() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

std::optional<std::vector<Cookie>> TBXSessionCookieStorage::cookiesForURL(
    const platform::URL& url) {
  std::lock_guard lock(mutex_);
  removeExpiredCookies();
  std::string host = platform::asciiLowercase(url.host().value_or(""));
  std::string path = url.components().path();
  bool secureScheme = platform::equalsIgnoringASCIICase(url.scheme().value_or(""), "https");
  bool local = TBXIsLocalHostName(host);
  std::string hostDomain = !local && !host.empty() ? "." + host : "";
  std::vector<Cookie> result;
  for (const Cookie& cookie : cookies_) {
    std::string domain = platform::asciiLowercase(cookie.domain);
    bool domainFits;
    if (local) {
      domainFits = TBXIsLocalHostName(domain) || domain == "localhost.local";
    } else {
      // Both sides get a leading dot so that matches end at a label: ".a.example.test" ends with
      // ".example.test", but ".badexample.test" does not.
      if (domain.empty() || domain[0] != '.') domain = "." + domain;
      domainFits = !hostDomain.empty() && endsWith(hostDomain, domain);
    }
    if (!domainFits) continue;
    if (cookie.path != "/" && path.rfind(cookie.path, 0) != 0) continue;
    if (cookie.secure && !secureScheme) continue;
    result.push_back(cookie);
  }
  if (result.empty()) return std::nullopt;
  return result;
}

void TBXSessionCookieStorage::storeCookies(const std::vector<Cookie>& cookies,
                                           const platform::net::URLSessionTask& task) {
  setCookies(cookies, task.currentRequest().url(), std::nullopt);
}

void TBXSessionCookieStorage::getCookiesForTask(
    const platform::net::URLSessionTask& task,
    const std::function<void(std::optional<std::vector<Cookie>>)>& handler) {
  if (handler) handler(cookiesForURL(task.currentRequest().url()));
}

Policy TBXSessionCookieStorage::cookieAcceptPolicy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void TBXSessionCookieStorage::setCookieAcceptPolicy(Policy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

// The date field goes before the property. A cookie expiring exactly now still counts as valid,
// since the difference must be below zero.
bool TBXSessionCookieStorage::hasCookieExpired(const Cookie& cookie) {
  std::optional<platform::Date> expiry = cookie.expiresDate;
  if (!expiry) {
    if (const platform::Value* value = cookie.properties.find(platform::net::kHTTPCookieExpires))
      expiry = value->date();
  }
  if (!expiry) return false;
  return expiry->timeIntervalSince(platform::Clock::current()->now()) < 0;
}

void TBXSessionCookieStorage::internalSetCookie(const Cookie& cookie) {
  if (policy_ == Policy::Never) return;
  if (cookie.name.empty() || cookie.domain.empty() || cookie.path.empty()) return;
  // The namesake is erased before the expiry check, so storing an expired cookie works as a
  // deletion.
  if (auto found = cookieMatchingCookie(cookie); found != cookies_.end()) cookies_.erase(found);
  if (!hasCookieExpired(cookie)) cookies_.push_back(cookie);
}

std::vector<Cookie>::iterator TBXSessionCookieStorage::cookieMatchingCookie(const Cookie& cookie) {
  return std::find_if(cookies_.begin(), cookies_.end(),
                      [&](const Cookie& stored) { return sameSlot(stored, cookie); });
}

void TBXSessionCookieStorage::removeExpiredCookies() {
  // Walking backwards keeps the indexes still to be visited valid after an erase.
  for (std::size_t i = cookies_.size(); i > 0; --i)
    if (hasCookieExpired(cookies_[i - 1])) cookies_.erase(cookies_.begin() + (i - 1));
}
