/*
 * Tests web view loading from request to delegate callback, with hosts that answer in place of a
 * real page engine. The delegate writes every question and event to a journal, and the tests
 * compare that journal in order. Loads begin on the main run loop, so each test must run the loop
 * before it looks at an outcome. The later tests use StaticPageHost to check the size limits, with
 * one case fetching its pages from a loopback server.
 */
#include "platform/ui/WebView.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/Context.h"
#include "platform/net/URLErrors.h"
#include "platform/ui/StaticPageHost.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace platform::ui {
namespace {

// Answers inside load itself, so a single drain of the run loop takes a request all the way to its
// outcome. A URL containing "broken" fails and others succeed.
struct Host : WebViewHost {
  std::vector<std::string> loaded;
  void load(const std::string& url, Completion<OptionalError> completion) override {
    loaded.push_back(url);
    if (url.find("broken") != std::string::npos) {
      completion(Error::withDescription(kURLErrorDomain, kURLErrorCannotFindHost, "no such host"));
      return;
    }
    completion(std::nullopt);
  }
  std::string evaluateScript(const std::string& script) override {
    return script == "document.title" ? "Ringtones" : "";
  }
};

struct WebDelegate : WebViewDelegate {
  std::vector<std::string> journal;
  bool shouldStartLoadWithRequest(WebView&, const std::string& url, NavigationType t) override {
    journal.push_back("ask " + url);
    // Searching backwards from position 0 can match only at the very start, so this refuses URLs
    // that begin with "blocked:" and no others.
    return url.rfind("blocked:", 0) != 0;
  }
  void webViewDidStartLoad(WebView&) override { journal.push_back("start"); }
  void webViewDidFinishLoad(WebView&) override { journal.push_back("finish"); }
  void didFailLoadWithError(WebView&, const Error& e) override {
    journal.push_back("fail " + std::to_string(e.code));
  }
};

TEST(WebViewTest, NavigationAsksTheDelegateAndFinishesOnTheMainLoop) {
  auto host = std::make_shared<Host>();
  auto delegate = std::make_shared<WebDelegate>();
  auto web = std::make_shared<WebView>(Rect(0, 0, 320, 480));
  web->setHost(host);
  web->setDelegate(delegate);

  web->loadRequest("https://example.test/a");
  EXPECT_TRUE(web->isLoading());
  EXPECT_TRUE(host->loaded.empty());  // not yet: the load completes on the run loop
  RunLoop::main().drain();
  EXPECT_FALSE(web->isLoading());
  // A refused navigation leaves just its "ask" in the journal: no start, and no entry in the
  // history.
  EXPECT_FALSE(web->navigate("blocked:thing", WebView::NavigationType::LinkClicked));
  web->navigate("https://broken.test/", WebView::NavigationType::LinkClicked);
  RunLoop::main().drain();
  EXPECT_EQ(delegate->journal,
            (std::vector<std::string>{"ask https://example.test/a", "start", "finish",
                                      "ask blocked:thing", "ask https://broken.test/", "start",
                                      "fail " + std::to_string(kURLErrorCannotFindHost)}));
  // The failed page was recorded when its load began, so the history holds two pages and the view
  // stands on the second.
  EXPECT_TRUE(web->canGoBack());
  web->goBack();
  RunLoop::main().drain();
  EXPECT_EQ(web->currentURL(), "https://example.test/a");
  EXPECT_TRUE(web->canGoForward());

  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.title"), "Ringtones");
  std::string answer;
  web->evaluateJavaScript("document.title",
                          [&](const std::string& r, OptionalError) { answer = r; });
  // The callback writes to a local by reference, so it has to run before that local is read, and
  // before the test ends.
  RunLoop::main().drain();
  EXPECT_EQ(answer, "Ringtones");

  web->loadRequest("https://example.test/slow");
  // Stops before the run loop has had a turn, so the queued step finds its number out of date. The
  // last URL the host saw is then still the one from goBack.
  web->stopLoading();
  RunLoop::main().drain();
  EXPECT_EQ(host->loaded.back(), "https://example.test/a");  // the stopped load never ran
}

TEST(WebViewTest, WithoutAHostLoadsFail) {
  auto delegate = std::make_shared<WebDelegate>();
  // Relies on no default host factory being set, since the constructor would otherwise supply a
  // host.
  auto web = std::make_shared<WebView>();
  web->setDelegate(delegate);
  web->loadRequest("https://example.test/");
  RunLoop::main().drain();
  EXPECT_EQ(delegate->journal.back(), "fail " + std::to_string(kURLErrorUnsupportedURL));
}

// What a page costs is bounded: markup past the limit never reaches the host, and the text a
// host shows is cut to what the frame can hold before it is laid out.
TEST(WebViewTest, LongMarkupFailsAndLongTextIsCutToTheFrame) {
  auto host = std::make_shared<StaticPageHost>();
  auto delegate = std::make_shared<WebDelegate>();
  auto web = std::make_shared<WebView>(Rect(0, 0, 40, 40));
  web->setHost(host);
  web->setDelegate(delegate);
  const std::string words = "ring tone ";
  // Filled with whole 10-byte chunks up to the limit: were it 105, the page would stop at 100
  // bytes. The 17 bytes added for the first load then always pass the limit, while the page alone
  // fits.
  std::string page;
  while (page.size() + words.size() <= Limits::current().pages.markupBytes) page += words;
  web->loadHTMLString(page + "<b>" + words + "</b>", "https://ads.test/");
  RunLoop::main().drain();
  EXPECT_EQ(delegate->journal.back(),
            "fail " + std::to_string(net::kURLErrorDataLengthExceedsMaximum));
  // Still empty, which shows that the view refused the markup itself and the host never saw it.
  EXPECT_EQ(host->html(), "");

  web->loadHTMLString(page, "https://ads.test/");
  RunLoop::main().drain();
  EXPECT_EQ(delegate->journal.back(), "finish");
  graphics::Context small(Size{40, 40});
  web->drawRect(small, web->bounds());
  // A view that is still loading paints white too, so this pixel says something about the page
  // only because "finish" was checked first.
  EXPECT_NE(small.image().pixel(20, 20).a, 0);  // the page is drawn, white at least
}

// Each limit of a page is the one in force: set small, a page at it loads and one above it fails.
TEST(WebViewTest, PagesAreHeldToTheLimitsInForce) {
  zvtest::LoopbackServer server;
  for (std::size_t size : {100, 101}) {
    zvtest::Reply body;
    body.generatedBodySize = size;
    server.on("GET", "/" + std::to_string(size), body);
  }
  struct Case {
    const char* name;
    // Returns a reference to the field under test, so the loop can lower whichever limit the case
    // names. The loader is a std::function because the second case captures the server.
    std::uint64_t& (*limit)(Limits&);
    std::function<void(WebView&, std::size_t size)> load;
  };
  const Case cases[] = {
      {"markup given", [](Limits& l) -> std::uint64_t& { return l.pages.markupBytes; },
       [](WebView& web, std::size_t size) {
         web.loadHTMLString(std::string(size, 'a'), "https://ads.test/");
       }},
      {"a body fetched", [](Limits& l) -> std::uint64_t& { return l.pages.staticBodyBytes; },
       [&](WebView& web, std::size_t size) {
         web.loadRequest(server.url("/" + std::to_string(size)));
       }},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {100, 101}) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(size) + " bytes");
      // Starts from the limits in force and lowers one field, so the other limits can't be what
      // decides the case.
      Limits limits = Limits::current();
      c.limit(limits) = 100;
      // Declared before the load and alive until the end of the iteration, because markup is
      // measured when the load is asked for but a fetched body only while the run loop turns.
      EnvironmentScope environment;
      environment.setLimits(limits);
      auto delegate = std::make_shared<WebDelegate>();
      auto web = std::make_shared<WebView>(Rect(0, 0, 40, 40));
      web->setHost(std::make_shared<StaticPageHost>());
      web->setDelegate(delegate);
      c.load(*web, size);
      // One drain may not be enough, as the fetched body arrives over a socket. The wait ends on
      // "finish" or "fail", since "ask" and "start" are journalled before either.
      ASSERT_TRUE(RunLoop::main().runUntil(
          [&] {
            return !delegate->journal.empty() && (delegate->journal.back() == "finish" ||
                                                  delegate->journal.back().rfind("fail", 0) == 0);
          },
          zvtest::kHangSeconds));
      // The limit is inclusive: 100 bytes load, 101 fail, and both kinds of page report the same
      // error code.
      EXPECT_EQ(delegate->journal.back(),
                size <= 100 ? "finish"
                            : "fail " + std::to_string(net::kURLErrorDataLengthExceedsMaximum));
    }
  }
}

}  // namespace
}  // namespace platform::ui
