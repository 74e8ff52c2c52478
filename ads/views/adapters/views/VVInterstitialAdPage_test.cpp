// The interstitial with its page shown by the page engine, tapped through the window as a
// finger does: the page's own links reach the ad's commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "platform/webengine/PageEngine.h"

namespace {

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
  void interstitialAdDidClick(VVInterstitialAd&) override { calls.push_back("click"); }
  void interstitialAdDidClose(VVInterstitialAd&) override { calls.push_back("did-close"); }
  std::vector<std::string> calls;
};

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

}  // namespace
