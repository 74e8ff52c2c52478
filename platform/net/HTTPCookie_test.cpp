/*
 * Checks how "Set-Cookie" lines become cookies for a request URL, how those cookies are written
 * back into one request field, and which hosts a cookie domain covers. The parsing test runs under
 * a fake clock, so an expiry counted from now can be compared exactly. The matching test walks a
 * table of host and domain pairs.
 */
#include "platform/net/HTTPCookie.h"

#include <gtest/gtest.h>

#include "testing/FakeClockScope.h"

namespace platform::net {
namespace {

TEST(HTTPCookieTest, ParsesSetCookieLinesForTheRequestURL) {
  zvtest::FakeClockScope clock;
  URL url = *URL::fromString("https://www.example.test/account/settings");
  auto cookies = HTTPCookie::cookiesWithSetCookieLines(
      {"sid=42", "theme = dark ; Path=/ui; Secure; Domain=Example.test",
       "old=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
       "age=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "=nameless", "garbage",
       "other=1; Domain=elsewhere.test", "suffix=1; Domain=ww.example.test"},
      url);
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0].name, "sid");
  EXPECT_EQ(cookies[0].value, "42");
  EXPECT_EQ(cookies[0].domain, "www.example.test");
  // Without a "Path" attribute the URL's path up to its last slash is used: "/account/settings"
  // gives "/account".
  EXPECT_EQ(cookies[0].path, "/account");
  EXPECT_FALSE(cookies[0].secure);
  EXPECT_FALSE(cookies[0].expiresDate);
  EXPECT_EQ(cookies[1].name, "theme");
  EXPECT_EQ(cookies[1].value, "dark");
  EXPECT_EQ(cookies[1].domain, ".example.test");
  EXPECT_EQ(cookies[1].path, "/ui");
  EXPECT_TRUE(cookies[1].secure);
  EXPECT_EQ(cookies[2].expiresDate, Date::fromUnix(1445412480));
  EXPECT_EQ(cookies[2].properties.find(kHTTPCookieExpires)->date(), Date::fromUnix(1445412480));
  EXPECT_EQ(cookies[3].expiresDate, clock.now().addingTimeInterval(60));
  EXPECT_EQ(HTTPCookie::requestHeaderValue(cookies), "sid=42; theme=dark; old=1; age=1");
}

TEST(HTTPCookieTest, DomainMatching) {
  struct Case {
    const char* host;
    const char* domain;
    bool matches;
  };
  // A plain suffix test would wrongly accept "badexample.test" and the address tail "0.0.1"; "."
  // has nothing left once its leading dot is gone.
  for (const Case& c :
       {Case{"example.test", "example.test", true}, Case{"a.b.example.test", ".example.test", true},
        Case{"badexample.test", "example.test", false},
        Case{"example.test", "a.example.test", false}, Case{"10.0.0.1", "0.0.1", false},
        Case{"10.0.0.1", "10.0.0.1", true}, Case{"example.test", ".", false}}) {
    SCOPED_TRACE(std::string(c.host) + " in " + c.domain);
    EXPECT_EQ(HTTPCookie::domainMatches(c.host, c.domain), c.matches);
  }
}

}  // namespace
}  // namespace platform::net
