/*
 * Checks the static page host from both sides: through a web view, with fetches from a loopback
 * server and markup handed over as a string, and directly through its markup-to-text function.
 * Loads answer on the main queue, so the tests must run the main loop before they look at a
 * result. A journal delegate turns each load's outcome into a string that can be compared.
 */
#include "platform/ui/StaticPageHost.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/net/URLErrors.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace platform::ui {
namespace {

// Keeps outcomes in order and is not cleared between loads, so a test waits for the list to grow
// to a given length.
struct PageJournal : WebViewDelegate {
  std::vector<std::string> events;
  void webViewDidFinishLoad(WebView&) override { events.push_back("finish"); }
  void didFailLoadWithError(WebView&, const Error& e) override {
    events.push_back("fail " + std::to_string(e.code));
  }
};

TEST(StaticPageHostTest, PagesLoadWhileTheMainLoopRunsAndLongBodiesFail) {
  zvtest::LoopbackServer server;
  server.on("GET", "/page", zvtest::Reply::text("<html><body><h1>Hello</h1> ad &amp; more</body>"));
  server.on("GET", "/huge", [](const zvtest::RecordedRequest&) {
    zvtest::Reply reply;
    reply.generatedBodySize = 5000;
    return reply;
  });
  Limits limits = Limits::current();
  // The limit must be in place before the host is made, because the host's constructor reads it.
  // 4096 bytes lets the short page through and refuses the 5000 bytes of the long one.
  limits.pages.staticBodyBytes = 4096;
  EnvironmentScope environment;
  environment.setLimits(limits);
  auto host = std::make_shared<StaticPageHost>();
  auto journal = std::make_shared<PageJournal>();
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 50});
  web->setHost(host);
  web->setDelegate(journal);

  web->loadRequest(server.url("/page"));
  bool ranMeanwhile = false;
  // Queued after the load has started: it can run only if the load leaves the main loop free
  // instead of blocking until the answer comes.
  RunLoop::main().perform([&] { ranMeanwhile = true; });
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return !journal->events.empty(); }, zvtest::kHangSeconds));
  EXPECT_TRUE(ranMeanwhile);
  EXPECT_EQ(journal->events.back(), "finish");
  // The closing h1 tag and the blank after it fold into one space, and the reference is decoded.
  EXPECT_EQ(host->pageText(), "Hello ad & more");

  web->loadRequest(server.url("/huge"));
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->events.size() == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(journal->events.back(),
            "fail " + std::to_string(net::kURLErrorDataLengthExceedsMaximum));
  EXPECT_EQ(host->pageText(), "Hello ad & more");  // the page on show stays

  // A scheme that is not fetched still reports through the delegate, as the third event.
  web->loadRequest("file:///etc/hostname");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return journal->events.size() == 3; }, zvtest::kHangSeconds));
  EXPECT_EQ(journal->events.back(), "fail " + std::to_string(kURLErrorUnsupportedURL));
}

TEST(StaticPageHostTest, MarkupIsShownAsTextAndScriptsAreOnlyRecorded) {
  auto host = std::make_shared<StaticPageHost>();
  auto web = std::make_shared<WebView>();
  web->setHost(host);
  // The script's text holds a "<b>", which must not end the skipping early. The no-break space,
  // and the line breaks between the paragraphs, must each come out as one plain blank.
  web->loadHTMLString(
      "<html><head><style>p{color:red}</style><script>document.write('x<b>')</script></head>"
      "<body><!-- note --><p>Ring&nbsp;tones</p>\n\n<p>for&lt;you&gt;</p></body></html>",
      "https://ads.test/");
  RunLoop::main().drain();
  EXPECT_EQ(host->pageText(), "Ring tones for<you>");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("AdControl.go()"), "");
  // The web view answers this one itself: the host would have said "" and recorded it, yet only
  // the other script is in its list below.
  EXPECT_EQ(web->stringByEvaluatingJavaScript("navigator.userAgent"), WebView::browserUserAgent());
  EXPECT_EQ(host->scripts(), std::vector<std::string>{"AdControl.go()"});
}

TEST(StaticPageHostTest, CharacterReferencesAreShownAsBrowsersShowThem) {
  struct Case {
    std::string markup;
    std::string text;
  };
  // About a million digits, far more than an integer type holds, so a decoder that let the number
  // overflow could come out with some valid character instead of U+FFFD.
  const std::string digits(1 << 20, '9');
  // The long row of "&" also checks the cost of a failed match: scanning to the end of the text
  // for each of 2^20 signs would take some 5 * 10^11 steps.
  const Case cases[] = {
      // Named, from the whole HTML 4.01 table, each decoded once.
      {"&amp; &lt;b&gt; &quot;x&quot; &apos;y&#39;", "& <b> \"x\" 'y'"},
      {"&copy; caf&eacute; 5&euro; &thetasym; &Omega;", "\u00a9 caf\u00e9 5\u20ac \u03d1 \u03a9"},
      {"&amp;lt; &amp;#215;", "&lt; &#215;"},
      // Decimal and hexadecimal, to UTF-8.
      {"3&#215;4 &#65;&#0066;", "3\u00d74 AB"},
      {"&#x2715; &#X2715; &#x1F600;", "\u2715 \u2715 \U0001F600"},
      // Without ";": numbers take all their digits, and the names browsers know take the longest.
      {"&#215 3 &#x41B; &#x41Bz", "\u00d7 3 \u041b \u041bz"},
      {"&copy2024 &notit; &ampx &lt3", "\u00a92024 \u00acit; &x <3"},
      {"&euro &apos &hellip", "&euro &apos &hellip"},
      // Zero, surrogates and numbers past U+10FFFF show as U+FFFD; 0x80-0x9F as windows-1252.
      {"&#0;&#xD800;&#xDFFF;&#x110000;&#1114112;", "\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"&#" + digits + ";&#x" + digits + "!", "\ufffd\ufffd!"},
      {"&#150; &#x80; &#129;", "\u2013 \u20ac \u0081"},
      // What is no reference stays as it is.
      {"&bogus; & b &#; &#x; &#-5; &#xG; &", "&bogus; & b &#; &#x; &#-5; &#xG; &"},
      {std::string(1 << 20, '&'), std::string(1 << 20, '&')},
      // Blanks fold with the text's own.
      {"a&nbsp;&#160; &#10;&#x9;b", "a b"},
  };
  for (const auto& c : cases) {
    // The message is cut to 80 characters because some of the inputs are a megabyte long.
    EXPECT_EQ(StaticPageHost::textOfHTML(c.markup), c.text) << c.markup.substr(0, 80);
  }
}

}  // namespace
}  // namespace platform::ui
