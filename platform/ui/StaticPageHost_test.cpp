#include "platform/ui/StaticPageHost.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLErrors.h"
#include "testing/LoopbackServer.h"

namespace platform::ui {
namespace {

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
  auto host = std::make_shared<StaticPageHost>(4096);
  auto journal = std::make_shared<PageJournal>();
  auto web = std::make_shared<WebView>(Rect{0, 0, 320, 50});
  web->setHost(host);
  web->setDelegate(journal);

  web->loadRequest(server.url("/page"));
  bool ranMeanwhile = false;
  RunLoop::main().perform([&] { ranMeanwhile = true; });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !journal->events.empty(); }));
  EXPECT_TRUE(ranMeanwhile);
  EXPECT_EQ(journal->events.back(), "finish");
  EXPECT_EQ(host->pageText(), "Hello ad & more");

  web->loadRequest(server.url("/huge"));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return journal->events.size() == 2; }));
  EXPECT_EQ(journal->events.back(), "fail " + std::to_string(net::kURLErrorDataLengthExceedsMaximum));
  EXPECT_EQ(host->pageText(), "Hello ad & more");  // the page on show stays

  web->loadRequest("file:///etc/hostname");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return journal->events.size() == 3; }));
  EXPECT_EQ(journal->events.back(), "fail " + std::to_string(kURLErrorUnsupportedURL));
}

TEST(StaticPageHostTest, MarkupIsShownAsTextAndScriptsAreOnlyRecorded) {
  auto host = std::make_shared<StaticPageHost>();
  auto web = std::make_shared<WebView>();
  web->setHost(host);
  web->loadHTMLString(
      "<html><head><style>p{color:red}</style><script>document.write('x<b>')</script></head>"
      "<body><!-- note --><p>Ring&nbsp;tones</p>\n\n<p>for&lt;you&gt;</p></body></html>",
      "https://ads.test/");
  RunLoop::main().drain();
  EXPECT_EQ(host->pageText(), "Ring tones for<you>");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("AdControl.go()"), "");
  EXPECT_EQ(web->stringByEvaluatingJavaScript("navigator.userAgent"), WebView::browserUserAgent());
  EXPECT_EQ(host->scripts(), std::vector<std::string>{"AdControl.go()"});
}

}  // namespace
}  // namespace platform::ui
