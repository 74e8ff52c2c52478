/*
 * Tests the bar in its working place, inside a navigation controller shown in a window: pushes and
 * pops give it its controllers, taps travel through the window, and colours are read from rendered
 * pixels. The expected numbers rest on a screen 320 wide with the bar 44 high at y 20, below the
 * status bar. The tests also cover what the controller does around the bar, namely the insets of
 * scroll views and the sliding in and out.
 */
#include "platform/ui/NavigationBar.h"

#include <gtest/gtest.h>

#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

namespace platform::ui {
namespace {

using graphics::Bitmap;

ViewControllerPtr titled(const std::string& title) {
  auto c = std::make_shared<ViewController>();
  c->setTitle(title);
  return c;
}

// A navigation controller on screen in a window.
struct Shown {
  std::shared_ptr<Window> window = std::make_shared<Window>();
  std::shared_ptr<NavigationController> navigation;
  explicit Shown(ViewControllerPtr root)
      : navigation(std::make_shared<NavigationController>(std::move(root))) {
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
  }
  NavigationBar& bar() { return *navigation->navigationBar(); }
  // Gives a copy of the first slot of that kind as the items stand at this moment, so a slot
  // fetched earlier does not follow later changes.
  std::optional<NavigationBar::Slot> slot(NavigationBar::Slot::Kind kind) {
    for (auto& s : bar().slots())
      if (s.kind == kind) return s;
    return std::nullopt;
  }
  // Taps the middle of the frame after turning it into window coordinates, so the touch has to
  // find the bar through hit testing as a finger's would.
  void tap(const Rect& frameInBar) {
    const Rect r = bar().convertRectTo(frameInBar, nullptr);
    window->tap({r.x() + r.width() / 2, r.y() + r.height() / 2});
  }
};

// Takes points and reads one pixel, at two pixels a point: (5, 40) reads pixel (10, 80). Fractions
// are cut off, so y 64.2 reads row 128.
Color pixelAt(const Bitmap& b, double x, double y, double scale = 2) {
  auto p = b.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
  return Color::rgba255(p.r, p.g, p.b, p.a / 255.0);
}

TEST(NavigationBarTest, BackItemNamesTheScreenBelow) {
  struct Case {
    const char* name;
    std::function<void(ViewController& below, ViewController& top)> set;
    // No value stands for no back item, an empty string for a back item without words; the cases
    // need the two kept apart.
    std::optional<std::string> back;
  };
  const Case cases[] = {
      {"the title below", [](auto&, auto&) {}, "Charts"},
      {"the back item's title",
       [](ViewController& below, auto&) {
         below.navigationItem().backBarButtonItem =
             std::make_shared<BarButtonItem>("", BarButtonItem::Style::Bordered, nullptr);
       },
       ""},
      {"no title below", [](ViewController& below, auto&) { below.setTitle(""); }, "Back"},
      {"hidden by the top",
       [](auto&, ViewController& top) { top.navigationItem().hidesBackButton = true; },
       std::nullopt},
      {"replaced by left items",
       [](auto&, ViewController& top) {
         top.navigationItem().setLeftBarButtonItem(
             std::make_shared<BarButtonItem>("Close", BarButtonItem::Style::Plain, nullptr));
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto below = titled("Charts");
    auto top = titled("Song");
    // Applied before the controllers reach the screen, so the bar meets the changed items at the
    // push.
    c.set(*below, *top);
    Shown shown(below);
    // The root has no screen below it, so there is no back item yet, whatever the case has set.
    EXPECT_EQ(shown.bar().backButtonTitle(), std::nullopt);
    shown.navigation->pushViewController(top, false);
    EXPECT_EQ(shown.bar().backButtonTitle(), c.back);
    EXPECT_EQ(shown.bar().topItem(), &top->navigationItem());
  }
}

TEST(NavigationBarTest, TapsPopAndPressItemsAndTitleViewsBecomeSubviews) {
  auto root = titled("Root");
  auto top = titled("Top");
  int pressed = 0;
  top->navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
      "Done", BarButtonItem::Style::Done, [&](BarButtonItem&) { ++pressed; }));
  auto titleView = std::make_shared<View>(Rect(0, 0, 90, 20));
  top->navigationItem().titleView = titleView;
  Shown shown(root);
  shown.navigation->pushViewController(top, false);
  shown.window->layoutIfNeeded();

  EXPECT_EQ(titleView->superview().get(), &shown.bar());
  // Centred both ways: (320 - 90) / 2 = 115 across and (44 - 20) / 2 = 12 down. The items leave
  // room enough for the view to keep its full width.
  EXPECT_EQ(titleView->frame(), Rect((320 - 90) / 2.0, 12, 90, 20));
  auto right = shown.slot(NavigationBar::Slot::Kind::Right);
  ASSERT_TRUE(right);
  // The bar's width of 320 less the margin of 8.
  EXPECT_NEAR(right->frame.maxX(), 312, 1e-9);
  shown.tap(right->frame);
  EXPECT_EQ(pressed, 1);

  // Items changed after the push show at once.
  top->navigationItem().setRightBarButtonItem(nullptr);
  EXPECT_FALSE(shown.slot(NavigationBar::Slot::Kind::Right));

  shown.tap(shown.slot(NavigationBar::Slot::Kind::Back)->frame);
  EXPECT_EQ(shown.navigation->topViewController(), root);
  // The pop gives the bar new controllers whose slots no longer hold this view, so
  // installItemViews() takes it out.
  EXPECT_EQ(titleView->superview(), nullptr);
  EXPECT_EQ(shown.bar().topItem(), &root->navigationItem());
}

// A table screen: its view is the scroll view the navigation controller fits to the bar.
class TableScreen : public ViewController {
 public:
  void loadView() override { setView(std::make_shared<TableView>(Rect(0, 0, 320, 568))); }
  ScrollView& scroll() { return dynamic_cast<ScrollView&>(*view()); }
};

TEST(NavigationBarTest, ScrollViewsStartBelowTheBarWhileItShows) {
  // Time moves only when the test advances it, so the bar can be examined in the middle of a
  // slide.
  zvtest::FakeClockScope clock;
  auto list = std::make_shared<TableScreen>();
  Shown shown(list);
  EXPECT_EQ(shown.bar().frame(), Rect(0, 20, 320, 44));
  // The 20 of the status bar and the 44 of the bar make 64; the offset of -64 puts the first row
  // right under the bar.
  EXPECT_EQ(list->scroll().contentInset().top, 64);
  EXPECT_EQ(list->scroll().contentOffset().y, -64);

  // A screen that sets its own inset keeps it, moved by the bar's share.
  auto cover = std::make_shared<TableScreen>();
  cover->view();
  // Set before the push: -64 and the bar's 64 add up to 0, so this screen's content starts at the
  // very top, behind the bar.
  cover->scroll().setContentInset({-64, 0, 0, 0});
  shown.navigation->pushViewController(cover, false);
  EXPECT_EQ(cover->scroll().contentInset().top, 0);
  EXPECT_EQ(cover->scroll().contentOffset().y, 0);
  shown.navigation->popViewController(false);

  shown.navigation->setNavigationBarHidden(true, true);
  EXPECT_FALSE(shown.bar().isHidden());  // still sliding away
  // The inset goes as soon as hiding begins, while the bar itself is marked hidden only after the
  // slide is over.
  EXPECT_EQ(list->scroll().contentInset().top, 0);
  EXPECT_EQ(list->scroll().contentOffset().y, 0);
  clock.advance(NavigationController::kBarHideShowDuration);
  // The condition never comes true and the time limit is 0, so the loop handles what is already
  // due, here the end of the slide, and returns.
  RunLoop::main().runUntil([] { return false; }, 0);
  EXPECT_TRUE(shown.bar().isHidden());
  // Once hidden, the bar has its resting frame again, not the place it slid to.
  EXPECT_EQ(shown.bar().frame(), Rect(0, 20, 320, 44));

  shown.navigation->setNavigationBarHidden(false, true);
  EXPECT_FALSE(shown.bar().isHidden());
  // The slide in starts with the bar's bottom edge at the top of the screen, although the bar
  // already counts as shown.
  EXPECT_LT(shown.bar().presentationFrame().maxY(), 1);
  clock.advance(NavigationController::kBarHideShowDuration);
  EXPECT_EQ(shown.bar().presentationFrame(), Rect(0, 20, 320, 44));
  EXPECT_EQ(list->scroll().contentInset().top, 64);
}

TEST(NavigationBarTest, DrawsTheTintedOrTransparentBackgroundAndTheStatusBar) {
  auto app = Application::sharedApplication();
  // The application object is shared between tests, so the status bar settings made here are put
  // back at the end.
  app->setStatusBarHidden(false);
  app->setStatusBarStyle(StatusBarStyle::LightContent);
  auto screen = titled("Ringtones");
  screen->view()->setBackgroundColor(Color::rgba(0, 0, 1, 1));
  Shown shown(screen);
  shown.bar().setBarTintColor(Color::rgba(1, 0, 0, 1));
  // A translucent bar would let the blue screen show through and spoil the exact comparison with
  // red.
  shown.bar().setTranslucent(false);
  Bitmap tinted = renderView(*shown.window);
  EXPECT_EQ(pixelAt(tinted, 5, 40), Color::rgba(1, 0, 0, 1));   // the bar
  EXPECT_EQ(pixelAt(tinted, 300, 2), Color::rgba(1, 0, 0, 1));  // reaching under the status bar
  EXPECT_EQ(pixelAt(tinted, 5, 100), Color::rgba(0, 0, 1, 1));  // the screen
  // The title draws in the middle of the bar, the light status bar's battery at the right.
  int dark = 0, white = 0;
  // Against the red bar a black letter shows as a low red value, and the white battery as a high
  // green one. The title is sampled along one row near the bar's middle, at 20 + 22 = 42.
  for (double x = 130; x < 190; x += 0.5) dark += pixelAt(tinted, x, 42).r8() < 128;
  for (double x = 290; x < 310; x += 0.5) white += pixelAt(tinted, x, 10).g8() > 230;
  EXPECT_GT(dark, 0);
  EXPECT_GT(white, 0);

  // Images with empty bitmaps differ from null ones: null would bring back the tint and the
  // hairline.
  shown.bar().setBackgroundImage(Image::withBitmap(Bitmap()));
  shown.bar().setShadowImage(Image::withBitmap(Bitmap()));
  app->setStatusBarHidden(true);
  Bitmap clear = renderView(*shown.window);
  EXPECT_EQ(pixelAt(clear, 5, 40), Color::rgba(0, 0, 1, 1));
  // The hairline would cover 64 to 64.5, which is row 128, the very row this reads.
  EXPECT_EQ(pixelAt(clear, 5, 64.2), Color::rgba(0, 0, 1, 1));  // no shadow line
  EXPECT_EQ(pixelAt(clear, 300, 10), Color::rgba(0, 0, 1, 1));  // no status bar
  app->setStatusBarHidden(false);
  app->setStatusBarStyle(StatusBarStyle::Default);
}

}  // namespace
}  // namespace platform::ui
