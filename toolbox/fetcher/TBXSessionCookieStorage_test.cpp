/*
 * Exercises the session cookie jar: replacement, expiry, matching against URLs, accept policies,
 * and its use by a real URLSession talking to a loopback server. The fixture gives each test a
 * fresh jar and a fake clock, so time moves only when a test advances it. Results are compared as
 * "name=value" lists through names(), which also checks the stored order.
 */
#include "toolbox/fetcher/TBXSessionCookieStorage.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLSession.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using Cookie = TBXSessionCookieStorage::Cookie;
using Policy = TBXSessionCookieStorage::Policy;
using platform::URL;

// The defaults make a cookie that fits any path of its domain and has no expiry, so a test sets
// just the field it is about.
Cookie cookie(std::string name, std::string domain, std::string path = "/",
              std::string value = "v") {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = std::move(path);
  return c;
}

// No cookies and an empty list both give an empty result, so a test that cares about the
// difference must check has_value() itself.
std::vector<std::string> names(const std::optional<std::vector<Cookie>>& cookies) {
  std::vector<std::string> result;
  if (cookies)
    for (const Cookie& c : *cookies) result.push_back(c.name + "=" + c.value);
  return result;
}

// The result is dereferenced unchecked, so the text has to be a URL that parses.
URL url(const char* text) { return *URL::fromString(text); }

class TBXSessionCookieStorageTest : public ::testing::Test {
 protected:
  // Declared before the jar, so the fake clock is in place first and outlives it.
  zvtest::FakeClockScope clock_;
  TBXSessionCookieStorage storage_;
};

TEST_F(TBXSessionCookieStorageTest, ReplacingMovesToTheEndAndExpiredCookiesRemoveTheirNamesake) {
  storage_.setCookies({cookie("a", "x.test"), cookie("b", "x.test"), cookie("a", "x.test", "/p")});
  // Same name, domain and path as the first cookie, so that one is replaced and the new one goes
  // to the end. The "a" under "/p" is a different cookie and stays.
  storage_.setCookie(cookie("a", "x.test", "/", "new"));
  EXPECT_EQ(names(storage_.cookies()), (std::vector<std::string>{"b=v", "a=v", "a=new"}));

  Cookie expired = cookie("b", "x.test");
  // One second in the past: the cookie is not stored, yet it removes the valid "b".
  expired.expiresDate = clock_.now().addingTimeInterval(-1);
  storage_.setCookie(expired);
  EXPECT_EQ(names(storage_.cookies()), (std::vector<std::string>{"a=v", "a=new"}));

  // Empty names, domains or paths are not stored.
  storage_.setCookies({cookie("", "x.test"), cookie("c", ""), cookie("d", "x.test", "")});
  EXPECT_EQ(storage_.cookies().size(), 2u);
  // Deletion compares name, domain and path, so the differing value does not matter.
  storage_.deleteCookie(cookie("a", "x.test", "/p", "any value"));
  EXPECT_EQ(names(storage_.cookies()), (std::vector<std::string>{"a=new"}));
  storage_.removeAllCookies();
  EXPECT_TRUE(storage_.cookies().empty());
}

TEST_F(TBXSessionCookieStorageTest, ExpiryComesFromTheDateOrTheProperties) {
  Cookie session = cookie("session", "x.test");
  Cookie later = cookie("later", "x.test");
  later.expiresDate = clock_.now().addingTimeInterval(10);
  Cookie byProperty = cookie("byProperty", "x.test");
  byProperty.properties.set(platform::net::kHTTPCookieExpires, clock_.now().addingTimeInterval(20));
  storage_.setCookies({session, later, byProperty});
  EXPECT_EQ(names(storage_.cookiesForURL(url("http://x.test/"))),
            (std::vector<std::string>{"session=v", "later=v", "byProperty=v"}));
  // At 15 seconds the cookie due at 10 is gone, while the one due at 20 by its property remains.
  clock_.advance(15);
  EXPECT_EQ(names(storage_.cookiesForURL(url("http://x.test/"))),
            (std::vector<std::string>{"session=v", "byProperty=v"}));
  clock_.advance(1e9);
  EXPECT_EQ(names(storage_.cookiesForURL(url("http://x.test/"))),
            (std::vector<std::string>{"session=v"}));
}

TEST_F(TBXSessionCookieStorageTest, MatchesByDomainPathAndSecureFlag) {
  Cookie secure = cookie("secure", "example.test");
  secure.secure = true;
  // The dotless and the dotted, mixed-case domain should match alike, for the host itself and its
  // subdomains.
  storage_.setCookies({cookie("dotless", "example.test"), cookie("dotted", ".Example.test"),
                       cookie("path", "example.test", "/acc"), secure, cookie("local", "localhost"),
                       cookie("localDomain", "localhost.local"), cookie("loopback", "127.0.0.1")});
  struct Case {
    const char* url;
    std::vector<std::string> cookies;
  };
  const Case cases[] = {
      {"http://example.test/", {"dotless=v", "dotted=v"}},
      {"http://WWW.example.test/account", {"dotless=v", "dotted=v", "path=v"}},
      {"http://example.test/acc", {"dotless=v", "dotted=v", "path=v"}},
      {"http://example.test/other/acc", {"dotless=v", "dotted=v"}},
      {"HTTPS://example.test/", {"dotless=v", "dotted=v", "secure=v"}},
      {"hTTps://a.example.test/", {"dotless=v", "dotted=v", "secure=v"}},
      {"http://badexample.test/", {}},
      {"http://test/", {}},
      {"http://localhost/", {"local=v", "localDomain=v", "loopback=v"}},
      {"http://127.0.0.1:8080/", {"local=v", "localDomain=v", "loopback=v"}},
      {"http://[::1]/", {"local=v", "localDomain=v", "loopback=v"}},
      {"http://127.0.0.2/", {}},
      {"file:///tmp/x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto found = storage_.cookiesForURL(url(c.url));
    EXPECT_EQ(names(found), c.cookies);
    EXPECT_EQ(found.has_value(), !c.cookies.empty());  // none rather than an empty list
  }
}

TEST_F(TBXSessionCookieStorageTest, AcceptPolicies) {
  URL page = url("http://api.example.test/x");
  // Never has to stop all three ways of storing, including the two that take no URL.
  storage_.setCookieAcceptPolicy(Policy::Never);
  storage_.setCookie(cookie("a", "example.test"));
  storage_.setCookies({cookie("b", "example.test")});
  storage_.setCookies({cookie("c", "example.test")}, page, std::nullopt);
  EXPECT_TRUE(storage_.cookies().empty());

  storage_.setCookieAcceptPolicy(Policy::OnlyFromMainDocumentDomain);
  // No main document, a foreign one, then one whose host ends the page's host: the last alone is
  // stored.
  storage_.setCookies({cookie("none", "example.test")}, page, std::nullopt);
  storage_.setCookies({cookie("foreign", "example.test")}, page, url("http://other.test/"));
  storage_.setCookies({cookie("main", "example.test")}, page, url("http://example.test/"));
  EXPECT_EQ(names(storage_.cookies()), (std::vector<std::string>{"main=v"}));
  EXPECT_EQ(storage_.cookieAcceptPolicy(), Policy::OnlyFromMainDocumentDomain);
}

TEST_F(TBXSessionCookieStorageTest, ASessionWithTheStorageSendsAndKeepsItsCookies) {
  zvtest::TempHome home;
  zvtest::LoopbackServer server;
  zvtest::Reply reply = zvtest::Reply::text("ok");
  reply.headers.emplace_back("Set-Cookie", "answer=2; Path=/");
  // The server is not in this domain, so the session must not keep the cookie.
  reply.headers.emplace_back("Set-Cookie", "foreign=3; Domain=elsewhere.test");
  server.on("GET", "/login", reply);
  auto storage = std::make_shared<TBXSessionCookieStorage>();
  // Stored before the request, so it is the one cookie the request can carry.
  storage->setCookie(cookie("given", "127.0.0.1", "/", "1"));

  platform::net::URLSessionConfiguration configuration;
  configuration.HTTPShouldSetCookies = true;
  configuration.HTTPCookieStorage = storage;
  auto session = platform::net::URLSession::sessionWithConfiguration(
      configuration, nullptr, platform::DispatchQueue::main());
  bool done = false;
  session
      ->dataTaskWithRequest(*platform::net::URLRequest::fromString(server.url("/login")),
                            [&](auto, auto, auto) { done = true; })
      ->resume();
  // The completion arrives on the main queue, so the main run loop has to run while the test
  // waits.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
  EXPECT_EQ(server.lastRequest().header("Cookie"), "given=1");
  // The jar given in the configuration received the server's cookie, after the one already there.
  EXPECT_EQ(names(storage->cookies()), (std::vector<std::string>{"given=1", "answer=2"}));
  session->invalidateAndCancel();
}

}  // namespace
