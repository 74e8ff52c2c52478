/*
 * Checks the renderer's entry points against a fresh application and a page host that records
 * instead of loading. The first test walks sizes, devices and orientations through the template
 * numbers. The second takes one view from rendering through appearance to a tapped link, then a
 * second view to its close, and compares the exact order of calls the host received.
 */
#include "ads/views/adapters/views/VVANAdRenderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVAdViewInternal.h"
#include "platform/app/DeviceFacts.h"
#include "testing/FakeClockScope.h"

namespace {

using ::testing::ElementsAre;

// Writes each callback as one word in a single list, so a test can check order and count together.
// Answering true below is what makes the optional finish call arrive.
class RecordingRendererHost : public VVANAdRendererDelegate {
 public:
  void adDidFailWithError(const platform::Error& e) override {
    calls.push_back("fail " + std::to_string(e.code));
  }
  void adDidClick() override { calls.push_back("click"); }
  void adDidLogImpression() override { calls.push_back("impression"); }
  void adWillClose() override { calls.push_back("close"); }
  void adDidFinishHandlingClick() override { calls.push_back("finish"); }
  bool respondsToAdDidFinishHandlingClick() const override { return true; }
  std::vector<std::string> calls;
};

platform::Value rendererAdData() {
  return platform::Value::map({{"request_id", "R5"},
                               {"markup", "<p>Rendered by the host</p>"},
                               {"activation_command", "run();"}});
}

// The three 0 x 0 rows differ only in device and orientation, which shows that those alone choose
// between 101, 102 and 103; 300 x 250 matches no special size and falls to 200.
TEST(AdRendererTest, TemplateIdsFollowTheSizeDeviceAndOrientation) {
  htmladtest::PresentingWindow window;
  struct Case {
    std::int32_t width, height;
    platform::UserInterfaceIdiom idiom;
    platform::InterfaceOrientation orientation;
    long expected;
  };
  using platform::InterfaceOrientation;
  using platform::UserInterfaceIdiom;
  const Case cases[] = {
      {320, 50, UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, 4},
      {-1, 50, UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, 5},
      {-1, 90, UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, 6},
      {-1, 250, UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, 7},
      {0, 0, UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, 102},
      {0, 0, UserInterfaceIdiom::Phone, InterfaceOrientation::LandscapeLeft, 101},
      {0, 0, UserInterfaceIdiom::Pad, InterfaceOrientation::Portrait, 103},
      {300, 250, UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    platform::DeviceFacts::shared().setUserInterfaceIdiom(c.idiom);
    platform::Application::sharedApplication()->setStatusBarOrientation(c.orientation);
    EXPECT_EQ(VVANAdRenderer::getTemplateID(c.width, c.height), c.expected);
  }
  // The device facts are shared by the whole process, so the Pad idiom set by a case must not
  // reach later tests.
  platform::DeviceFacts::shared().reset();
  // The list each ad request carries, joined with commas.
  EXPECT_EQ(VVANAdRenderer::getSupportedCapabilities(), "3,4,5,7,9,10,12");
}

TEST(AdRendererTest, AViewReportsToTheHostOrTheHostHearsOneFailure) {
  zvtest::FakeClockScope clock;
  htmladtest::PageHostScope pages;
  htmladtest::PresentingWindow window;
  auto host = std::make_shared<RecordingRendererHost>();
  // A plain string is no ad data, so the host must hear code 1001 exactly once and get no view.
  EXPECT_EQ(
      VVANAdRenderer::renderAdWithdata(platform::Value("no ad"), 320, 50, 50, window.root, host),
      nullptr);
  EXPECT_THAT(host->calls, ElementsAre("fail 1001"));

  host->calls.clear();
  auto view = VVANAdRenderer::renderAdWithdata(rendererAdData(), 320, 50, 50, window.root, host);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->rendererDelegate(), host);
  // The page host answers loads through the main queue, so draining lets the load finish before
  // the view goes on screen.
  platform::RunLoop::main().drain();
  window.root->view()->addSubview(view);
  ASSERT_TRUE(view->viewabilityValidator());  // the renderer's view always gets one
  EXPECT_TRUE(view->viewDidAppearOnScreen());
  // The link tapped below is https, so the fresh application is told that it can open that scheme.
  platform::Application::sharedApplication()->setOpenableSchemes({"https"});
  auto& web = static_cast<VVAdWebContentContainer&>(*view->adContentContainer());
  web.webView()->navigate("https://ads.test/go",
                          platform::ui::WebView::NavigationType::LinkClicked);
  // The exact list also proves that nothing is reported twice and that a tap does not count as a
  // close.
  EXPECT_THAT(host->calls, ElementsAre("impression", "click", "finish"));
  adtest::expectLooksLikePicture(*view, std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "rendered-ad-320x50");

  // At 0 x 0 the view is an interstitial: its close reaches the host.
  host->calls.clear();
  auto full = VVANAdRenderer::renderAdWithdata(rendererAdData(), 0, 0, 50, window.root, host);
  ASSERT_TRUE(full);
  // The opening time is already set although the view was never added to the window, because the
  // renderer tracks the opening itself.
  EXPECT_TRUE(full->interstitialOpenedTime());
  static_cast<VVAdWebContentContainer&>(*full->adContentContainer())
      .webView()
      ->navigate("vvad://close", platform::ui::WebView::NavigationType::LinkClicked);
  EXPECT_THAT(host->calls, ElementsAre("close"));
}

}  // namespace
