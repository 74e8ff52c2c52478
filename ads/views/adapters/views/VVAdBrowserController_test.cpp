/*
 * Checks the browser's toolbar, link routing, status bar and clearing, then the store sheet's
 * handling of the navigation tint and status bar. The BrowserTest fixture presents a browser from
 * a window's root and counts dismissals through a delegate. Page loads and work queued from
 * another thread finish when the main run loop is drained, which lets a test look at the state in
 * between first. The application, device facts and navigation bar appearance are shared objects,
 * so the table cases set what they depend on before each run.
 */
#include "ads/views/adapters/views/VVAdBrowserController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVSKStoreProductViewController.h"
#include "platform/app/DeviceFacts.h"
#include "platform/ui/NavigationBar.h"

namespace {

using platform::ui::BarButtonItem;

// A count instead of a flag, so that a second call for one dismissal would show.
class RecordingBrowserDelegate : public VVAdBrowserControllerDelegate {
 public:
  void viewControllerDismissed(VVAdBrowserController&) override { ++dismissals; }
  int dismissals = 0;
};

// The directory is found from this source file's path as compiled, so the pictures must stay
// beside it.
std::filesystem::path browserTestdata() {
  return std::filesystem::path(__FILE__).parent_path() / "testdata";
}

class BrowserTest : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so both pointers are set. The browser holds its
  // delegate weakly; the fixture's delegate_ keeps it alive.
  BrowserTest() { browser_->setDelegate(delegate_); }
  void present() { window_.root->presentViewController(browser_, true); }

  // Declared first, so the page host is in place before the window and browser are made and goes
  // away after them.
  htmladtest::PageHostScope pages_;
  htmladtest::PresentingWindow window_;
  std::shared_ptr<VVAdBrowserController> browser_ = std::make_shared<VVAdBrowserController>();
  std::shared_ptr<RecordingBrowserDelegate> delegate_ =
      std::make_shared<RecordingBrowserDelegate>();
};

TEST_F(BrowserTest, TheToolbarKeepsEitherReloadOrTheSpinnerAtIndexFour) {
  browser_->view();
  const auto& items = browser_->toolBar()->items();
  using K = BarButtonItem::SystemItem;
  ASSERT_EQ(items.size(), 8u);
  // The spinner wraps a view and has no system kind, hence None at index 5.
  const K kinds[] = {K::LeftArrow, K::FlexibleSpace, K::RightArrow, K::FlexibleSpace, K::Refresh,
                     K::None,      K::FlexibleSpace, K::Done};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(items[i]->systemItem(), kinds[i]) << i;
  EXPECT_EQ(items[5], browser_->spinnerButton());
  EXPECT_EQ(browser_->toolBar()->tintColor(),
            platform::ui::Color::rgba(0.4235, 0.5176, 0.6941, 1.0));

  present();
  browser_->loadURL(*platform::URL::fromString("https://ads.test/a"));
  // loadURL has already run updateButtons: reload left index 4 and the spinner moved down from 5,
  // making seven items.
  ASSERT_EQ(browser_->toolBar()->items().size(), 7u);
  EXPECT_EQ(browser_->toolBar()->items()[4], browser_->spinnerButton());
  EXPECT_TRUE(platform::Application::sharedApplication()->isNetworkActivityIndicatorVisible());
  platform::RunLoop::main().drain();
  // Draining finishes the load, which takes the spinner out and puts reload back in the same
  // place.
  ASSERT_EQ(browser_->toolBar()->items().size(), 7u);
  EXPECT_EQ(browser_->toolBar()->items()[4], browser_->refreshButton());
  EXPECT_FALSE(platform::Application::sharedApplication()->isNetworkActivityIndicatorVisible());
  EXPECT_FALSE(browser_->backButton()->isEnabled());

  // The second page gives the history somewhere to go back to. Going back to /a then leaves /b
  // ahead, which enables forward.
  browser_->loadURL(*platform::URL::fromString("https://ads.test/b"));
  platform::RunLoop::main().drain();
  EXPECT_TRUE(browser_->backButton()->isEnabled());
  browser_->backButton()->press();
  platform::RunLoop::main().drain();
  EXPECT_EQ(browser_->webView()->currentURL(), "https://ads.test/a");
  EXPECT_TRUE(browser_->forwardButton()->isEnabled());

  // The bottom 44 points are the toolbar's.
  browser_->view()->setFrame({0, 0, 320, 480});
  // Layout is run by hand after the resize. Of 480 points the toolbar takes 44, so it starts at
  // 436.
  browser_->viewWillLayoutSubviews();
  EXPECT_EQ(browser_->toolBar()->frame(), (platform::ui::Rect{0, 436, 320, 44}));
  EXPECT_EQ(browser_->webView()->frame(), (platform::ui::Rect{0, 0, 320, 436}));
}

TEST_F(BrowserTest, LinksOtherThanWebPagesGoToTheApplication) {
  // loads is the value returned to the web view; opened says that the application took the URL,
  // which also closes the browser.
  struct Case {
    std::string url;
    bool loads;
    bool opened;
  };
  const Case cases[] = {
      {"https://ads.test/next", true, false},
      {"http://ads.test/next", true, false},
      {"HTTP://ads.test/next", false, false},  // the scheme is compared as written
      {"file:///etc/passwd", false, false},
      {"b://store/42", false, true},
  };
  // Only "b" can be opened, so "file" and "HTTP" are turned down twice, by the browser and by the
  // application, and the browser stays up.
  platform::Application::sharedApplication()->setOpenableSchemes({"b"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Presented anew for each case, because a case that opens its link has dismissed the browser.
    present();
    EXPECT_EQ(browser_->shouldStartLoadWithRequest(*browser_->webView(), c.url,
                                                   platform::ui::WebView::NavigationType::LinkClicked),
              c.loads);
    EXPECT_EQ(window_.root->presentedViewController() == nullptr, c.opened);
    EXPECT_EQ(delegate_->dismissals, c.opened ? 1 : 0);
    delegate_->dismissals = 0;
    // A browser still up is closed here so that the next case can present it. That adds a
    // dismissal of its own, which the reset below clears.
    if (window_.root->presentedViewController()) browser_->doneButtonClicked();
    delegate_->dismissals = 0;
  }
}

TEST_F(BrowserTest, AHiddenStatusBarStaysHiddenAndAShownOneComesBack) {
  for (bool hiddenBefore : {true, false}) {
    SCOPED_TRACE(hiddenBefore);
    // Set before presenting, since the browser records the bar's state as it appears.
    platform::Application::sharedApplication()->setStatusBarHidden(hiddenBefore);
    present();
    EXPECT_TRUE(platform::Application::sharedApplication()->isStatusBarHidden());
    browser_->doneButtonClicked();
    EXPECT_EQ(platform::Application::sharedApplication()->isStatusBarHidden(), hiddenBefore);
    // The dismissal completes within the click here, so the count is right without a drain.
    EXPECT_EQ(delegate_->dismissals, 1);
    delegate_->dismissals = 0;
  }
}

TEST_F(BrowserTest, ClearContentFromAnotherThreadRunsOnTheMainQueue) {
  browser_->view();
  // The thread has ended before the next check, so an empty script list shows that the work was
  // queued and not run there.
  std::thread([browser = browser_] { browser->clearContent(); }).join();
  EXPECT_TRUE(pages_.host->scripts.empty());
  platform::RunLoop::main().drain();
  EXPECT_EQ(pages_.host->scripts, std::vector<std::string>{"document.open();document.close()"});
}

TEST_F(BrowserTest, TheBrowserAndTheStoreSheetDraw) {
  present();
  browser_->webView()->loadHTMLString("<h1>Summer sale</h1><p>Ringtones for every mood.</p>",
                                      "https://ads.test/");
  platform::RunLoop::main().drain();
  adtest::expectLooksLikePicture(*browser_->view(), browserTestdata(), "in-app-browser", 1);

  auto sheet = std::make_shared<VVSKStoreProductViewController>();
  sheet->loadProductWithParameters(platform::Value::map({{"id", "42"}}),
                                   [](bool, platform::OptionalError) {});
  platform::RunLoop::main().drain();
  // The sheet isn't presented in this test, so it gets its size by hand.
  sheet->view()->setFrame({0, 0, 320, 480});
  adtest::expectLooksLikePicture(*sheet->view(), browserTestdata(), "store-sheet", 1);
}

// On 7.1 making the sheet removes the shared tint and remembers it, and dismissal puts it back. On
// 8.0 the tint stays in place and nothing is remembered.
TEST(StoreSheetTest, OldSystemsLoseTheNavigationTintWhileTheSheetLives) {
  htmladtest::PresentingWindow window;
  const auto tint = platform::ui::Color::rgba(1, 0, 0, 1);
  // kept is what the sheet remembers; tintWhileShown is what the appearance reports once the sheet
  // exists.
  struct Case {
    std::string systemVersion;
    std::optional<platform::ui::Color> tintBefore;
    std::optional<platform::ui::Color> kept;
    std::optional<platform::ui::Color> tintWhileShown;
  };
  const Case cases[] = {
      {"7.1", tint, tint, std::nullopt},
      {"7.1", std::nullopt, std::nullopt, std::nullopt},
      {"8.0", tint, std::nullopt, tint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.systemVersion);
    // Version and tint are set before the sheet is made, because its effect is checked before it
    // is presented.
    platform::DeviceFacts::shared().setSystemVersion(c.systemVersion);
    platform::ui::NavigationBar::setAppearanceTintColor(c.tintBefore);
    auto sheet = std::make_shared<VVSKStoreProductViewController>();
    EXPECT_EQ(sheet->originalNavBarTintColor(), c.kept);
    EXPECT_EQ(platform::ui::NavigationBar::appearanceTintColor(), c.tintWhileShown);
    window.root->presentViewController(sheet, false);
    sheet->dismissViewController(false);
    EXPECT_EQ(platform::ui::NavigationBar::appearanceTintColor(), c.tintBefore);
    EXPECT_FALSE(sheet->shouldAutorotate());
  }
  // Shared state is put back so that it doesn't leak into later tests.
  platform::ui::NavigationBar::setAppearanceTintColor(std::nullopt);
  platform::DeviceFacts::shared().reset();

  struct StatusCase {
    bool hiddenBefore;
    bool hideStatusBar;
  };
  // All four combinations. In {true, false} the sheet brings back a bar that was hidden, and
  // dismissal must hide it again.
  for (const StatusCase& c : {StatusCase{false, false}, StatusCase{false, true},
                              StatusCase{true, false}, StatusCase{true, true}}) {
    // Prints as two digits: "01" is a bar shown before and a sheet that hides it.
    SCOPED_TRACE(std::to_string(c.hiddenBefore) + std::to_string(c.hideStatusBar));
    platform::Application::sharedApplication()->setStatusBarHidden(c.hiddenBefore);
    auto sheet = std::make_shared<VVSKStoreProductViewController>();
    sheet->setHideStatusBar(c.hideStatusBar);
    window.root->presentViewController(sheet, false);
    EXPECT_EQ(platform::Application::sharedApplication()->isStatusBarHidden(), c.hideStatusBar);
    EXPECT_EQ(sheet->prefersStatusBarHidden(), c.hideStatusBar);
    sheet->dismissViewController(false);
    EXPECT_EQ(platform::Application::sharedApplication()->isStatusBarHidden(), c.hiddenBefore);
  }
}

}  // namespace
