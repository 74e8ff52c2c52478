// Draws each widget and shared screen as the user sees it, writes the pictures next to the test
// executable (widgets-<name>.png) for people to look at, and compares them with the pictures kept
// in testdata/ (ZORVIK_UPDATE_GOLDEN=1 rewrites those).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/widgets/ImageUtil.h"
#include "app/widgets/InstructionsViewController.h"
#include "app/widgets/NoInternetView.h"
#include "app/widgets/ZVActivityIndicator.h"
#include "app/widgets/ZVBluredSplashView.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "app/widgets/ZVMuteModeView.h"
#include "app/widgets/ZVNoRingtonesView.h"
#include "app/widgets/ZVSinusoidPreloader.h"
#include "app/widgets/ZVTermsAndPrivacyViewController.h"
#include "app/widgets/ZVTranslucentView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"
#include "testing/pictures/GoldenPicture.h"

namespace fs = std::filesystem;
using platform::graphics::Bitmap;
using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::ViewPtr;

namespace {

// The views are added in list order, so a later one is drawn over an earlier one where they
// overlap.
ViewPtr onBackground(Rect frame, Color color, const std::vector<ViewPtr>& views) {
  auto root = std::make_shared<View>(frame);
  root->setBackgroundColor(color);
  for (auto& v : views) root->addSubview(v);
  return root;
}

// Puts three states side by side: partly done with the pause icon, spinning without progress, and
// complete. Each ring is 60 points wide with 10 points around it, which makes the 220 by 80
// background.
ViewPtr rings() {
  auto paused = std::make_shared<ZVCircularProgressView>(Rect(10, 10, 60, 60));
  paused->setTintColor(Color::rgba(241 / 255.0, 0, 0.4));
  paused->setPauseColor(Color::rgba(241 / 255.0, 0, 0.4));
  paused->setShouldDrawPause(true);
  paused->setProgress(0.35f);
  auto spinning = std::make_shared<ZVCircularProgressView>(Rect(80, 10, 60, 60));
  spinning->startSpinProgressBackgroundLayer();
  auto full = std::make_shared<ZVCircularProgressView>(Rect(150, 10, 60, 60));
  full->setTintColor(Color::rgba255(40, 150, 90));
  full->setProgress(1);
  return onBackground(Rect(0, 0, 220, 80), Color::whiteColor(), {paused, spinning, full});
}

// One column for each style, 35 points apart, with the default gray spinner on white above and the
// white one on a dark shade below.
ViewPtr spinners() {
  std::vector<ViewPtr> views;
  for (int style = 0; style < 3; ++style) {
    auto light = std::make_shared<ZVActivityIndicator>(Rect(10 + style * 35, 10, 21, 21));
    light->setIndicatorStyle(style);
    auto dark = std::make_shared<ZVActivityIndicator>(Rect(10 + style * 35, 45, 21, 21));
    dark->setNativeIndicatorStyle(ZVActivityIndicator::kNativeWhite);
    dark->setIndicatorStyle(style);
    views.push_back(light);
    views.push_back(dark);
  }
  // Starts empty so that the shade can go in before the spinners; added after them it would cover
  // the lower row.
  auto root = onBackground(Rect(0, 0, 115, 76), Color::whiteColor(), {});
  auto shade = std::make_shared<View>(Rect(0, 38, 115, 38));
  shade->setBackgroundColor(Color::darkGrayColor());
  root->addSubview(shade);
  for (auto& v : views) root->addSubview(v);
  return root;
}

ViewPtr preloader() {
  auto host = std::make_shared<View>(Rect(0, 0, 320, 568));
  auto overlay = ZVSinusoidPreloader::initWithView(host);
  overlay->show();
  overlay->setProgress(42);
  // hide() stops the timer that moves the strips but also hides the overlay, so the next line
  // makes it visible again, now standing still for the picture.
  overlay->hide();
  overlay->setHidden(false);
  return host;
}

ViewPtr translucent() {
  auto stripes = std::make_shared<View>(Rect(0, 0, 200, 80));
  stripes->setBackgroundColor(Color::rgba255(30, 120, 220));
  // The band runs from y 30 to 50, behind the middle of the glass at 15 to 65, so that both
  // colours are seen through it.
  auto band = std::make_shared<View>(Rect(0, 30, 200, 20));
  band->setBackgroundColor(Color::rgba255(250, 200, 40));
  stripes->addSubview(band);
  auto glass = std::make_shared<ZVTranslucentView>(Rect(20, 15, 160, 50));
  glass->setBackgroundColor(Color::whiteColor().withAlpha(0.3));
  auto label = std::make_shared<platform::ui::Label>(Rect(0, 0, 160, 50));
  label->setText("Translucent");
  label->setTextAlignment(platform::ui::TextAlignment::Center);
  // With no background of its own, the label lets the translucent view show around its text.
  label->setBackgroundColor(std::nullopt);
  glass->addSubview(label);
  stripes->addSubview(glass);
  return stripes;
}

ViewPtr offlineStrip() {
  auto strip = std::make_shared<NoInternetView>(Rect(0, 0, 320, 20));
  strip->setText("No internet connection");
  return strip;
}

ViewPtr noRingtones() { return std::make_shared<ZVNoRingtonesView>(Rect(0, 0, 320, 455)); }

// A colourful picture under the splash, so that the blur shows.
ViewPtr splash(zvtest::FakeClockScope& clock) {
  auto picture = platform::ui::renderImage({320, 320}, 1, [](platform::graphics::Context& ctx) {
    for (int i = 0; i < 8; ++i) {
      // Eight bars of 40 points fill the 320 point width, with the hue going up by an eighth each
      // time. Their hard edges and those of the white circle are what the blur softens.
      ctx.setFillColor(Color::fromHSB(i / 8.0, 0.8, 0.9));
      ctx.fillRect(Rect(i * 40, 0, 40, 320));
    }
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath(platform::graphics::Path::ellipse(Rect(110, 60, 100, 100)));
  });
  auto host = std::make_shared<View>(Rect(0, 0, 320, 320));
  auto view = std::make_shared<ZVBluredSplashView>(host->bounds());
  view->setImage(picture);
  host->addSubview(view);
  view->startAnimation();
  // Lets the fade-in finish, so that the splash is drawn at full opacity.
  clock.advance(0.2);
  return host;
}

ViewPtr muteNotice() {
  auto notice = std::make_shared<ZVMuteModeView>(Rect(20, 20, 200, 120));
  notice->setText("Silent mode is on");
  // The clock is not advanced afterwards, so the notice is drawn before its two second wait is
  // over and the fade begins.
  notice->show();
  return onBackground(Rect(0, 0, 240, 160), Color::rgba255(60, 60, 70), {notice});
}

ViewPtr covers() {
  std::vector<ViewPtr> views;
  // Takes every third row from 0 to 21. The covers are 48 points wide and start 50 apart, so the
  // last one ends at 7 * 50 + 48 = 398, the width of the background.
  for (int row = 0; row < 8; ++row) {
    auto cover =
        std::make_shared<platform::ui::ImageView>(ImageUtil::coverListImageForRow(row * 3));
    cover->setFrame(Rect(row * 50, 0, 48, 48));
    views.push_back(cover);
  }
  return onBackground(Rect(0, 0, 398, 48), Color::whiteColor(), views);
}

// Puts the screen in a window, lays it out and returns its view. The first layout gives the views
// their sizes, which `prepare` may read, and the second brings the screen up to date with what
// `prepare` changed, such as a scroll position.
ViewPtr screenView(const std::shared_ptr<platform::ui::ViewController>& screen,
                   const std::function<void()>& prepare = nullptr) {
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  if (prepare) prepare();
  window->layoutIfNeeded();
  return screen->view();
}

TEST(RenderedWidgetsTest, EveryWidgetAndScreenLooksAsItsPicture) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  // Both controllers are held here until the test ends. Their destructor disconnects the
  // collection view from its data source, so they have to outlive the drawing in the loop below,
  // not just the call that returns their view.
  auto instructions = std::make_shared<InstructionsViewController>();
  auto fourthPage = std::make_shared<InstructionsViewController>();
  // `make` is called only when its turn comes in the loop. The cases share one fake clock, so a
  // notice built earlier would age when the splash case moves the clock on.
  struct Case {
    const char* name;
    std::function<ViewPtr()> make;
  } cases[] = {
      {"progress-rings", rings},
      {"activity-indicators", spinners},
      {"sinusoid-preloader", preloader},
      {"translucent-view", translucent},
      {"no-internet-strip", offlineStrip},
      {"no-ringtones", noRingtones},
      {"blurred-splash", [&] { return splash(clock); }},
      {"mute-mode", muteNotice},
      {"covers", covers},
      {"instructions", [&] { return screenView(instructions); }},
      {"instructions-page-4",
       [&] {
         return screenView(fourthPage, [&] {
           auto& collection = *fourthPage->collectionView();
           // Three page widths from the left is the start of the fourth page. The width is read
           // from the frame after layout instead of being written as a number.
           collection.setContentOffset({collection.frame().width() * 3, 0});
         });
       }},
      {"terms-of-use",
       [] {
         return screenView(std::make_shared<ZVTermsAndPrivacyViewController>(
             ZVTermsAndPrivacyViewController::Document::TermsOfUse));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewPtr view = c.make();
    // Two pixels to a point, so a view 320 points wide gives a picture 640 pixels wide.
    Bitmap picture = platform::ui::renderView(*view, 2);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.width(), static_cast<int>(view->bounds().width() * 2));
    // Written before the comparison, so the picture is there to look at even when it differs from
    // the kept one.
    zvtest::writePictureBesideTheTests(picture, std::string("widgets-") + c.name + ".png");
    zvtest::expectLikeGoldenPicture(
        picture, fs::path(__FILE__).parent_path() / "testdata" / (std::string(c.name) + ".png"),
        0.005);
  }
}

}  // namespace
