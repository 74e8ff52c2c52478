// The interstitial with its page shown by the page engine, tapped through the window as a
// finger does: the page's own links reach the ad's commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "ads/core/VVAdSettings.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/PageEngine.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/LoopbackServer.h"

namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;

// A close button over the page's top-left corner and a link across its middle.
platform::Value interstitialWithButtons() {
  return platform::Value::map(
      {{"request_id", "R1"},
       {"markup",
        "<html><body style='margin:0'>"
        "<a href='vvad://close' style='position:absolute;left:0;top:0;width:80px;height:80px'>"
        "close</a>"
        "<a href='vvad://open_link?link=http%3A%2F%2F127.0.0.1%3A1%2F' "
        "style='position:absolute;left:0;top:250px;width:320px;height:80px'>open</a>"
        "</body></html>"}});
}

class Listener : public VVInterstitialAdDelegate {
 public:
  void interstitialAdDidLoad(VVInterstitialAd&) override { loads.push_back("load"); }
  void interstitialAdDidFailWithError(VVInterstitialAd&, const platform::Error& e) override {
    loads.push_back("fail " + std::to_string(e.code));
  }
  void interstitialAdDidClick(VVInterstitialAd&) override { calls.push_back("click"); }
  void interstitialAdDidClose(VVInterstitialAd&) override { calls.push_back("did-close"); }
  std::vector<std::string> loads;
  std::vector<std::string> calls;
};

// The engine's processes that show pages, under this process.
std::size_t pageProcesses() {
  std::size_t count = 0;
  for (const auto& process : platform::webengine::engineProcessesUnder(::getpid())) {
    if (process.showsPages()) ++count;
  }
  return count;
}

class InterstitialPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::webengine::installPageEngine(); }
  static void TearDownTestSuite() { platform::ui::WebView::setDefaultHostFactory(nullptr); }

  // Runs the main loop until the listener heard `count` calls.
  bool heard(std::size_t count) {
    return platform::RunLoop::main().runUntil([&] { return listener_->calls.size() >= count; });
  }

  htmladtest::PresentingWindow window_;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

TEST_F(InterstitialPageTest, TappedLinksOpenTheAdsLinkAndCloseIt) {
  auto engine = platform::webengine::PageEngine::shared();
  ASSERT_TRUE(engine) << engine.error().localizedDescription();
  auto ad = VVInterstitialAdInternal::make("P", interstitialWithButtons(), 50);
  ad->setDelegate(listener_);
  ad->loadAd();
  ASSERT_TRUE(ad->showAdFromRootViewController(window_.root, false));
  auto& web = static_cast<VVAdWebContentContainer&>(*ad->adView()->adContentContainer());
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !web.webView()->isLoading(); }));

  // The link opens the ad's browser over the interstitial; done returns to the ad.
  window_.window->tap({160, 290});
  ASSERT_TRUE(heard(1));
  auto browser = ad->adView()->commandHandler()->adBrowser();
  ASSERT_TRUE(browser);
  EXPECT_EQ(ad->presentedViewController(), browser);
  browser->doneButtonClicked();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return !ad->adView()->isModalViewPresenting() && !ad->presentedViewController(); }));

  window_.window->tap({40, 40});
  ASSERT_TRUE(heard(2));
  EXPECT_THAT(listener_->calls, ElementsAre("click", "did-close"));
  EXPECT_FALSE(window_.root->presentedViewController());
}

// Creatives an ad server may send to hurt the app: each is ended or refused within its bound,
// the interstitial never traps the user, no request reaches another service of the machine, and
// no page's process outlives its ad.
TEST_F(InterstitialPageTest, HostileCreativesAreEndedOrRefusedInBoundedTime) {
  auto engine = platform::webengine::PageEngine::shared();
  ASSERT_TRUE(engine) << engine.error().localizedDescription();
  zvtest::LoopbackServer adServer;  // the ad's own origin
  zvtest::Reply held = zvtest::Reply::text("");
  held.hold = true;
  adServer.on("GET", "/never.png", held);
  zvtest::LoopbackServer otherService;  // another service on the machine
  otherService.on("*", "/collect", zvtest::Reply::text("stored"));
  platform::EnvironmentScope environment;
  environment.setBundle(platform::Bundle::withInfo(platform::Value::map(
      {{VVAdSettings::kInfoDictionaryKey,
        platform::Value::map({{VVAdSettings::kBaseURLKey, adServer.url("/")}})}})));
  const std::size_t limitBefore = platform::webengine::PageEngine::pageMemoryLimit();
  platform::webengine::PageEngine::setPageMemoryLimit(std::size_t{320} << 20);

  const std::string closeLink =
      "<a href='vvad://close' style='position:absolute;left:0;top:0;width:80px;height:80px'>"
      "close</a>";
  const std::string bridge =
      "<script>var vavezaziAd = { activate: function() {}, sendImpression: function() {} };"
      "</script>";
  // A name that stands for the other service's address (as a hostile name server answers it).
  platform::webengine::PageEngine::setHostResolver(
      platform::webengine::resolverOf({{"service.test", {"127.0.0.1"}}}));
  // A page that sends to `collect` every way it can and says whether it got through.
  const auto sendingTo = [&](const std::string& collect) {
    return closeLink + bridge + "<img src='" + collect + "?img=1'><script>navigator.sendBeacon('" +
           collect + "', 'v=1&t=event'); fetch('" + collect +
           "', {method: 'POST', mode: 'no-cors', body: 'v=1'})"
           ".then(function() { window.sent = 'reached'; },"
           "      function() { window.sent = 'refused'; });</script>";
  };
  enum class Outcome { Refused, FailsToLoad, EndedOnScreen, Shown };
  struct Case {
    std::string name;
    std::string markup;
    std::string activation;
    Outcome outcome;
    std::int64_t error = 0;
    // The longest a failed load may take.
    double seconds = platform::webengine::PageEngine::kPageStartSeconds;
    // The error of the other bound a page may meet first, on a machine too busy to let it reach
    // the first in time.
    std::optional<std::int64_t> otherError = std::nullopt;
  };
  const Case cases[] = {
      {"requests to another local service", sendingTo(otherService.url("/collect")),
       "vavezaziAd.activate();", Outcome::Shown},
      {"requests to a name of another local service",
       sendingTo("http://service.test:" + std::to_string(otherService.port()) + "/collect"), "",
       Outcome::Shown},
      {"endless script at load", closeLink + "<script>while (true) {}</script>", "",
       Outcome::FailsToLoad, platform::kURLErrorTimedOut},
      {"endless alert loop", closeLink + "<script>while (true) alert('win');</script>", "",
       Outcome::FailsToLoad, platform::kURLErrorTimedOut},
      {"picture that never comes", closeLink + "<img src='/never.png'>", "", Outcome::FailsToLoad,
       platform::kURLErrorTimedOut},
      {"memory in a tight loop", closeLink + bridge + "<p>growing</p>",
       "var kept = []; while (true) kept.push(new Float64Array(1 << 20).fill(1));",
       Outcome::EndedOnScreen, platform::kURLErrorNetworkConnectionLost,
       platform::webengine::PageEngine::kPageStartSeconds, platform::kURLErrorTimedOut},
      {"endless activation command", closeLink + bridge, "while (true) {}", Outcome::EndedOnScreen,
       platform::kURLErrorTimedOut},
      // A creative whose page was ended comes again (the ad's retry, the screen's next ask): it
      // fails at once rather than after its bound again.
      {"the endless activation's creative again", closeLink + bridge, "", Outcome::FailsToLoad,
       platform::kURLErrorTimedOut, 1},
      {"the never-coming picture's creative again", closeLink + "<img src='/never.png'>", "",
       Outcome::FailsToLoad, platform::kURLErrorTimedOut, 1},
      {"markup over the limit",
       closeLink + std::string(platform::ui::WebView::kMaximumMarkupLength, ' '), "",
       Outcome::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listener_->loads.clear();
    listener_->calls.clear();
    const auto began = std::chrono::steady_clock::now();
    auto ad = VVInterstitialAdInternal::make(
        "P",
        platform::Value::map(
            {{"request_id", "R"}, {"markup", c.markup}, {"activation_command", c.activation}}),
        50);
    ad->setDelegate(listener_);
    if (c.outcome == Outcome::Refused) {
      EXPECT_FALSE(ad->isAdValid());  // the adapter's no fill: nothing is shown or counted
      EXPECT_FALSE(ad->showAdFromRootViewController(window_.root, false));
      continue;
    }
    ad->loadAd();
    ASSERT_TRUE(
        platform::RunLoop::main().runUntil([&] { return !listener_->loads.empty(); },
                                           platform::webengine::PageEngine::kPageStartSeconds +
                                               platform::webengine::PageEngine::kPageLoadSeconds));
    if (c.outcome == Outcome::FailsToLoad) {
      EXPECT_EQ(listener_->loads, std::vector<std::string>{"fail " + std::to_string(c.error)});
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::duration<double>(c.seconds));
      continue;
    }
    ASSERT_EQ(listener_->loads, std::vector<std::string>{"load"});
    ASSERT_TRUE(ad->showAdFromRootViewController(window_.root, false));
    if (c.outcome == Outcome::EndedOnScreen) {
      // Its page gone, the interstitial closes itself: the user is not left without a way out.
      ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return listener_->loads.size() == 2; }));
      EXPECT_THAT(listener_->loads.back(),
                  AnyOf("fail " + std::to_string(c.error),
                        "fail " + std::to_string(c.otherError.value_or(c.error))));
      EXPECT_EQ(listener_->calls, std::vector<std::string>{"did-close"});
      EXPECT_FALSE(window_.root->presentedViewController());
      continue;
    }
    auto& web = static_cast<VVAdWebContentContainer&>(*ad->adView()->adContentContainer());
    std::string sent;
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] {
      sent = web.webView()->stringByEvaluatingJavaScript("window.sent");
      return !sent.empty();
    }));
    EXPECT_EQ(sent, "refused");
    EXPECT_EQ(otherService.requestCount(), 0u);
    // The close link closes it at the first tap.
    window_.window->tap({40, 40});
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(listener_->calls, std::vector<std::string>{"did-close"});
  }
  platform::webengine::PageEngine::setPageMemoryLimit(limitBefore);
  platform::webengine::PageEngine::setHostResolver(nullptr);
  adServer.releaseHeldReplies();
  // Each ad's page process went with its ad.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([] { return pageProcesses() == 0; }, 1));
}

}  // namespace
